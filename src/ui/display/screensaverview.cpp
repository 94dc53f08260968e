/*
 * Moves two text labels per display through the upper and lower half of the screen and hides them
 * in step with the in-use tally. Each label keeps its own bounds, rectangle and direction, and the
 * views class picks the label by keyset index. Bounds must be set before a text, because fitting
 * and placing the text work from them.
 */
#include "ui/display/screensaverview.h"

#include <algorithm>
#include <boost/assert.hpp>
#include <cstdlib>

#include "twfc/fctrace.h"
#include "ui/display/displayservices.h"
#include "ui/display/keysetviews.h"

namespace {

constexpr int kSaverFontSize = 12;
constexpr int kNarrowFontSize = 11;

}  // namespace

// ---- CScreenSaverLabel -------------------------------------------------------

ScreenSaverViews::CScreenSaverLabel::CScreenSaverLabel() {
  align = MDisplay::kAlignCentre;
  font.SetType(MFont::kRegular);
  SetFontSize(kSaverFontSize);
}

// Starts from size 12 each time, since an earlier long text may have left the narrow size. On a
// width of 128, a text of 125 pixels counts as 127 and stays; one of 126 reaches 128 and drops to
// size 11, where the margin goes and a text still too wide counts as 127.
int ScreenSaverViews::CScreenSaverLabel::Fit() {
  const int width = std::abs(m_bounds.right - m_bounds.left);
  font.SetType(MFont::kRegular);
  SetFontSize(kSaverFontSize);
  int w = font.GetTextLength(text) + 2;
  if (w >= width) {
    SetFontSize(kNarrowFontSize);
    const int narrow = font.GetTextLength(text);
    w = narrow < width ? narrow : width - 1;
  }
  return w;
}

void ScreenSaverViews::CScreenSaverLabel::SetBounds(const MRect& bounds) {
  m_bounds = bounds;
  const int width = std::abs(bounds.right - bounds.left);
  const int w = Fit();
  // For bounds 0 to 31 the middle row is 15, so the label spans 8 to 26; a fitted width of 60 on
  // 128 spans 34 to 94.
  const int middle = bounds.top + std::abs(bounds.bottom - bounds.top) / 2;
  const int x1 = std::max(0, (width - w) / 2);
  const int x2 = std::min((width + w) / 2, width - 1);
  rect.Set(x1, middle - 7, x2, middle + 11);
}

void ScreenSaverViews::CScreenSaverLabel::SetText(const std::string& t, bool inv) {
  if (t == text) return;
  inverted = inv;
  text = t;
  const int width = std::abs(m_bounds.right - m_bounds.left);
  const int w = Fit();
  const int x = rect.left;
  // The left edge stays unless the text would pass the right side: at 100 with width 60 on 128, it
  // moves to 68.
  rect.Set(x + w > width ? width - w : x, rect.top, std::min(x + w, width), rect.bottom);
}

// Runs along a line up to the side, then steps by dy and turns back. With no row left, both
// directions flip and the label stands still for that call.
void ScreenSaverViews::CScreenSaverLabel::Animate() {
  const int width = std::abs(m_bounds.right - m_bounds.left);
  if (dx > 0 && rect.right < width - dx) {
    rect.Offset(dx, 0, dx, 0);
    return;
  }
  if (dx < 0 && rect.left + dx > 0) {
    rect.Offset(dx, 0, dx, 0);
    return;
  }
  if (dy > 0 && rect.bottom < m_bounds.bottom) {
    rect.Offset(0, dy, 0, dy);
    dx = -dx;
    return;
  }
  if (dy < 0 && rect.top > m_bounds.top) {
    rect.Offset(0, dy, 0, dy);
    dx = -dx;
    return;
  }
  dx = -dx;
  dy = -dy;
}

// ---- DualConferenceScreenSaverViews ------------------------------------------

DualConferenceScreenSaverViews::DualConferenceScreenSaverViews(unsigned displayCount, const IDisplaySettings& settings)
    : m_settings(settings) {
  for (unsigned i = 0; i < displayCount * 2; ++i) m_labels.push_back(std::make_unique<CScreenSaverLabel>());
  for (unsigned i = 0; i < displayCount; ++i) {
    m_labels[2 * i]->SetBounds(MRect(0, 0, 128, 31));
    m_labels[2 * i + 1]->SetBounds(MRect(0, 33, 128, 64));
  }
  DualConferenceScreenSaverViews::InitLabels();
}

ScreenSaverViews::CScreenSaverLabel& DualConferenceScreenSaverViews::Label(unsigned keysetIndex) {
  if (keysetIndex >= m_labels.size()) {
    FC_TRACE(FC_TRACE_ERROR, "ZEL-Views", "DualConferencesScreenSaverView: keyset " << keysetIndex << " out of range");
  }
  BOOST_ASSERT_MSG(keysetIndex < m_labels.size(), "keysetIndex < 2 * N");
  return *m_labels[keysetIndex];
}

void DualConferenceScreenSaverViews::OnStartScreenSaver(unsigned displayIndex, MPanel& panel) {
  BOOST_ASSERT_MSG(displayIndex * 2 < m_labels.size(), "keysetIndex < N");
  CScreenSaverLabel& top = *m_labels[2 * displayIndex];
  CScreenSaverLabel& bottom = *m_labels[2 * displayIndex + 1];
  // Centres both labels again, while dx and dy keep the direction of the last sweep.
  top.SetBounds(MRect(0, 0, 128, 31));
  bottom.SetBounds(MRect(0, 33, 128, 64));
  panel.Add(&top);
  panel.Add(&bottom);
}

void DualConferenceScreenSaverViews::OnScreenSaverName(unsigned keysetIndex, const std::string& text) {
  Label(keysetIndex).SetText(text, false);
}

void DualConferenceScreenSaverViews::OnConnectionStatus(bool connected, bool) {
  if (connected) {
    // This replaces the names as well; they come back through OnScreenSaverName.
    InitLabels();
    return;
  }
  for (auto& label : m_labels) label->SetText(kConnectionLostText, true);
}

void DualConferenceScreenSaverViews::OnTallyActive(unsigned keysetIndex, bool active) {
  Label(keysetIndex).blinkEnabled = active;
}

void DualConferenceScreenSaverViews::ShowConferenceLoading(unsigned keysetIndex) {
  Label(keysetIndex).SetText(kLoadingText, false);
}

void DualConferenceScreenSaverViews::Animate(unsigned keysetIndex) { Label(keysetIndex).Animate(); }

void DualConferenceScreenSaverViews::Blink(unsigned keysetIndex, bool hide) {
  CScreenSaverLabel& label = Label(keysetIndex);
  // With the tally off this is false whatever hide says, so a hidden text returns.
  label.hideText = label.blinkEnabled && hide;
}

void DualConferenceScreenSaverViews::InitLabels() {
  for (unsigned i = 0; i < m_labels.size(); ++i) {
    const bool assigned = m_settings.GetKeysetChannelId(static_cast<int>(i)).GetId() != 0;
    m_labels[i]->SetText(assigned ? kNotAvailableText : kNotAssignedText, false);
    m_labels[i]->hideText = false;
  }
}
