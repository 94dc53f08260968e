// The station's display fonts (Debian's ttf-bitstream-vera) under a board
// root, and a throw-away root that holds them, for the graphics tests,
// benchmarks and fuzz targets. No test framework needed.
// Thread rules: make and destroy a FontBoardRoot while no other thread maps
// board paths.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/paths.h"

namespace testsupport {

inline const char* const kDisplayFontDir = "/usr/share/fonts/truetype/ttf-bitstream-vera/";

// Copies Vera.ttf and VeraIt.ttf to <root>/usr/sbin/fonts/ and makes
// <root>/run for the simulated display's pictures.
inline void InstallDisplayFonts(const std::string& root) {
  std::filesystem::create_directories(root + "/usr/sbin/fonts");
  std::filesystem::create_directories(root + "/run");
  for (const char* name : {"Vera.ttf", "VeraIt.ttf"}) {
    std::filesystem::copy_file(std::string(kDisplayFontDir) + name, root + "/usr/sbin/fonts/" + name,
                               std::filesystem::copy_options::overwrite_existing);
  }
}

// A temporary board root with the fonts, in force while it lives.
class FontBoardRoot {
 public:
  FontBoardRoot() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zel-graphics-root-XXXXXX";
    if (::mkdtemp(&pattern[0]) == nullptr) std::abort();
    m_root = pattern;
    InstallDisplayFonts(m_root);
    platform::SetBoardRootForTests(m_root);
  }
  ~FontBoardRoot() {
    platform::SetBoardRootForTests("");
    std::error_code ec;
    std::filesystem::remove_all(m_root, ec);
  }
  FontBoardRoot(const FontBoardRoot&) = delete;
  FontBoardRoot& operator=(const FontBoardRoot&) = delete;
  const std::string& root() const { return m_root; }

 private:
  std::string m_root;
};

}  // namespace testsupport
