/*
 * Checks one powerline chip at start-up, then follows its link once a second on a thread that a
 * shared stop flag ends. Init hands the MAC texts to the device and opens its socket;
 * StartMonitoring starts the thread only when the device's state is ok. MonitorMain checks the
 * chip and then calls PowerlineMonitor::Monitor in a loop, which turns the raw link status
 * (m_link) into a debounced one (m_accepted) and tells the delegate of changes (m_reported). The
 * manager's mutex guards the stop flag alone; the monitor's state has no lock and is for the
 * monitoring thread while that runs.
 */
#include "powerline/powerlinemanager.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "iolib/cgpo.h"
#include "platform/clock.h"
#include "twfc/boardidentity.h"
#include "twfc/fctrace.h"
#include "ui/pages/maintenancepages.h"

namespace {

constexpr const char* kCategory = "ZEL-Powerline-MGR";
constexpr int kCycleMs = 1000;
// A loss is believed once it lasted longer than this.
constexpr int64_t kDebounceMicros = 10000000;
// Ten cycles of kCycleMs put about 10 s between refreshes, or more, since cycles that Monitor
// leaves early are not counted.
constexpr int kCyclesPerRefresh = 10;

// A two-way choice: a chipset other than AR7420, the unknown one included, gets the INT6400 name.
const char* ChipsetName(int chipset) {
  return chipset == CIntellonDevice::kChipsetAr7420 ? "powerline_chipset_ar7420" : "powerline_chipset_int6400";
}

}  // namespace

// ---- CPowerlineManager ----

CPowerlineManager::~CPowerlineManager() { Stop(); }

// Parses the text left by SetHostMacText, which must come first; until this has run,
// GetHostMacAddress gives six zero bytes.
bool CPowerlineManager::Init() {
  powerline::MACAsciiToInteger(m_hostMacText, m_hostMac);
  FC_TRACE(FC_TRACE_LIFE, kCategory, "Host device MAC(" << powerline::FormatMacAddress(m_hostMac) << ")");
  return true;
}

void CPowerlineManager::GetHostMacAddress(uint8_t mac[6]) const { std::memcpy(mac, m_hostMac, 6); }

bool CPowerlineManager::StartMonitoring() {
  if (m_thread.joinable()) return true;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // An earlier Stop leaves the flag true. It is cleared before the thread starts, or
    // MonitorMain's loop would end at its first look.
    m_stop = false;
  }
  m_thread = pruntime::StartThread(pruntime::ThreadOptions("PLMonitoring"), [this] { ThreadMain(); });
  return true;
}

void CPowerlineManager::ThreadMain() {
  char tid[16];
  std::snprintf(tid, sizeof(tid), "%08x", FCThreadId32());
  FC_TRACE(FC_TRACE_BANNER, kCategory,
           "CPowerlineManager::PowerlineMonitoringThread::Main - PID:" << getpid() << " - TID:0x" << tid);
  MonitorMain();
}

void CPowerlineManager::Stop() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Set under the mutex because Sleep tests the flag and starts to wait under the same one: the
    // notification cannot fall between the two and leave the join waiting for the rest of the
    // sleep.
    m_stop = true;
  }
  m_wake.notify_all();
  // A chip operation under way is not interrupted; the join waits until the thread next looks at
  // the flag. The test also lets the base destructor call Stop again after the derived one.
  if (m_thread.joinable()) m_thread.join();
}

bool CPowerlineManager::Sleep(int ms) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // The predicate makes a spurious wake go back to waiting, and a stop set before the call end the
  // wait at once.
  m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stop; });
  return !m_stop;
}

bool CPowerlineManager::Stopping() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_stop;
}

// ---- PowerlineMonitor ----

CSingleSlavePowerline::PowerlineMonitor::PowerlineMonitor(int chipset, NetworkMonitor::Delegate* delegate,
                                                          VoltageReader voltages)
    : m_chipset(chipset), m_delegate(delegate), m_voltages(std::move(voltages)) {}

