/*
 * Fills the menu lines for the powerline chip and the supply voltages, sets bits of the station's
 * trace mask, runs functional tests on a thread of their own and words the USB backup screen. Each
 * page binds static callbacks to menu slots in its constructor; a callback casts the handler back
 * to its page and answers by operation, query and refresh reading state and apply acting. A
 * functional test goes from StartCb through RunDiagnostic to RunTest on the test thread, then back
 * to the UI thread in OnTestEnded. The test thread must be joined before the test object is
 * deleted, and both OnTestEnded and Stop keep that order.
 */
#include "ui/pages/maintenancepages.h"

#include <boost/assert.hpp>
#include <cstdio>

#include "core/config/zelconfig.h"
#include "iolib/cgpo.h"
#include "twfc/fceventmanager.h"
#include "twfc/fctrace.h"
#include "ui/menu/menucontroller.h"
#include "ui/menu/menutrees.h"
#include "ui/menu/pageregistration.h"

namespace {
const char* const kMaintenancepagesCategory = "Collections";
const int kStepPauseMs = 500;
const int kTearDownPauseMs = 2000;
}  // namespace

// ---- Powerline information ----

IntellonInfoMenu::IntellonInfoMenu(IPowerlineDeviceInfo& device, VoltageReader voltages)
    : MenuHandler(kQuery | kApply | kRefresh | kCreated), m_device(device), m_voltages(std::move(voltages)) {
  // Calling an empty std::function throws, so the board's power monitor stands in when no reader
  // is given, as in RegisterIntellonInfoMenu.
  if (!m_voltages)
    m_voltages = [](int index, float* plus, float* minus) { CPOWERMON::ReadVoltage(index, plus, minus); };
  BindCallback(menucb::IntellonInfoMenu::StatusCb, &IntellonInfoMenu::StatusCb);
  BindCallback(menucb::IntellonInfoMenu::DMCCb, &IntellonInfoMenu::DMCCb);
  BindCallback(menucb::IntellonInfoMenu::HMCCb, &IntellonInfoMenu::HMCCb);
  BindCallback(menucb::IntellonInfoMenu::MMCCb, &IntellonInfoMenu::MMCCb);
  BindCallback(menucb::IntellonInfoMenu::RxRateCb, &IntellonInfoMenu::RxRateCb);
  BindCallback(menucb::IntellonInfoMenu::TxRateCb, &IntellonInfoMenu::TxRateCb);
  BindCallback(menucb::IntellonInfoMenu::VoltagesCb, &IntellonInfoMenu::VoltagesCb);
}

std::string IntellonInfoMenu::MacText(const uint8_t mac[6]) {
  // Six two-digit pairs, five colons and the terminating null make exactly 18.
  char text[18];
  std::snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  return text;
}

std::string IntellonInfoMenu::RateText(const char* label, int rate) {
  // Zero counts as a known rate: with the label "Rx rate: ", 85 gives "Rx rate: 85 Mbps", 0 gives
  // "Rx rate: 0 Mbps" and -1 gives "Rx rate: N/A".
  if (rate < 0) return std::string(label) + "N/A";
  return std::string(label) + std::to_string(rate) + " Mbps";
}

std::string IntellonInfoMenu::VoltagesText(float plus, float minus) {
  char text[48];
  // The plus sign is fixed text, while the second value brings its own sign: 5 and -12 give
  // "Volts: +5.00v  -12.00v".
  std::snprintf(text, sizeof(text), "Volts: +%.2fv  %.2fv", static_cast<double>(plus), static_cast<double>(minus));
  return text;
}

bool IntellonInfoMenu::Text(MenuHandler&, TCallbackParams& params, const std::string& text) {
  // The callers build the text before this test, so the device is read even for an operation that
  // is refused here.
  if (params.op != kQuery && params.op != kRefresh) return false;
  params.text = text;
  return true;
}

bool IntellonInfoMenu::StatusCb(MenuHandler& h, TCallbackParams& p) {
  return Text(h, p, "Status: " + static_cast<IntellonInfoMenu&>(h).m_device.GetStateName());
}

bool IntellonInfoMenu::DMCCb(MenuHandler& h, TCallbackParams& p) {
  return Text(h, p, "DMC: " + static_cast<IntellonInfoMenu&>(h).m_device.GetDeviceMacText());
}

