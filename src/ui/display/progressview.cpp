/*
 * Turns firmware-update events into one or two lines of text on a panel the caller supplies, and
 * lays out two panels of level bars. Fill picks the words by stage. The labels belong to the view
 * and the panel gets pointers to them, so the panel's child list tells which layout is up when the
 * next event comes. The level panels are laid out once, in their constructors, and afterwards only
 * take new values.
 */
#include "ui/display/progressview.h"

#include <string>

#include "twfc/fctrace.h"
#include "ui/display/viewevents.h"

namespace {

// Both share stage 0 with the loading percentage, so Fill tests for them before it formats the
// value as a percent.
constexpr int kStartingValue = 666;
constexpr int kReceivingValue = 777;

// What a failure code says; other codes keep the texts shown.
struct FailureTexts {
  int value;
  const char* upper;
  const char* lower;
};
const FailureTexts kFailures[] = {
    {-1, "Corrupt file", "Please reboot..."},
    {-2, "Flash problem", "Please reboot..."},
    {-3, "Unsupported TSX", "Upgrade to v4.3+"},
};

}  // namespace

bool UpdateView::IsNewUpdate(const CUpdateEvent& event) const {
  return event.GetStage() == 0 && event.GetValue() == kStartingValue;
}

ClientUpdateView::ClientUpdateView() {
  for (MLabel* label : {&m_upper, &m_lower}) {
    label->SetFontSize(12);
    label->SetAlign(MDisplay::kAlignLeft);
  }
  m_upper.SetRect(MRect(0, 0, 127, 31));
  m_lower.SetRect(MRect(0, 32, 127, 63));
}

void ClientUpdateView::ResetPanel(MPanel& panel) {
  panel.RemoveAll();
  panel.Add(&m_lower);
}

void ClientUpdateView::ShowProgress(MPanel& panel, const char* word, int value) {
  // A progress step that arrives without its stage's first step still shows.
  const bool shown = panel.children.size() == 1 && panel.children[0] == &m_lower;
  // Value 0 opens a stage. After a failure the panel has two children, so shown is false and the
  // upper line is taken off again.
  if (value == 0 || !shown) ResetPanel(panel);
  m_lower.SetText(std::string(word) + " (" + std::to_string(value) + " %)");
}

void ClientUpdateView::Fill(MPanel& panel, const CUpdateEvent& event) {
  const int value = event.GetValue();
  switch (event.GetStage()) {
    case 0:
      if (value == kStartingValue || value == kReceivingValue) {
        ResetPanel(panel);
        m_lower.SetText(value == kStartingValue ? "Starting..." : "Receiving...");
      } else {
        ShowProgress(panel, "Loading", value);
      }
      break;
    case 1:
      ShowProgress(panel, "Erasing", value);
      break;
    case 2:
      ShowProgress(panel, "Writing", value);
      break;
    case 3:
      ShowProgress(panel, "Verifying", value);
      break;
    case 6:
      ShowProgress(panel, "Extracting", value);
      break;
    case 4:
      FC_TRACE(FC_TRACE_DETAIL, "Collections", "Processing Update Success event!");
      ResetPanel(panel);
      m_lower.SetText("Rebooting...");
      break;
    case 5:
      FC_TRACE(FC_TRACE_ERROR, "Collections", "Processing Update Failure event! -> value=" << value);
      panel.RemoveAll();
      panel.Add(&m_upper);
      panel.Add(&m_lower);
      for (const FailureTexts& failure : kFailures) {
        if (failure.value != value) continue;
        m_upper.SetText(failure.upper);
        m_lower.SetText(failure.lower);
      }
      break;
    default:
      // An unknown stage is only traced; the panel and its texts stay as they were.
      FC_TRACE(FC_TRACE_PROTOCOL, "Collections", "Processing Update, unknown stage " << event.GetStage());
      break;
  }
}

ProgramLevelView::ProgramLevelView() {
  m_title.SetRect(MRect(0, 8, 128, 32));
  m_title.SetFontSize(16);
  m_title.SetAlign(MDisplay::kAlignCentre);
  m_title.SetText("Program Level");
  m_level.SetMax(29);
  m_level.SetRect(MRect(10, 33, 115, 43));
  Add(&m_title);
  Add(&m_level);
}

BinauralLevelsView::BinauralLevelsView() {
  m_title.SetRect(MRect(0, 0, 128, 15));
  m_title.SetFontSize(12);
  m_title.SetAlign(MDisplay::kAlignCentre);
  m_title.SetText("Balance");
  // Both bars span 72 pixels, and the right one starts 36 further along, half a bar, so they
  // overlap from 46 to 82.
  m_left.SetRect(MRect(10, 18, 82, 28));
  m_separator.SetRect(MRect(0, 37, 127, 40));
  m_right.SetRect(MRect(46, 48, 118, 58));
  Add(&m_title);
  Add(&m_left);
  Add(&m_separator);
  Add(&m_right);
}

void BinauralLevelsView::SetLevels(int left, int right) {
  m_left.value = left;
  m_right.value = right;
}
