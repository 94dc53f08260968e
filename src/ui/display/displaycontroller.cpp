/*
 * Decides what the station's displays show and when they are redrawn. Keyset events first change
 * the keyset views and then go through PanelToPaint, which lets them draw only in keyset view mode
 * and only when the mapper finds a display. Level views, menus, fatal messages, update progress
 * and backup screens draw on the displays directly, and share one panel per display or call
 * ForgetLevelViews to stay out of each other's way. A quarter-second tick drives two separate
 * jobs: blinking of calls and tallies, and a countdown that dims the displays, starts the screen
 * saver and then animates it.
 */
#include "ui/display/displaycontroller.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <boost/assert.hpp>
#include <ostream>
#include <sstream>

#include "graphics/zeldisplay.h"
#include "presence/conference.h"
#include "runtime/threadrole.h"
#include "twfc/fceventmanager.h"
#include "twfc/fctrace.h"
#include "twfc/zelwarningevent.h"
#include "ui/display/keysetviews.h"
#include "ui/display/progressview.h"
#include "ui/display/screensaverview.h"
#include "ui/display/viewevents.h"

namespace {

const char* const kDisplaycontrollerCategory = "ZEL-Views";
const char* const kLockedText = "LOCKED";
const char* const kStormLines[4] = {"Network Storm Detected", "Please Disconnect", "Ethernet or Powerline",
                                    "And Reboot Your System"};
const char* const kFaultLines[4] = {"Hardware fault detected", "Please reseat", "2W or 4W modules ",
                                    "And Reboot Your System"};
// The keyset whose view shows warnings.
constexpr unsigned kWarningKeyset = 2;

// With these two choices the keys give no light to rely on: OnBlinkTick then passes steady as
// false, and the screen saver blinks a keyset even when talk is allowed on it.
bool LedsStayDark(int keyBrightness) { return keyBrightness == 2 || keyBrightness == 3; }

}  // namespace

// Used for two independent subscriptions to the same tick: the blink tick, made in Init, and the
// saver tick, which RestartScreenSaver makes and StopScreenSaver drops.
class DisplayController::TickSubscription : public UIEventHandler<DisplayController, fcEvent> {
 public:
  using UIEventHandler::UIEventHandler;
};

// Groups the handlers that live as long as the controller, so that one pointer creates and
// releases them together.
class DisplayController::EventSubscriptions {
 public:
  explicit EventSubscriptions(DisplayController* owner)
      : versionMismatch(owner, fcEventUI::uiVersionMismatch, &DisplayController::OnVersionMismatch),
        updateCount(owner, fcEventUI::uiUpdateCountChanged, &DisplayController::OnUpdateCountChanged),
        warning(owner, fcEventUI::uiWarning, &DisplayController::OnWarning) {}
  UIEventHandler<DisplayController, fcEventUI> versionMismatch;
  UIEventHandler<DisplayController, fcEventUI> updateCount;
  UIEventHandler<DisplayController, ZELWarningEvent> warning;
};

DisplayController::DisplayController(KeysetViews& keysetViews, ScreenSaverViews& saverViews, UpdateView& updateView,
                                     Services services, unsigned displayCount)
    : m_keysetViews(keysetViews),
      m_saverViews(saverViews),
      m_updateView(updateView),
      m_services(services),
      m_panels(displayCount),
      m_programLevelView(std::make_unique<ProgramLevelView>()),
      m_binauralView(std::make_unique<BinauralLevelsView>()) {
  // The position in m_displays is also the number the display is opened with, and the index the
  // mapper works in.
  for (unsigned i = 0; i < displayCount; ++i) m_displays.push_back(std::make_unique<ZELDisplay>(static_cast<int>(i)));
  for (int i = 0; i < 4; ++i) {
    auto label = std::make_unique<MLabel>(MRect(0, 14 * i, 127, 14 * i + 13));
    label->SetFontSize(10);
    label->SetAlign(MDisplay::kAlignLeft);
    m_fatalLabels.push_back(std::move(label));
  }
  ClearDisplays();
  // Subscribed last, when the displays, panels and labels that the handlers may use exist.
  m_events = std::make_unique<EventSubscriptions>(this);
}

// The handlers go first, so no event can reach the controller while its displays and views are
// being destroyed.
DisplayController::~DisplayController() {
  m_events.reset();
  m_saverTick.reset();
  m_blinkTick.reset();
}

