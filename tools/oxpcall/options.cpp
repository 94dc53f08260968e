/*
 * Turns the command line into a checked Options. ParseOptions walks argv once and tests each value
 * with the small parsers above it; questions that need the whole command line, such as a missing
 * target, wait until the loop is done. The codec text also waits for the end, where ParseCodec
 * matches it against kFamilies and the engine's codec table. Usage reads the same two tables for
 * its list of rates. A failure leaves its reason in *error, and fields set before it keep their
 * new values.
 */
#include "oxpcall/options.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "oxpaudiocodecs/oxpcodecs.h"
#include "presence/oxpaddress.h"

namespace oxpcall {
namespace {

// One codec as the user types it: the name in --codec, the family id the codec table knows it by,
// and the rate in Hz taken when the text has no /RATE.
struct Family {
  const char* name;
  uint16_t family;
  uint32_t defaultRate;
};
// A new row also needs its name in the error text of ParseCodec and in the help lines that list
// defaults by codec, since those are typed by hand.
const Family kFamilies[] = {
    {"pcm", OXPCODECS_FAMILY_PCM, 48000},
    {"wavpack", OXPCODECS_FAMILY_WAVPACK, 48000},
    {"speex", OXPCODECS_FAMILY_SPEEX, 16000},
    {"opus", OXPCODECS_FAMILY_OPUS, 48000},
};

// Reads one decimal number with both bounds included. *out is written on success only, so callers
// can pass an option field directly and keep its default when the text is bad.
bool ParseNumber(const std::string& text, double min, double max, double* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  // strtod sets errno on overflow but does not clear it on success, so an old error would
  // otherwise reject a good number.
  errno = 0;
  const double v = std::strtod(text.c_str(), &end);
  // *end catches trailing text such as "10s". The range test is written as a negated "inside"
  // because strtod also reads "nan", which compares false with everything: "v < min || v > max"
  // would let it through.
  if (errno != 0 || *end != '\0' || !(v >= min && v <= max)) return false;
  *out = v;
  return true;
}

bool ParsePort(const std::string& text, bool zeroAllowed, uint16_t* port) {
  // strtoul would accept signs and leading blanks, so nothing but digits may reach it. Five digits
  // keep the value at 99999 or less, which cannot overflow; the next test then refuses 65536 to
  // 99999.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 5) return false;
  const unsigned long v = std::strtoul(text.c_str(), nullptr, 10);
  if (v > 65535 || (v == 0 && !zeroAllowed)) return false;
  *port = static_cast<uint16_t>(v);
  return true;
}

// inet_pton takes just the dotted form with four decimal parts, so host names are not looked up
// and fail here.
bool ParseIPv4(const std::string& text) {
  in_addr a{};
  return inet_pton(AF_INET, text.c_str(), &a) == 1;
}

// "a.b.c.d:port"; the port may be missing only where allowed.
bool ParseEndpoint(const std::string& text, bool portRequired, std::string* host, uint16_t* port) {
  // The host is checked before the port, and neither output changes unless the whole text is good.
  const size_t colon = text.rfind(':');
  const std::string h = colon == std::string::npos ? text : text.substr(0, colon);
  if (!ParseIPv4(h)) return false;
  if (colon == std::string::npos) {
    if (portRequired) return false;
    *host = h;
    *port = 0;
    return true;
  }
  if (!ParsePort(text.substr(colon + 1), !portRequired, port)) return false;
  *host = h;
  return true;
}

// The rates with an audio row of the family, in table order: "8000, 16000".
std::string AudioRates(uint16_t family) {
  size_t count = 0;
  const oxpcodecs_entry* table = oxpcodecs_table(&count);
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    const oxpcodecs_entry& row = table[i];
    // A row counts only when it can both encode and decode, the same condition ParseCodec sets
    // before it accepts a rate.
    if (oxpcodecs_codec_id_family(row.codec_id) != family || row.encode == nullptr || row.decode == nullptr) continue;
    out += (out.empty() ? "" : ", ") + std::to_string(oxpcodecs_codec_id_rate(row.codec_id));
  }
  return out;
}

// 32 digits are 16 bytes of key. Either case passes here; ParseOptions stores the key in upper
// case.
bool IsHexKey(const std::string& key) {
  return key.size() == 32 && key.find_first_not_of("0123456789ABCDEFabcdef") == std::string::npos;
}

}  // namespace