void CSingleSlavePowerline::PowerlineMonitor::Monitor(CIntellonDevice& device) {
  // A failed query keeps the last status.
  device.GetPowerlineLinkStatus(&m_link);
  // A link not yet accepted must first yield network information and a known coordinator chipset.
  // Each early return leaves m_accepted false and reports nothing, so the next cycle tries again.
  if (m_link && !m_accepted) {
    CIntellonDevice::NetworkEntry entry;
    if (!device.GetNetworkInfo(&entry)) {
      FC_TRACE(FC_TRACE_ERROR, kCategory, "PowerlineMonitor::Monitor, Failed to Local Get Network Information");
      return;
    }
    const int chipset = device.DetectCCOChipset();
    if (chipset == 3) {
      FC_TRACE(FC_TRACE_ERROR, kCategory,
               "PowerlineMonitor::Monitor, DetectCCOChipset retrying again to detect a valid CCO");
      return;
    }
    if (chipset == CIntellonDevice::kChipsetUnknown) {
      FC_TRACE(FC_TRACE_ERROR, kCategory,
               "PowerlineMonitor::Monitor, DetectCCOChipset returns: powerline_chipset_unknown");
      return;
    }
  }
  // The else branch is left with one case, an accepted link that is now down. Here the status is
  // taken over at once: a link that is up becomes accepted, and one that is down and not accepted
  // stays so.
  if (m_link || !m_accepted) {
    m_accepted = m_link;
    // A time still set here means the link came back before a cycle found the debounce over, since
    // the time is set only while m_accepted holds and is cleared with it. SetLinkUp below returns
    // early on this path, so the ports are set here.
    if (m_firstLossMicros != 0) {
      SetLinkReset();
      device.EnforcePortSettings(m_chipset);
      m_firstLossMicros = 0;
    }
  } else {
    const int64_t now = platform::GetClock().NowMicros();
    // Zero stands for no loss pending. The first cycle without a link only notes the time;
    // m_accepted stays true, so the steps below still treat the link as up.
    if (m_firstLossMicros == 0) {
      m_firstLossMicros = now;
      FC_TRACE(FC_TRACE_BANNER, kCategory, "WARNING: powerline down detected! Setting first event timestamp: " << now);
    } else {
      const int64_t difference = now - m_firstLossMicros;
      FC_TRACE(FC_TRACE_BANNER, kCategory,
               "WARNING: powerline down detected! Diff with first event: " << difference << " us");
      // With cycles exactly 1 s apart and a loss first seen at 100 s, the difference at 110 s is
      // 10000000, which is not above the limit, so the link still counts as up. At 111 s it is
      // 11000000 and m_accepted turns false. Clearing the time as well keeps the next link from
      // passing for the end of a short loss.
      if (difference > kDebounceMicros) {
        m_firstLossMicros = 0;
        m_accepted = false;
      }
    }
  }
  if (m_accepted) {
    device.UpdateCCOSerialNumber();
    // Must precede SetLinkUp, whose label depends on the flag: "dhcp-powerline" when it is set,
    // "powerline" otherwise.
    UpdateVantorBoard(device);
    SetLinkUp(m_chipset, device);
  } else {
    ClearCcoPresenceStatus(device);
    SetLinkDown();
  }
  // Counts 1 to 9 return here; count 10 starts again from 0 and refreshes.
  if (++m_cycle < kCyclesPerRefresh) return;
  m_cycle = 0;
  TenthCycle(device);
}

// The coordinator's chipset, not the station's own m_chipset, decides which form of the station
// list is read. A failed query ends the refresh, and the next attempt comes a full round of cycles
// later.
void CSingleSlavePowerline::PowerlineMonitor::TenthCycle(CIntellonDevice& device) {
  // The voltages serve the trace line only, so they are not read unless verbose tracing is on and
  // a reader is set.
  if (device.GetCCOChipset() == CIntellonDevice::kChipsetAr7420 && FCTraceEnabled(FC_TRACE_VERBOSE) && m_voltages) {
    float plus = 0, minus = 0;
    m_voltages(&plus, &minus);
    FC_TRACE(FC_TRACE_VERBOSE, kCategory, "Powerline's voltage is " << plus << "V / " << minus << "V");
  }
  device.GetNetworkDiagnostic();
  CIntellonDevice::NetworkEntry entry;
  if (!device.GetNetworkInfo(&entry)) {
    FC_TRACE(FC_TRACE_VERBOSE, kCategory, "device.GetNetworkInfo() returned no network structure");
    return;
  }
  const int cco = device.GetCCOChipset();
  uint8_t mac[6];
  int tx = 0, rx = 0;
  if (cco == CIntellonDevice::kChipsetInt6400) {
    FC_TRACE(FC_TRACE_VERBOSE, kCategory, "CCO's is powerline_chipset_int6400");
    // The queries run without an accepted link too, but station rates are stored only with one.
    if (!m_accepted) return;
    for (size_t i = 0; i < entry.stations.size(); ++i) {
      device.StoreStationInfo(entry.stations[i], mac, &tx, &rx);
      FC_TRACE(FC_TRACE_VERBOSE, kCategory,
               "Info from GetNetworkInfo() Station:" << i + 1
                                                     << " information (MAC=" << powerline::FormatMacAddress(mac)
                                                     << ", TxBw=" << tx << ", RxBw=" << rx << ")");
    }
  } else if (cco == CIntellonDevice::kChipsetAr7420) {
    FC_TRACE(FC_TRACE_VERBOSE, kCategory, "CCO's is powerline_chipset_ar7420");
    if (!device.GetNetworkInfoV2(&entry)) {
      FC_TRACE(FC_TRACE_VERBOSE, kCategory, "device.GetNetworkInfoV2() returned no network structure");
      return;
    }
    if (!m_accepted) return;
    for (size_t i = 0; i < entry.stations.size(); ++i) {
      device.StoreStationInfoV2(entry.stations[i], mac, &tx, &rx);
      FC_TRACE(FC_TRACE_VERBOSE, kCategory,
               "Info from GetNetworkInfoV2() Station:" << i + 1
                                                       << " information (MAC=" << powerline::FormatMacAddress(mac)
                                                       << ", TxBw=" << tx << ", RxBw=" << rx << ")");
    }
  } else {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "No CCO found, Can't update TX/RX");
  }
}