// Passing each getter's result to its own setter is not a no-op: the getter loads the stored value
// on first use, and the setter applies it to the displays or starts or stops the saver countdown.
void DisplayController::Init() {
  m_blinkTick = std::make_unique<TickSubscription>(this, fcEventUI::ui250msTick, &DisplayController::OnBlinkTick);
  SetDisplayBrightness(GetDisplayBrightness());
  SetScreensaverMode(GetScreensaverMode());
}

// Panel i is painted on display i, so the two vectors must keep the same length.
void DisplayController::CheckInvariant() const {
  BOOST_ASSERT_MSG(m_panels.size() == m_displays.size(), "m_panels.size() == m_displays.size()");
}

void DisplayController::ClearDisplays() {
  for (auto& display : m_displays) display->Clear(false);
}

ZELDisplay& DisplayController::GetDisplay(unsigned index) {
  BOOST_ASSERT_MSG(index < m_displays.size(), "index < m_displays.size()");
  return *m_displays[index];
}

MPanel& DisplayController::GetPanel(unsigned index) {
  CheckInvariant();
  BOOST_ASSERT_MSG(index < m_panels.size(), "index < m_panels.size()");
  return m_panels[index];
}

// ---- Repaint rules -------------------------------------------------------------

MPanel* DisplayController::PanelToPaint(unsigned keysetIndex, unsigned& display) {
  // The gate for keyset drawing. Outside keyset view mode it returns null, so an event still
  // updates the view's data but cannot draw over a menu or the screen saver. On success display
  // holds the mapped index; on null its value is not to be used. With the beltpack's mapper,
  // keysets 0 and 1 both come out as display 0.
  if (UI().GetUIMode() != kUIModeKeysetViews) return nullptr;
  display = keysetIndex;
  if (!m_services.mapper.Map(display) || display >= m_displays.size()) return nullptr;
  return &m_keysetViews.GetView(keysetIndex);
}

// Draws over the current picture without clearing it, which suits changes that add or overwrite
// something. Where something disappears, ClearAndPaint is needed.
void DisplayController::Paint(unsigned keysetIndex) {
  unsigned display = 0;
  if (MPanel* panel = PanelToPaint(keysetIndex, display)) panel->OnPaint(*m_displays[display]);
}

void DisplayController::ClearAndPaint(unsigned keysetIndex) {
  unsigned display = 0;
  MPanel* panel = PanelToPaint(keysetIndex, display);
  // A hidden panel must be caught before Clear, or the display would be blanked with nothing drawn
  // in its place.
  if (panel == nullptr || !panel->visible) return;
  m_displays[display]->Clear(true);
  panel->OnPaint(*m_displays[display]);
}

void DisplayController::ShowPanel(unsigned index) {
  MPanel& panel = GetPanel(index);
  // Clearing the flag first makes SetVisible see a change from hidden to visible even if the panel
  // was already showing.
  panel.visible = false;
  panel.SetVisible(true, *m_displays[index]);
}

// Drops the flags without drawing. Screens that take over the display call this so that the next
// level change clears the display and shows its view afresh, rather than painting over a foreign
// picture.
void DisplayController::ForgetLevelViews() {
  m_programLevelView->visible = false;
  m_binauralView->visible = false;
}

// ---- Keyset views ----------------------------------------------------------------

void DisplayController::OnConferenceUpdated(unsigned keysetIndex, bool inNormalView,
                                            const FCSharedPtr<Presence::Conference>& conference) {
  bool changed = false;
  m_keysetViews.OnConferenceUpdated(keysetIndex, conference, changed);
  // In saver mode 2 the saver shows conference names, so it gets the new name even when the keyset
  // view reports no change. A null conference means that none is assigned.
  if (GetScreensaverMode() == 2) {
    m_saverViews.OnScreenSaverName(keysetIndex, conference ? conference->GetName() : std::string(kNotAssignedText));
  }
  if (inNormalView && changed) ClearAndPaint(keysetIndex);
}

void DisplayController::ShowConferenceLoading(unsigned keysetIndex) {
  m_keysetViews.ShowConferenceLoading(keysetIndex);
  if (GetScreensaverMode() == 2) m_saverViews.ShowConferenceLoading(keysetIndex);
  Paint(keysetIndex);
}

void DisplayController::ShowConferenceNotAvailable(unsigned keysetIndex) {
  m_keysetViews.ShowConferenceNotAvailable(keysetIndex);
  Paint(keysetIndex);
}

void DisplayController::ShowHeadphoneLimiter(bool on) {
  m_keysetViews.ShowHeadphoneLimiter(0, on);
  // Switching on adds a mark that can be painted over the picture; switching off has to clear the
  // display to remove it.
  on ? Paint(0) : ClearAndPaint(0);
}