bool IntellonInfoMenu::HMCCb(MenuHandler& h, TCallbackParams& p) {
  // Zeroed first, so a device that leaves the array untouched shows 00:00:00:00:00:00 and not
  // stack contents.
  uint8_t mac[6] = {};
  static_cast<IntellonInfoMenu&>(h).m_device.GetHostMac(mac);
  return Text(h, p, "HMC: " + MacText(mac));
}

bool IntellonInfoMenu::MMCCb(MenuHandler& h, TCallbackParams& p) {
  uint8_t mac[6] = {};
  static_cast<IntellonInfoMenu&>(h).m_device.GetCcoMac(mac);
  return Text(h, p, "MMC: " + MacText(mac));
}

bool IntellonInfoMenu::RxRateCb(MenuHandler& h, TCallbackParams& p) {
  return Text(h, p, RateText("Rx rate: ", static_cast<IntellonInfoMenu&>(h).m_device.GetRxRate()));
}

bool IntellonInfoMenu::TxRateCb(MenuHandler& h, TCallbackParams& p) {
  return Text(h, p, RateText("Tx rate: ", static_cast<IntellonInfoMenu&>(h).m_device.GetTxRate()));
}

bool IntellonInfoMenu::VoltagesCb(MenuHandler& h, TCallbackParams& p) {
  // Tested here as well as in Text, so that an apply neither reads the supply nor reaches the
  // assertion below.
  if (p.op != kQuery && p.op != kRefresh) return false;
  // The parent entry's value counts from 1 and the reader's index from 0, so the entry under value
  // 2 reads index 1.
  const int powerIndex = p.GetValueOfParent(1);
  BOOST_ASSERT_MSG(powerIndex == 1 || powerIndex == 2, "powerIndex == 1 || powerIndex == 2");
  float plus = 0.0f;
  float minus = 0.0f;
  static_cast<IntellonInfoMenu&>(h).m_voltages(powerIndex - 1, &plus, &minus);
  return Text(h, p, VoltagesText(plus, minus));
}

// ---- Trace levels ----

TraceLevelsMenu::TraceLevelsMenu(ZELConfig& config, MenuController* controller)
    : MenuHandler(kQuery | kApply | kRefresh), m_config(config), m_controller(controller) {
  BindCallback(menucb::TraceLevelsMenu::SetEnabledCb, &TraceLevelsMenu::SetEnabledCb);
  BindCallback(menucb::TraceLevelsMenu::SetDisabledCb, &TraceLevelsMenu::SetDisabledCb);
  // Without a controller no event handler is made, and the page works as a plain list of switches.
  if (m_controller != nullptr) {
    m_eventHandler = std::make_unique<UIEventHandler<TraceLevelsMenu, CRemoteProcEvent>>(
        this, fcEventUI::uiRemoteProcessorAddRemove, &TraceLevelsMenu::OnRemoteProcEvent);
  }
}

// Defined here because the header only declares UIEventHandler, and deleting the unique_ptr needs
// the complete type.
TraceLevelsMenu::~TraceLevelsMenu() = default;

void TraceLevelsMenu::OnRemoteProcEvent(const CRemoteProcEvent& event) {
  if (event.GetFlag()) return;
  const int slotId = event.GetSlotId();
  const int portId = event.GetPortId();
  // Slot 0 is valid and so is NB_SLOTS, hence the extra row in m_refreshed. Ports count from 1:
  // slot 3, port 2 uses m_refreshed[3][1].
  BOOST_ASSERT_MSG((slotId >= 0) && (slotId <= NB_SLOTS), "(slotId >= 0) && (slotId <= MSInventory::NB_SLOTS)");
  BOOST_ASSERT_MSG((portId > 0) && (portId <= NB_PORTS_PER_SLOT),
                   "(portId > 0) && (portId <= MSInventory::NB_PORTS_PER_SLOT)");
  // Remembers for the page's lifetime that this processor was reported, so later reports of the
  // same slot and port cause no further refresh.
  bool& refreshed = m_refreshed[slotId][portId - 1];
  if (refreshed) return;
  FC_TRACE(FC_TRACE_DETAIL, kMaintenancepagesCategory,
           "TraceLevelsMenu::OnRemoteProcEvent() Refreshing menu ID=" << m_menuId << " (slot=" << slotId
                                                                      << ", port=" << portId << ")");
  refreshed = true;
  if (m_controller != nullptr) m_controller->RefreshEntry(m_menuId, 0);
}

