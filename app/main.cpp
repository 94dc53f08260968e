// The station executable. For now it is the start-up frame: the sim's board
// root, the banner, the board-type check, and a stop on SIGINT or SIGTERM.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/paths.h"
#include "twfc/boardidentity.h"
#include "twfc/fclogfile.h"
#include "twfc/fclogger.h"
#include "twfc/fcsyslog.h"
#include "twfc/fctrace.h"

namespace {

const char kUsage[] =
    "usage: zel [--help]\n"
    "  Runs the station. On the simulated board ZEL_ROOT names the board root\n"
    "  (tools/sim/mkroot makes one; ./run.sh runs zel on a fresh one).\n"
    "  The board's display option -f and process option -o come with the\n"
    "  parts of the station that serve them; until then zel refuses them.\n";

// 0: run the station; otherwise the exit code after the options were handled.
int HandleOptions(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "-h" || option == "--help") {
      std::fputs(kUsage, stdout);
      return -1;
    }
    if (option == "-f" || option == "-o") {
      std::fprintf(stderr, "zel: option %s is not available in this build yet\n", option.c_str());
      return 2;
    }
    std::fprintf(stderr, "zel: unknown argument '%s'\n%s", option.c_str(), kUsage);
    return 2;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (const int handled = HandleOptions(argc, argv)) return handled < 0 ? 0 : handled;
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
  // The logger's working-directory file belongs on the board, not in the
  // folder the sim was started from.
  if (!platform::BoardRoot().empty() && ::chdir(platform::BoardRoot().c_str()) != 0) {
    std::perror("zel: chdir to the board root");
  }
  FCLogFile::Instance().Open("/tmp/zel.log", 50000, 2);
  SyslogOpen("zel", 0, 8);
  FCLogger& logger = ThreadSafeSingleton<FCLogger>::Instance();
  logger.ResetTraceLevels();
  logger.SetTraceLevels(FC_TRACE_BANNER | FC_TRACE_ERROR | FC_TRACE_LIFE);
  logger.start();
  std::fprintf(stderr,
               "\n*************************************"
               "\n********** ZEL APPLICATION **********"
               "\n*************************************\n");

  const int boardType = BoardIdentity::GetBoardType();
  if (boardType != BoardIdentity::kBoardBeltpack) {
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