void DisplayController::ShowLink(const ZELLinkStatusUpdateEvent& event) {
  // The link state belongs to the last display's keyset, for example keyset 3 with four displays.
  // The zero check keeps the unsigned subtraction from wrapping.
  const unsigned keyset = GetDisplayCount() == 0 ? 0 : GetDisplayCount() - 1;
  m_keysetViews.ShowLink(keyset, event);
  event.GetState() != 0 ? Paint(keyset) : ClearAndPaint(keyset);
}

void DisplayController::ShowStack(const ZELStackStatusUpdateEvent& event) {
  const unsigned keyset = GetDisplayCount() == 0 ? 0 : GetDisplayCount() - 1;
  m_keysetViews.ShowStack(keyset, event);
  Paint(keyset);
}

void DisplayController::ShowPair(const ZELPairStatusUpdateEvent& event) {
  const int status = event.GetStatus();
  if ((status == 5 || status == 6) && m_keysetViews.GetKeysetCount() == 0) return;
  m_keysetViews.ShowPair(0, event);
  ClearAndPaint(0);
}

void DisplayController::ShowSignalStrength(unsigned keysetIndex, int rate) {
  bool changed = false;
  // The rate is reduced to a level first, so a rate that moves within the same level causes no
  // redraw.
  m_keysetViews.ShowSignalStrength(keysetIndex, MSignalStrength::LevelFromRate(rate), changed);
  if (changed) Paint(keysetIndex);
}

void DisplayController::OnCallKey(unsigned keysetIndex, bool pressed) {
  m_keysetViews.OnCallKey(keysetIndex, pressed);
  ClearAndPaint(keysetIndex);
}

void DisplayController::OnCallSignalSet(unsigned keysetIndex, const Presence::ParticipantKey& from) {
  m_keysetViews.OnCallSignalSet(keysetIndex, from);
  ShowCallSignal(keysetIndex);
}

void DisplayController::ShowCallSignal(unsigned keysetIndex) {
  // The pending flag keeps OnBlinkTick working even if the display call setting is off. A keyset
  // without a display cannot show its call, so the UI is told and can signal it another way.
  m_callBlinkPending = true;
  unsigned display = keysetIndex;
  if (!m_services.mapper.Map(display)) UI().OnCallSignalOffDisplay(keysetIndex);
  Paint(keysetIndex);
}

void DisplayController::OnCallSignalCleared(unsigned keysetIndex, const Presence::ParticipantKey& from) {
  m_keysetViews.OnCallSignalCleared(keysetIndex, from);
  m_callBlinkPending = false;
  ClearAndPaint(keysetIndex);
}

void DisplayController::OnCallSignalSet(unsigned keysetIndex, const Presence::ConferenceKey& caller) {
  m_keysetViews.OnCallSignalSet(keysetIndex, caller);
  ShowCallSignal(keysetIndex);
}

void DisplayController::OnCallSignalCleared(unsigned keysetIndex, const Presence::ConferenceKey& caller) {
  m_keysetViews.OnCallSignalCleared(keysetIndex, caller);
  ClearAndPaint(keysetIndex);
}

void DisplayController::OnCallersUpdated(unsigned keysetIndex, const std::vector<Presence::ParticipantKey>& callers) {
  m_keysetViews.OnCallersUpdated(keysetIndex, callers);
  Paint(keysetIndex);
}

void DisplayController::OnInUseTallySignalSet(unsigned keysetIndex) {
  m_keysetViews.OnInUseTallySignalSet(keysetIndex);
  // The saver views are told as well, because Paint draws nothing while the screen saver is on.
  m_saverViews.OnTallyActive(keysetIndex, true);
  m_tallyBlinkPending = true;
  Paint(keysetIndex);
}

void DisplayController::OnInUseTallySignalCleared(unsigned keysetIndex) {
  m_keysetViews.OnInUseTallySignalCleared(keysetIndex);
  m_saverViews.OnTallyActive(keysetIndex, false);
  Paint(keysetIndex);
}

void DisplayController::OnUpdateProgramAssigned(unsigned keysetIndex, bool assigned) {
  m_keysetViews.OnUpdateProgramAssigned(keysetIndex, assigned);
  Paint(keysetIndex);
}

void DisplayController::OnDisplayIFBForConf(unsigned keysetIndex, bool ifb) {
  m_keysetViews.OnDisplayIFBForConf(keysetIndex, ifb);
  Paint(keysetIndex);
}

void DisplayController::OnSetLevel(unsigned keysetIndex, int level) {
  m_keysetViews.OnSetLevel(keysetIndex, level);
  Paint(keysetIndex);
}