// Matches the label text of the menu entries. If a label changes in the menu trees and not here,
// that list reads as mask 0 and its apply does nothing.
bool TraceLevelsMenu::IsOwnProcessor(const FCString& label) {
  return label == "Main Station" || label == "Remote Station" || label == "Speaker Station" ||
         label == "User Station" || label == "Trace Levels";
}

uint32_t TraceLevelsMenu::MaskOf(const TCallbackParams& params) const {
  // During a query pEntry is the entry's parent.
  const FCString list = params.GetTextOfParent(params.op == kQuery ? 1 : 2);
  return IsOwnProcessor(list) ? m_config.GetTraceLevel() : 0;
}

// Reached for apply only, so the processor's list is two levels up, without the query case that
// MaskOf has to allow for.
void TraceLevelsMenu::SetTraceLevelFromAnyProcessor(const TCallbackParams& params, uint32_t mask) {
  FC_TRACE(FC_TRACE_DETAIL, kMaintenancepagesCategory, "TraceLevelsMenu::SetTraceLevelFromAnyProcessor()");
  // Lists of other stations' processors are shown but not driven from here.
  if (IsOwnProcessor(params.GetTextOfParent(2))) m_config.SetTraceLevel(mask);
}

bool TraceLevelsMenu::SetBitCb(MenuHandler& handler, TCallbackParams& params, bool enabled) {
  auto& self = static_cast<TraceLevelsMenu&>(handler);
  const uint32_t bit = static_cast<uint32_t>(params.extra);
  const uint32_t mask = self.MaskOf(params);
  if (params.op == kQuery || params.op == kRefresh) {
    // A choice is marked when the bit's state equals the state it stands for, so just one of the
    // pair is current. With mask 0, as for another station's processor, that is the disabled one.
    params.current = ((mask & bit) != 0) == enabled;
    return true;
  }
  if (params.op == kApply) {
    // The other bits are kept: with mask 5, enabling bit 2 stores 7 and disabling bit 4 stores 1.
    self.SetTraceLevelFromAnyProcessor(params, enabled ? (mask | bit) : (mask & ~bit));
    return true;
  }
  return false;
}

bool TraceLevelsMenu::SetEnabledCb(MenuHandler& h, TCallbackParams& p) { return SetBitCb(h, p, true); }
bool TraceLevelsMenu::SetDisabledCb(MenuHandler& h, TCallbackParams& p) { return SetBitCb(h, p, false); }

// ---- Functional tests ----

FunctionalTestsMenu::FunctionalTestsMenu(IFunctionalTestHost& host, std::string identity)
    : MenuHandler(kQuery | kApply), m_host(host), m_identity(std::move(identity)) {
  BindCallback(menucb::FunctionalTestsMenu::StartCb1, &FunctionalTestsMenu::StartCb1);
  BindCallback(menucb::FunctionalTestsMenu::StartCb3, &FunctionalTestsMenu::StartCb3);
}

// The test thread uses this page's members, so it has to end before they are destroyed.
FunctionalTestsMenu::~FunctionalTestsMenu() { Stop(); }

// The flag is set before Abort, so a test loop woken from its wait sees it and leaves without
// another step. The join comes before the reset because the thread uses m_test without a lock. The
// idle services are not restarted here.
void FunctionalTestsMenu::Stop() {
  m_stop = true;
  if (m_thread.joinable() && m_test) m_test->Abort();
  Join();
  m_test.reset();
  m_running = false;
}

void FunctionalTestsMenu::Join() {
  if (m_thread.joinable()) m_thread.join();
}

bool FunctionalTestsMenu::StartCb(MenuHandler& handler, TCallbackParams& params, int diagnostic) {
  if (params.op != kApply) return false;
  auto& self = static_cast<FunctionalTestsMenu&>(handler);
  if (self.m_running) return false;
  return self.RunDiagnostic(diagnostic);
}

