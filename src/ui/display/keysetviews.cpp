/*
 * Keeps the keyset views of displays that show two conferences each, one per row. Keysets 2n and
 * 2n + 1 share panel n as its top and bottom row. Calls arrive by keyset index, are range-checked
 * by View and passed to the panel. Apart from Update they change only texts and flags, and several
 * report whether the picture changed so that the caller can repaint. Call and tally signals just
 * mark a row as active; the blinking ticks, fed in from outside, then show and hide the labels.
 * Connection reports, pairing reports and the station settings meet in UpdateConnectionState.
 */
#include "ui/display/keysetviews.h"

#include <boost/assert.hpp>

#include "presence/conference.h"
#include "twfc/fcevent.h"
#include "twfc/fctrace.h"
#include "ui/display/displayservices.h"
#include "ui/display/viewevents.h"

const char* const kLoadingText = "Loading...";
const char* const kNotAvailableText = "[ Not Available ]";
const char* const kNotAssignedText = "[ Not Assigned ]";
const char* const kConnectionLostText = "Connection Lost";

namespace {

const char* const kKeysetviewsCategory = "ZEL-UI";
const char* const kCallText = "Call";
const char* const kConnectingText = "Connecting...";
constexpr int kCallFontSize = 24;
constexpr int kNameFontSize = 12;
constexpr int kMarkFontSize = 9;

void SetUpLabel(MLabel& label, const MRect& rect, int size, MDisplay::TextAlign align) {
  label.SetRect(rect);
  label.SetFontSize(size);
  label.SetAlign(align);
}

}  // namespace

// ---- MSeparatorLine ----------------------------------------------------------

void MSeparatorLine::OnPaint(MDisplay& display) {
  // The halving truncates: the separator's rectangle from 30 to 33 gives 30 + 3 / 2, so the line
  // lies on row 31.
  const int middle = rect.top + std::abs(rect.bottom - rect.top) / 2;
  DrawHLine(display, rect.left, rect.right, middle, 170);
}

// ---- CallersIDLabel ----------------------------------------------------------

CallersIDLabel::CallersIDLabel(const IConferenceNames& names) : m_names(names) {
  inverted = true;
  align = MDisplay::kAlignCentre;
  visible = false;
  SetDefaultMode(true);
}

// Default mode shows the fixed call text in the large font. Leaving it empties the text, and the
// next ShowNext fills in a conference name in the small font.
void CallersIDLabel::SetDefaultMode(bool on) {
  m_defaultMode = on;
  SetFontSize(on ? kCallFontSize : kNameFontSize);
  SetText(on ? kCallText : "");
}

// Records or removes one calling conference. The label's visibility is left alone here; the
// blinking tick turns it on while the label is active.
void CallersIDLabel::SetCaller(bool set, const Presence::ConferenceKey& key) {
  // Done only on the change of mode, because SetDefaultMode(false) would also wipe a conference
  // name that is already on show.
  if (m_defaultMode) SetDefaultMode(false);
  // A clear with id 0 names no conference and ends the indication at once, whatever callers are
  // recorded.
  if (!set && key.GetId() == 0) {
    m_active = false;
    return;
  }
  if (set) {
    std::string name;
    if (!m_names.GetConferenceName(key, name)) {
      // The conference went away while its call event was on its way.
      FC_TRACE(FC_TRACE_ERROR, kKeysetviewsCategory,
               "CallersIDLabel::SetCaller: conference " << key.GetId() << " is not in the presence model, ignored");
      // Leaving here keeps the callers and the active flag as they were, so an unknown conference
      // neither starts nor stops the blinking.
      return;
    }
    m_callers[key] = name;
    // The newest caller is the next one shown, ahead of its turn in key order.
    m_current = key;
  } else {
    auto it = m_callers.find(key);
    if (it != m_callers.end()) {
      // Compared before the erase, which invalidates the iterator. If the removed caller was due
      // next, the rotation restarts at the first one left.
      const bool wasCurrent = it->first.GetId() == m_current.GetId();
      m_callers.erase(it);
      if (wasCurrent && !m_callers.empty()) m_current = m_callers.begin()->first;
    }
  }
  // Any conference still calling keeps the indication.
  m_active = set || !m_callers.empty();
}

