// What hostsim reads from outside: its command line, the scenario file that
// drives what it sends a station, and the call key of a sim root's
// station file. Each reader fails with a reason naming the bad part.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "message/sxmsglists.h"

namespace hostsim {

// The default OXP port: below the station's own listen ports (6001 and up)
// so that a station and hostsim on one address never meet on one port.
constexpr uint16_t kDefaultPort = 4569;

struct Options {
  std::string host = "127.0.0.1";
  uint16_t port = kDefaultPort;
  std::string key;             // the accepted call key
  std::string root;            // a sim root the key was read from
  std::string scenario;        // file; empty: the built-in answers only
  double durationSeconds = 0;  // 0: until interrupted
  // Role documents over HTTP: served only with an address.
  std::string httpHost;
  uint16_t httpPort = 0;
  std::string rolesDir = ".";
  std::string httpCredential;  // empty: no authorization asked
  // The SOAP login and update-status operations: served only with an
  // address.
  std::string soapHost;
  uint16_t soapPort = 0;
  // A firmware image offered to the stations (gzip, named by its header as
  // "zel-VERSION SIZE"): listed by the SOAP software query and served at
  // /image.ubifs.gz on the HTTP address. Empty: nothing offered.
  std::string offerFile;
  // Media of the calls, through the engine's simulated headset devices.
  std::string playFile;  // WAV or raw (.raw/.pcm) 16-bit mono at 48000 Hz
  double toneHz = 0;     // > 0: send a generated tone
  double toneAmplitude = 8000;
  std::string recordFile;  // WAV of what the stations send, one file per call
  bool echo = false;       // send back what each station says
  // Announce itself by DNS-SD as a main station under this instance name
  // (empty: no announcement), with this version.
  std::string announceName;
  std::string announceVersion = "zel-3.2.0.1";
  // Each time this file appears, every call is hung up and the file removed
  // (empty: no such control). Stations call again as after any hang-up.
  std::string hangupFile;
  // Set before parsing: hostsim runs in a user and network namespace of its
  // own (a test's peer behind the station's eth0), where an address of an
  // interface reaches nothing of the PC; elsewhere it serves loopback only.
  bool ownNetworkNamespace = false;
};

// Where --record FILE puts the n-th call (from 1): FILE itself, then FILE
// with ".n" before its extension ("rec.wav": "rec.2.wav").
std::string RecordingName(const std::string& file, unsigned n);

enum class ParseResult { kOk, kHelp, kError };
ParseResult ParseOptions(int argc, char** argv, Options* options, std::string* error);
std::string Usage();

// The version an offered image names in its gzip header's file name
// ("zel-4.6.1.2 13631488": "4.6.1.2"); false with a reason when the file is
// no gzip file or its name is not of that form.
bool ReadOfferVersion(const std::string& file, std::string* version, std::string* error);

// "Connection" key "oxpCallKey" of the station file of a sim root.
bool ReadRootCallKey(const std::string& root, std::string* key, std::string* error);
// The call key as the station file holds it: 32 hexadecimal digits.
bool ValidCallKey(const std::string& key);

// A step of a call's course, due some time after its data link came up.
struct TimedStep {
  enum Kind { kSend, kHangUp, kSilence };
  double seconds = 0;
  Kind kind = kSend;
  std::string line;  // kSend: the message
};

// One answer rule: the lines sent back when a message of the command
// arrives. "$1".."$4" in a line stand for the request's first to fourth
// field.
struct Scenario {
  uint64_t serverKey = 1;
  uint64_t routerAddress = 0x7FFF000100000000ull;
  std::vector<CSxConferenceItem> conferences;                          // the public conference list
  std::vector<CVParticipantItem> participants;                         // sent after the conferences
  std::vector<CSxMsgConferenceLinkList::CSxConferenceLinkItem> links;  // then these
  std::vector<std::string> burst;                                      // message lines sent after authentication
  std::map<uint32_t, std::vector<std::string>> answers;
  std::vector<uint32_t> ignored;  // commands answered with nothing
  std::vector<TimedStep> steps;   // in file order
  // The SOAP answers: the user login's status, user id and router OXP
  // address (as text), and the update-status result.
  std::string loginStatus = "OK";
  int loginUserId = 1;
  std::string loginRouterAddress;
  std::string updateStatusResult = "OK";
};

// The scenario text; errors name the line ("line 3: ...").
bool ParseScenario(const std::string& text, Scenario* scenario, std::string* error);

// The answer line with the request's fields put in for "$1".."$4"; false
// when the line names a field the request does not have.
bool FillAnswer(const std::string& line, const std::vector<std::string>& fields, std::string* out);
// "5, 2" into {"5", "2"}.
std::vector<std::string> SplitFields(const std::string& fields);

}  // namespace hostsim
