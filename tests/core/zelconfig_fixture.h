// A station configuration on a fresh board root: the board's MAC address
// and type are set through the root's interface files and kernel command
// line, the configuration is built as at a station start, and the files it
// writes are read back with independent tools.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "core/config/zelconfig.h"
#include "support/local_singleton.h"
#include "support/sim_root.h"
#include "tool_run.h"
#include "twfc/boardidentity.h"
#include "twfc/fcconfig.h"

class ZelConfigTest : public testsupport::SimRootTest {
 protected:
  void SetUp() override { SetMac("00:11:22:33:44:55"); }
  void TearDown() override {
    m_config.reset();
    BoardIdentity::ResetForTests();
  }

  void SetMac(const std::string& mac) {
    Write("/sys/class/net/eth0/address", mac + "\n");
    BoardIdentity::ResetForTests();
  }
  void SetBoardType(const std::string& typeName) {
    Write("/proc/cmdline", "console=ttymxc0,115200 bversion=sim dpl_processor_board_type=" + typeName +
                               " dpl_processor_board_version=1 serial_number=SIM00001\n");
    BoardIdentity::ResetForTests();
  }

  // A station start on the root as it is now.
  ZELConfig& Start() {
    m_config.reset();
    m_config.reset(new LocalSingleton<ZELConfig>());
    return **m_config;
  }
  // The station stops: the stores write what is pending.
  void Stop() { m_config.reset(); }
  ZELConfig& Config() { return **m_config; }
  // Writes what is pending now, as the writer thread would.
  void Flush() {
    ASSERT_TRUE(Config().GetConfig()->GetFileMgt().Flush());
    ASSERT_TRUE(Config().GetWebConfig()->GetFileMgt().Flush());
  }

  // "Section/key" -> value of an INI file of the root as Python's
  // configparser reads it (strict: a repeated section or key fails).
  std::map<std::string, std::string> ReadWithConfigParser(const std::string& boardPath) {
    static const char* const kScript =
        "import configparser, sys\n"
        "cp = configparser.ConfigParser(interpolation=None, strict=True)\n"
        "cp.optionxform = str\n"
        "with open(sys.argv[1]) as f:\n"
        "    cp.read_file(f)\n"
        "for s in cp.sections():\n"
        "    for k, v in cp[s].items():\n"
        "        print(s + '/' + k + '\\t' + v)\n";
    coretest::ToolResult r = coretest::RunTool({"python3", "-c", kScript, Path(boardPath)});
    EXPECT_EQ(0, r.exitCode) << "configparser refused " << boardPath << ":\n" << Read(boardPath);
    std::map<std::string, std::string> values;
    size_t pos = 0;
    while (pos < r.output.size()) {
      size_t end = r.output.find('\n', pos);
      if (end == std::string::npos) end = r.output.size();
      const std::string line = r.output.substr(pos, end - pos);
      size_t tab = line.find('\t');
      if (tab != std::string::npos) values[line.substr(0, tab)] = line.substr(tab + 1);
      pos = end + 1;
    }
    return values;
  }

  // The same from the store's own reader (where the format is not in
  // question, only which keys were written).
  std::map<std::string, std::string> ReadWithStoreParser(const std::string& boardPath) {
    std::istringstream in(Read(boardPath));
    FCConfig::Sections sections;
    FCConfig::Parse(in, &sections);
    std::map<std::string, std::string> values;
    for (const auto& s : sections) {
      for (const auto& k : s.second) values[s.first + "/" + k.first] = k.second;
    }
    return values;
  }

  std::unique_ptr<LocalSingleton<ZELConfig>> m_config;
};
