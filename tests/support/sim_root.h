// A throw-away board root for tests: a temporary directory laid out like the
// minimum of a beltpack root that tools/sim/mkroot makes (kernel command line,
// network address files, flash, etc, var, run, dev, tmp, the marker), made the
// board root in force for the life of the object and removed afterwards.
//
//   class FooTest : public testsupport::SimRootTest {};
//   TEST_F(FooTest, X) { Write("/mnt/flash/zel.ini", "..."); ... Read("/var/log/commands.log") ... }
//
// or, inside a fixture of one's own, a testsupport::SimRoot member.
// Thread rules: make and destroy it on the test's main thread while no other
// thread maps board paths.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/paths.h"

namespace testsupport {

class SimRoot {
 public:
  SimRoot() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zel-test-root-XXXXXX";
    if (::mkdtemp(&pattern[0]) == nullptr) {
      ADD_FAILURE() << "cannot make a temporary board root under " << pattern;
      return;
    }
    m_root = pattern;
    for (const char* dir :
         {"/proc/bus/input", "/sys/class/net/eth0", "/sys/class/net/eth1", "/mnt/flash", "/etc/capabilities",
          "/etc/tarnwick/schemas", "/var/log", "/var/tmp", "/run", "/dev/input", "/tmp"}) {
      std::filesystem::create_directories(m_root + dir);
    }
    Write("/.zel-sim-root", "");
    Write("/proc/cmdline",
          "console=ttymxc0,115200 bversion=sim dpl_processor_board_type=beltpack_arm "
          "dpl_processor_board_version=1 serial_number=SIM00001\n");
    Write("/proc/modules", "");
    Write("/sys/class/net/eth0/address", "02:5a:45:00:00:01\n");
    Write("/sys/class/net/eth0/operstate", "up\n");
    Write("/sys/class/net/eth1/address", "02:5a:45:00:00:03\n");
    Write("/sys/class/net/eth1/operstate", "up\n");
    Write("/etc/hostname", "zel-sim\n");
    platform::SetBoardRootForTests(m_root);
  }
  ~SimRoot() {
    platform::SetBoardRootForTests("");
    if (!m_root.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(m_root, ec);
    }
  }
  SimRoot(const SimRoot&) = delete;
  SimRoot& operator=(const SimRoot&) = delete;

  // The directory on the PC.
  const std::string& root() const { return m_root; }
  // The PC path of a board path.
  std::string Path(const std::string& boardPath) const { return m_root + boardPath; }

  // Replaces a file (its folders are made as needed).
  void Write(const std::string& boardPath, const std::string& text) const {
    std::filesystem::create_directories(std::filesystem::path(Path(boardPath)).parent_path());
    std::ofstream out(Path(boardPath), std::ios::binary | std::ios::trunc);
    out << text;
  }
  // The whole file, "" when it is missing.
  std::string Read(const std::string& boardPath) const {
    std::ifstream in(Path(boardPath), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool Exists(const std::string& boardPath) const { return std::filesystem::exists(Path(boardPath)); }

 private:
  std::string m_root;
};

// A fixture whose every test runs on a fresh root.
class SimRootTest : public ::testing::Test {
 protected:
  const std::string& root() const { return m_sim.root(); }
  std::string Path(const std::string& boardPath) const { return m_sim.Path(boardPath); }
  void Write(const std::string& boardPath, const std::string& text) const { m_sim.Write(boardPath, text); }
  std::string Read(const std::string& boardPath) const { return m_sim.Read(boardPath); }
  bool Exists(const std::string& boardPath) const { return m_sim.Exists(boardPath); }

  SimRoot m_sim;
};

}  // namespace testsupport
