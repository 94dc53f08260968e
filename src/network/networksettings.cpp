/*
 * Applies the station's IPv4 settings through commands and interface calls and keeps the stored
 * settings in step. Public methods that touch settings take m_mutex and hand over to the Locked
 * ones, which call each other freely because they never lock; the mutex is not recursive, so a
 * Locked method must not call a public one that locks. The stored DHCP flag routes a static
 * change: with DHCP on it reaches only the store, with DHCP off the primary interface and the
 * store. SetDHCPLocked switches between the two modes and reports through postDhcpChanged.
 */
#include "network/networksettings.h"

#include "core/config/zelconfig.h"
#include "network/networkmonitor.h"
#include "platform/clock.h"
#include "platform/runner.h"
#include "twfc/fcevent.h"
#include "twfc/fceventmanager.h"
#include "twfc/fcsock.h"
#include "twfc/fctrace.h"
#include "twfc/systemutils.h"

namespace {

constexpr const char* kCategory = "Collections";
// Commands run while m_mutex is held, so this limit also bounds how long one of them keeps other
// callers waiting.
constexpr int kCommandTimeoutMs = 10000;
constexpr int kProcessPollMs = 50;

// Refers to the configuration without owning it, so the ZELConfig must outlive the store.
class ConfigStore : public INetworkSettingsStore {
 public:
  explicit ConfigStore(ZELConfig& config) : m_config(config) {}
  bool GetDhcpEnabled() override { return m_config.GetDhcpEnabled(); }
  void SetDhcpEnabled(bool enabled) override { m_config.SetDhcpEnabled(enabled); }
  std::string GetIpAddr() override { return m_config.GetIpAddr(); }
  void SetIpAddr(const std::string& address) override { m_config.SetIpAddr(address); }
  std::string GetIpNetmask() override { return m_config.GetIpNetmask(); }
  void SetIpNetmask(const std::string& netmask) override { m_config.SetIpNetmask(netmask); }
  std::string GetIpGateway() override { return m_config.GetIpGateway(); }
  void SetIpGateway(const std::string& gateway) override { m_config.SetIpGateway(gateway); }

 private:
  ZELConfig& m_config;
};

class BoardInterfaces : public INetworkInterfaceControl {
 public:
  std::string GetAddress(const std::string& name) override { return FCSock::GetIP(name); }
  std::string GetNetmask(const std::string& name) override { return FCSock::GetNetmask(name); }
  std::string GetDefaultGateway() override { return FCSock::GetDefaultGateway(); }
  // The netmask comes before the address; both are strings, so swapped arguments would still
  // compile.
  bool SetAddress(const std::string& name, const std::string& netmask, const std::string& address) override {
    return FCSock::SetIP(name, netmask, address);
  }
  bool SetNetmask(const std::string& name, const std::string& netmask) override {
    return FCSock::SetNetmask(name, netmask);
  }
  bool SetDefaultGateway(const std::string& gateway) override {
    // The kernel's default route through 0.0.0.0 is no route at all.
    return FCSock::SetDefaultGateway(gateway == "0.0.0.0" ? std::string() : gateway);
  }
};

int Run(const platform::Command& command) { return platform::Runner().Run(command, kCommandTimeoutMs).status; }

}  // namespace

std::unique_ptr<INetworkSettingsStore> MakeNetworkSettingsStore(ZELConfig& config) {
  return std::make_unique<ConfigStore>(config);
}

std::unique_ptr<INetworkInterfaceControl> MakeBoardInterfaceControl() { return std::make_unique<BoardInterfaces>(); }

CNetworkSettingsController::CNetworkSettingsController(Services services) : m_services(std::move(services)) {
  // Calling an empty std::function throws, so the default is filled in once here and SetDHCPLocked
  // can call it unchecked.
  if (!m_services.postDhcpChanged) {
    m_services.postDhcpChanged = [](int value) {
      fcEventManager::PostEvent(new fcEventUI(fcEventUI::uiDHCPChanged, value), false);
    };
  }
}

CNetworkSettingsController::~CNetworkSettingsController() = default;

// Asked anew on each call, since the monitor's table can change in between; a method that needs
// one interface for several steps keeps the name in a local.
std::string CNetworkSettingsController::Primary() { return m_services.monitor.GetPrimaryInterfaceName(); }

void CNetworkSettingsController::InitMenus(MenuFactory& factory, MenuController& controller) {
  RegisterNetworkSettingsMenus(factory, controller, *this, *this);
}

// ---- SSH ----

bool CNetworkSettingsController::IsSSHRunning() { return FcSystemUtils::IsProcessRunning("sshd"); }

void CNetworkSettingsController::SetSSHEnabled(bool enabled) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // The script runs only on a real change of state. IsSSHRunning takes no lock, which is why it
  // can be called here.
  if (IsSSHRunning() == enabled) return;
  FcSystemUtils::GetStdoutFromCommand(platform::BoardScriptCommand("/etc/init.d/sshd", {enabled ? "start" : "stop"}),
                                      false);
}

// ---- DHCP ----