// Makes the label visible and moves on to the next caller. Returns true when a repaint is needed,
// that is when the label was hidden or its text differs from before.
bool CallersIDLabel::ShowNext() {
  const FCString before = text;
  const bool wasVisible = visible;
  if (!m_defaultMode && !m_callers.empty()) {
    // Callers rotate in key order. With A, B and C recorded and B current, B is shown and C
    // becomes current; after C the rotation wraps to A. lower_bound also copes with a current key
    // that is not in the map, by taking the next greater one.
    auto it = m_callers.lower_bound(m_current);
    if (it == m_callers.end()) it = m_callers.begin();
    SetText(it->second);
    ++it;
    m_current = (it == m_callers.end() ? m_callers.begin() : it)->first;
  }
  visible = true;
  return !wasVisible || before != text;
}

// Returns true only if the label was visible, so repeated hiding causes no repaint.
bool CallersIDLabel::Hide() {
  const bool wasVisible = visible;
  visible = false;
  return wasVisible;
}

// ---- CDualConferenceView -----------------------------------------------------

CDualConferenceView::CDualConferenceView(const IDisplaySettings& settings, const IConferenceNames& names)
    : m_settings(settings), m_rows{Row(names), Row(names)}, m_limiter(16, 15) {
  Row& top = m_rows[0];
  Row& bottom = m_rows[1];
  SetUpLabel(top.name, MRect(0, 0, 110, 15), kNameFontSize, MDisplay::kAlignLeft);
  SetUpLabel(bottom.name, MRect(0, 48, 127, 63), kNameFontSize, MDisplay::kAlignRight);
  top.pgm.SetPosition(67, 18);
  top.ifb.SetPosition(97, 18);
  bottom.pgm.SetPosition(3, 35);
  bottom.ifb.SetPosition(33, 35);
  for (Row& row : m_rows) {
    row.name.SetText(kLoadingText);
    for (RectLabel* mark : {&row.pgm, &row.ifb}) {
      mark->SetFontSize(kMarkFontSize);
      mark->SetAlign(MDisplay::kAlignCentre);
    }
    row.level.SetMax(29);
  }
  top.level.SetRect(MRect(0, 18, 64, 28));
  bottom.level.SetRect(MRect(64, 35, 128, 45));
  // A caller label spans its whole half of the display, over the row's name and level, which is
  // why it is shown only in the blink phase.
  top.caller.SetRect(MRect(0, 0, 127, 29));
  bottom.caller.SetRect(MRect(0, 34, 127, 63));
  m_separator.SetRect(MRect(0, 30, 127, 33));
  // The top name ends at x 110, so the limiter mark beside it starts at 111.
  m_limiter.SetPosition(111, 0);
  m_limiter.SetFontSize(kMarkFontSize);
  m_limiter.SetAlign(MDisplay::kAlignCentre);
  m_limiter.SetText("LIM");
  m_limiter.visible = false;
  // The status text sits between the two names, in the area of the levels and the separator.
  SetUpLabel(m_status, MRect(0, 18, 127, 45), kNameFontSize, MDisplay::kAlignCentre);
  m_status.visible = false;
  // The overlay has the same rectangle as the top caller label, so the two must not be visible
  // together; OnCallBlinkingTick sees to that.
  SetUpLabel(m_overlay, MRect(0, 0, 127, 29), kNameFontSize, MDisplay::kAlignCentre);
  m_overlay.SetInverted(true);
  m_overlay.visible = false;
  // The signal and pairing icons share the lower left corner, opposite the right-aligned bottom
  // name.
  m_signal.SetRect(MRect(1, 51, 16, 62));
  m_signal.visible = false;
  m_pairIcon.SetPosition(1, 48);
  m_pairIcon.visible = false;
  m_brokenPairIcon.SetPosition(1, 48);
  m_brokenPairIcon.visible = false;

  for (MComponent* c :
       std::initializer_list<MComponent*>{&top.name, &top.pgm, &top.ifb, &top.level, &m_separator, &bottom.pgm,
                                          &bottom.ifb, &bottom.level, &bottom.name, &m_limiter, &m_status, &m_overlay,
                                          &m_signal, &m_pairIcon, &m_brokenPairIcon, &top.caller, &bottom.caller}) {
    Add(c);
  }
  UpdateConnectionState();
}

