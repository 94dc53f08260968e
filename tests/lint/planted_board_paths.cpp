// Planted uses of board paths for the self-check of tools/lint/board_paths.py:
// every line marked BAD must be reported, and no other line. Not compiled.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/paths.h"
#include "platform/runner.h"

// The macro hides a raw path, so the use of it in access must be reported although no literal
// stands on that line. MAPPED_LOG is the counterpart that must pass.
#define WATCHDOG_DEVICE "/dev/watchdog"
#define MAPPED_LOG platform::BoardPath("/var/log/zel.log")

namespace {
// Constants with raw paths are harmless until used: the line that opens them is the one marked,
// not the declaration.
const char* const kZelIni = "/mnt/flash/zel.ini";
const std::string kSchemas = "/etc/tarnwick/schemas";
const char* const kDevices[] = {"/dev/oledc", "/dev/oledd"};
const std::string kMappedCmdline = platform::BoardPath("/proc/cmdline");
const char* const kRoute = "/api/v1/devices";
}  // namespace

class CFoo {
 public:
  // The raw path enters here but is used in another method, so the member has to be followed
  // across the class.
  CFoo() : m_device("/dev/input/event0"), m_name("eth0") {}
  void Bad();
  void Good();

 private:
  std::string m_device;
  std::string m_name;
};

void Bad(const std::string& iface) {
  int fd = open("/dev/watchdog", O_WRONLY);         // BAD
  FILE* f = fopen("/proc/cmdline", "r");            // BAD
  std::ifstream in("/sys/class/net/eth0/address");  // BAD
  std::ofstream out{"/mnt/flash/zel.ini"};          // BAD
  struct stat st;
  stat("/tmp/logger_device", &st);  // BAD
  access(WATCHDOG_DEVICE, F_OK);    // BAD
  opendir(kSchemas.c_str());        // BAD
  std::fstream io(kZelIni);         // BAD
  ::open(kDevices[0], O_RDWR);      // BAD
  // Only the first argument is unmapped; one raw path is enough to mark the call, on the line
  // where it starts.
  rename("/mnt/flash/zel.ini.tmp",  // BAD
         platform::BoardPath("/mnt/flash/zel.ini").c_str());
  std::filesystem::create_directories("/var/tmp/debug");  // BAD
  // Joining the pieces is not marked; the stream that opens the result is.
  std::string path = "/sys/class/net/" + iface + "/operstate";
  std::ifstream state(path);               // BAD
  in.open("/etc/hostname");                // BAD
  std::ifstream route("/proc/net/route");  // BAD
  int pcm = open("/dev/pcmpnwin",          // BAD
                 O_RDONLY);
  std::string later = platform::BoardPath("/run/x");
  // The second assignment replaces the mapped value, so what the variable held first must not
  // excuse the unlink.
  later = "/run/y";
  unlink(later.c_str());  // BAD
}

void CFoo::Bad() {
  unlink(m_device.c_str());  // BAD
}

void Good(const std::string& iface, std::ifstream& in) {
  int fd = open(platform::BoardPath("/dev/watchdog").c_str(), O_WRONLY);
  std::ifstream ini(platform::BoardPath(kZelIni));
  std::ifstream cmdline(kMappedCmdline);
  // Paths such as /dev/null, /dev/urandom and those of the process itself under /proc are used raw
  // here and must not be reported.
  std::ofstream null("/dev/null");
  std::ifstream comm("/proc/self/comm");
  std::ifstream random("/dev/urandom");
  char link[64];
  readlink("/proc/1/ns/net", link, sizeof(link));
  readlink("/proc/thread-self/ns/net", link, sizeof(link));
  access(MAPPED_LOG, F_OK);
  // A raw path handed to the command builder is no direct file access, so it has to pass.
  platform::Runner().Run(platform::CatCommand("/sys/class/net/eth0/address"));
  std::string path = platform::BoardPath("/sys/class/net/" + iface + "/address");
  std::ifstream address(path);
  std::string log = "/var/log/x";
  // The reverse of the reassignment in Bad: a raw value is mapped before its use.
  log = platform::BoardPath(log);
  std::ifstream mapped(log);
  // open("/dev/watchdog") in a comment is no use of it
  /* nor fopen("/proc/cmdline", "r") here */
  const char* message = "cannot open /dev/watchdog";
  std::ifstream legacy("/etc/legacy");  // board-path-ok: planted suppression
  in.open(platform::BoardPath(std::string("/etc/") + "hostname"));
  mkdir("relative/dir", 0755);
  // It starts with a slash like a file path, but a route is not a board path.
  exists(kRoute);
  // The text only mentions a device in the middle of a sentence; the string itself is not a path.
  open(message, O_RDONLY);
}

// Mapping at the point of use makes the raw member acceptable.
void CFoo::Good() { std::ifstream in(platform::BoardPath(m_device)); }
