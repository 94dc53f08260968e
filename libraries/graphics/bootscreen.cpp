/*
 * Routes the boot screen's request for a display writer to ThreadedDisplayWriter.
 */
#include "graphics/bootscreen.h"

#include "graphics/threadeddisplaywriter.h"

void DisplayBootScreen::CreateDisplayWriter(int displayCount) { ThreadedDisplayWriter::Create(displayCount); }