bool CDualConferenceView::SetChannelName(unsigned row, const std::string& name) {
  MLabel& label = m_rows[row].name;
  FC_TRACE(FC_TRACE_PROTOCOL, kKeysetviewsCategory,
           "SetChannelName New Name= " << name << " Old Name=" << label.GetText());
  // Compared before SetText replaces the old name; an unchanged name then needs no repaint.
  const bool changed = label.GetText() != name;
  label.SetText(name);
  label.SetFontType(0);
  return changed;
}

void CDualConferenceView::OnConferenceUpdated(unsigned row, const FCSharedPtr<Presence::Conference>& conference,
                                              bool& changed) {
  if (conference) {
    changed = SetChannelName(row, conference->GetName());
    return;
  }
  // An empty row counts as changed without a comparison, and its marks go with the name because
  // they belonged to the old conference.
  changed = true;
  m_rows[row].name.SetText("");
  m_rows[row].pgm.SetText("");
  m_rows[row].ifb.SetText("");
}

void CDualConferenceView::ShowConferenceLoading(unsigned row) {
  m_rows[row].name.SetText(kLoadingText);
  m_rows[row].name.SetFontType(0);
}

void CDualConferenceView::ShowConferenceNotAvailable(unsigned row) { m_rows[row].name.SetText(kNotAvailableText); }

void CDualConferenceView::OnChannelProgramAssigned(unsigned row, bool assigned) {
  FC_TRACE(FC_TRACE_DETAIL, kKeysetviewsCategory,
           "CDualConferenceView::OnChannelProgramAssigned( " << row << ", " << assigned << " )");
  m_rows[row].pgm.SetText(assigned ? "PGM" : "");
}

void CDualConferenceView::OnDisplayIFBForConf(unsigned row, bool ifb) {
  FC_TRACE(FC_TRACE_DETAIL, kKeysetviewsCategory,
           "CDualConferenceView::OnDisplayIFBForConf( " << row << ", " << ifb << " )");
  m_rows[row].ifb.SetText(ifb ? "IFB" : "");
}

void CDualConferenceView::OnSetLevel(unsigned row, int level) { m_rows[row].level.SetValue(level); }

// The text shows at once and the alternate waits for the first swap by the blinking tick.
// m_overlayActive is kept apart from the label's visible flag because it alone says that a message
// is in force.
void CDualConferenceView::ShowOverlayMessage(const std::string& text, const std::string& alternate) {
  m_overlay.SetText(text);
  m_overlayAlternate = alternate;
  m_overlayActive = true;
  m_overlay.visible = true;
}

void CDualConferenceView::HideOverlayMessage() {
  m_overlayActive = false;
  m_overlayAlternate.clear();
  m_overlay.visible = false;
}

// Does nothing while the status bar is enabled. Otherwise 1 and 4 show the signal, 2 and 4 blink,
// 2 shows the broken-pair icon and 3 the pair icon, while 5 starts and 6 ends the connecting
// state.
void CDualConferenceView::ShowPair(int status) {
  if (m_settings.GetStatusBarEnabled()) return;
  m_signal.visible = status == 1 || status == 4;
  m_pairBlink = status == 2 || status == 4;
  if (status == 5 || status == 6) {
    m_connecting = status == 5;
    UpdateConnectionState();
  } else if (status == 3 && m_connecting) {
    // Paired and connected: the connection report may have come before the
    // pairing's "connecting" reached the screen, and would not come again.
    m_connecting = false;
    UpdateConnectionState();
  }
  m_pairIcon.visible = status == 3;
  m_brokenPairIcon.visible = status == 2;
}

bool CDualConferenceView::SetConnected(bool connected) {
  const bool statusBefore = m_status.visible;
  const FCString textBefore = m_status.GetText();
  const bool namesBefore = m_rows[0].name.visible;
  // A connection ends the connecting state, but a loss does not: the connecting text stays until a
  // pairing report or a connection replaces it.
  if (connected) m_connecting = false;
  m_connected = connected;
  UpdateConnectionState();
  // The first row's name stands for both, since UpdateConnectionState switches the rows together.
  return statusBefore != m_status.visible || textBefore != m_status.GetText() || namesBefore != m_rows[0].name.visible;
}

