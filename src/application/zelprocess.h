// The outermost shell of the station program: the process object that runs
// as the main thread (start-up sequence, board preparation, host name, log
// files, the watchdog), the start-up network decision, the hand-over to the
// application object, and the program entry.
// Thread rules: everything here runs on the main thread, except the stop
// signals, which only wake the process's signal watcher.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "runtime/pprocess.h"
#include "runtime/threadstart.h"

class CBeltpackNetwork;
class CCommonApplication;
class CNetworkSettingsController;
class CWatchdog;
class INetworkInterfaceControl;
class CSingleSlavePowerline;
class INetworkSettingsStore;

class ZELCommonProcess : public PProcess {
 public:
  static constexpr const char* kProductName = "zel";

  ZELCommonProcess();
  ~ZELCommonProcess() override;

  // The start-up and run sequence; returns when the application has
  // stopped.
  void Main() override;
  // Builds the network interface and the application and runs it.
  virtual void RunApplication() = 0;
  // Loads the board's drivers and makes the PCM device nodes.
  virtual void InitBoard() = 0;

  // Init, Start (until shutdown), Deinit, Stop.
  void RunApplicationImpl(const std::shared_ptr<CCommonApplication>& application);

  // SIGTERM, SIGHUP and SIGINT ask for an orderly end (a second one ends the
  // process at once). Only wakes the signal watcher: safe in a handler.
  void OnAsyncSignal(int signalNumber) override;
  // Whether an orderly end was asked for (start-up steps that wait look at
  // it).
  static bool IsShutdownRequested();

  // "zel-" and the user id in lower-case hexadecimal without leading zeros.
  static std::string HostNameFor(uint32_t userId);
  // Stops the watchdog of the running process (before the program is
  // killed on purpose).
  static void StopProcessWatchdog();

 private:
  void WatchSignals();

  std::unique_ptr<CWatchdog> m_watchdog;
  int m_signalPipe[2] = {-1, -1};
  pruntime::Thread m_signalWatcher;
};

class ZELProcess : public ZELCommonProcess {
 public:
  // Installs the terminate handler.
  ZELProcess();
};

class BeltPackProcess : public ZELProcess {
 public:
  // The start-up link decision of the two interfaces: eth0 (Ethernet) and
  // eth1 (powerline), and the network settings controller.
  class NetworkInterface {
   public:
    enum LinkState : int { kDown = 1, kUp = 2 };
    static constexpr int kPollMs = 250;

    // Reads both links until exactly one is up (both up: Ethernet, logged),
    // stores the link states, adds the overlay lines, sets the connection
    // mode. Returns early when an orderly end is asked for meanwhile.
    NetworkInterface();
    ~NetworkInterface();
    LinkState GetEthernetState() const { return m_ethernet; }
    CNetworkSettingsController& GetSettingsController() { return *m_settings; }
    // The powerline manager (null when the station started on Ethernet).
    CSingleSlavePowerline* GetPowerlineManager() { return m_powerlineManager.get(); }
    // The link policy, pairing and reconnect handling (null only when the
    // station was stopped before a link came up).
    CBeltpackNetwork* GetBeltpackNetwork() { return m_beltpackNetwork.get(); }
    // Ends the powerline monitoring (the station stops).
    void StopPowerline();
    LinkState GetPowerlineState() const { return m_powerline; }

    // The decision on one reading: true when it is made; ethernet tells
    // which link won.
    static bool Decide(bool eth0Up, bool eth1Up, bool* ethernet);
    // The link's operstate file on the board says "up".
    static bool IsLinkUp(const std::string& interfaceName);

   private:
    std::unique_ptr<INetworkSettingsStore> m_store;
    std::unique_ptr<INetworkInterfaceControl> m_interfaces;
    std::unique_ptr<CNetworkSettingsController> m_settings;
    // Declared before the powerline manager, whose link reports reach its
    // monitor: the manager stops and goes first.
    std::unique_ptr<CBeltpackNetwork> m_beltpackNetwork;
    std::unique_ptr<CSingleSlavePowerline> m_powerlineManager;
    LinkState m_ethernet = kDown;
    LinkState m_powerline = kDown;
  };

  explicit BeltPackProcess(bool optionFlag);
  ~BeltPackProcess() override;

  void RunApplication() override;
  void InitBoard() override;

  bool GetOptionFlag() const { return m_optionFlag; }
  const NetworkInterface* GetNetworkInterface() const { return m_network.get(); }

  // The PCM driver's major number from the board's /proc/devices ("" when
  // there is no "pcm" line or its number is not all digits).
  static std::string ReadPcmMajor();

 private:
  const bool m_optionFlag;
  std::unique_ptr<NetworkInterface> m_network;
};

// The program entry: options, checks, the process object. Returns the exit
// code (-1 after "-f" and on a wrong board type).
int ZelMain(int argc, char** argv);
