// The call set-up tables: codec words per family, call names per connection
// type, the disconnect reason and the announced client type.
#include "core/hostlink/clientoxpcallsetup.h"

#include <gtest/gtest.h>

#include "oxpaudiocodecs/oxpcodecs.h"

namespace {

// Each row holds one codec request followed by the answer expected for it, and the table test
// feeds the rows one by one to ChooseOxpCodec. Rows are filled by position, so a field added in
// the middle shifts the values after it. When ok is false only errorPart is compared, and the
// numeric results stay zero as padding.
struct CodecCase {
  const char* what;
  int32_t type;
  uint16_t family;
  // Sixteen bits are enough for the highest rate used here, 48000, but not for rates above 65535.
  uint16_t rate;
  int32_t duration;
  uint32_t bitRate;
  bool fec, dtx;
  bool ok;
  // frameTime counts samples, not milliseconds. In the accepted rows frameTime * framesPerPacket
  // equals rate * duration / 1000: "g722 station" gives 80 * 4 = 320 = 16000 * 20 / 1000.
  uint16_t frameTime, frameSize, framesPerPacket;
  const char* errorPart;  // for refusals
};

// Several opus rows differ in one input to pin where a packet is split. At 10 ms, 64 gives two
// frames of 240 samples, while 48, or 64 with DTX, gives one of 480.
const CodecCase kCodecCases[] = {
    {"g722 station", 1, 32, 16000, 20, 0, false, false, true, 80, 40, 4, ""},
    {"g722 matrix", 4, 32, 16000, 20, 0, false, false, true, 16, 8, 20, ""},
    {"g722 md5 key", 5, 32, 16000, 10, 0, false, false, true, 16, 8, 10, ""},
    {"g722 24k refused", 1, 32, 24000, 20, 0, false, false, false, 0, 0, 0, "only G.722@16kHz, samplingrate=24000"},
    {"pcm 48k", 0, 64, 48000, 5, 0, false, false, true, 48, 96, 5, ""},
    {"pcm 8k", 2, 64, 8000, 10, 0, false, false, true, 8, 16, 10, ""},
    {"pcm 44.1k refused", 0, 64, 44100, 5, 0, false, false, false, 0, 0, 0, "codec=PCM, samplingrate=44100"},
    {"wavpack 32k", 1, 256, 32000, 4, 0, false, false, true, 32, 64, 4, ""},
    {"wavpack 11k refused", 1, 256, 11025, 4, 0, false, false, false, 0, 0, 0, "codec=WavPack (formerly G.729)"},
    {"speex 24k refused", 1, 512, 24000, 20, 0, false, false, false, 0, 0, 0, "codec=Speex, samplingrate=24000"},
    {"opus 48k bit rate 40 refused", 1, 2048, 48000, 10, 40, false, false, false, 0, 0, 0, "bitrate=40"},
    {"opus 16k refused", 1, 2048, 16000, 10, 64, false, false, false, 0, 0, 0, "codec=opus, samplingrate=16000"},
    {"opus 10ms at 64k: 5 ms frames", 1, 2048, 48000, 10, 64, false, false, true, 240, 1280, 2, ""},
    {"opus 10ms at 64k with DTX", 1, 2048, 48000, 10, 64, false, true, true, 480, 1280, 1, ""},
    {"opus 10ms at 48k", 1, 2048, 48000, 10, 48, false, false, true, 480, 1280, 1, ""},
    {"opus 20ms at 16k", 1, 2048, 48000, 20, 16, false, false, true, 960, 1280, 1, ""},
    {"opus 20ms at 32k", 1, 2048, 48000, 20, 32, false, false, true, 480, 1280, 2, ""},
    {"opus 20ms with FEC", 1, 2048, 48000, 20, 128, true, false, true, 960, 1280, 1, ""},
    {"opus 5ms", 1, 2048, 48000, 5, 256, false, false, true, 240, 1280, 1, ""},
    {"opus 40ms", 1, 2048, 48000, 40, 8, false, false, true, 960, 1280, 2, ""},
    {"unknown family", 1, 128, 16000, 20, 0, false, false, false, 0, 0, 0, "cannot use specified coded UNKNOWN"},
};

TEST(ClientOxpCallSetup, CodecTable) {
  for (const CodecCase& c : kCodecCases) {
    // Adds the row's name to any failure message below, since the rows share the same assertions.
    SCOPED_TRACE(c.what);
    OxpCodecRequest r;
    r.connectionType = c.type;
    r.codecFamily = c.family;
    r.samplingRate = c.rate;
    r.frameDurationMs = c.duration;
    r.bitRate = c.bitRate;
    r.fec = c.fec;
    r.dtx = c.dtx;
    OxpCodecChoice choice;
    std::string error, note;
    // A wrong verdict ends the whole test, so later rows do not run; the EXPECT checks below let
    // the loop go on.
    ASSERT_EQ(ChooseOxpCodec(r, choice, error, note), c.ok) << error;
    if (!c.ok) {
      EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
      // rfind with position 0 can match only at the start, so this is a prefix test.
      EXPECT_EQ(error.rfind("IClientOxpManager::MakeCall() ", 0), 0u) << error;
      continue;
    }
    EXPECT_EQ(choice.frameTime, c.frameTime);
    EXPECT_EQ(choice.frameSize, c.frameSize);
    EXPECT_EQ(choice.framesPerPacket, c.framesPerPacket);
    // Only family 2048 carries the requested bit rate into the choice; the others must report 0.
    EXPECT_EQ(choice.bitRate, c.family == 2048 ? c.bitRate : 0u);
  }
}

// The expected size comes from the codec library, so a wrong mode shows up as a size mismatch.
// Each frame lasts 20 ms, for example 160 samples at 8000, so 40 ms takes two.
TEST(ClientOxpCallSetup, SpeexUsesTheFrameBytesOfItsMode) {
  const struct {
    uint16_t rate;
    int mode;
    uint16_t frameTime;
  } cases[] = {{8000, 5, 160}, {16000, 8, 320}, {32000, 10, 640}};
  for (const auto& c : cases) {
    OxpCodecRequest r;
    r.codecFamily = 512;
    r.samplingRate = c.rate;
    r.frameDurationMs = 40;
    OxpCodecChoice choice;
    std::string error, note;
    ASSERT_TRUE(ChooseOxpCodec(r, choice, error, note)) << c.rate;
    EXPECT_EQ(choice.frameTime, c.frameTime);
    EXPECT_EQ(choice.frameSize, oxpcodecs_speex_get_frame_bytes(c.mode, c.rate));
    // Guards against the comparison above passing because both sides are zero or negative.
    EXPECT_GT(choice.frameSize, 0);
    EXPECT_EQ(choice.framesPerPacket, 2);
  }
}

// Asking for FEC and DTX at 5 ms is not a refusal: the call succeeds, clears both flags and
// explains it in note, not in error.
TEST(ClientOxpCallSetup, FecAndDtxAreDroppedBelowTenMilliseconds) {
  OxpCodecRequest r;
  r.codecFamily = 2048;
  r.samplingRate = 48000;
  r.frameDurationMs = 5;
  r.bitRate = 96;
  r.fec = r.dtx = true;
  OxpCodecChoice choice;
  std::string error, note;
  ASSERT_TRUE(ChooseOxpCodec(r, choice, error, note));
  EXPECT_FALSE(choice.fec);
  EXPECT_FALSE(choice.dtx);
  EXPECT_NE(note.find("cannot use FEC and/or DTX with frame duration below 10ms"), std::string::npos);
  EXPECT_EQ(choice.frameTime, 240);
  EXPECT_EQ(choice.framesPerPacket, 1);
}

// Types 1 and 2 append the third argument to the name after a dot, types 4 and 5 only add the
// prefix, and type 0 passes the name through.
TEST(ClientOxpCallSetup, CallNamePerConnectionType) {
  const struct {
    int32_t type;
    bool ok;
    const char* name;
  } cases[] = {
      {0, true, "anna"},
      {1, true, "client_oxr.anna.1_0_2"},
      {2, true, "channel_oxr.anna.1_0_2"},
      {3, false, ""},
      {4, true, "client_oxr.anna"},
      {5, true, "client_oxr.anna"},
      {6, false, ""},
      {-1, false, ""},
  };
  for (const auto& c : cases) {
    std::string name;
    EXPECT_EQ(OxpCallName(c.type, "anna", "1_0_2", name), c.ok) << c.type;
    // After a refusal the content of name is left unchecked.
    if (c.ok) {
      EXPECT_EQ(name, c.name) << c.type;
    }
  }
}

TEST(ClientOxpCallSetup, DisconnectReasonAndClientType) {
  // Pairs of input and expected result; the last five show unlisted values, including a negative
  // one, falling back to 0.
  const int reasons[][2] = {{0, 4}, {3, 3}, {12, 2}, {14, 1}, {5, 0}, {1, 0}, {15, 0}, {21, 0}, {-1, 0}};
  for (const auto& r : reasons) EXPECT_EQ(OxpDisconnectReason(r[0]), static_cast<uint32_t>(r[1])) << r[0];
  // Types 3 and 6 yield -1, and OxpCallName refuses the same two.
  const int types[][2] = {{0, 8}, {1, 1}, {2, 2}, {3, -1}, {4, 40}, {5, 99}, {6, -1}};
  for (const auto& t : types) EXPECT_EQ(OxpClientTypeOf(t[0]), t[1]) << t[0];
}

}  // namespace
