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