bool CNetworkSettingsController::IsDHCPEnabled() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // This is the stored choice; whether a client process exists is what IsDHCPClientRunning
  // answers.
  return m_services.store.GetDhcpEnabled();
}

bool CNetworkSettingsController::IsDHCPClientRunning() { return FcSystemUtils::IsProcessRunning("dhcpcd"); }

void CNetworkSettingsController::SetDHCP(bool enabled) {
  std::lock_guard<std::mutex> lock(m_mutex);
  SetDHCPLocked(enabled);
}

void CNetworkSettingsController::SetDHCPLocked(bool enabled) {
  // Written first, because the SetStatic...Locked calls below read the flag back to choose between
  // store and interface.
  m_services.store.SetDhcpEnabled(enabled);
  if (enabled) {
    // A client that already runs is left alone: no restart, no change of gateway and no event.
    if (IsDHCPClientRunning()) return;
    m_services.interfaces.SetDefaultGateway("0.0.0.0");
    StartDHCPClientLocked();
    m_services.postDhcpChanged(1);
    return;
  }
  // The client must be gone before static values are written, or it could overwrite them. It is
  // killed with signal 9, which leaves it no clean-up, so the values it set can still be read
  // below.
  StopDHCPClientLocked();
  const std::string stored = m_services.store.GetIpAddr();
  if (stored.empty() || stored == "0.0.0.0") {
    // Keep what DHCP gave the primary interface, read from that interface
    // itself, as the static configuration.
    const std::string address = GetIPAddressLocked();
    const std::string netmask = GetNetmaskLocked();
    const std::string gateway = GetGatewayLocked();
    SetStaticIPAddressLocked(address);
    SetStaticNetmaskLocked(netmask);
    SetStaticGatewayLocked(gateway);
  } else {
    SetIPAddressLocked(stored);
    SetNetmaskLocked(m_services.store.GetIpNetmask());
    SetGatewayLocked(m_services.store.GetIpGateway());
  }
  m_services.postDhcpChanged(0);
}

void CNetworkSettingsController::StartDHCPClientIfNotRunning() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Unlike SetDHCP, this leaves the stored flag and the default gateway as they are and posts no
  // event.
  if (!IsDHCPClientRunning()) StartDHCPClientLocked();
}

bool CNetworkSettingsController::WaitForDHCPClient() {
  // The client is started in the background: whether it runs is asked of
  // the process table, for a short while (it may take a moment to appear).
  const int64_t deadline = platform::GetClock().NowMicros() + int64_t{m_services.dhcpStartCheckMs} * 1000;
  for (;;) {
    if (IsDHCPClientRunning()) return true;
    if (platform::GetClock().NowMicros() >= deadline) return false;
    platform::GetClock().SleepMicros(kProcessPollMs * 1000);
  }
}

void CNetworkSettingsController::StartDHCPClientLocked() {
  // Read once, so that the address reset and the client work on the same interface.
  const std::string primary = Primary();
  Run(platform::ProgramCommand("mkdir", {"-p", "/var/lib/dhcpcd/"}));
  Run(platform::ProgramCommand("mkdir", {"-p", "/var/db/"}));
  SystemUtils::PrintOnFail(0, Run(platform::ProgramCommand("ifconfig", {primary, "0.0.0.0"})), "Reset interface");
  FC_TRACE(FC_TRACE_LIFE, kCategory, "Starting DHCPCD !!!");
  const int started = Run(platform::DaemonCommand("/usr/sbin/dhcpcd", {"-d", "-t", "10", primary}));
  // A failed start reports its own status without waiting; a start that returned 0 but shows no
  // process in time counts as 1.
  SystemUtils::PrintOnFail(0, started != 0 ? started : (WaitForDHCPClient() ? 0 : 1), "DHCPCD init");
}

void CNetworkSettingsController::StopDHCPClientLocked() {
  if (!IsDHCPClientRunning()) return;
  FC_TRACE(FC_TRACE_LIFE, kCategory, "Stoping DHCPCD !!!");
  // killall goes by process name, so this ends the clients of all interfaces, not just the primary
  // one.
  Run(platform::ProgramCommand("killall", {"-9", "dhcpcd"}));
}

// ---- Static settings ----

std::string CNetworkSettingsController::GetStaticIPAddress() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_services.store.GetIpAddr();
}

std::string CNetworkSettingsController::GetStaticNetmask() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_services.store.GetIpNetmask();
}

std::string CNetworkSettingsController::GetStaticGateway() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_services.store.GetIpGateway();
}

void CNetworkSettingsController::SetStaticIPAddress(const std::string& address) {
  std::lock_guard<std::mutex> lock(m_mutex);
  SetStaticIPAddressLocked(address);
}

void CNetworkSettingsController::SetStaticNetmask(const std::string& netmask) {
  std::lock_guard<std::mutex> lock(m_mutex);
  SetStaticNetmaskLocked(netmask);
}

void CNetworkSettingsController::SetStaticGateway(const std::string& gateway) {
  std::lock_guard<std::mutex> lock(m_mutex);
  SetStaticGatewayLocked(gateway);
}

