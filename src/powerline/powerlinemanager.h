// The powerline manager: owns the station's powerline device on "eth1",
// opens it at start-up and runs the monitoring thread. That thread first
// makes sure the chip answers, runs the expected firmware, holds the
// station's PIB and has its Ethernet ports right (reprogramming the chip
// otherwise), then looks at the chip once a second: it follows the link,
// waits 10 s before it believes a loss, reports the link up, down or back
// after a short loss to the dual-interface monitor, and every tenth cycle
// refreshes the network information and the rates of the signal bars.
//
// A loss is believed only after it lasted more than 10 s: a shorter one is
// reported as a reset (the link labels stay up) and the ports are set again.
// Time is read from the platform clock, so tests run the debounce in virtual
// time by calling Monitor once per simulated second.
//
// Thread rules: the "PLMonitoring" thread runs every chip operation and the
// delegate's calls (OnLinkUp, OnLinkDown, OnLinkReset) with no lock of ours
// held. Init, StartMonitoring, InitMenus, Stop and the destructor run on the
// station's main thread; Stop (also the destructor) wakes the thread's
// sleep and joins it, so the manager and its device outlive the thread. The
// page's readers run on the menu threads and read the device's guarded
// members only.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "network/networkmonitor.h"
#include "powerline/intellondevice.h"
#include "runtime/threadstart.h"
#include "ui/pages/maintenancepages.h"

class MenuFactory;

class CPowerlineManager {
 public:
  explicit CPowerlineManager(int chipset) : m_chipset(chipset) {}
  virtual ~CPowerlineManager();
  CPowerlineManager(const CPowerlineManager&) = delete;
  CPowerlineManager& operator=(const CPowerlineManager&) = delete;

  // Parses the host interface's MAC address text.
  virtual bool Init();
  // Starts the monitoring thread; true when it runs.
  virtual bool StartMonitoring();
  // The thread's work; returns when the manager stops.
  virtual void MonitorMain() = 0;
  // Ends the monitoring thread (wakes its sleep) and joins it.
  void Stop();
  bool IsMonitoring() const { return m_thread.joinable(); }

  int GetChipset() const { return m_chipset; }
  void GetHostMacAddress(uint8_t mac[6]) const;

 protected:
  // Waits ms of real time, or until Stop; false when stopping.
  bool Sleep(int ms);
  bool Stopping();
  void SetHostMacText(const std::string& text) { m_hostMacText = text; }

 private:
  void ThreadMain();

  int m_chipset;
  std::string m_hostMacText;
  uint8_t m_hostMac[6] = {};
  std::mutex m_mutex;  // the stop flag and the sleep
  std::condition_variable m_wake;
  bool m_stop = false;
  pruntime::Thread m_thread;
};

class CSingleSlavePowerline : public CPowerlineManager, public IPowerlineDeviceInfo {
 public:
  // The link reporter and the state kept from cycle to cycle.
  class PowerlineMonitor {
   public:
    enum ReportedState { kNone = 0, kDown = 1, kUp = 2 };
    // Reads the supply voltages of power index 0.
    using VoltageReader = std::function<void(float* plus, float* minus)>;

    PowerlineMonitor(int chipset, NetworkMonitor::Delegate* delegate, VoltageReader voltages = VoltageReader());

    // One monitoring cycle.
    void Monitor(CIntellonDevice& device);
    void SetLinkUp(int chipset, CIntellonDevice& device);
    void SetLinkDown();
    void SetLinkReset();
    void ClearCcoPresenceStatus(CIntellonDevice& device);
    void UpdateVantorBoard(CIntellonDevice& device);

    void SetVoltageReader(VoltageReader voltages) { m_voltages = std::move(voltages); }
    int GetReportedState() const { return m_reported; }
    bool IsVantorBoard() const { return m_isVantorBoard; }
    bool GetAcceptedStatus() const { return m_accepted; }
    // The label of the link: "dhcp-powerline" behind an AR7420 coordinator.
    std::string Label() const { return m_isVantorBoard ? "dhcp-" + m_name : m_name; }

   private:
    void TenthCycle(CIntellonDevice& device);

    int m_chipset;
    NetworkMonitor::Delegate* m_delegate;
    VoltageReader m_voltages;
    std::string m_name = "powerline";
    int m_reported = kNone;
    bool m_isVantorBoard = false;
    bool m_link = false;
    bool m_accepted = false;
    int64_t m_firstLossMicros = 0;
    int m_cycle = 0;
  };

  // delegate may be null (no reports); the wire is the chip's (the raw
  // sockets on the board and in a run).
  CSingleSlavePowerline(int chipset, NetworkMonitor::Delegate* delegate,
                        powerline::IHpavWire& wire = powerline::DefaultHpavWire());
  ~CSingleSlavePowerline() override;

  // The MAC address texts of "eth1" and of the chip (the board identity's
  // by default).
  void SetMacAddressTexts(const std::string& hostMac, const std::string& chipMac);
  bool Init() override;
  bool StartMonitoring() override;
  void MonitorMain() override;
  // Registers the powerline information page (once per factory).
  void InitMenus(MenuFactory& factory);

  CIntellonDevice& Device() { return m_device; }
  PowerlineMonitor& Monitor() { return m_monitor; }
  void SetVoltageReader(PowerlineMonitor::VoltageReader voltages);

  // The page's readers.
  std::string GetStateName() const override;
  std::string GetDeviceMacText() const override;
  void GetHostMac(uint8_t mac[6]) const override;
  void GetCcoMac(uint8_t mac[6]) const override;
  int GetRxRate() const override;
  int GetTxRate() const override;

 private:
  CIntellonDevice m_device;
  PowerlineMonitor m_monitor;
  std::string m_hostMacText;
  std::string m_chipMacText;
};
