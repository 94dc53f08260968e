// What hardware the program runs on: board type and version, boot loader
// version, serial number and MAC addresses from the kernel command line and
// the interfaces, and the hardware counts of the board type. Read once, on
// the first query, with an identity banner on standard error; never changed
// afterwards.
// Thread rules: any thread may query; the first query reads under a lock, so
// concurrent first queries are safe.
#pragma once

#include <cstdint>
#include <string>

#include "platform/runner.h"

class BoardIdentity {
 public:
  enum {
    kBoardNone = 0,
    kBoardDevboard = 1,
    kBoardMasterStation = 2,
    kBoardBeltpack = 3,
    kBoardOxr = 4,
    kBoardOptionCard2W = 5,
    kBoardOptionCard4W = 6,
    kBoardDummy = 7,
    kBoardRemoteStation = 8,
    kBoardSpeakerStation = 9,
    kBoardUserStation = 10,
  };
  // Text fields keep at most this many characters.
  static const size_t kMaxFieldLength = 29;

  // Index into the board table (0 when the command line names no known type).
  static int32_t GetBoardType();
  // The endpoint type hosts know a station of that board by (the REST pair
  // answer, the pairing announcement): 18 beltpack, 14 remote station, 15
  // speaker station; -1 for a board that is none of them.
  static int32_t EndpointTypeOf(int32_t boardType);
  static const std::string& GetBoardTypeName();
  static const std::string& GetBoardModelName();
  static int32_t GetBoardVersion();
  // "boot-" and the boot loader version, or "(unknown)".
  static const std::string& GetBootVersion();
  static const std::string& GetSerialNumber();
  // "xx:xx:xx:xx:xx:xx" until read (and when the address cannot be read).
  static const std::string& GetEth0MacAddress();
  static const std::string& GetEth1MacAddress();
  // The eth0 address plus 1 over its last three bytes.
  static const std::string& GetPowerlineMacAddress();
  static int32_t GetDisplayCount();
  static int32_t GetLedCount();
  static int32_t GetRelayCount();
  static int32_t GetOptoInputCount();
  static int32_t GetEncoderCount();
  // Size in bytes of flash partition 0 to 5; 0 for any other index.
  static uint32_t GetFlashPartitionSize(int index);
  static int32_t GetReportedVersionMajor() { return 0; }
  static int32_t GetReportedVersionMinor() { return 0; }

  // The value of key=value among the space-separated words of a kernel
  // command line; the key must match a word's whole name. "" when absent or
  // when the word has no "=".
  static std::string GetCmdlineValue(const std::string& commandLine, const std::string& key);
  // The table index of a board type name; any other name warns on standard
  // error and yields 0.
  static int32_t FindBoardType(const std::string& typeName);
  // Runs a command and keeps at most kMaxFieldLength characters of its
  // output in *field; true when the output was not empty.
  static bool ReadCommandOutput(const platform::Command& command, std::string* field);
  // The powerline MAC for an eth0 MAC: 0 and *powerline set, 1 when the OUI
  // group is exhausted (the last three bytes wrap to 0, *powerline set), -1
  // when the eth0 MAC does not parse.
  static int DerivePowerlineMac(const std::string& eth0Mac, std::string* powerline);

  // Reads the identity (the first query does it).
  static void Read();
  // Forgets what was read so a test can read another board root.
  static void ResetForTests();
};