bool FunctionalTestsMenu::StartCb1(MenuHandler& h, TCallbackParams& p) { return StartCb(h, p, 1); }
bool FunctionalTestsMenu::StartCb3(MenuHandler& h, TCallbackParams& p) { return StartCb(h, p, 3); }

bool FunctionalTestsMenu::RunDiagnostic(int diagnostic) {
  if (m_running) return false;
  std::unique_ptr<IFunctionalTest> test = m_host.CreateTest(diagnostic);
  // No test ran, yet the menus are refreshed and the idle services restarted as after a finished
  // one. m_running stays false, so another start is accepted.
  if (!test) {
    FC_TRACE(FC_TRACE_ERROR, kMaintenancepagesCategory,
             "FunctionalTestsMenu::RunDiagnostic() - functional test cannot be created !!!");
    m_running = false;
    MenuController::postMenuRefreshEvent(0);
    m_host.RestartIdleServices();
    return false;
  }
  FC_TRACE(FC_TRACE_LIFE, kMaintenancepagesCategory,
           "FunctionalTestsMenu::RunDiagnostic() - functional tests created succesfully !!!");
  // From here until OnTestEnded or Stop, further starts are refused.
  m_running = true;
  m_host.StopIdleServices();
  test->OpenTestReport(m_identity);
  test->Setup();
  Join();  // the previous test's thread has ended: its end event ran
  m_test = std::move(test);
  // Must be cleared before the thread starts: a flag left set by an earlier Stop would end the new
  // test before its first step. m_test is set first for the same reason, as RunTest uses it at
  // once.
  m_stop = false;
  m_thread = pruntime::StartThread(pruntime::ThreadOptions(), [this] { RunTest(); });
  return true;
}

void FunctionalTestsMenu::RunTest() {
  while (!m_stop && !m_test->IsDone()) {
    m_test->Diagnose();
    m_host.Pause(kStepPauseMs);
  }
  // A stopped test skips the tear-down and the report and posts no end, since Stop itself joins
  // the thread and deletes the test.
  if (m_stop) return;
  m_host.Pause(kTearDownPauseMs);
  m_test->TearDown();
  m_test->Finish();
  // A thread cannot join itself, and m_test must outlive this function, so the clean-up is left to
  // the UI thread.
  m_host.PostToUIThread([this] { OnTestEnded(); });
}

// The posted end can run before RunTest has quite returned, so the join comes first; only then is
// the test free to be deleted. m_running is cleared before the refresh is posted.
void FunctionalTestsMenu::OnTestEnded() {
  Join();
  m_test.reset();
  FC_TRACE(FC_TRACE_LIFE, kMaintenancepagesCategory,
           "FunctionalTestsMenu::RunDiagnostic() - functional tests deleted succesfully !!!");
  m_running = false;
  MenuController::postMenuRefreshEvent(0);
  m_host.RestartIdleServices();
}

// ---- Registration ----

IntellonInfoMenu* RegisterIntellonInfoMenu(MenuFactory& factory, IPowerlineDeviceInfo& device) {
  return RegisterNewPage(factory, new IntellonInfoMenu(device));
}

TraceLevelsMenu* RegisterTraceLevelsMenu(MenuFactory& factory, ZELConfig& config, MenuController& controller) {
  return RegisterNewPage(factory, new TraceLevelsMenu(config, &controller));
}

FunctionalTestsMenu* RegisterFunctionalTestsMenu(MenuFactory& factory, IFunctionalTestHost& host,
                                                 std::string identity) {
  return RegisterNewPage(factory, new FunctionalTestsMenu(host, std::move(identity)));
}

// ---- USB backup and restore ----

std::string UsbBackupRestoreText(int state, const std::string& eventText, const std::string& currentText) {
  // States 2, 3, 6 and 7 put the event text on a second line, so state 6 with "Disk full" gives
  // "Failed", a line break and "Disk full"; an empty event text leaves the line break at the end.
  switch (state) {
    case 0:
      return "Backing up...";
    case 1:
      return "Reading...";
    case 2:
      return "Writing on USB...\n" + eventText;
    case 3:
      return "Restoring...\n" + eventText;
    case 4:
      return "Restore done without issues";
    case 6:
      return "Failed\n" + eventText;
    case 7:
      return "Restore Issues:\n" + eventText;
    default:
      return currentText;
  }
}