void DisplayController::OnMute(unsigned keysetIndex, bool muted) {
  m_keysetViews.OnMute(keysetIndex, muted);
  muted ? Paint(keysetIndex) : ClearAndPaint(keysetIndex);
}

void DisplayController::ShowConnectionStatus(bool connected, bool inNormalView) {
  // A repeated report of the same state stops here, so it neither redraws nor clears call signals
  // again.
  if (connected == m_connected) return;
  m_connected = connected;
  m_saverViews.OnConnectionStatus(connected, inNormalView);
  if (m_keysetViews.SetConnected(connected) && inNormalView) RepaintKeysetViews(0);
  // Calls cannot be relied on without a connection, so on loss they are cleared for the keysets
  // that map to a display. OnCallSignalCleared also resets the pending call blink and repaints.
  if (!connected && UI().GetUIMode() == kUIModeKeysetViews) {
    for (unsigned k = 0; k < m_keysetViews.GetKeysetCount(); ++k) {
      unsigned display = k;
      if (m_services.mapper.Map(display)) OnCallSignalCleared(k, Presence::ParticipantKey(0));
    }
  }
}

// Walks the displays, not the keysets, and asks the mapper which keyset each one shows; a window
// with offset 1 puts keyset 1 on display 0. Displays without a matching keyset are left as they
// are. A nonzero from spares the displays before it.
void DisplayController::RepaintKeysetViews(unsigned from) {
  CheckInvariant();
  ForgetLevelViews();
  for (unsigned d = from; d < m_displays.size(); ++d) {
    unsigned keyset = d;
    if (!m_services.mapper.ReverseMap(keyset) || keyset >= m_keysetViews.GetKeysetCount()) continue;
    // Whatever screen was shown before leaves nothing behind.
    m_displays[d]->Clear(true);
    m_keysetViews.Update(keyset, *m_displays[d]);
  }
}

// ---- Other screens ----------------------------------------------------------------

void DisplayController::ShowProgramLevel(int level) {
  // The first call clears display 0 and shows the view; while it stays visible, later calls
  // repaint it in place, which avoids a flash on each encoder step.
  if (m_displays.empty()) return;
  m_programLevelView->SetLevel(level);
  if (m_programLevelView->visible) {
    m_programLevelView->OnPaint(*m_displays[0]);
    return;
  }
  // Both level views use display 0, so showing one has to mark the other as gone.
  m_binauralView->visible = false;
  m_displays[0]->Clear(true);
  m_programLevelView->SetVisible(true, *m_displays[0]);
}

void DisplayController::ShowBinauralLevels(int left, int right) {
  if (m_displays.empty()) return;
  m_binauralView->SetLevels(left, right);
  if (m_binauralView->visible) {
    m_binauralView->OnPaint(*m_displays[0]);
    return;
  }
  // The counterpart of the step in ShowProgramLevel: without it, a later program level would be
  // painted over the balance picture.
  m_programLevelView->visible = false;
  m_displays[0]->Clear(true);
  m_binauralView->SetVisible(true, *m_displays[0]);
}

void DisplayController::UpdateMenu(IMenuDrawer& menu, unsigned physicalKeyset) {
  if (physicalKeyset >= m_displays.size()) {
    FC_TRACE(FC_TRACE_ERROR, kDisplaycontrollerCategory,
             "DisplayController::UpdateMenu: no display " << physicalKeyset);
  }
  BOOST_ASSERT_MSG(physicalKeyset < m_displays.size(), "physicalKeyset < m_displays.size()");
  ForgetLevelViews();
  // The mapper turns the display number into a menu level. Once the window has moved by one,
  // display 0 shows level 1. If the mapper has no level for this display, nothing is drawn.
  unsigned level = physicalKeyset;
  if (m_services.mapper.ReverseMap(level)) menu.Draw(level, *m_displays[physicalKeyset]);
}

void DisplayController::DrawMenu(IMenuDrawer& menu, unsigned from) {
  for (unsigned d = from; d < m_displays.size(); ++d) UpdateMenu(menu, d);
}

void DisplayController::ShowFatalMessage(const char* const (&lines)[4]) {
  CheckInvariant();
  ForgetLevelViews();
  // The four labels are shared by all panels, so the texts are set once, before the first panel is
  // painted, and every display shows the same message.
  for (int i = 0; i < 4; ++i) m_fatalLabels[i]->SetText(lines[i]);
  for (unsigned d = 0; d < m_displays.size(); ++d) {
    m_displays[d]->Clear(false);
    m_panels[d].RemoveAll();
    for (auto& label : m_fatalLabels) m_panels[d].Add(label.get());
    ShowPanel(d);
  }
}

