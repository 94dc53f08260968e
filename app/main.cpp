// The station executable. For now it is the start-up frame: the sim's board
// root, the banner, the board-type check, and a stop on SIGINT or SIGTERM.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/paths.h"
#include "twfc/fctrace.h"

namespace {

constexpr int kBeltpackBoardType = 3;

// The board types by their index, as the kernel command line names them.
const char* const kBoardTypeNames[] = {"none",          "devboard",       "masterstation", "beltpack_arm",
                                       "oxr",           "optioncard-2W",  "optioncard-4W", "dummy",
                                       "remotestation", "speakerstation", "userstation"};

// The value of the first word of the command line that contains the key.
std::string CmdlineValue(const std::string& cmdline, const std::string& key) {
  size_t begin = 0;
  while (begin < cmdline.size()) {
    size_t end = cmdline.find(' ', begin);
    if (end == std::string::npos) end = cmdline.size();
    std::string word = cmdline.substr(begin, end - begin);
    if (word.find(key) != std::string::npos) {
      while (!word.empty() && std::strchr(" \t\r\n", word.back()) != nullptr) word.pop_back();
      const size_t eq = word.find('=');
      return eq == std::string::npos ? std::string() : word.substr(eq + 1);
    }
    begin = end + 1;
  }
  return std::string();
}

// The board type index from the kernel command line; 0 when it is missing or
// not a known type.
int ReadBoardType() {
  std::ifstream in(platform::BoardPath("/proc/cmdline"), std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "Error - failed to read kernel command line.\n");
    return 0;
  }
  char buf[400];
  in.read(buf, sizeof(buf));
  const std::string name = CmdlineValue(std::string(buf, static_cast<size_t>(in.gcount())), "dpl_processor_board_type");
  for (size_t i = 0; i < sizeof(kBoardTypeNames) / sizeof(kBoardTypeNames[0]); ++i) {
    if (name == kBoardTypeNames[i]) return static_cast<int>(i);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  // The stop signals are taken by sigwait below. They are blocked before any
  // thread exists so that every later thread inherits the mask, and made
  // default again because a shell may have started us with them ignored.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);

  std::string error;
  if (!platform::InitBoardRoot(&error)) {
    std::fprintf(stderr, "zel: refusing to start: %s\n", error.c_str());
    return 2;
  }
  g_fcTraceMask = FC_TRACE_BANNER | FC_TRACE_ERROR | FC_TRACE_LIFE;
  std::fprintf(stderr,
               "\n*************************************"
               "\n********** ZEL APPLICATION **********"
               "\n*************************************\n");

  const int boardType = ReadBoardType();
  if (boardType != kBeltpackBoardType) {
    std::fprintf(stderr, "ERROR: ZELProcess executing on the wrong Boardtype! (%d)\n", boardType);
    return -1;
  }
  FC_TRACE(FC_TRACE_BANNER, "ZELApp", "zel started on board type " << boardType);

  int signalNumber = 0;
  while (sigwait(&stopSignals, &signalNumber) != 0) {
  }
  FC_TRACE(FC_TRACE_ERROR, "ZELApp", "Application stopped (signal " << signalNumber << ")");
  return 0;
}