void CSingleSlavePowerline::PowerlineMonitor::SetLinkUp(int chipset, CIntellonDevice& device) {
  // Monitor calls this in every accepted cycle; m_reported lets only a change through. Without a
  // delegate the attribute query and the port settings below are skipped as well.
  if (!m_delegate || m_reported == kUp) return;
  m_reported = kUp;
  FC_TRACE(FC_TRACE_VERBOSE, kCategory, "SetLinkUp m_IsVantorBoard:" << m_isVantorBoard << " m_name:" << m_name);
  m_delegate->OnLinkUp(Label());
  device.GetDeviceAttributes();
  device.EnforcePortSettings(chipset);
}

void CSingleSlavePowerline::PowerlineMonitor::SetLinkDown() {
  // m_reported starts as kNone, so a station that starts without a link reports down once.
  if (!m_delegate || m_reported == kDown) return;
  FC_TRACE(FC_TRACE_VERBOSE, kCategory, "SetLinkDown m_IsVantorBoard:" << m_isVantorBoard << " m_name:" << m_name);
  m_reported = kDown;
  m_delegate->OnLinkDown(Label());
}

// Leaves m_reported as it is: the link still counts as up, so the SetLinkUp of the same cycle
// sends no second report.
void CSingleSlavePowerline::PowerlineMonitor::SetLinkReset() {
  if (!m_delegate) return;
  m_delegate->OnLinkReset(m_name);
}

void CSingleSlavePowerline::PowerlineMonitor::ClearCcoPresenceStatus(CIntellonDevice& device) {
  FC_TRACE(FC_TRACE_VERBOSE, kCategory, "CSingleSlavePowerline::PowerlineMonitor::ClearCcoPresenceStatus");
  device.ClearCCOPresence();
}

// Monitor calls this in accepted cycles only, so a later SetLinkDown builds its label from the
// last accepted cycle.
void CSingleSlavePowerline::PowerlineMonitor::UpdateVantorBoard(CIntellonDevice& device) {
  m_isVantorBoard = device.GetCCOChipset() == CIntellonDevice::kChipsetAr7420;
}

// ---- CSingleSlavePowerline ----

CSingleSlavePowerline::CSingleSlavePowerline(int chipset, NetworkMonitor::Delegate* delegate,
                                             powerline::IHpavWire& wire)
    : CPowerlineManager(chipset),
      m_device("eth1", wire),
      m_monitor(chipset, delegate, [](float* plus, float* minus) { CPOWERMON::ReadVoltage(0, plus, minus); }),
      m_hostMacText(BoardIdentity::GetEth1MacAddress()),
      m_chipMacText(BoardIdentity::GetPowerlineMacAddress()) {
  // The programming command ends the station on the board; where it only
  // came back (the sim), the thread waits for the station's stop instead of
  // for ever, so that the stop can join it.
  CIntellonDevice::Services services;
  services.afterReprogram = [this] {
    while (Sleep(kCycleMs)) {
    }
  };
  m_device.SetServices(services);
}

CSingleSlavePowerline::~CSingleSlavePowerline() {
  // The thread uses the device and the monitor: it ends before they go.
  Stop();
}