// False does not mean that a storm has ended: it selects the hardware fault message.
void DisplayController::OnNetworkStorm(bool storm) { ShowFatalMessage(storm ? kStormLines : kFaultLines); }

void DisplayController::ProcessUpdateEvent(const CUpdateEvent& event) {
  CheckInvariant();
  if (m_displays.empty()) return;
  // The displays are prepared once per update; later events of the same update only refill a
  // panel. The mode changes first, so that keyset events no longer pass PanelToPaint while
  // progress is shown.
  if (m_updateView.IsNewUpdate(event)) {
    UI().SetMode(kUIModeUpdate);
    ForgetLevelViews();
    for (unsigned d = 0; d < m_displays.size(); ++d) {
      m_panels[d].RemoveAll();
      ShowPanel(d);
      m_displays[d]->Clear(false);
    }
  }
  const unsigned last = GetDisplayCount() - 1;
  // The stage picks the display and is clamped to those that exist: with two displays, stage -1
  // goes to display 0 and stage 3 to display 1. The empty check above keeps last from wrapping.
  const unsigned index = event.GetStage() < 0 ? 0 : std::min(static_cast<unsigned>(event.GetStage()), last);
  MPanel& panel = m_panels[index];
  m_updateView.Fill(panel, event);
  // A step may take a line away: the panel paints from a dark display.
  if (panel.visible) m_displays[index]->Clear(true);
  panel.OnPaint(*m_displays[index]);
}

void DisplayController::ProcessSaveRestoreEvent(const fcEventUI& event) {
  CheckInvariant();
  if (m_displays.empty()) return;
  const int value = event.GetData();
  // Value 5 returns to the menu and draws nothing here. Values 0 and 1 open the backup screen on
  // the last display, and any other value just refreshes that panel.
  if (value == 5) {
    UI().SetMode(kUIModeMenu);
    return;
  }
  const unsigned last = GetDisplayCount() - 1;
  if (value == 0 || value == 1) {
    UI().SetMode(kUIModeUsbBackup);
    ForgetLevelViews();
    ShowPanel(last);
  }
  // The view is optional; without it the mode has still changed, but there is no content to fill
  // in.
  if (m_backupRestoreView == nullptr) return;
  m_backupRestoreView->Fill(m_panels[last], event);
  m_panels[last].OnPaint(*m_displays[last]);
}

// ---- Overlays and warnings ----------------------------------------------------------

void DisplayController::ShowLockedNotice() {
  m_overlayFlags |= kOverlayLocked;
  RedrawOverlays();
}

void DisplayController::ClearLockedNotice() {
  m_overlayFlags &= ~kOverlayLocked;
  RedrawOverlays();
}

void DisplayController::ClearVersionMismatch() {
  m_overlayFlags &= ~kOverlayVersionMismatch;
  RedrawOverlays();
}

void DisplayController::RedrawOverlays() {
  const unsigned count = m_keysetViews.GetKeysetCount();
  // The locked notice takes precedence over other overlays. Even keysets get the locked text first
  // and the role second, odd ones the reverse, so neighbouring views show both at once. The early
  // return keeps the loop below from hiding the notice again.
  if (m_overlayFlags & kOverlayLocked) {
    const std::string role = Settings().GetRoleName();
    for (unsigned k = 0; k < count; ++k) {
      if (k % 2 == 0) {
        m_keysetViews.ShowOverlayMessage(k, kLockedText, role);
      } else {
        m_keysetViews.ShowOverlayMessage(k, role, kLockedText);
      }
      Paint(k);
    }
    return;
  }
  for (unsigned k = 0; k < count; ++k) {
    m_keysetViews.HideOverlayMessage(k);
    ClearAndPaint(k);
  }
}

void DisplayController::ShowVersionMismatch() {
  const unsigned count = m_keysetViews.GetKeysetCount();
  // The message is spread over as many views as there are displays: one display gets both parts as
  // alternating texts, four get a word each. The guard skips views that do not exist when there
  // are fewer keysets than displays.
  auto show = [&](unsigned k, const char* text, const char* alternate) {
    if (k >= count) return;
    m_keysetViews.ShowOverlayMessage(k, text, alternate);
    Paint(k);
  };
  switch (m_displays.size()) {
    case 1:
      show(0, "Product version", "mismatch");
      break;
    case 4:
      show(0, "Product", "");
      show(1, "version", "");
      show(2, "mismatch", "");
      show(3, "...", "");
      break;
    default:
      show(0, "Product version", "");
      show(1, "mismatch", "");
      break;
  }
}

