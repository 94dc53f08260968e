// The station executable.
#include <csignal>
#include <cstdio>
#include <string>

#include "platform/paths.h"
#include "twfc/fctrace.h"

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  std::string error;
  if (!platform::InitBoardRoot(&error)) {
    std::fprintf(stderr, "zel: %s\n", error.c_str());
    return 2;
  }
  g_fcTraceMask = FC_TRACE_BANNER | FC_TRACE_ERROR | FC_TRACE_LIFE;
  FC_TRACE(FC_TRACE_BANNER, "ZELApp", "********** ZEL APPLICATION **********");
  return 0;
}
