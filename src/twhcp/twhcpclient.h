// The station's twhcp client: holds the result of the last exchange, runs an
// exchange on a renewal thread of its own ("TWHCPRenewIp") when the
// dual-interface monitor asks for an address on the powerline link, and,
// when the main station acknowledges, points the voice clients at the OXP
// router it announced. When no exchange can even start ("eth1" is unusable)
// the station reboots. It also registers the network information page,
// which shows the address and router that twhcp delivered.
//
// Thread rules: RenewIP may be called from any thread (the powerline
// monitoring thread, the voice-client delegate's thread); its test-and-set
// of the renewal flag is one atomic step, so concurrent calls start one
// thread. The record is written by the renewal thread and read from any
// thread without a lock (its words are atomic). InitMenus runs on the
// station's start-up thread. The destructor asks a running renewal to stop
// and waits for it, so the thread never outlives the record it fills; no
// other call may run concurrently with it. Lock: m_threadMutex, taken by
// RenewIP and the destructor only, never by the renewal thread (which they
// join under it).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "runtime/threadstart.h"
#include "twhcp/twhcpc.h"
#include "ui/pages/statuspages.h"

class ITwhcpSystem;
class MenuController;
class MenuFactory;
class ZELConfig;
class IClientConfig;

// What the renewal needs of the rest of the station.
class ITwhcpStation {
 public:
  virtual ~ITwhcpStation() = default;
  // 0: powerline with twhcp.
  virtual void SetConnectionMode(int32_t mode) = 0;
  virtual int32_t GetOxpBaseListenPort() = 0;
  virtual void SetMediaServer(const std::string& hostAndPort) = 0;
  virtual void SetMediaServerName(const std::string& name) = 0;
  // Reboots the station after the delay; on the station it never returns.
  virtual void Reboot(int seconds) = 0;
};

// The station's own: the station and client configurations given, the
// platform's reboot (SystemUtils::Reboot).
class TwhcpStationServices : public ITwhcpStation {
 public:
  TwhcpStationServices(ZELConfig& station, IClientConfig& client) : m_station(station), m_client(client) {}
  void SetConnectionMode(int32_t mode) override;
  int32_t GetOxpBaseListenPort() override;
  void SetMediaServer(const std::string& hostAndPort) override;
  void SetMediaServerName(const std::string& name) override;
  void Reboot(int seconds) override;

 private:
  ZELConfig& m_station;
  IClientConfig& m_client;
};

class TWHCPClient : public ITwhcpAddresses {
 public:
  // A renewal without a lease ends after this time, so that the next link-up
  // or lost connection can start a fresh one.
  static constexpr int64_t kRenewalBoundSeconds = 900;
  static constexpr int kRebootDelaySeconds = 20;

  // The station's: ZELConfig and IClientConfig singletons, the platform's
  // interfaces and packet sockets.
  TWHCPClient();
  // Services and system not owned; they must outlive the object.
  TWHCPClient(ITwhcpStation& station, ITwhcpSystem& system);
  virtual ~TWHCPClient();
  TWHCPClient(const TWHCPClient&) = delete;
  TWHCPClient& operator=(const TWHCPClient&) = delete;

  // Sets the seven words of the record to 0.
  virtual void Clear();

  // Dotted forms of the record's IP address and OXP router address
  // ("0.0.0.0" before any exchange).
  std::string GetIPAddress() override;
  std::string GetOxpRouterAddress();
  std::string GetRouterAddress() override { return GetOxpRouterAddress(); }
  const twhcp_options_& GetOptions() const { return m_options; }

  // Registers the network information page; a second registration is fatal.
  // The page asks the network settings controller whether the DHCP client
  // runs when one was given.
  void InitMenus(MenuFactory& factory, MenuController& controller);
  void SetNetworkServiceSettings(INetworkServiceSettings* services) { m_services = services; }

  // Starts a renewal unless one runs (then logs and returns).
  void RenewIP();
  bool IsRenewing() const { return m_renewing.load(); }

  // The limit of a renewal without a lease (tests shorten it).
  void SetRenewalBoundForTests(int64_t micros) { m_boundMicros = micros; }

 private:
  void RenewIpTask();

  std::unique_ptr<ITwhcpStation> m_ownStation;
  std::unique_ptr<ITwhcpSystem> m_ownSystem;
  ITwhcpStation& m_station;
  ITwhcpSystem& m_system;
  twhcp_options_ m_options;
  std::atomic<bool> m_renewing{false};
  std::atomic<bool> m_stop{false};
  std::mutex m_threadMutex;  // guards m_thread
  pruntime::Thread m_thread;
  int64_t m_boundMicros = kRenewalBoundSeconds * 1000000;
  std::unique_ptr<INetworkInterfaceInfo> m_interfaces;
  INetworkServiceSettings* m_services = nullptr;
};
