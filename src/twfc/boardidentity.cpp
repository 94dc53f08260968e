/*
 * Works out which board the program runs on and answers questions about its name, addresses and
 * equipment. The first getter to need the data makes Get call Read, which parses the kernel
 * command line and the network address files, then adds the matching kBoards row. The result is
 * kept in g_identity and later getters use it without taking the lock, relying on g_read being set
 * last. Values that cannot be read keep their placeholders, so getters report no errors.
 */
#include "twfc/boardidentity.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "platform/paths.h"
#include "twfc/fcstring.h"
#include "twfc/systemutils.h"

namespace {

struct BoardRow {
  const char* typeName;
  const char* modelName;
  int32_t displays, leds, relays, optoInputs, encoders;
};

// The position of a row is the board type number that FindBoardType returns and GetBoardType hands
// out, so inserting or moving rows renumbers boards. Row 0 must stay the "none" entry, as it
// serves both as the default and as the fallback for unknown names.
const BoardRow kBoards[] = {
    {"none", "none", 0, 0, 0, 0, 0},
    {"devboard", "devboard", 0, 0, 0, 0, 0},
    {"masterstation", "TS-440", 4, 20, 4, 4, 6},
    {"beltpack_arm", "TB-220", 1, 6, 0, 0, 2},
    {"oxr", "oxr", 0, 0, 0, 0, 0},
    {"optioncard-2W", "TL-222", 0, 0, 0, 0, 0},
    {"optioncard-4W", "TL-442", 0, 0, 0, 0, 0},
    {"dummy", "dummy", 0, 0, 0, 0, 0},
    {"remotestation", "TR-440", 4, 20, 1, 1, 6},
    {"speakerstation", "TK-220", 2, 9, 0, 3, 4},
    {"userstation", "TI-812", 1, 0, 0, 0, 1},
};
const int32_t kBoardCount = static_cast<int32_t>(sizeof(kBoards) / sizeof(kBoards[0]));

const uint32_t kFlashPartitionSizes[] = {524288, 262144, 262144, 13631488, 0, 2097152};

const char* const kUnknownMac = "xx:xx:xx:xx:xx:xx";

struct Identity {
  int32_t boardType = 0;
  int32_t boardVersion = 0;
  std::string typeName = kBoards[0].typeName;
  std::string modelName = kBoards[0].modelName;
  std::string bootVersion = "(unknown)";
  std::string serialNumber = "xxxxxxxx";
  std::string eth0Mac = kUnknownMac;
  std::string eth1Mac = kUnknownMac;
  std::string powerlineMac = kUnknownMac;
  int32_t displays = 0, leds = 0, relays = 0, optoInputs = 0, encoders = 0;
};

// The mutex lets one thread at a time fill g_identity; g_read tells the others that it is
// complete.
std::mutex g_readMutex;
std::atomic<bool> g_read{false};
Identity g_identity;

std::string Cut(const std::string& text) { return text.substr(0, BoardIdentity::kMaxFieldLength); }

// The first line of an interface address file, as "cat" would print it.
std::string ReadAddressFile(const std::string& boardPath) {
  // A file that cannot be opened leaves the line empty, which Read treats as an unknown address.
  std::ifstream in(platform::BoardPath(boardPath));
  std::string line;
  std::getline(in, line);
  return Cut(FCStringTrimRight(line));
}

const Identity& Get() {
  // The acquire load pairs with the release store in Read: a thread that sees true also sees the
  // finished g_identity.
  if (!g_read.load(std::memory_order_acquire)) BoardIdentity::Read();
  return g_identity;
}

void PrintRule() {
  for (int i = 0; i < 80; ++i) std::fputc('=', stderr);
  std::fputc('\n', stderr);
}

}  // namespace

// Splits at spaces and returns the value of the first word with this name. Only the first equals
// sign separates, so "a=b=c" yields "b=c" for key "a". A missing key, a bare word and an empty
// value all give an empty string.
std::string BoardIdentity::GetCmdlineValue(const std::string& commandLine, const std::string& key) {
  size_t pos = 0;
  while (pos <= commandLine.size()) {
    size_t end = commandLine.find(' ', pos);
    if (end == std::string::npos) end = commandLine.size();
    std::string word = FCStringTrimRight(commandLine.substr(pos, end - pos));
    // The whole name must match: "type" must not find "board_type=...".
    size_t equals = word.find('=');
    // Without the check for an empty key, the empty word between two adjacent spaces would count
    // as a match.
    if (!key.empty() && word.substr(0, equals) == key) {
      return equals == std::string::npos ? std::string() : word.substr(equals + 1);
    }
    pos = end + 1;
  }
  return std::string();
}