void DisplayController::OnVersionMismatch(const fcEventUI& event) {
  ZEL_ASSERT_THREAD_ROLE(ThreadRole::kUiDispatcher);
  if (event.GetData() == 0) {
    ClearVersionMismatch();
    return;
  }
  // The flag is recorded in any case, but the message is drawn only if no other overlay flag is
  // set, so it does not replace the locked notice.
  m_overlayFlags |= kOverlayVersionMismatch;
  if (m_overlayFlags == kOverlayVersionMismatch) ShowVersionMismatch();
}

void DisplayController::OnUpdateCountChanged(const fcEventUI&) {
  ZEL_ASSERT_THREAD_ROLE(ThreadRole::kUiDispatcher);
  m_overlayFlags &= ~1;
  RedrawOverlays();
  // Wakes the station so the change can be seen. WakeUp restores brightness and restarts the
  // countdown but leaves the mode alone, so the switch to the keyset views is made here.
  if (m_saver.dimmed || UI().GetUIMode() == kUIModeScreenSaver) {
    WakeUp();
    UI().SetMode(kUIModeKeysetViews);
  }
}

void DisplayController::OnWarning(const ZELWarningEvent& event) {
  ZEL_ASSERT_THREAD_ROLE(ThreadRole::kUiDispatcher);
  // Warning codes are combined as bits: with 1 active, raising 2 gives 3, and clearing 1 then
  // leaves 2. The view shows a warning until the last bit is gone.
  const int mask = static_cast<int>(event.GetWarningCode());
  const int warnings = event.GetFlag() ? (m_warnings | mask) : (m_warnings & ~mask);
  if (warnings == m_warnings) return;
  m_warnings = warnings;
  // The mask is already stored at this point; a station with fewer than three displays or keysets
  // just has no view to show it on.
  if (m_displays.size() <= kWarningKeyset || m_keysetViews.GetKeysetCount() <= kWarningKeyset) return;
  m_keysetViews.ShowWarning(kWarningKeyset, m_warnings != 0);
  ClearAndPaint(kWarningKeyset);
}

// ---- Brightness and screen saver ------------------------------------------------------

void DisplayController::SetAllBrightness(int brightness) {
  for (auto& display : m_displays) display->SetBrightness(brightness);
}

void DisplayController::SetDisplayBrightness(int brightness) {
  m_displayBrightness = brightness;
  Settings().SetDisplayBrightness(brightness);
  SetAllBrightness(brightness);
}

int DisplayController::GetDisplayBrightness() {
  // A negative member means that the setting has not been read yet; after that the cached value is
  // used.
  if (m_displayBrightness < 0) m_displayBrightness = Settings().GetDisplayBrightness();
  return m_displayBrightness;
}

void DisplayController::SetScreensaverMode(int mode) {
  // Stored before the restart below, because RestartScreenSaver and the redraw read the mode back
  // through GetScreensaverMode. Mode 0 switches the saver off.
  m_screensaverMode = mode;
  Settings().SetScreensaverMode(mode);
  if (mode == 0) {
    StopScreenSaver();
  } else {
    RestartScreenSaver();
  }
}

int DisplayController::GetScreensaverMode() {
  if (m_screensaverMode < 0) m_screensaverMode = Settings().GetScreensaverMode();
  return m_screensaverMode;
}

// Judges by the real brightness of display 0, so dimming by hand counts too. IsDimmed instead
// reports the countdown's own stage, which also stays true while the saver runs.
bool DisplayController::IsInDimMode() {
  BOOST_ASSERT_MSG(!m_displays.empty(), "it != m_displays.end()");
  if (UI().GetUIMode() == kUIModeScreenSaver) return false;
  // A device that cannot say answers -1: not dimmed.
  return m_displays[0]->GetBrightness() == kDimmedBrightness;
}

bool DisplayController::IsDimmed() const { return m_saver.dimmed; }

bool DisplayController::IsSaverOn() const { return m_saver.saverOn; }

// Starts a one-shot countdown. Expiry disarms it, so each stage that needs another one has to arm
// it again.
void DisplayController::ArmScreenSaver(int ms) {
  m_saver.remainingMs = ms;
  m_saver.armed = true;
}

// Returns to the awake stage and leaves the countdown stopped; callers arm it if they want it
// running. Brightness is written back only if the countdown had reached the dimmed stage.
void DisplayController::ResetScreenSaver() {
  m_saver.armed = false;
  m_saver.remainingMs = 0;
  m_saver.saverOn = false;
  if (m_saver.dimmed) {
    SetAllBrightness(GetDisplayBrightness());
    m_saver.dimmed = false;
  }
}