std::string Usage() {
  std::string rates;
  for (const Family& f : kFamilies) {
    const std::string name = f.name;
    // Pads names to a column of nine: "pcm" gets 6 blanks, "wavpack" 2. The subtraction is
    // unsigned, so a name of more than nine characters would wrap it to a huge count.
    rates += "                            " + name + std::string(9 - name.size(), ' ') + AudioRates(f.family) + "\n";
  }
  // The defaults named in this text are plain words. They have to be kept in step with the initial
  // values in Options, with kFamilies and with the frame default at the end of ParseOptions.
  return "usage: oxpcall (--call ADDR:PORT | --listen ADDR:PORT) [options]\n"
         "Places or answers one OXP call with the station's own engine and reports how it went.\n"
         "\n"
         "  --call ADDR:PORT        call the OXP endpoint at this IPv4 address and port\n"
         "  --listen ADDR:PORT      wait on this address and port for one call and answer it\n"
         "  --bind ADDR[:PORT]      local address of a caller (default 127.0.0.1, a free port)\n"
         "  --oxp-address A:B:C:D   the local OXP address (four hex groups; default 0:0:0:1); its\n"
         "                          low 32 bits are the caller's user id\n"
         "  --user NAME             the caller's user name (default oxpcall)\n"
         "  --key HEX32             call key: offered by a caller, the one accepted by a listener\n"
         "                          (default: the system's call key)\n"
         "  --codec NAME[/RATE]     the call's codec and its rate in Hz (default pcm/48000; the caller\n"
         "                          chooses the codec), one of:\n" +
         rates +
         "  --frames-per-packet N   frames in one media packet (default: 16 pcm/wavpack, 1 speex/opus)\n"
         "  --duration SECONDS      time in the call once it is up, then hang up (default 10;\n"
         "                          0: until the peer hangs up)\n"
         "  --wait SECONDS          listener: give up when no call came in this time (default: no limit)\n"
         "  --play FILE             send this 16-bit mono WAV (48000 Hz) or raw file (.raw/.pcm,\n"
         "                          48000 Hz); it repeats until the call ends\n"
         "  --tone HZ[:AMPLITUDE]   send a generated tone (amplitude in sample units, default 8000)\n"
         "  --record FILE           write the audio that arrives to this WAV file (16-bit mono, 48000 Hz)\n"
         "  --data                  bring up the call's HDLC data link: every session message received\n"
         "                          is printed as one line 'rx COMMAND CLASS FIELDS'; lines read from\n"
         "                          standard input in the form 'COMMAND CLASS FIELDS' or\n"
         "                          'hex BYTES' (the message without its address header) are sent\n"
         "                          and echoed as 'tx ...'\n"
         "  --time-scale N          run the engine's clock N times faster (tests of time-outs)\n"
         "  --help                  this text\n"
         "\n"
         "Audio runs through the engine's simulated headset devices at their 48000 Hz; the call's\n"
         "media path converts to and from the codec's rate. The last line on standard output is a\n"
         "summary. Exit status: 0 when the call was established and ended by a hang-up, 1 when it\n"
         "was not (refused, timed out, lost), 2 for bad input.\n";
}

// The reverse of the name lookup in ParseCodec. The result points to a string literal, so the
// caller does not free it; an unlisted family gives "?".
const char* CodecName(uint16_t family) {
  for (const Family& f : kFamilies) {
    if (f.family == family) return f.name;
  }
  return "?";
}

bool ParseCodec(const std::string& text, uint16_t* family, uint32_t* rate, std::string* error) {
  const size_t slash = text.find('/');
  // With no slash, find returns npos and substr takes the whole text, so "opus" and "opus/48000"
  // both yield the name "opus".
  const std::string name = text.substr(0, slash);
  const Family* found = nullptr;
  for (const Family& f : kFamilies) {
    if (name == f.name) found = &f;
  }
  if (found == nullptr) {
    *error = "unknown codec '" + name + "' (pcm, wavpack, speex or opus)";
    return false;
  }
  uint32_t r = found->defaultRate;
  if (slash != std::string::npos) {
    double v = 0;
    // The range test runs first, which keeps the cast defined; comparing with the cast value then
    // refuses fractions such as 44100.5. An empty rate, as in "pcm/", fails in ParseNumber.
    if (!ParseNumber(text.substr(slash + 1), 1, 192000, &v) || v != static_cast<uint32_t>(v)) {
      *error = "bad codec rate in '" + text + "'";
      return false;
    }
    r = static_cast<uint32_t>(v);
  }
  // Default rates are looked up too, so plain "speex" passes only if the table has an audio row at
  // 16000 Hz.
  const oxpcodecs_entry* row = oxpcodecs_find(oxpcodecs_make_codec_id(r, found->family, 0, 0));
  if (row == nullptr || row->encode == nullptr || row->decode == nullptr) {
    *error = "codec " + name + " has no audio at " + std::to_string(r) + " Hz";
    return false;
  }
  *family = found->family;
  *rate = r;
  return true;
}