int32_t BoardIdentity::FindBoardType(const std::string& typeName) {
  for (int32_t i = 0; i < kBoardCount; ++i) {
    if (typeName == kBoards[i].typeName) return i;
  }
  std::fprintf(stderr, "*** WARNING - unrecognised board type %s\r\n", typeName.c_str());
  // Row 0 keeps the result a valid index into kBoards even for an unknown or empty name.
  return 0;
}

// The field is overwritten even when the command prints nothing; false then tells the caller that
// it is empty.
bool BoardIdentity::ReadCommandOutput(const platform::Command& command, std::string* field) {
  *field = Cut(FcSystemUtils::GetStdoutFromCommand(command, false));
  return !field->empty();
}

// Returns -1 if the text is not a full address, leaving the output untouched, 0 on success and 1
// if the lower half wrapped around. The increment carries across bytes: a lower half of 3d:4e:ff
// becomes 3d:4f:00.
int BoardIdentity::DerivePowerlineMac(const std::string& eth0Mac, std::string* powerline) {
  unsigned int b[6];
  if (std::sscanf(eth0Mac.c_str(), "%02x:%02x:%02x:%02x:%02x:%02x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6) {
    return -1;
  }
  // The powerline chip takes the next address of the same OUI group.
  uint32_t nic = ((b[3] & 0xffu) << 16) | ((b[4] & 0xffu) << 8) | (b[5] & 0xffu);
  int result = 0;
  if (nic == 0xffffffu) {
    nic = 0;
    result = 1;
  } else {
    ++nic;
  }
  // Six pairs of digits and five colons make 17 characters, plus the terminator.
  char text[18];
  std::snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", b[0] & 0xffu, b[1] & 0xffu, b[2] & 0xffu,
                (nic >> 16) & 0xffu, (nic >> 8) & 0xffu, nic & 0xffu);
  *powerline = text;
  return result;
}