// Takes effect at the next Init, which passes both texts to the device.
void CSingleSlavePowerline::SetMacAddressTexts(const std::string& hostMac, const std::string& chipMac) {
  m_hostMacText = hostMac;
  m_chipMacText = chipMac;
}

// The monitoring thread reads the reader without a lock, so set it before StartMonitoring.
void CSingleSlavePowerline::SetVoltageReader(PowerlineMonitor::VoltageReader voltages) {
  m_monitor.SetVoltageReader(std::move(voltages));
}

bool CSingleSlavePowerline::Init() {
  m_device.SetMacAddresses(m_hostMacText, m_chipMacText);
  FC_TRACE(FC_TRACE_LIFE, kCategory, "Powerline device MAC(" << m_device.GetDeviceMacText() << ")");
  if (m_device.OpenSocketWithDevice() != 0) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "CSingleSlavePowerline::Init() - Failed to Open Socket With Device");
    return false;
  }
  // The base class parses its own private copy of the text, so it must be set before the base
  // Init. After a failed open this is not reached and the host MAC stays zero.
  SetHostMacText(m_hostMacText);
  return CPowerlineManager::Init();
}

bool CSingleSlavePowerline::StartMonitoring() {
  const int state = m_device.GetApiState();
  if (state != CIntellonDevice::kStateOk) {
    FC_TRACE(FC_TRACE_ERROR, kCategory,
             "Powerline API state machine is not ready, so monitoring thread cannot start (state is '"
                 << CIntellonDevice::GetStateName(state) << "') !!!");
    return false;
  }
  return CPowerlineManager::StartMonitoring();
}

void CSingleSlavePowerline::MonitorMain() {
  const int chipset = GetChipset();
  FC_TRACE(FC_TRACE_LIFE, kCategory,
           "CSingleSlavePowerline::MonitorMain() - starting monitoring of single '" << ChipsetName(chipset)
                                                                                    << "' in progress ...");
  // Each check relies on the one before: the chip must answer before its firmware version can be
  // asked. A failed check leads to reprogramming and then a return, so the monitoring loop is not
  // entered.
  if (!m_device.GetManufacturerInfo()) {
    FC_TRACE(FC_TRACE_ERROR, kCategory,
             "CSingleSlavePowerline::MonitorMain() - the powerline device doesn't answer back, so it will be "
             "reprogrammed ...");
    m_device.ReprogramDevice(chipset, 0);
    return;
  }
  if (!m_device.GetSoftwareVersionInfo(chipset)) {
    FC_TRACE(FC_TRACE_ERROR, kCategory,
             "CSingleSlavePowerline::MonitorMain() - the powerline device has an old firmware, so it will be "
             "reprogrammed ...");
    m_device.ReprogramDevice(chipset, 0);
    return;
  }
  m_device.GetDeviceAttributes();
  m_device.UpdatePIB(0, 0, chipset);
  FC_TRACE(FC_TRACE_BANNER, kCategory, "DMC=" << m_device.GetDeviceMacText());
  m_device.EnforcePortSettings(chipset);
  // The station's stop ends the loop at the next wake.
  while (!Stopping()) {
    m_monitor.Monitor(m_device);
    // The pause comes on top of the time the chip operations took, so a cycle lasts somewhat
    // longer than kCycleMs.
    if (!Sleep(kCycleMs)) break;
  }
  FC_TRACE(FC_TRACE_LIFE, kCategory, "CSingleSlavePowerline::MonitorMain() - monitoring stopped");
}

void CSingleSlavePowerline::InitMenus(MenuFactory& factory) { RegisterIntellonInfoMenu(factory, *this); }

std::string CSingleSlavePowerline::GetStateName() const {
  return CIntellonDevice::GetStateName(m_device.GetApiState());
}

std::string CSingleSlavePowerline::GetDeviceMacText() const { return m_device.GetDeviceMacText(); }

void CSingleSlavePowerline::GetHostMac(uint8_t mac[6]) const { GetHostMacAddress(mac); }

void CSingleSlavePowerline::GetCcoMac(uint8_t mac[6]) const {
  const CIntellonDevice::CcoSnapshot s = m_device.GetCcoSnapshot();
  std::memcpy(mac, s.mac, 6);
}

// Each rate getter takes its own snapshot, so an rx and a tx read one after the other may come
// from different refreshes.
int CSingleSlavePowerline::GetRxRate() const { return m_device.GetCcoSnapshot().rx; }

int CSingleSlavePowerline::GetTxRate() const { return m_device.GetCcoSnapshot().tx; }