void DisplayController::WakeUp() {
  if (GetScreensaverMode() == 0) return;
  ResetScreenSaver();
  ArmScreenSaver(Settings().GetScreensaverDimTime());
}

void DisplayController::RestartScreenSaver() {
  // A running saver is not ended by a new mode: its picture is redrawn with the new content and
  // its countdown goes on.
  if (m_saver.saverOn) {
    if (GetScreensaverMode() != 0) OnScreenSaverUpdate();
    return;
  }
  if (!m_saverTick) {
    m_saverTick =
        std::make_unique<TickSubscription>(this, fcEventUI::ui250msTick, &DisplayController::OnScreenSaverTickEvent);
  }
  ResetScreenSaver();
  ArmScreenSaver(Settings().GetScreensaverDimTime());
}

void DisplayController::StopScreenSaver() {
  // The mode is left while saverOn is still set, since ResetScreenSaver clears the flag this test
  // needs.
  if (m_saver.saverOn && UI().GetUIMode() == kUIModeScreenSaver) UI().SetMode(kUIModeKeysetViews);
  m_saverTick.reset();
  ResetScreenSaver();
}

void DisplayController::OnScreenSaverTickEvent(const fcEvent&) { OnScreenSaverTick(); }

void DisplayController::OnScreenSaverTick() {
  if (!m_saver.armed) return;
  // With three ticks' worth of time left, two ticks count down and the third expires. A time of
  // zero or less expires on the next tick.
  if (m_saver.remainingMs > kTickMs) {
    m_saver.remainingMs -= kTickMs;
    return;
  }
  m_saver.remainingMs = 0;
  // Disarmed before the expiry handler runs, because that handler may arm the next stage, and
  // clearing the flag afterwards would cancel it.
  m_saver.armed = false;
  OnScreenSaverExpiry();
}

void DisplayController::OnScreenSaverExpiry() {
  // The first of three stages. Not yet dimmed: dim and wait for the saver timeout. Dimmed: enter
  // the saver. Saver on: draw a frame and come back one tick later.
  if (!m_saver.dimmed) {
    // A display dimmed by hand is dimmed already: no second notification.
    if (!m_displays.empty() && m_displays[0]->GetBrightness() != kDimmedBrightness) {
      SetAllBrightness(kDimmedBrightness);
      UI().SetMode(kUIModeDimmed);
    }
    // Set even if the displays were already dimmed by hand; otherwise the countdown would repeat
    // this stage and never reach the saver.
    m_saver.dimmed = true;
    m_saver.saverOn = false;
    ArmScreenSaver(Settings().GetScreensaverTimeout());
    return;
  }
  // The saver's state is complete before SetMode, so code reacting to the mode change finds it
  // ready. This stage arms nothing itself; OnScreenSaverStart arms the first frame.
  if (!m_saver.saverOn) {
    m_saver.animationCount = 0;
    m_saver.blinkPhase = true;
    m_saver.saverOn = true;
    UI().SetMode(kUIModeScreenSaver);
    return;
  }
  OnScreenSaverUpdate();
  ++m_saver.animationCount;
  m_saver.blinkPhase = !m_saver.blinkPhase;
  ArmScreenSaver(kTickMs);
}

void DisplayController::OnScreenSaverStart() {
  CheckInvariant();
  ForgetLevelViews();
  // Hidden keyset views make ClearAndPaint return early. The panels are emptied because messages
  // or update progress may have left their items in them.
  m_keysetViews.SetVisible(false);
  for (unsigned d = 0; d < m_displays.size(); ++d) {
    m_panels[d].RemoveAll();
    m_saverViews.OnStartScreenSaver(d, m_panels[d]);
    m_displays[d]->Clear(true);
    ShowPanel(d);
  }
  ArmScreenSaver(kTickMs);
}