void BoardIdentity::Read() {
  std::lock_guard<std::mutex> lock(g_readMutex);
  // Threads that waited for the lock while another one was reading leave here instead of reading
  // again.
  if (g_read.load(std::memory_order_relaxed)) return;
  Identity id;

  std::fputc('\n', stderr);
  PrintRule();
  std::ifstream cmdlineFile(platform::BoardPath("/proc/cmdline"), std::ios::binary);
  if (!cmdlineFile) {
    std::fprintf(stderr, "Error - failed to read kernel command line.\n");
  } else {
    // At most 400 bytes are considered; a setting beyond that is not found, and one crossing the
    // limit is cut short.
    char buffer[401] = {};
    cmdlineFile.read(buffer, 400);
    std::string cmdline(buffer, static_cast<size_t>(cmdlineFile.gcount()));
    std::fprintf(stderr, "KERNEL COMMAND LINE:%s", cmdline.c_str());

    std::string boot = GetCmdlineValue(cmdline, "bversion");
    // The stored version carries the "boot-" prefix, while the trace below prints the bare value.
    if (!boot.empty()) id.bootVersion = Cut("boot-" + boot);
    std::fprintf(stderr, "BOOT VERSION:%s\n", boot.c_str());

    std::string type = GetCmdlineValue(cmdline, "dpl_processor_board_type");
    id.boardType = FindBoardType(type);
    std::fprintf(stderr, "BOARD TYPE:%s\n", type.c_str());

    std::string version = GetCmdlineValue(cmdline, "dpl_processor_board_version");
    if (!version.empty()) {
      // Text that does not start with a number gives version 0, the same as the default.
      id.boardVersion = std::atoi(version.c_str());
      std::fprintf(stderr, "BOARD VERSION:%d\n", id.boardVersion);
    } else {
      std::fprintf(stderr, "BOARD VERSION:?????\n");
    }

    std::string serial = GetCmdlineValue(cmdline, "serial_number");
    if (!serial.empty()) {
      id.serialNumber = Cut(serial);
      std::fprintf(stderr, "SERIAL NUMBER:%s\n", id.serialNumber.c_str());
    } else {
      std::fprintf(stderr, "SERIAL NUMBER:?????\n");
    }
  }

  std::string eth0 = ReadAddressFile("/sys/class/net/eth0/address");
  if (!eth0.empty()) {
    id.eth0Mac = eth0;
    std::fprintf(stderr, "MAC ADDRESS (ETH0):%s\n", eth0.c_str());
  } else {
    std::fprintf(stderr, "MAC ADDRESS (ETH0):?????\n");
  }

  std::string powerline;
  // An eth0 address that could not be read is empty here and fails to parse, so the powerline
  // placeholder stays too.
  int derived = DerivePowerlineMac(eth0, &powerline);
  if (derived < 0) {
    std::fprintf(stderr, "MAC ADDRESS (Powerline):?????\n");
  } else {
    // The wrapped address, ending in 00:00:00, is still stored after the message.
    if (derived == 1) {
      std::fprintf(stderr,
                   "MAJOR ERROR (ETH0 MAC was 'xx:xx:xx:FF:FF:FF' and there is no more available in that OUI group to "
                   "create PL1 MAC\n");
    }
    id.powerlineMac = powerline;
    std::fprintf(stderr, "MAC ADDRESS (Powerline):%s\n", powerline.c_str());
  }

  std::string eth1 = ReadAddressFile("/sys/class/net/eth1/address");
  if (!eth1.empty()) {
    id.eth1Mac = eth1;
    std::fprintf(stderr, "MAC ADDRESS (ETH1):%s\n", eth1.c_str());
  } else {
    std::fprintf(stderr, "MAC ADDRESS (ETH1):?????\n");
  }

  // The index is in range on each path: it is either the default 0 or a result of FindBoardType.
  const BoardRow& row = kBoards[id.boardType];
  id.typeName = row.typeName;
  id.modelName = row.modelName;
  id.displays = row.displays;
  id.leds = row.leds;
  id.relays = row.relays;
  id.optoInputs = row.optoInputs;
  id.encoders = row.encoders;

  g_identity = id;
  // This must follow the copy into g_identity, since readers that see the flag set no longer take
  // the lock.
  g_read.store(true, std::memory_order_release);
  PrintRule();
}

// Makes the next getter read everything again. The string getters return references into
// g_identity, so none may be in use while this runs.
void BoardIdentity::ResetForTests() {
  std::lock_guard<std::mutex> lock(g_readMutex);
  g_read.store(false);
  g_identity = Identity();
}

int32_t BoardIdentity::GetBoardType() { return Get().boardType; }

// Maps the board type passed in, not the detected one, so it triggers no read; types without an
// endpoint number give -1.
int32_t BoardIdentity::EndpointTypeOf(int32_t boardType) {
  switch (boardType) {
    case kBoardBeltpack:
      return 18;
    case kBoardRemoteStation:
      return 14;
    case kBoardSpeakerStation:
      return 15;
    default:
      return -1;
  }
}
const std::string& BoardIdentity::GetBoardTypeName() { return Get().typeName; }
const std::string& BoardIdentity::GetBoardModelName() { return Get().modelName; }
int32_t BoardIdentity::GetBoardVersion() { return Get().boardVersion; }
const std::string& BoardIdentity::GetBootVersion() { return Get().bootVersion; }
const std::string& BoardIdentity::GetSerialNumber() { return Get().serialNumber; }
const std::string& BoardIdentity::GetEth0MacAddress() { return Get().eth0Mac; }
const std::string& BoardIdentity::GetEth1MacAddress() { return Get().eth1Mac; }
const std::string& BoardIdentity::GetPowerlineMacAddress() { return Get().powerlineMac; }
int32_t BoardIdentity::GetDisplayCount() { return Get().displays; }
int32_t BoardIdentity::GetLedCount() { return Get().leds; }
int32_t BoardIdentity::GetRelayCount() { return Get().relays; }
int32_t BoardIdentity::GetOptoInputCount() { return Get().optoInputs; }
int32_t BoardIdentity::GetEncoderCount() { return Get().encoders; }

uint32_t BoardIdentity::GetFlashPartitionSize(int index) {
  // The bound must follow the size of the table, which has six entries. A result of 0 does not
  // prove a bad index, because entry 4 is itself 0.
  if (index < 0 || index > 5) return 0;
  return kFlashPartitionSizes[index];
}