// Picks one of three states in order of priority: station not configured (no status text),
// connecting (status text in place of names and levels), then connected or lost. The setting is
// read only when this runs, so a change of configuration shows with the next connection or pairing
// report.
void CDualConferenceView::UpdateConnectionState() {
  bool namesShown = true;
  if (!m_settings.IsMasterStationConfigured()) {
    m_status.visible = false;
  } else if (m_connecting) {
    namesShown = false;
    m_status.SetText(kConnectingText);
    m_status.SetInverted(false);
    m_status.visible = true;
  } else {
    m_status.SetText(kConnectionLostText);
    m_status.SetInverted(true);
    m_status.visible = !m_connected;
  }
  for (Row& row : m_rows) {
    row.name.visible = namesShown;
    row.level.visible = namesShown;
  }
}

// Odd ticks are skipped and bit 1 selects the phase: ticks 0 and 4 show the callers, tick 2 hides
// them. Call it once per view and tick, not once per keyset, because each call swaps the overlay
// texts and advances the callers; a second call would undo the swap.
bool CDualConferenceView::OnCallBlinkingTick(int tick) {
  if (tick & 1) return false;
  bool changed = false;
  const bool showPhase = (tick & 2) == 0;
  for (unsigned r = 0; r < 2; ++r) {
    Row& row = m_rows[r];
    if (r == 1 || !m_overlayActive) {
      if (showPhase) {
        if (r == 0 && m_overlay.visible) {
          m_overlay.visible = false;
          changed = true;
        }
        // The level is hidden only while connecting, so this test keeps calls from covering the
        // connecting text.
        if (row.caller.IsActive() && row.level.visible) changed |= row.caller.ShowNext();
      } else {
        changed |= row.caller.Hide();
      }
    } else {
      // The overlay swaps its two texts on every even tick, in both phases: A with B waiting
      // becomes B with A waiting, then A again. The comparison must precede the swap; equal texts
      // on a visible overlay need no repaint.
      if (!m_overlay.visible || m_overlayAlternate != m_overlay.GetText()) changed = true;
      m_overlay.visible = true;
      std::string shown = m_overlay.GetText();
      m_overlay.SetText(m_overlayAlternate);
      m_overlayAlternate = shown;
      changed |= row.caller.Hide();
    }
  }
  // The connection mode decides what blinks: nothing in mode 0, the signal in mode 2, the
  // broken-pair icon otherwise.
  if (m_pairBlink && !m_settings.GetStatusBarEnabled()) {
    switch (m_settings.GetConnectionMode()) {
      case 0:
        break;
      case 2:
        m_signal.visible = !m_signal.visible;
        changed = true;
        break;
      default:
        m_brokenPairIcon.visible = !m_brokenPairIcon.visible;
        changed = true;
        break;
    }
  }
  return changed;
}

bool CDualConferenceView::OnInUseTallyBlinkingTick(int tick, bool steady) {
  bool changed = false;
  for (Row& row : m_rows) {
    // The name is hidden on even ticks and shown on odd ones; a steady tally never hides it. When
    // a tally is cleared while its name is hidden, the next tick finds the difference and brings
    // the name back.
    const bool hide = row.tallyActive && !steady && (tick & 1) == 0;
    if (hide != row.tallyHidden) changed = true;
    row.tallyHidden = hide;
    row.name.SetHideText(hide);
  }
  return changed;
}

// Restores the picture between blinks: names and a pending overlay shown, callers hidden. The
// active flags stay, so blinking resumes with the next tick.
void CDualConferenceView::EndBlinking() {
  for (Row& row : m_rows) {
    row.tallyHidden = false;
    row.name.SetHideText(false);
    row.caller.Hide();
  }
  if (m_overlayActive) m_overlay.visible = true;
}

// ---- DualConferenceKeysetViews -----------------------------------------------