void DisplayController::OnScreenSaverUpdate() {
  CheckInvariant();
  const int mode = GetScreensaverMode();
  // At most two keysets share a display: one display and two keysets give 2, and further keysets
  // would have no place.
  const unsigned count = std::min(Keysets().GetCount(), 2 * GetDisplayCount());
  for (unsigned k = 0; k < count; ++k) {
    std::string text;
    bool known = true;
    switch (mode) {
      case 1:
        text = Settings().GetStationName();
        break;
      case 2: {
        // Key id 0 means that no conference is assigned. While disconnected the name lookup is
        // skipped, so an old name is not shown as if it were live.
        const Presence::ConferenceKey key = Settings().GetKeysetChannelId(static_cast<int>(k));
        if (key.GetId() == 0) {
          text = kNotAssignedText;
        } else if (!m_connected || !m_services.names.GetConferenceName(key, text)) {
          text = kNotAvailableText;
        }
        break;
      }
      case 3:
        text = Settings().GetRoleName();
        break;
      // Mode 4 passes an empty text on, which replaces an earlier name, whereas an unknown mode
      // leaves the names untouched.
      case 4:
        break;
      default:
        known = false;
        break;
    }
    if (known) m_saverViews.OnScreenSaverName(k, text);
  }
  const bool ledsDark = LedsStayDark(UI().GetKeyBrightnessChoice());
  for (unsigned k = 0; k < count; ++k) {
    // The condition covers both tests before the question mark: a keyset with talk allowed and lit
    // keys gets a constant false, the others follow the alternating phase.
    m_saverViews.Blink(k, !ledsDark && Keysets().IsTalkAllowed(k) ? false : m_saver.blinkPhase);
  }
  // The count rises once per frame, so the picture moves on frames 0, 4, 8 and so on, while
  // blinking follows each frame.
  if (m_saver.animationCount % 4 == 0) {
    for (unsigned k = 0; k < count; ++k) m_saverViews.Animate(k);
  }
  for (unsigned d = 0; d < m_displays.size(); ++d) {
    m_displays[d]->Clear(true);
    m_panels[d].OnPaint(*m_displays[d]);
  }
}

// ---- Blinking ----------------------------------------------------------------------------

void DisplayController::OnBlinkTick(const fcEvent& tick) {
  ZEL_ASSERT_THREAD_ROLE(ThreadRole::kUiDispatcher);
  if (UI().GetUIMode() != kUIModeKeysetViews) return;
  // Most ticks can end here: without a pending call or tally, blinking matters only if the display
  // call setting is on.
  if (!m_callBlinkPending && !m_tallyBlinkPending && !Settings().GetDisplayCallEnabled()) return;
  const bool steady = !LedsStayDark(UI().GetKeyBrightnessChoice());
  for (unsigned d = 0; d < m_displays.size(); ++d) {
    unsigned keyset = d;
    if (!m_services.mapper.ReverseMap(keyset) || keyset >= m_keysetViews.GetKeysetCount()) continue;
    // Both calls run before the test, so a change in the call blink does not make the tally miss
    // its tick. The display is redrawn once if either changed.
    const bool callChanged = m_keysetViews.OnCallBlinkingTickEvent(keyset, d, tick);
    const bool tallyChanged = m_keysetViews.OnInUseTallyBlinkingTickEvent(keyset, tick, steady);
    if (!callChanged && !tallyChanged) continue;
    m_displays[d]->Clear(true);
    m_keysetViews.Update(keyset, *m_displays[d]);
  }
}

// ---- Diagnostics --------------------------------------------------------------------------

void DisplayController::DumpScreen(std::ostream& out) const {
  // Writes one JSON object with a text entry per display, such as fifo_0 for the first. The writer
  // escapes quotes and line breaks in the dump, and nothing reaches out until the object is
  // complete.
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.StartObject();
  for (size_t d = 0; d < m_displays.size(); ++d) {
    std::ostringstream dump;
    m_displays[d]->DumpScreen(dump);
    const std::string name = "fifo_" + std::to_string(d);
    const std::string text = dump.str();
    writer.Key(name.c_str(), static_cast<rapidjson::SizeType>(name.size()));
    writer.String(text.c_str(), static_cast<rapidjson::SizeType>(text.size()));
  }
  writer.EndObject();
  out << buffer.GetString();
}

// ---- FlippableDisplayController --------------------------------------------------------------

void FlippableDisplayController::SetBeltpackDisplayFlipped(bool flipped) {
  // The setting is stored first, since IsFlipped reads it from there. Displays, keysets 0 and 1
  // and the menu's back text then change together, so that the keys still match the picture on the
  // turned unit.
  FC_TRACE(FC_TRACE_DETAIL, "ZEL-Controllers", "ZELUI::SetBeltpackDisplayFlipped( " << (flipped ? 1 : 0) << " )");
  Settings().SetRotateDisplayEnabled(flipped);
  for (auto& display : Displays()) display->SetFlipped(flipped);
  Keysets().FlipKeysets(flipped, 0, 1);
  UI().SetMenuBackText(flipped);
}

// Reads the setting each time, so there is no second copy that could disagree with it.
bool FlippableDisplayController::IsFlipped() { return Settings().GetRotateDisplayEnabled(); }
