// The kernel command line and the eth0 address file as the board identity
// reads them: any bytes must give a sane identity. The input's first line
// feeds /proc/cmdline and the rest the address file of eth0.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_root.h"
#include "twfc/boardidentity.h"

namespace {

const std::string& Root() {
  return fuzzsupport::FuzzBoardRoot("cmdline", [](const std::string& r) {
    std::filesystem::create_directories(r + "/proc");
    std::filesystem::create_directories(r + "/sys/class/net/eth0");
  });
}

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string root = Root();
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t newline = input.find('\n');
  std::string cmdline = input.substr(0, newline);
  std::string mac = newline == std::string::npos ? std::string() : input.substr(newline + 1);
  std::ofstream(root + "/proc/cmdline", std::ios::binary | std::ios::trunc) << cmdline;
  std::ofstream(root + "/sys/class/net/eth0/address", std::ios::binary | std::ios::trunc) << mac;

  for (const char* key : {"bversion", "dpl_processor_board_type", "dpl_processor_board_version", "serial_number"}) {
    std::string value = BoardIdentity::GetCmdlineValue(cmdline, key);
    if (!value.empty()) Check(cmdline.find(std::string(key) + "=" + value) != std::string::npos);
  }

  BoardIdentity::ResetForTests();
  BoardIdentity::Read();
  Check(BoardIdentity::GetBoardType() >= 0 && BoardIdentity::GetBoardType() <= 10);
  Check(!BoardIdentity::GetBoardModelName().empty());
  for (const std::string* text : {&BoardIdentity::GetBootVersion(), &BoardIdentity::GetSerialNumber(),
                                  &BoardIdentity::GetEth0MacAddress(), &BoardIdentity::GetPowerlineMacAddress()}) {
    Check(text->size() <= BoardIdentity::kMaxFieldLength);
  }
  Check(BoardIdentity::GetPowerlineMacAddress().size() == 17);
  return 0;
}
