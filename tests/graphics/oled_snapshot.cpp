// Paints a known picture on the simulated OLED of the board root given as
// the only argument and waits until the writer has written it (the picture
// files appear in <root>/run/).
#include <cstdio>

#include "graphics/threadeddisplaywriter.h"
#include "graphics/zeldisplay.h"
#include "platform/paths.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s BOARD_ROOT\n", argv[0]);
    return 2;
  }
  platform::SetBoardRootForTests(argv[1]);
  ThreadedDisplayWriter::Create(1);
  {
    ZELDisplay display(0);
    display.CopyPattern(170, MRect(0, 0, 64, 32));
    display.CopyPattern(255, MRect(64, 32, 128, 64));
    display.SetPixel(127, 0, true);
    display.Update();
    ThreadedDisplayWriter::Get()->WaitIdle();
  }
  ThreadedDisplayWriter::DestroyForTests();
  return 0;
}
