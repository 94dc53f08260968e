/*
 * Keeps a list of start-up text lines and shows the newest of them, one per display; it also
 * paints a separate four-line message and waits until that is written out. A line goes from
 * AddLine or SetLine into the mutex-guarded Overlay, which picks its display and passes the text
 * to the installed drawer or, with none, to the board. The list and the on/off flag are shared by
 * the whole process. ShowStartupMessage uses none of that state and draws directly.
 */
#include "application/bootoverlay.h"

#include <memory>
#include <mutex>

#include "graphics/font.h"
#include "graphics/threadeddisplaywriter.h"
#include "graphics/widgets.h"
#include "graphics/zeldisplay.h"
#include "runtime/threadannotations.h"
#include "twfc/boardidentity.h"

namespace {

constexpr int kOverlayFontSize = 11;
constexpr int kOverlayKeepPages = 4;  // the overlay owns only the bottom row
const MRect kOverlayRow(0, 53, 128, 64);
constexpr int kMessageFontSize = 11;
const MRect kMessageRows[4] = {MRect(0, 9, 127, 20), MRect(0, 21, 127, 32), MRect(0, 33, 127, 44),
                               MRect(0, 45, 127, 56)};

void DrawOnBoard(int display, const std::string& text) {
  // A board without displays has no display writer.
  if (ThreadedDisplayWriter::Get() == nullptr) return;
  ZELDisplay screen(display, kOverlayKeepPages);
  MFont font;
  font.size = kOverlayFontSize;
  screen.DrawText(text, kOverlayRow, font, MDisplay::kAlignLeft, false);
  screen.Update();
}

struct Overlay {
  ZelMutex mutex;
  std::vector<std::string> lines ZEL_GUARDED_BY(mutex);
  bool enabled ZEL_GUARDED_BY(mutex) = true;
  OverlayZELDisplays::Drawer drawer ZEL_GUARDED_BY(mutex);
  int displayCount ZEL_GUARDED_BY(mutex) = -1;  // below 1: from the board identity

  // An installed count of 2 wins, while 0 or -1 falls back to the board.
  int Displays() const ZEL_REQUIRES(mutex) {
    return displayCount > 0 ? displayCount : BoardIdentity::GetDisplayCount();
  }
  void Draw(int display, const std::string& text) ZEL_REQUIRES(mutex) {
    if (drawer) {
      drawer(display, text);
    } else {
      DrawOnBoard(display, text);
    }
  }
  // The display a line (index from 0) is shown on, or -1.
  int DisplayOf(size_t index) const ZEL_REQUIRES(mutex) {
    // With 5 lines on 4 displays shift is 1: index 0 gives -1 and is not shown, index 4 gives
    // display 3. With 2 lines shift stays 0 and they take displays 0 and 1. The index is cast to
    // int because 0 - 1 has to come out negative, not wrap.
    const int displays = Displays();
    const int shift = static_cast<int>(lines.size()) > displays ? static_cast<int>(lines.size()) - displays : 0;
    const int display = static_cast<int>(index) - shift;
    return display >= 0 && display < displays ? display : -1;
  }
};

Overlay& TheOverlay() {
  // Not deleted, so no destructor runs at exit while another thread may still hold the mutex or
  // read the lines.
  static Overlay* overlay = new Overlay();  // used until the process ends
  return *overlay;
}

}  // namespace

int OverlayZELDisplays::AddLine(const std::string& text) {
  Overlay& overlay = TheOverlay();
  ZelLockGuard lock(overlay.mutex);
  // Tested ahead of the enabled flag, so a second empty text blanks the rows again.
  if (text.empty()) {
    overlay.enabled = false;
    overlay.lines.clear();
    for (int display = 0; display < overlay.Displays(); ++display) overlay.Draw(display, "");
    return 0;
  }
  if (!overlay.enabled) return 0;
  overlay.lines.push_back(text);
  // The whole list is drawn again because one more line can move the others: on 2 displays the
  // third line shifts the second from display 1 to display 0.
  for (size_t i = 0; i < overlay.lines.size(); ++i) {
    const int display = overlay.DisplayOf(i);
    if (display >= 0) overlay.Draw(display, overlay.lines[i]);
  }
  return static_cast<int>(overlay.lines.size());
}

void OverlayZELDisplays::SetLine(int n, const std::string& text) {
  Overlay& overlay = TheOverlay();
  ZelLockGuard lock(overlay.mutex);
  if (!overlay.enabled || n < 1 || n > static_cast<int>(overlay.lines.size())) return;
  // Stored even when the line has scrolled off, so GetLines returns the new text though nothing is
  // drawn.
  overlay.lines[static_cast<size_t>(n - 1)] = text;
  const int display = overlay.DisplayOf(static_cast<size_t>(n - 1));
  if (display >= 0) overlay.Draw(display, text);
}

std::vector<std::string> OverlayZELDisplays::GetLines() {
  Overlay& overlay = TheOverlay();
  ZelLockGuard lock(overlay.mutex);
  return overlay.lines;
}

bool OverlayZELDisplays::IsEnabled() {
  Overlay& overlay = TheOverlay();
  ZelLockGuard lock(overlay.mutex);
  return overlay.enabled;
}

void OverlayZELDisplays::ResetForTests(Drawer drawer, int displayCount) {
  Overlay& overlay = TheOverlay();
  ZelLockGuard lock(overlay.mutex);
  overlay.drawer = std::move(drawer);
  overlay.displayCount = displayCount;
  overlay.lines.clear();
  overlay.enabled = true;
}

void ShowStartupMessage(const std::string& line1, const std::string& line2, const std::string& line3,
                        const std::string& line4) {
  // Also covers the use of the writer further down, where Get() is dereferenced without another
  // test.
  if (ThreadedDisplayWriter::Get() == nullptr) return;
  ZELDisplay display(0);
  MPanel panel;
  MLabel labels[4];
  for (int i = 0; i < 4; ++i) {
    labels[i].SetRect(kMessageRows[i]);
    labels[i].SetFontSize(kMessageFontSize);
    panel.Add(&labels[i]);
  }
  panel.SetVisible(true, display);
  const std::string* texts[4] = {&line1, &line2, &line3, &line4};
  for (int i = 0; i < 4; ++i) labels[i].SetText(*texts[i]);
  panel.OnPaint(display);  // updates the display
  // The program ends right after: the picture must have reached the device.
  ThreadedDisplayWriter::Get()->WaitIdle();
  const int displays = BoardIdentity::GetDisplayCount();
  for (int id = 1; id < displays; ++id) {
    ZELDisplay other(id);
    other.Clear(false);
  }
}
