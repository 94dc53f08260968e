// What the station does to its board and files: reboot and reset to
// defaults, kernel module loading, reads by offset, address checks, the local
// interface values, the remote-syslog switch, the default device name and the
// first boot screen (SystemUtils); running a board command and collecting
// its output (FcSystemUtils). Every command goes through the platform's typed
// runner. The paths these functions take are board paths; they map them
// (platform::BoardPath) themselves.
// Thread rules: stateless apart from the installed station services, which
// are set once at start-up; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/runner.h"

class FCConfig;

// What the utilities need of the station configuration. The station
// configuration installs its implementation at start-up.
class IStationConfigServices {
 public:
  virtual ~IStationConfigServices() = default;
  // The store of the station file; must exist when a reset to defaults runs.
  virtual FCConfig* GetStationStore() = 0;
  // 0 or 2 select "eth1" as the interface in use, anything else "eth0".
  virtual int32_t GetConnectionMode() = 0;
  virtual uint32_t GetUserId() = 0;
};

// The boot screen on the board's displays. The display subsystem installs
// its implementation at start-up.
class IBootScreen {
 public:
  virtual ~IBootScreen() = default;
  // Creates the display writer for that many displays.
  virtual void CreateDisplayWriter(int displayCount) = 0;
  // Appends a line and returns the number of lines.
  virtual int AddLine(const std::string& text) = 0;
  // Replaces line number line (from 1).
  virtual void SetLine(int line, const std::string& text) = 0;
};

class SystemUtils {
 public:
  // Installs the services (not owned; null removes them).
  static void SetStationConfig(IStationConfigServices* services);
  static void SetBootScreen(IBootScreen* screen);

  // Waits the given seconds, writes every pending INI change, then reboots
  // the board. Never returns.
  [[noreturn]] static void Reboot(int seconds);
  // True when the values are equal; otherwise logs the description and both
  // values and returns false.
  static bool PrintOnFail(int expected, int obtained, const std::string& description);
  // Size of a file (board path), or 0xffffffff when it cannot be examined.
  static uint32_t GetFileSize(const std::string& path);
  // Appends at most 4096 bytes of the file from the offset (nothing at or
  // beyond its end). REQUIRES: contents is empty. False for a negative
  // offset or a file that cannot be opened.
  static bool ReadFileFrom(const std::string& path, std::string& contents, int64_t offset);
  // True when the file holds the text.
  static bool FileContains(const std::string& path, const std::string& text);
  // True for a dotted-quad IPv4 address ("10.0.0.2"), nothing else: no host
  // names, no ports, no blanks, no leading zeros that other parsers read as
  // octal. Every address from outside passes it before it reaches a command.
  static bool IsIPv4Address(const std::string& text);
  // First byte 1 to 254, not 127, not 224 to 239; text that is no dotted
  // IPv4 address is invalid.
  static bool IsValidHostAddress(const std::string& address);
  // Inside 10.0.0.0/255.255.255.0 or 172.23.0.0/255.255.0.0.
  static bool IsInDefaultSubnet(const std::string& address);
  // Stops the station store's writer after its pending writes, flushes every
  // other store, runs the reset script ("factory" for a factory reset) and
  // reboots after 1 s when asked. REQUIRES: the station store exists.
  static void ResetAllToDefault(bool factory, bool reboot);
  // True when /proc/modules lists a module of exactly that name.
  static bool ModuleInstalled(const std::string& moduleName);
  // 0 when the module is installed or was loaded; 1 when the image cannot be
  // read; -1 when the load failed (also when memory ran out).
  static int LoadModule(const std::string& moduleName, const std::string& imagePath, const std::string& parameters);
  static bool IsUSBAlreadyMounted();
  // Reads the board identity, creates the display writer and shows
  // "Initializing ." on the boot screen.
  static void ShowInitializing();
  // Values of the interface in use, with fallbacks "0.0.0.0", "0.0.0.0" and
  // "255.255.255.0".
  static std::string GetLocalIfDefaultGateway();
  static std::string GetLocalIfIPAddress();
  static std::string GetLocalIfNetmask();
  static std::string GetLocalInterfaceName();
  // Remote syslog on eth0: the drop rule for UDP port 514 is removed to
  // enable and added to disable, each only when needed.
  static void SetIsUSBLoggingEnabled(bool enable);
  static bool GetIsUSBLoggingEnabled();
  // "TB-330_" and the user id shifted right by 8 as at least 6 hex digits.
  static std::string GetDefaultDeviceName();
  // The same name for a given user id.
  static std::string MakeDefaultDeviceName(uint32_t userId);
};

class FcSystemUtils {
 public:
  // Runs the command with a bound of 1 s and returns its output without
  // trailing blanks; "" with one log line when it could not run or timed out.
  static std::string GetStdoutFromCommand(const platform::Command& command, bool includeStderr);
  // True when "pidof" finds the process.
  static bool IsProcessRunning(const std::string& processName);
};