DualConferenceKeysetViews::DualConferenceKeysetViews(unsigned viewCount, const IDisplaySettings& settings,
                                                     const IConferenceNames& names) {
  for (unsigned i = 0; i < viewCount; ++i) m_views.push_back(std::make_unique<CDualConferenceView>(settings, names));
}

CDualConferenceView& DualConferenceKeysetViews::View(unsigned keysetIndex) {
  if (keysetIndex >= GetKeysetCount()) {
    FC_TRACE(FC_TRACE_ERROR, kKeysetviewsCategory,
             "DualConferencesKeysetView: keyset " << keysetIndex << " out of range");
  }
  // Keysets 0 and 1 give view 0, keysets 2 and 3 view 1; callers take the row from keysetIndex %
  // 2.
  BOOST_ASSERT_MSG(keysetIndex < GetKeysetCount(), "keysetIndex < N * 2");
  return *m_views[keysetIndex / 2];
}

MPanel& DualConferenceKeysetViews::GetView(unsigned keysetIndex) { return View(keysetIndex); }

bool DualConferenceKeysetViews::OnCallBlinkingTickEvent(unsigned keysetIndex, unsigned, const fcEvent& tick) {
  return View(keysetIndex).OnCallBlinkingTick(tick.GetData());
}

bool DualConferenceKeysetViews::OnInUseTallyBlinkingTickEvent(unsigned keysetIndex, const fcEvent& tick, bool steady) {
  BOOST_ASSERT_MSG(keysetIndex / 2 < m_views.size(), "displayIndex < N");
  return View(keysetIndex).OnInUseTallyBlinkingTick(tick.GetData(), steady);
}

bool DualConferenceKeysetViews::SetConnected(bool connected) {
  bool changed = false;
  // The |= calls every view even after one has reported a change; a short-circuiting || would
  // leave the later views with the old state.
  for (auto& view : m_views) changed |= view->SetConnected(connected);
  return changed;
}

// Pressing the key answers the call: the indication goes at once instead of at the next hide
// phase. The release is ignored.
void DualConferenceKeysetViews::OnCallKey(unsigned keysetIndex, bool pressed) {
  if (!pressed) return;
  CallersIDLabel& caller = View(keysetIndex).Caller(keysetIndex % 2);
  caller.SetDefaultMode(true);
  caller.SetActive(false);
  caller.Hide();
}

void DualConferenceKeysetViews::OnCallSignalSet(unsigned keysetIndex, const Presence::ParticipantKey&) {
  CallersIDLabel& caller = View(keysetIndex).Caller(keysetIndex % 2);
  caller.SetDefaultMode(true);
  // Nothing is visible yet; the next show phase of the blinking tick brings up the label.
  caller.SetActive(true);
}

void DualConferenceKeysetViews::OnCallSignalCleared(unsigned keysetIndex, const Presence::ParticipantKey&) {
  CallersIDLabel& caller = View(keysetIndex).Caller(keysetIndex % 2);
  caller.SetDefaultMode(true);
  caller.SetActive(false);
  caller.Hide();
}

void DualConferenceKeysetViews::OnCallersUpdated(unsigned keysetIndex, const std::vector<Presence::ParticipantKey>&) {
  // Called only for its range check, as in the other handlers that drop the result: this view has
  // nothing to show for the event.
  View(keysetIndex);
}

void DualConferenceKeysetViews::OnCallSignalSet(unsigned keysetIndex, const Presence::ConferenceKey& caller) {
  View(keysetIndex).Caller(keysetIndex % 2).SetCaller(true, caller);
}

void DualConferenceKeysetViews::OnCallSignalCleared(unsigned keysetIndex, const Presence::ConferenceKey& caller) {
  CallersIDLabel& label = View(keysetIndex).Caller(keysetIndex % 2);
  label.SetCaller(false, caller);
  // While other conferences still call, the label stays and the next show phase goes on with them.
  if (!label.IsActive()) label.Hide();
}

void DualConferenceKeysetViews::OnInUseTallySignalSet(unsigned keysetIndex) {
  View(keysetIndex).SetTallyActive(keysetIndex % 2, true);
}

void DualConferenceKeysetViews::OnInUseTallySignalCleared(unsigned keysetIndex) {
  View(keysetIndex).SetTallyActive(keysetIndex % 2, false);
}