void CNetworkSettingsController::ApplySettings(bool dhcp, const std::string& address, const std::string& netmask,
                                               const std::string& gateway) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // These three still follow the old DHCP flag. Going from DHCP to static, they only fill the
  // store, and SetDHCPLocked(false) then finds the new address there and applies it instead of
  // keeping the leased one. The single lock keeps other callers from seeing a half-applied set.
  SetStaticIPAddressLocked(address);
  SetStaticNetmaskLocked(netmask);
  SetStaticGatewayLocked(gateway);
  SetDHCPLocked(dhcp);
}

void CNetworkSettingsController::SetStaticIPAddressLocked(const std::string& address) {
  // The stored flag decides, not the client process. With DHCP on, the value waits in the store
  // until SetDHCPLocked(false) applies it.
  if (m_services.store.GetDhcpEnabled()) {
    m_services.store.SetIpAddr(address);
  } else {
    SetIPAddressLocked(address);
  }
}

void CNetworkSettingsController::SetStaticNetmaskLocked(const std::string& netmask) {
  if (m_services.store.GetDhcpEnabled()) {
    m_services.store.SetIpNetmask(netmask);
  } else {
    SetNetmaskLocked(netmask);
  }
}

void CNetworkSettingsController::SetStaticGatewayLocked(const std::string& gateway) {
  if (m_services.store.GetDhcpEnabled()) {
    m_services.store.SetIpGateway(gateway);
  } else {
    SetGatewayLocked(gateway);
  }
}

void CNetworkSettingsController::SetIPAddressLocked(const std::string& address) {
  FC_TRACE(FC_TRACE_LIFE, kCategory, "Setting IP address to " << address);
  const std::string primary = Primary();
  // The current netmask is passed along so that it survives the change of address.
  m_services.interfaces.SetAddress(primary, m_services.interfaces.GetNetmask(primary), address);
  m_services.store.SetIpAddr(address);
}

void CNetworkSettingsController::SetNetmaskLocked(const std::string& netmask) {
  FC_TRACE(FC_TRACE_LIFE, kCategory, "Setting netmask to " << netmask);
  m_services.interfaces.SetNetmask(Primary(), netmask);
  m_services.store.SetIpNetmask(netmask);
}

void CNetworkSettingsController::SetGatewayLocked(const std::string& gateway) {
  FC_TRACE(FC_TRACE_LIFE, kCategory, "Setting default gateway to " << gateway);
  m_services.interfaces.SetDefaultGateway(gateway);
  m_services.store.SetIpGateway(gateway);
}

// ---- Live values ----

std::string CNetworkSettingsController::GetIPAddress() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return GetIPAddressLocked();
}

std::string CNetworkSettingsController::GetNetmask() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return GetNetmaskLocked();
}

std::string CNetworkSettingsController::GetGateway() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return GetGatewayLocked();
}

std::string CNetworkSettingsController::GetIPAddressLocked() {
  const std::string value = m_services.interfaces.GetAddress(Primary());
  // Callers get a printable address even when the interface has none; SetDHCPLocked relies on this
  // when it stores the live values.
  return value.empty() ? "0.0.0.0" : value;
}

std::string CNetworkSettingsController::GetNetmaskLocked() {
  const std::string value = m_services.interfaces.GetNetmask(Primary());
  return value.empty() ? "255.255.255.0" : value;
}

std::string CNetworkSettingsController::GetGatewayLocked() {
  const std::string value = m_services.interfaces.GetDefaultGateway();
  return value.empty() ? "0.0.0.0" : value;
}

// ---- Interfaces ----

void CNetworkSettingsController::ApplyStaticSettings(const std::string& interfaceName) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Uses the stored values whatever the DHCP flag says, and leaves the flag unchanged. The gateway
  // follows last, because the kernel accepts a route only through a gateway it can already reach.
  ResetInterfaceLocked(interfaceName, m_services.store.GetIpAddr(), m_services.store.GetIpNetmask());
  m_services.interfaces.SetDefaultGateway(m_services.store.GetIpGateway());
}

void CNetworkSettingsController::ResetInterfaceToDefaults(const std::string& interfaceName) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Only the interface is reset; the stored settings and the default gateway stay.
  ResetInterfaceLocked(interfaceName, "0.0.0.0", "255.255.255.0");
}

void CNetworkSettingsController::ResetInterfaceLocked(const std::string& interfaceName, const std::string& address,
                                                      const std::string& netmask) {
  FC_TRACE(FC_TRACE_LIFE, kCategory,
           "Resetting " << interfaceName << " with IP " << address << " and NETMASK " << netmask);
  // The client goes first so that it cannot set the address again. The monitor's entry is erased
  // before the address is set, so the report that follows counts as a change even when the address
  // is the same as before.
  StopDHCPClientLocked();
  m_services.monitor.ResetInterfaceAddress(interfaceName);
  m_services.interfaces.SetAddress(interfaceName, netmask, address);
}

void CNetworkSettingsController::AddInterface(const std::string& interfaceName) {
  // Needs no controller lock: it touches only the monitor's table, which has its own.
  m_services.monitor.AddInterface(interfaceName);
}
