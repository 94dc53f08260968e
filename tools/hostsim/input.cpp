/*
 * Turns the text hostsim is given into checked values: the command line, the scenario file, the
 * call key in a station's zel.ini and the version named in a gzip header. The parsers report bad
 * input through an error string and their return value, and a result is meant for use only after
 * success. ParseScenario strips and numbers the lines and hands each to ScenarioLine, which splits
 * off words, checks them and adds to the Scenario. Messages are test-parsed while loading but kept
 * as text, so a mistake is reported with its line number. ParseOptions checks each option as it is
 * read and the combinations after the last one.
 */
#include "hostsim/input.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "oxplink/messagetext.h"

namespace hostsim {
namespace {

// Base 0 lets the prefix choose the notation: "16" and "0x10" are both 16, while "010" is octal 8.
// A leading sign is refused because strtoull accepts "-1" and wraps it to the largest value. Empty
// text and trailing characters, as in "12x", fail as well, and out is then left as it was.
bool ParseU64(const std::string& text, uint64_t* out) {
  if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
  char* end = nullptr;
  // strtoull reports overflow only through errno and leaves an old value there on success, so it
  // has to be cleared first. The returned maximum alone proves nothing, as it is also a valid
  // number.
  errno = 0;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0') return false;
  *out = v;
  return true;
}

// Parses in 64 bits first, so that 0x100000000 is refused instead of being cut down to 0.
bool ParseU32(const std::string& text, uint32_t* out) {
  uint64_t v = 0;
  if (!ParseU64(text, &v) || v > 0xFFFFFFFFu) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

// The carriage return is among the characters cut, so files with CRLF line ends read the same as
// those with LF. Text of blanks only becomes empty.
std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  const size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// The first word and the rest of a line.
std::string Word(const std::string& text, std::string* rest) {
  // For "conference 5 3 Main hall" this returns "conference" and leaves "5 3 Main hall" in rest.
  // The text must not begin with a blank, or the word comes out empty. As rest is written before
  // text is read for the last time, the two must not be the same string; that is why the loops in
  // ScenarioLine use a separate next. Without any blank the whole text is the word and rest is
  // empty.
  const size_t space = text.find_first_of(" \t");
  *rest = space == std::string::npos ? "" : Trim(text.substr(space + 1));
  return text.substr(0, space);
}

// Whether the line reads as a message, with every field placeholder taken
// as 0.
bool CheckMessageLine(const std::string& line, bool placeholders, std::string* error) {
  std::string filled = line;
  // Only the answers of 'on' have a request whose fields can be filled in. For the other messages
  // a '$' stays in the line and is left to the message parser to judge.
  if (placeholders && !FillAnswer(line, {"0", "0", "0", "0"}, &filled)) {
    *error = "a field placeholder other than $1 to $4";
    return false;
  }
  // The payload is dropped; the parse is run for its verdict and its error text.
  std::vector<uint8_t> payload;
  return oxplink::ParseMessageLine(filled, 1, 1, &payload, error);
}

// The first word chooses the branch, and each branch returns, so only an unknown word reaches the
// end. Words are taken off the front one at a time and what is left over is the last field. The
// scenario counts only if true is returned: authenticate and login store values while they are
// still checking the line.
bool ScenarioLine(const std::string& line, Scenario* s, std::string* error) {
  std::string rest;
  const std::string word = Word(line, &rest);
  if (word == "authenticate") {
    std::string address;
    const std::string key = Word(rest, &address);
    // The server key is held in 64 bits but must fit in 32; the router address may use all 64. The
    // address is the whole rest of the line, so a surplus third word makes its parse fail.
    if (!ParseU64(key, &s->serverKey) || s->serverKey > 0xFFFFFFFFu || !ParseU64(address, &s->routerAddress)) {
      *error = "expected 'authenticate SERVER_KEY ROUTER_OXP_ADDRESS' (numbers, 0x for hexadecimal)";
      return false;
    }
    return true;
  }
  if (word == "conference") {
    std::string after;
    const std::string key = Word(rest, &after);
    std::string name;
    const std::string perms = Word(after, &name);
    CSxConferenceItem item;
    // The name is all that follows the two numbers, so it may contain blanks, but it must not be
    // empty.
    if (!ParseU32(key, &item.id) || !ParseU32(perms, &item.perms) || name.empty()) {
      *error = "expected 'conference KEY PERMISSIONS NAME'";
      return false;
    }
    item.hasPerms = true;
    item.name = name;
    s->conferences.push_back(item);
    return true;
  }
  if (word == "after") {
    std::string action;
    const std::string seconds = Word(rest, &action);
    // From here to the end of this branch, line hides the parameter of the same name and means the
    // text after the action word.
    std::string line;
    const std::string what = Word(action, &line);
    TimedStep step;
    char* end = nullptr;
    errno = 0;
    step.seconds = std::strtod(seconds.c_str(), &end);
    // Empty text needs its own test, as strtod would give 0 for it with end at the terminator. The
    // range test also refuses "inf" and "nan", which strtod accepts; a comparison with nan is
    // false.
    const bool timeOk = !seconds.empty() && errno == 0 && *end == '\0' && step.seconds >= 0 && step.seconds <= 1e6;
    // A send step leaves kind at its default; the other two actions set it and allow no further
    // text.
    if (timeOk && what == "send" && CheckMessageLine(line, false, error)) {
      step.line = line;
    } else if (timeOk && what == "hangup" && line.empty()) {
      step.kind = TimedStep::kHangUp;
    } else if (timeOk && what == "silence" && line.empty()) {
      step.kind = TimedStep::kSilence;
    } else {
      // If the time was good and the action was send, CheckMessageLine has already put the exact
      // reason in error. The general text is written only in the other cases, so that it does not
      // replace that reason.
      if (!(timeOk && what == "send")) {
        *error = "expected 'after SECONDS send MESSAGE', 'after SECONDS hangup' or 'after SECONDS silence'";
      }
      return false;
    }
    s->steps.push_back(step);
    return true;
  }
  if (word == "login") {
    std::string after;
    s->loginStatus = Word(rest, &after);
    std::string address;
    const std::string id = Word(after, &address);
    uint32_t userId = 0;
    // The id is limited to 0x7FFFFFFF because it is stored as an int below. The address may be
    // missing, in which case it stays empty; if given it must be a single word, and it is kept as
    // text without being parsed as a number.
    if (s->loginStatus.empty() || !ParseU32(id, &userId) || userId > 0x7FFFFFFF ||
        address.find_first_of(" \t") != std::string::npos) {
      *error = "expected 'login STATUS USER_ID [ROUTER_OXP_ADDRESS]'";
      return false;
    }
    s->loginUserId = static_cast<int>(userId);
    s->loginRouterAddress = address;
    return true;
  }
  if (word == "update-status") {
    if (rest.empty() || rest.find_first_of(" \t") != std::string::npos) {
      *error = "expected 'update-status RESULT'";
      return false;
    }
    s->updateStatusResult = rest;
    return true;
  }
  if (word == "participant") {
    // KEY CONFERENCE TYPE STATUS NAME
    std::string after = rest;
    uint32_t v[4] = {};
    bool ok = true;
    // Takes the four numbers from the front and leaves the name. For "7 5 1 2 Front desk" v
    // becomes 7, 5, 1, 2 and after ends as "Front desk". After the first bad number ok stays false
    // and no further word is parsed.
    for (uint32_t& value : v) {
      std::string next;
      ok = ok && ParseU32(Word(after, &next), &value);
      after = next;
    }
    if (!ok || after.empty()) {
      *error = "expected 'participant KEY CONFERENCE TYPE STATUS NAME'";
      return false;
    }
    CVParticipantItem item;
    item.id = v[0];
    item.confId = v[1];
    item.type = v[2];
    item.status = v[3];
    item.displayname = after;
    s->participants.push_back(item);
    return true;
  }
  if (word == "link") {
    // CONFERENCE PROGRAM DIM [REQUEST]
    std::string after = rest;
    uint32_t v[4] = {};
    size_t count = 0;
    // Reads up to four numbers; count then tells whether the optional REQUEST was there. "5 0 20"
    // gives count 3 with nothing left over. A word that is no number ends the loop, and a fifth
    // word outlasts it; both leave after non-empty, which the test below refuses.
    while (!after.empty() && count < 4) {
      std::string next;
      if (!ParseU32(Word(after, &next), &v[count])) break;
      ++count;
      after = next;
    }
    // The program number is range-checked here, before a ProgramKey is made from it.
    if (count < 3 || !after.empty() || !Presence::ProgramKey::IsInRange(v[1])) {
      *error = "expected 'link CONFERENCE PROGRAM DIM [REQUEST]' (PROGRAM 0 or a program key)";
      return false;
    }
    CSxMsgConferenceLinkList::CSxConferenceLinkItem item;
    item.confId = v[0];
    item.progId = Presence::ProgramKey(v[1]);
    item.ifbDimLevel = v[2];
    item.hasConfRequest = count == 4;
    // Without a REQUEST this is the 0 that v was initialised with, and hasConfRequest marks it as
    // not given.
    item.confRequest = v[3];
    s->links.push_back(item);
    return true;
  }
  if (word == "send") {
    if (!CheckMessageLine(rest, false, error)) return false;
    s->burst.push_back(rest);
    return true;
  }
  if (word == "on" || word == "ignore") {
    std::string answer;
    const std::string command = Word(rest, &answer);
    uint32_t c = 0;
    // The last comparison covers both directives: it is true for 'on' without a message and for
    // 'ignore' with something after the command, and either is an error. Command 0 is refused for
    // both.
    if (!ParseU32(command, &c) || c == 0 || (word == "on") == answer.empty()) {
      *error = word == "on" ? "expected 'on COMMAND MESSAGE'" : "expected 'ignore COMMAND'";
      return false;
    }
    if (word == "ignore") {
      s->ignored.push_back(c);
      return true;
    }
    if (!CheckMessageLine(answer, true, error)) return false;
    // Answers are appended under their command, so several 'on' lines for one command keep their
    // file order.
    s->answers[c].push_back(answer);
    return true;
  }
  *error = "unknown directive '" + word +
           "' (authenticate, conference, send, on, ignore, after, participant, link, login, update-status)";
  return false;
}

// "ADDR[:PORT]" on a loopback address: hostsim serves this machine only,
// unless it runs in a network namespace of its own (anyOwnAddress).
bool ParseListenAddress(const std::string& option, const std::string& value, uint16_t defaultPort, bool anyOwnAddress,
                        std::string* host, uint16_t* port, std::string* error) {
  // The last colon separates the port. Without one, npos makes the next line take the whole value
  // as the address, and p keeps the default port.
  const size_t colon = value.rfind(':');
  const std::string h = value.substr(0, colon);
  in_addr a{};
  uint32_t p = defaultPort;
  // inet_pton takes dotted IPv4 addresses only, so a host name fails here. A colon with nothing
  // after it is an error, not a request for the default. An explicit port 0 is refused too, which
  // lets --soap pass 0 as its default and recognise a missing port by it.
  if (h.empty() || inet_pton(AF_INET, h.c_str(), &a) != 1 ||
      (colon != std::string::npos && (!ParseU32(value.substr(colon + 1), &p) || p == 0 || p > 65535))) {
    *error = option + ": expected ADDR[:PORT] with an IPv4 address, got '" + value + "'";
    return false;
  }
  if (!anyOwnAddress && (ntohl(a.s_addr) >> 24) != 127) {
    *error = option + ": outside a network namespace of its own hostsim serves loopback addresses (127.0.0.0/8) " +
             "only, not " + h;
    return false;
  }
  *host = h;
  *port = static_cast<uint16_t>(p);
  return true;
}

}  // namespace

// Accepts both letter cases and changes nothing; the key is kept in the case it was written in.
bool ValidCallKey(const std::string& key) {
  return key.size() == 32 && key.find_first_not_of("0123456789ABCDEFabcdef") == std::string::npos;
}

// Empty fields are kept so that positions stay right: "1, 2,,3" gives "1", "2", "" and "3". Empty
// input gives one empty field, not an empty list.
std::vector<std::string> SplitFields(const std::string& fields) {
  std::vector<std::string> out;
  size_t start = 0;
  // The comparison includes the end, because after a trailing comma start equals the size and one
  // last empty field is still due: "a," gives "a" and "".
  while (start <= fields.size()) {
    const size_t comma = fields.find(',', start);
    out.push_back(Trim(fields.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

// Replaces $1 to $4 by the request's fields, counted from 1. With fields {"7", "9"}, "$2,$1"
// becomes "9,7". Only one digit is read, so "$12" is field 1 followed by "2", and there is no way
// to write a plain '$'. Inserted text is not searched again. The output is cleared first, so it
// must not be the same string as line; after a false return it holds only the part before the bad
// placeholder.
bool FillAnswer(const std::string& line, const std::vector<std::string>& fields, std::string* out) {
  out->clear();
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '$') {
      *out += line[i];
      continue;
    }
    // A '$' at the end of the line gives 0. A character below '0' gives a negative difference that
    // turns into a huge size_t, so the single test n > 4 catches it together with letters and
    // larger digits.
    const size_t n = i + 1 < line.size() ? static_cast<size_t>(line[i + 1] - '0') : 0;
    if (n < 1 || n > 4 || n > fields.size()) return false;
    *out += fields[n - 1];
    ++i;
  }
  return true;
}

// Starts from a fresh Scenario, so nothing of an earlier load survives and values not named in the
// text keep their defaults. Stops at the first bad line. Blank lines and comments are counted too,
// so the number in the error matches the one an editor shows.
bool ParseScenario(const std::string& text, Scenario* scenario, std::string* error) {
  *scenario = Scenario();
  std::istringstream in(text);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    // Tested before any parsing, because the number parsers work on C strings and would take a NUL
    // for the end of the text.
    if (line.find('\0') != std::string::npos) {
      *error = "line " + std::to_string(number) + ": not text";
      return false;
    }
    line = Trim(line);
    // Only a '#' at the start of the trimmed line makes a comment; later in the line it belongs to
    // the name or message.
    if (line.empty() || line[0] == '#') continue;
    std::string why;
    if (!ScenarioLine(line, scenario, &why)) {
      *error = "line " + std::to_string(number) + ": " + why;
      return false;
    }
  }
  return true;
}

// Takes the first oxpCallKey inside [Connection]; the same name in another section is passed over.
// Names are compared exactly, case included, after blanks around them are cut. The key is stored
// before it is checked, so it is valid only if true is returned.
bool ReadRootCallKey(const std::string& root, std::string* key, std::string* error) {
  const std::string path = root + "/mnt/flash/zel.ini";
  std::ifstream in(path);
  if (!in) {
    *error = "cannot read " + path;
    return false;
  }
  std::string line;
  bool inConnection = false;
  while (std::getline(in, line)) {
    line = Trim(line);
    if (!line.empty() && line[0] == '[') {
      // Any other section header switches the flag off again, which ends the search until the next
      // [Connection].
      inConnection = line == "[Connection]";
      continue;
    }
    const size_t eq = line.find('=');
    if (!inConnection || eq == std::string::npos || Trim(line.substr(0, eq)) != "oxpCallKey") continue;
    *key = Trim(line.substr(eq + 1));
    if (!ValidCallKey(*key)) {
      *error = path + ": oxpCallKey is not 32 hexadecimal digits";
      return false;
    }
    return true;
  }
  *error = path + " has no oxpCallKey in [Connection]";
  return false;
}

// The first recording keeps the name as given, and later ones get their number before the
// extension: "rec.wav" with 2 gives "rec.2.wav".
std::string RecordingName(const std::string& file, unsigned n) {
  if (n <= 1) return file;
  const size_t slash = file.rfind('/');
  const size_t dot = file.rfind('.');
  // A dot before the last slash belongs to a directory, not to an extension, so "/a.b/rec" with 2
  // becomes "/a.b/rec.2".
  const size_t at = dot == std::string::npos || (slash != std::string::npos && dot < slash) ? file.size() : dot;
  return file.substr(0, at) + "." + std::to_string(n) + file.substr(at);
}

// Only the OXP port is filled in from its constant. The other defaults and limits are typed into
// the text, such as port 80 for --http, and have to be changed along with the code that applies
// them.
std::string Usage() {
  return "usage: hostsim (--key HEX32 | --root DIR) [options]\n"
         "Plays the host side of a station's OXP calls: answers every call that presents the key,\n"
         "brings up the data link, authenticates the station, sends the scenario's presence burst\n"
         "and answers the station's requests as a host does.\n"
         "\n"
         "  --key HEX32             the call key a station must present\n"
         "  --root DIR              read the key from DIR/mnt/flash/zel.ini ([Connection] oxpCallKey),\n"
         "                          the station file of a sim root made by tools/sim/mkroot\n"
         "  --listen ADDR[:PORT]    the OXP address and port to answer on (default 127.0.0.1:" +
         std::to_string(kDefaultPort) +
         ");\n"
         "                          a loopback address (127.0.0.0/8) only, unless hostsim runs in\n"
         "                          a user and network namespace of its own (a peer behind eth0)\n"
         "  --scenario FILE         what to send and answer (see below)\n"
         "  --http ADDR[:PORT]      serve role documents over HTTP there (loopback only; default\n"
         "                          port 80, the station's own hosts' port)\n"
         "  --roles DIR             GET /api/1/roles/ID answers DIR/ID.json (default: the current\n"
         "                          directory); PUT of the same path (a role report) is recorded\n"
         "                          as 'http PUT PATH 200 BODY' and answered\n"
         "  --http-credential B64   the Basic authorization every HTTP request must carry (the\n"
         "                          station's host credential); without it none is asked\n"
         "  --soap ADDR:PORT        serve the SOAP login and update-status operations there (plain\n"
         "                          HTTP, loopback only); each request is recorded as 'soap ...'\n"
         "                          (never the password)\n"
         "  --offer FILE.gz         offer this firmware image (gzip whose header names it\n"
         "                          'zel-VERSION SIZE', tools/sim/banks image makes one): listed by\n"
         "                          the SOAP software query (compatible only with a station that\n"
         "                          runs that version: the others take it)\n"
         "                          and served without authorization at /image.ubifs.gz on --http\n"
         "                          (the station's download); needs --soap and --http\n"
         "  --hangup-file FILE      each time FILE appears, hang up every call and remove it (the\n"
         "                          stations call again as after any hang-up)\n"
         "  --tone HZ[:AMPLITUDE]   send a generated tone on every call (amplitude in sample units,\n"
         "                          default 8000)\n"
         "  --play FILE             send this 16-bit mono WAV (48000 Hz) or raw file (.raw/.pcm,\n"
         "                          48000 Hz) on every call, repeated\n"
         "  --echo                  send back to each station what it says (loop-back: a person\n"
         "                          hears themselves through the host)\n"
         "                          The audio of --tone, --play and --echo goes out as spoken by the first\n"
         "                          scenario participant that talks (status 2 or 3) in a conference\n"
         "                          the station joined (a 9500 with status 1 to 3); until there is\n"
         "                          one it pauses. The scenario must have such a participant.\n"
         "  --record FILE           write what each station sends to a WAV file (16-bit mono,\n"
         "                          48000 Hz), one per call in the order the calls came up: FILE,\n"
         "                          then FILE.2, FILE.3, ... (the number before the extension,\n"
         "                          rec.wav, rec.2.wav); written when hostsim stops. Two calls\n"
         "                          at a time stay apart (a third at once shares a device: its\n"
         "                          file then holds both, and the other's file ends there)\n"
         "  --announce NAME         announce this host by DNS-SD as a main station: the service\n"
         "                          NAME of type _tw-kv-oxr._udp on the OXP port, TXT id (the\n"
         "                          scenario's server key, hexadecimal) and version; only where\n"
         "                          the namespace runs its own mDNS daemon (./run.sh does)\n"
         "  --announce-version TEXT the version it announces (default zel-3.2.0.1)\n"
         "  --duration SECONDS      hang up every call and exit after this time (default: until\n"
         "                          interrupted)\n"
         "  --help                  this text\n"
         "\n"
         "Every session message received is printed on standard output as one line\n"
         "'rx COMMAND CLASS FIELDS' (the text form of oxpcall); every message sent as 'tx ...'.\n"
         "\n"
         "Scenario file, one directive a line ('#' starts a comment):\n"
         "  authenticate KEY ADDR   the server key and router OXP address of the authentication\n"
         "                          (default 1 0x7fff000100000000)\n"
         "  conference KEY PERMS NAME\n"
         "                          a conference of the public list (sent after authentication and\n"
         "                          as the answer to a conference list request)\n"
         "  participant KEY CONFERENCE TYPE STATUS NAME\n"
         "                          a participant of a conference (one 9625 list after the\n"
         "                          conferences)\n"
         "  link CONFERENCE PROGRAM DIM [REQUEST]\n"
         "                          a conference link (each a 9702 after the participants, and\n"
         "                          the answer to 9700)\n"
         "  send MESSAGE            a message of the presence burst, sent after authentication, in\n"
         "                          file order: 'COMMAND CLASS FIELDS' or 'hex BYTES'\n"
         "  on COMMAND MESSAGE      the answer to a received COMMAND ($1..$4: the request's fields);\n"
         "                          several lines for one command are sent in order\n"
         "  ignore COMMAND          no answer to COMMAND\n"
         "  after SECONDS send MESSAGE\n"
         "  after SECONDS hangup\n"
         "  after SECONDS silence   steps of every call, timed from its data link coming up: a\n"
         "                          message, a hang-up, or the host falling silent on every call\n"
         "                          (its calls then end as on a lost link)\n"
         "  login STATUS USER_ID [ROUTER_OXP_ADDRESS]\n"
         "                          the SOAP user login's answer (default OK 1)\n"
         "  update-status RESULT    the SOAP update-status answer (default OK)\n"
         "Without a rule the host's own answers apply: 9000 the conference list, 9700 the conference\n"
         "links, 9500 and 21000, 21010 granted (9505, 21005, 21015 with the request's values), 21020\n"
         "granted (21025), 9702 and 9703 conference links echoed back.\n"
         "\n"
         "Inside the station's network namespace (the whole-station run), beside zel on its\n"
         "loopback, with the root the station runs on:\n"
         "  hostsim --root $ZEL_ROOT --scenario FILE --http 127.0.0.1:80 --roles DIR \\\n"
         "          --http-credential B64\n"
         "The root's mediaServer (127.0.0.1:4569, tools/sim/mkroot) is hostsim's default --listen;\n"
         "port 80 is where the station fetches its roles (binding it needs the namespace's root).\n"
         "\n"
         "Exit status: 0 after a clean stop, 1 when the port cannot be used, 2 for bad input.\n";
}

// Reads the arguments from left to right into o, whose values serve as defaults; if an option is
// repeated, the later value replaces the earlier one. The caller must have set ownNetworkNamespace
// before the call, as it decides which addresses are allowed. Help ends the parse at once, without
// the combination checks. On an error o may be partly filled.
ParseResult ParseOptions(int argc, char** argv, Options* o, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") return ParseResult::kHelp;
    if (arg == "--echo") {
      o->echo = true;
      continue;
    }
    // The options without a value were dealt with above. All the others take the next argument,
    // whatever it looks like, so its presence is checked once here.
    if (i + 1 >= argc) {
      *error = arg.rfind("--", 0) == 0 ? "option " + arg + " needs a value" : "unexpected argument '" + arg + "'";
      return ParseResult::kError;
    }
    const std::string value = argv[++i];
    if (arg == "--key") {
      if (!ValidCallKey(value)) {
        *error = "--key: expected 32 hexadecimal digits";
        return ParseResult::kError;
      }
      o->key = value;
    } else if (arg == "--root") {
      o->root = value;
    } else if (arg == "--scenario") {
      o->scenario = value;
    } else if (arg == "--listen") {
      if (!ParseListenAddress(arg, value, kDefaultPort, o->ownNetworkNamespace, &o->host, &o->port, error)) {
        return ParseResult::kError;
      }
    } else if (arg == "--http") {
      if (!ParseListenAddress(arg, value, 80, o->ownNetworkNamespace, &o->httpHost, &o->httpPort, error)) {
        return ParseResult::kError;
      }
    } else if (arg == "--soap") {
      if (!ParseListenAddress(arg, value, 0, o->ownNetworkNamespace, &o->soapHost, &o->soapPort, error)) {
        return ParseResult::kError;
      }
      // Port 0 can only be the default passed above, so it means that no port was given; SOAP has
      // no usual port to fall back on.
      if (o->soapPort == 0) {
        *error = "--soap: expected ADDR:PORT";
        return ParseResult::kError;
      }
    } else if (arg == "--offer") {
      o->offerFile = value;
    } else if (arg == "--play") {
      o->playFile = value;
    } else if (arg == "--record") {
      o->recordFile = value;
    } else if (arg == "--tone") {
      const size_t colon = value.find(':');
      char* end = nullptr;
      errno = 0;
      const std::string hz = value.substr(0, colon);
      o->toneHz = std::strtod(hz.c_str(), &end);
      // "440:2000" gives 440 Hz with amplitude 2000, and plain "440" leaves the amplitude at its
      // default. An empty frequency parses as 0 and falls below the lower limit, and "nan" fails
      // the comparisons.
      bool ok = errno == 0 && *end == '\0' && colon != 0 && o->toneHz >= 20 && o->toneHz <= 20000;
      if (ok && colon != std::string::npos) {
        const std::string amplitude = value.substr(colon + 1);
        // Reached only if the frequency was good, so errno is still 0 from the first parse and
        // need not be cleared again.
        o->toneAmplitude = std::strtod(amplitude.c_str(), &end);
        ok = !amplitude.empty() && errno == 0 && *end == '\0' && o->toneAmplitude >= 1 && o->toneAmplitude <= 32767;
      }
      if (!ok) {
        *error = "--tone: expected HZ[:AMPLITUDE] (20 to 20000 Hz, 1 to 32767), got '" + value + "'";
        return ParseResult::kError;
      }
    } else if (arg == "--roles") {
      o->rolesDir = value;
    } else if (arg == "--announce" || arg == "--announce-version") {
      // A DNS-SD instance name is at most 63 bytes of text; a TXT string 255.
      const size_t limit = arg == "--announce" ? 63 : 200;
      // The cast to unsigned matters: where char is signed, the bytes of UTF-8 text above 0x7F are
      // negative and would otherwise count as control characters.
      if (value.empty() || value.size() > limit ||
          std::any_of(value.begin(), value.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
        *error = arg + ": expected a name of 1 to " + std::to_string(limit) + " printable bytes";
        return ParseResult::kError;
      }
      (arg == "--announce" ? o->announceName : o->announceVersion) = value;
    } else if (arg == "--http-credential") {
      if (value.empty() ||
          value.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=") !=
              std::string::npos) {
        *error = "--http-credential: expected the base64 text the station sends";
        return ParseResult::kError;
      }
      o->httpCredential = value;
    } else if (arg == "--hangup-file") {
      o->hangupFile = value;
    } else if (arg == "--duration") {
      char* end = nullptr;
      errno = 0;
      const double v = std::strtod(value.c_str(), &end);
      // The range is written as a negated "inside" test so that "nan" is refused; testing for v <
      // 0 or v > 1e6 would let it through.
      if (value.empty() || errno != 0 || *end != '\0' || !(v >= 0 && v <= 1e6)) {
        *error = "--duration: expected seconds (0 to 1000000), got '" + value + "'";
        return ParseResult::kError;
      }
      o->durationSeconds = v;
    } else {
      *error = "unknown option '" + arg + "'";
      return ParseResult::kError;
    }
  }
  // These checks wait until all arguments are read, so the options may come in any order. An
  // accepted tone is at least 20 Hz, so a value above 0 shows that one was given.
  if (!o->playFile.empty() && o->toneHz > 0) {
    *error = "give at most one of --play and --tone";
    return ParseResult::kError;
  }
  if (o->echo && (!o->playFile.empty() || o->toneHz > 0 || !o->recordFile.empty())) {
    *error = "--echo sends back what each station says: not with --play, --tone or --record";
    return ParseResult::kError;
  }
  if (!o->offerFile.empty() && (o->soapHost.empty() || o->httpHost.empty())) {
    *error = "--offer needs --soap (the software list) and --http (the download)";
    return ParseResult::kError;
  }
  // Equal emptiness means that both are missing or both are given, and either is an error.
  if (o->key.empty() == o->root.empty()) {
    *error = "give the call key with exactly one of --key and --root";
    return ParseResult::kError;
  }
  return ParseResult::kOk;
}

bool ReadOfferVersion(const std::string& file, std::string* version, std::string* error) {
  std::ifstream in(file, std::ios::binary);
  // The fixed header, then an optional extra field, then the name.
  unsigned char header[10];
  if (!in.read(reinterpret_cast<char*>(header), sizeof(header)) || header[0] != 0x1f || header[1] != 0x8b) {
    *error = "--offer: '" + file + "' is no gzip file";
    return false;
  }
  // The flag bits tell which optional parts follow: 0x04 the extra field, 0x08 the name. The extra
  // field comes first and has to be skipped, or its bytes would be read as the name.
  const unsigned flags = header[3];
  if (flags & 0x04) {
    unsigned char length[2];
    if (!in.read(reinterpret_cast<char*>(length), 2)) {
      *error = "--offer: '" + file + "' ends in its gzip header";
      return false;
    }
    // The length is stored low byte first: the bytes 5 and 1 mean 5 + 256 = 261 bytes to skip. If
    // the file ends within them, the name stays empty and is refused below.
    in.ignore(length[0] | (length[1] << 8));
  }
  std::string name;
  if (flags & 0x08) {
    // The name ends at a NUL. The limit of 256 bytes keeps a file without one from being read to
    // its end.
    for (char c; in.get(c) && c != '\0' && name.size() < 256;) name += c;
  }
  const std::string prefix = "zel-";
  const size_t space = name.find(' ');
  // A header without a name leaves name empty and fails here as well. The last test refuses "zel-
  // 200", where the version is empty. The prefix contains no blank, so space lies beyond it and
  // the subtraction below cannot wrap.
  if (name.compare(0, prefix.size(), prefix) != 0 || space == std::string::npos || space == prefix.size()) {
    *error = "--offer: the gzip header of '" + file + "' does not name it 'zel-VERSION SIZE'";
    return false;
  }
  *version = name.substr(prefix.size(), space - prefix.size());
  return true;
}

}  // namespace hostsim