void DualConferenceKeysetViews::OnConferenceUpdated(unsigned keysetIndex,
                                                    const FCSharedPtr<Presence::Conference>& conference,
                                                    bool& changed) {
  View(keysetIndex).OnConferenceUpdated(keysetIndex % 2, conference, changed);
}

void DualConferenceKeysetViews::ShowConferenceLoading(unsigned keysetIndex) {
  View(keysetIndex).ShowConferenceLoading(keysetIndex % 2);
}

void DualConferenceKeysetViews::ShowConferenceNotAvailable(unsigned keysetIndex) {
  View(keysetIndex).ShowConferenceNotAvailable(keysetIndex % 2);
}

void DualConferenceKeysetViews::SetHiddenChannelName(unsigned keysetIndex, const std::string&, bool& changed) {
  View(keysetIndex);
  // The hidden name is not displayed here, so the caller has no reason to repaint.
  changed = false;
}

void DualConferenceKeysetViews::ShowGPIOCallKeyAssignments(unsigned keysetIndex, int, int) { View(keysetIndex); }

void DualConferenceKeysetViews::ShowGPIOTalkKeyAssignments(unsigned keysetIndex, int, int) { View(keysetIndex); }

void DualConferenceKeysetViews::OnUpdateProgramAssigned(unsigned keysetIndex, bool assigned) {
  View(keysetIndex).OnChannelProgramAssigned(keysetIndex % 2, assigned);
}

void DualConferenceKeysetViews::OnDisplayIFBForConf(unsigned keysetIndex, bool ifb) {
  View(keysetIndex).OnDisplayIFBForConf(keysetIndex % 2, ifb);
}

void DualConferenceKeysetViews::OnSetLevel(unsigned keysetIndex, int level) {
  View(keysetIndex).OnSetLevel(keysetIndex % 2, level);
}

void DualConferenceKeysetViews::OnMute(unsigned keysetIndex, bool) { View(keysetIndex); }

void DualConferenceKeysetViews::ShowOverlayMessage(unsigned keysetIndex, const std::string& text,
                                                   const std::string& alternate) {
  // The row is not passed on: the message takes the top half of the panel for either keyset of the
  // pair.
  View(keysetIndex).ShowOverlayMessage(text, alternate);
}

void DualConferenceKeysetViews::HideOverlayMessage(unsigned keysetIndex) { View(keysetIndex).HideOverlayMessage(); }

void DualConferenceKeysetViews::Update(unsigned keysetIndex, MDisplay& display) {
  CDualConferenceView& view = View(keysetIndex);
  if (view.visible) {
    // Both rows are in one panel, so an update for either keyset paints the two of them.
    view.OnPaint(display);
  } else {
    view.SetVisible(true, display);
  }
}

void DualConferenceKeysetViews::ShowHeadphoneLimiter(unsigned keysetIndex, bool on) {
  View(keysetIndex).ShowHeadphoneLimiter(on);
}

void DualConferenceKeysetViews::ShowLink(unsigned keysetIndex, const ZELLinkStatusUpdateEvent&) { View(keysetIndex); }

void DualConferenceKeysetViews::ShowStack(unsigned keysetIndex, const ZELStackStatusUpdateEvent&) { View(keysetIndex); }

void DualConferenceKeysetViews::ShowPair(unsigned keysetIndex, const ZELPairStatusUpdateEvent& event) {
  View(keysetIndex).ShowPair(event.GetStatus());
}

void DualConferenceKeysetViews::ShowRMK(unsigned keysetIndex, bool) { View(keysetIndex); }

void DualConferenceKeysetViews::ShowWarning(unsigned keysetIndex, bool) { View(keysetIndex); }

void DualConferenceKeysetViews::SetVisible(bool visible) {
  for (auto& view : m_views) {
    // Blinking ends first so that a view does not come back with a name left hidden or a caller
    // label left on. Setting the flag draws nothing; painting is up to Update.
    view->EndBlinking();
    view->visible = visible;
  }
}

void DualConferenceKeysetViews::ShowSignalStrength(unsigned keysetIndex, int bars, bool& changed) {
  changed = View(keysetIndex).SetSignalLevel(bars);
}
