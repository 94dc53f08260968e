/*
 * Maps connection types, codec settings and reason codes to the values a host call uses, without
 * keeping any state. ChooseOxpCodec checks the sampling rate for the codec family first and then
 * fills in frame time, frame size and frames per packet. A refusal returns false with a text in
 * error, whereas a note means the request was accepted with a change.
 */
#include "core/hostlink/clientoxpcallsetup.h"

#include <sstream>

#include "oxpaudiocodecs/oxpcodecs.h"

namespace {

// These must stay equal to the kCodec values of IClientConfig.
constexpr uint16_t kG722 = 32;
constexpr uint16_t kPcm = 64;
constexpr uint16_t kWavPack = 256;
constexpr uint16_t kSpeex = 512;
constexpr uint16_t kOpus = 2048;
constexpr const char* kPrefix = "IClientOxpManager::MakeCall() ";

bool IsMatrixType(int32_t type) { return type == 4 || type == 5; }

// Each of these rates is a multiple of 1000, so the samples per millisecond come out whole.
bool IsLinearRate(uint16_t rate) {
  return rate == 8000 || rate == 16000 || rate == 24000 || rate == 32000 || rate == 48000;
}

std::string RateError(const char* codec, uint16_t rate) {
  std::ostringstream text;
  text << kPrefix << "ILLEGAL codec sampling rate!! " << codec << "samplingrate=" << rate;
  return text.str();
}

// Opus frame length in ms for the call's frame duration: low bit rates
// keep long frames, FEC needs one frame per packet.
uint16_t OpusFrameMs(int32_t duration, uint32_t bitRate, bool fec, bool dtx) {
  // Returning the whole duration makes the later division d / f give 1.
  if (fec) return static_cast<uint16_t>(duration);
  switch (duration) {
    case 10:
      return (bitRate > 63 && !dtx) ? 5 : 10;
    case 20:
      return bitRate < 32 ? 20 : 10;
    case 5:
      return 5;
    default:
      return 20;
  }
}

}  // namespace

bool ChooseOxpCodec(const OxpCodecRequest& r, OxpCodecChoice& c, std::string& error, std::string& note) {
  // Clears the result first, so a refusal never leaves values of an earlier call. The texts error
  // and note are not cleared and are written only when there is something to say.
  c = OxpCodecChoice();
  const int32_t d = r.frameDurationMs;
  const bool matrix = IsMatrixType(r.connectionType);
  switch (r.codecFamily) {
    case kG722:
      if (r.samplingRate != 16000) {
        error = RateError("", r.samplingRate);
        // Inserts the hint before the rate, giving "only G.722@16kHz, samplingrate=8000" at the
        // end of the text.
        error.replace(error.find("samplingrate="), 0, "only G.722@16kHz, ");
        return false;
      }
      c.name = "G.722";
      // Matrix calls use frames of 1 ms (16 samples, 8 bytes), others frames of 5 ms. For 20 ms
      // that is 20 frames of 8 bytes or 4 of 40, in both cases 160 bytes.
      c.frameTime = matrix ? 16 : 80;
      c.frameSize = matrix ? 8 : 40;
      c.framesPerPacket = static_cast<uint16_t>(matrix ? d : d / 5);
      return true;
    case kPcm:
    case kWavPack:
      if (!IsLinearRate(r.samplingRate)) {
        error = RateError(r.codecFamily == kPcm ? "codec=PCM, " : "codec=WavPack (formerly G.729), ", r.samplingRate);
        return false;
      }
      c.name = r.codecFamily == kPcm ? "PCM/Linear" : "Wavpack";
      // One frame is 1 ms of 16-bit samples: 48000 Hz gives 48 samples and 96 bytes, and the
      // duration in ms is the frame count.
      c.frameTime = static_cast<uint16_t>(r.samplingRate / 1000);
      c.frameSize = static_cast<uint16_t>(2 * r.samplingRate / 1000);
      c.framesPerPacket = static_cast<uint16_t>(d);
      return true;
    case kSpeex: {
      // The frame time is 20 ms at each rate, and the quality only serves to ask the codec for its
      // frame bytes.
      int quality = 0;
      if (r.samplingRate == 8000) {
        quality = 5;
        c.frameTime = 160;
      } else if (r.samplingRate == 16000) {
        quality = 8;
        c.frameTime = 320;
      } else if (r.samplingRate == 32000) {
        quality = 10;
        c.frameTime = 640;
      } else {
        error = RateError("codec=Speex, ", r.samplingRate);
        return false;
      }
      c.name = "Speex";
      c.frameSize = static_cast<uint16_t>(oxpcodecs_speex_get_frame_bytes(quality, r.samplingRate));
      c.framesPerPacket = static_cast<uint16_t>(d / 20);
      return true;
    }
    case kOpus: {
      if (r.samplingRate != 48000) {
        error = RateError("codec=opus, ", r.samplingRate);
        return false;
      }
      const uint32_t b = r.bitRate;
      if (b != 8 && b != 16 && b != 32 && b != 48 && b != 64 && b != 96 && b != 128 && b != 256) {
        std::ostringstream text;
        text << kPrefix << "ILLEGAL codec bit rate!! codec=opus, bitrate=" << b;
        error = text.str();
        return false;
      }
      c.fec = r.fec;
      c.dtx = r.dtx;
      // Must come before the frame length is chosen, as that depends on the final flags. With 5 ms
      // both are dropped and the call still goes ahead.
      if ((c.fec || c.dtx) && d < 10) {
        note = std::string(kPrefix) + "cannot use FEC and/or DTX with frame duration below 10ms";
        c.fec = c.dtx = false;
      }
      const uint16_t f = OpusFrameMs(d, b, c.fec, c.dtx);
      // Guards the division by f below.
      if (f == 0) {
        error = std::string(kPrefix) + "ILLEGAL codec frame duration!! codec=opus";
        return false;
      }
      c.name = "Opus";
      // 48 samples per ms: 20 ms at 64 kbit/s gives f = 10, so 480 samples and 2 frames per
      // packet.
      c.frameTime = static_cast<uint16_t>(f * 48);
      c.frameSize = 1280;
      c.framesPerPacket = static_cast<uint16_t>(d / f);
      c.bitRate = b;
      return true;
    }
    default:
      error = std::string(kPrefix) + "FAILURE: cannot use specified coded UNKNOWN !!";
      return false;
  }
}

// On false the name is left untouched.
bool OxpCallName(int32_t type, const std::string& user, const std::string& version, std::string& name) {
  switch (type) {
    case 0:
      name = user;
      return true;
    case 1:
      name = "client_oxr." + user + "." + version;
      return true;
    case 2:
      name = "channel_oxr." + user + "." + version;
      return true;
    case 4:
    case 5:
      name = "client_oxr." + user;
      return true;
    default:
      return false;
  }
}

// Codes without an entry report 0, while code 0 itself reports 4.
uint32_t OxpDisconnectReason(int code) {
  switch (code) {
    case 0:
      return 4;
    case 3:
      return 3;
    case 12:
      return 2;
    case 14:
      return 1;
    default:
      return 0;
  }
}

int32_t OxpClientTypeOf(int32_t type) {
  switch (type) {
    case 0:
      return 8;
    case 1:
      return 1;
    case 2:
      return 2;
    case 4:
      return 40;
    case 5:
      return 99;
    default:
      return -1;
  }
}