// Expects *o to hold the defaults, since only fields named on the command line are set, plus the
// codec and packet size at the end. --help ends the parse at once, even when a later argument is
// bad.
ParseResult ParseOptions(int argc, char** argv, Options* o, std::string* error) {
  bool haveTarget = false;
  std::string codec = "pcm";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") return ParseResult::kHelp;
    // --data takes no value, so it has to be handled before the step below that consumes the next
    // argument.
    if (arg == "--data") {
      o->data = true;
      continue;
    }
    if (arg.rfind("--", 0) != 0) {
      *error = "unexpected argument '" + arg + "'";
      return ParseResult::kError;
    }
    if (i + 1 >= argc) {
      *error = arg + " needs a value";
      return ParseResult::kError;
    }
    // The next argument is taken as the value whatever it looks like: "--user --data" sets the
    // user name to "--data".
    const std::string value = argv[++i];
    double number = 0;
    if (arg == "--call" || arg == "--listen") {
      // Both options share this flag, so a second target is refused whether it repeats the first
      // option or names the other.
      if (haveTarget) {
        *error = "give one of --call and --listen, once";
        return ParseResult::kError;
      }
      if (!ParseEndpoint(value, true, &o->remoteHost, &o->remotePort)) {
        *error = "malformed address '" + value + "' (IPv4 address:port)";
        return ParseResult::kError;
      }
      o->listen = arg == "--listen";
      haveTarget = true;
    } else if (arg == "--bind") {
      if (!ParseEndpoint(value, false, &o->bindHost, &o->bindPort)) {
        *error = "malformed address '" + value + "' (IPv4 address[:port])";
        return ParseResult::kError;
      }
    } else if (arg == "--oxp-address") {
      const OXPAddress a = OXPAddress::FromString(value);
      // The none address is the sign of a failed parse here, so it cannot be given as the local
      // address.
      if (a.IsNone()) {
        *error = "malformed OXP address '" + value + "' (four hex groups a:b:c:d)";
        return ParseResult::kError;
      }
      o->oxpAddress = a.GetValue();
    } else if (arg == "--user") {
      if (value.empty() || value.size() > 63) {
        *error = "user name must have 1 to 63 characters";
        return ParseResult::kError;
      }
      o->user = value;
    } else if (arg == "--key") {
      if (!IsHexKey(value)) {
        *error = "call key must be 32 hexadecimal digits";
        return ParseResult::kError;
      }
      o->key = value;
      // Equal keys typed in different case end up as the same string. The cast to unsigned char is
      // needed because toupper is undefined for negative char values.
      for (char& c : o->key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    } else if (arg == "--codec") {
      // Only remembered here; the default "pcm" and a given codec go through the same check after
      // the loop, and the last --codec counts.
      codec = value;
    } else if (arg == "--frames-per-packet") {
      // The range test comes first so that the cast to int is defined; a value such as 2.5 then
      // differs from its cast and is refused.
      if (!ParseNumber(value, 1, 64, &number) || number != static_cast<int>(number)) {
        *error = "frames per packet must be a whole number from 1 to 64";
        return ParseResult::kError;
      }
      o->framesPerPacket = static_cast<uint16_t>(number);
    } else if (arg == "--duration" || arg == "--wait") {
      // The upper limit is one day. Fractions such as 0.5 are fine, and 0 keeps the "no limit"
      // meaning it has in Options.
      if (!ParseNumber(value, 0, 86400, &number)) {
        *error = arg + " takes seconds from 0 to 86400";
        return ParseResult::kError;
      }
      (arg == "--duration" ? o->durationSeconds : o->waitSeconds) = number;
    } else if (arg == "--play") {
      o->playFile = value;
    } else if (arg == "--tone") {
      const size_t colon = value.find(':');
      // "440:3000" sets both fields; "440" leaves the amplitude at its default. 24000 Hz is half
      // the 48000 Hz device rate, the highest frequency that rate can carry.
      if (!ParseNumber(value.substr(0, colon), 1, 24000, &o->toneHz) ||
          (colon != std::string::npos && !ParseNumber(value.substr(colon + 1), 0, 32767, &o->toneAmplitude))) {
        *error = "tone must be HZ (1-24000) with an optional :AMPLITUDE (0-32767)";
        return ParseResult::kError;
      }
    } else if (arg == "--record") {
      o->recordFile = value;
    } else if (arg == "--time-scale") {
      if (!ParseNumber(value, 1, 1000, &o->timeScale)) {
        *error = "time scale must be from 1 to 1000";
        return ParseResult::kError;
      }
    } else {
      *error = "unknown option '" + arg + "'";
      return ParseResult::kError;
    }
  }
  // From here on the checks look at the options together, so their order on the command line does
  // not matter.
  if (!haveTarget) {
    *error = "give --call ADDR:PORT or --listen ADDR:PORT";
    return ParseResult::kError;
  }
  // --tone accepts nothing below 1, so a toneHz above 0 shows that the option was given.
  if (!o->playFile.empty() && o->toneHz > 0) {
    *error = "give one of --play and --tone";
    return ParseResult::kError;
  }
  if (!ParseCodec(codec, &o->codecFamily, &o->codecRate, error)) return ParseResult::kError;
  // Must follow ParseCodec, because the default depends on the family it sets. 0 can only mean
  // "not given", as the option itself starts at 1.
  if (o->framesPerPacket == 0) {
    o->framesPerPacket = o->codecFamily == OXPCODECS_FAMILY_PCM || o->codecFamily == OXPCODECS_FAMILY_WAVPACK ? 16 : 1;
  }
  return ParseResult::kOk;
}

}  // namespace oxpcall
