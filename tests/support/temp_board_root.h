// A fresh simulated board root in a temporary folder for one test: board
// paths map below it while the test runs, and it is removed afterwards.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/paths.h"

class TempBoardRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zel-root-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    m_root = tmpl;
    for (const char* d : {"/var/log", "/proc", "/etc", "/run", "/tmp", "/mnt/flash"}) {
      std::filesystem::create_directories(m_root + d);
    }
    platform::SetBoardRootForTests(m_root);
  }
  void TearDown() override {
    platform::SetBoardRootForTests("");
    std::filesystem::remove_all(m_root);
  }

  // The PC path of a board path.
  std::string Path(const std::string& boardPath) const { return m_root + boardPath; }
  void Write(const std::string& boardPath, const std::string& text) const {
    std::filesystem::create_directories(std::filesystem::path(Path(boardPath)).parent_path());
    std::ofstream(Path(boardPath), std::ios::binary | std::ios::trunc) << text;
  }
  std::string Read(const std::string& boardPath) const {
    std::ifstream in(Path(boardPath), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool Exists(const std::string& boardPath) const { return std::filesystem::exists(Path(boardPath)); }
  // The commands the sim runner recorded, a line each.
  std::string Commands() const { return Read("/var/log/commands.log"); }

  std::string m_root;
};
