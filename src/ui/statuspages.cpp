/*
 * Supplies the text and the chosen/not-chosen state of the network menu entries: on/off pairs for
 * DHCP, SSH and TFTP, and status lines for link, address, mask, MAC and router. The menu asks
 * through bound static callbacks, with kQuery for the first contents, kRefresh for an update and,
 * on the switches, kApply for a choice. UI events take the other way in: they change the page's
 * cached state and ask the MenuController to refresh the entry whose id an earlier query left in
 * m_parendId. Until such a query has come, events still update the state but refresh nothing. The
 * set-up functions at the end add the pages and then subscribe them.
 */
#include "ui/statuspages.h"

#include <arpa/inet.h>

#include <cstdio>

#include "twfc/fcevent.h"
#include "twfc/fcsock.h"
#include "twfc/fctrace.h"
#include "ui/menucontroller.h"
#include "ui/menumodel.h"
#include "ui/menutrees.h"
#include "ui/networkpages.h"
#include "ui/pagesupport.h"

const MenuCallback menucb::TFTPServerMenu::SetEnabledCb{"TFTPServerMenu::SetEnabledCb"};
const MenuCallback menucb::TFTPServerMenu::SetDisabledCb{"TFTPServerMenu::SetDisabledCb"};

namespace {

const char* const kUnknownAddress = "#.#.#.#";

// An empty address means that the source has none to give; the line then shows the placeholder and
// not a bare label.
std::string OrUnknown(const std::string& address) { return address.empty() ? kUnknownAddress : address; }

}  // namespace

std::string DottedAddress(uint32_t networkOrder) {
  const auto* b = reinterpret_cast<const uint8_t*>(&networkOrder);
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return text;
}

// ---- Switches ----

class ServiceSwitchPage::UpdateHandler {
 public:
  // The lambda keeps a reference to the page, so this object must not outlive it; the page holds
  // it in m_update for that reason.
  explicit UpdateHandler(ServiceSwitchPage& page)
      : m_subscription(fcEventUI::uiNetworkSettingsUpdate, [&page](const fcEventUI&) { page.RefreshNetworkMenu(); }) {}

 private:
  PageEventSubscription m_subscription;
};

ServiceSwitchPage::ServiceSwitchPage(MenuController& controller, INetworkServiceSettings& settings, const char* name,
                                     const MenuCallback& enabledSlot, const MenuCallback& disabledSlot)
    : MenuHandler(kDefaultOpcodeMask | kRefresh), m_settings(settings), m_controller(controller), m_name(name) {
  // Both entries share one function template. The flag fixed at compile time tells Answer which of
  // the two entries is asking, since the callback parameters do not say so.
  BindCallback(enabledSlot, &ServiceSwitchPage::SwitchCb<true>);
  BindCallback(disabledSlot, &ServiceSwitchPage::SwitchCb<false>);
}

template <bool EnabledEntry>
bool ServiceSwitchPage::SwitchCb(MenuHandler& handler, TCallbackParams& params) {
  return static_cast<ServiceSwitchPage&>(handler).Answer(params, EnabledEntry);
}

// Defined here and not in the header because destroying m_update needs the complete UpdateHandler.
ServiceSwitchPage::~ServiceSwitchPage() = default;

void ServiceSwitchPage::Subscribe() {
  // The check keeps a second call from subscribing twice, which would refresh the menu twice for
  // one event.
  if (!m_update) m_update = std::make_unique<UpdateHandler>(*this);
}

void ServiceSwitchPage::RefreshNetworkMenu() {
  FC_TRACE(FC_TRACE_LIFE, "Collections", m_name << "::RefreshNetworkMenu() for m_parendId=" << m_parendId);
  if (m_parendId != 0) m_controller.RefreshEntry(m_parendId, 0);
}

// An entry is current when the service state equals the state it stands for. With the service on,
// the enabled entry gets true == true and is marked, the disabled one gets true == false and is
// not. A query also records the entry id that RefreshNetworkMenu needs later. Other operations
// return false as not handled.
bool ServiceSwitchPage::Answer(TCallbackParams& params, bool enabledEntry) {
  switch (params.op) {
    case kQuery:
      if (params.pEntry != nullptr) m_parendId = params.pEntry->GetId();
      params.current = IsOn() == enabledEntry;
      return true;
    case kRefresh:
      params.current = IsOn() == enabledEntry;
      return true;
    case kApply:
      Set(enabledEntry);
      return true;
    default:
      return false;
  }
}

DHCPMenu::DHCPMenu(MenuController& controller, INetworkServiceSettings& settings)
    : ServiceSwitchPage(controller, settings, "DHCPMenu", menucb::DHCPMenu::SetEnabledCb,
                        menucb::DHCPMenu::SetDisabledCb) {}

SSHMenu::SSHMenu(MenuController& controller, INetworkServiceSettings& settings)
    : ServiceSwitchPage(controller, settings, "SSHMenu", menucb::SSHMenu::SetEnabledCb,
                        menucb::SSHMenu::SetDisabledCb) {}

TFTPServerMenu::TFTPServerMenu(MenuController& controller, INetworkServiceSettings& settings)
    : ServiceSwitchPage(controller, settings, "TFTPServerMenu", menucb::TFTPServerMenu::SetEnabledCb,
                        menucb::TFTPServerMenu::SetDisabledCb) {}

// ---- Status lines ----

namespace {

// Passes each question on to FCSock by interface name, such as "eth0".
class BoardInterfaceInfo : public INetworkInterfaceInfo {
 public:
  std::string GetAddress(const std::string& name) override { return FCSock::GetIP(name); }
  std::string GetNetmask(const std::string& name) override { return FCSock::GetNetmask(name); }
  void GetMAC(const std::string& name, uint8_t mac[6]) override { FCSock::GetMAC(name, mac); }
};

}  // namespace

// The caller owns the result and must keep it alive for as long as a page reads through it.
std::unique_ptr<INetworkInterfaceInfo> MakeNetworkInterfaceInfo() { return std::make_unique<BoardInterfaceInfo>(); }

class NetworkInfoMenu::EventHandlers {
 public:
  // Each event's data is the new value itself. The cast brings back the 32 address bits even where
  // the data reads as a negative number.
  explicit EventHandlers(NetworkInfoMenu& page)
      : m_address(fcEventUI::uiIpAddrChanged,
                  [&page](const fcEventUI& e) { page.OnIpAddrChanged(static_cast<uint32_t>(e.GetData())); }),
        m_status(fcEventUI::uiNetworkInterfaceStatusChanged,
                 [&page](const fcEventUI& e) { page.OnInterfaceStatusChanged(e.GetData()); }),
        m_dhcp(fcEventUI::uiDHCPChanged, [&page](const fcEventUI& e) { page.OnDHCPChanged(e.GetData()); }) {}

 private:
  PageEventSubscription m_address;
  PageEventSubscription m_status;
  PageEventSubscription m_dhcp;
};

NetworkInfoMenu::NetworkInfoMenu(MenuController& controller, ITwhcpAddresses& twhcp, INetworkInterfaceInfo& interfaces)
    : MenuHandler(kDefaultOpcodeMask | kRefresh), m_controller(controller), m_twhcp(twhcp), m_interfaces(interfaces) {
  BindCallback(menucb::NetworkInfoMenu::StatusCb, &NetworkInfoMenu::StatusCb);
  BindCallback(menucb::NetworkInfoMenu::IPAddrCb, &NetworkInfoMenu::IPAddrCb);
  BindCallback(menucb::NetworkInfoMenu::IPMaskCb, &NetworkInfoMenu::IPMaskCb);
  BindCallback(menucb::NetworkInfoMenu::MACCb, &NetworkInfoMenu::MACCb);
  BindCallback(menucb::NetworkInfoMenu::RouterCb, &NetworkInfoMenu::RouterCb);
  BindCallback(menucb::NetworkInfoMenu::IPAddressCb, &NetworkInfoMenu::IPAddressCb);
}

NetworkInfoMenu::~NetworkInfoMenu() = default;

void NetworkInfoMenu::Subscribe() {
  if (!m_events) m_events = std::make_unique<EventHandlers>(*this);
}

// Posts the redraw event only if RefreshEntry returns true. The id is 0 until StatusCb has
// answered a query, as the other callbacks here do not record it.
void NetworkInfoMenu::Refresh() {
  if (m_parendId != 0 && m_controller.RefreshEntry(m_parendId, 0)) MenuController::postMenuRefreshEvent(m_parendId);
}

// The address must be in network byte order, because DottedAddress prints its bytes as they lie in
// memory. The comparison has to come before the new value is stored.
void NetworkInfoMenu::OnIpAddrChanged(uint32_t address) {
  m_addressChanged = address != m_address;
  m_address = address;
  m_statusChanged = true;
  Refresh();
}

// Status 2 stands for eth0 and 3 for eth1; for these the address is read afresh from the
// interface. With 0 or 1 the cached address stays as it was.
void NetworkInfoMenu::OnInterfaceStatusChanged(int status) {
  if (status == 2 || status == 3) {
    std::string text = m_interfaces.GetAddress(status == 2 ? "eth0" : "eth1");
    if (text.empty()) text = "0.0.0.0";
    in_addr parsed{};
    // inet_pton returns 1 only for a valid dotted address, so text that cannot be parsed counts as
    // address 0.
    const uint32_t address = inet_pton(AF_INET, text.c_str(), &parsed) == 1 ? parsed.s_addr : 0;
    if (address != m_address) m_addressChanged = true;
    m_address = address;
  }
  // Must run before m_status takes the new value, or the two would always be equal.
  m_statusChanged = status != m_status;
  // The address line of another link shows another source: rewrite it.
  if (m_statusChanged) m_addressChanged = true;
  m_status = status;
  Refresh();
}

// Keeps the reported state for StatusCb, which uses it in place of asking the service settings.
void NetworkInfoMenu::OnDHCPChanged(int value) {
  m_dhcpEventSeen = true;
  m_dhcpState = value != 0;
  m_statusChanged = true;
  Refresh();
}

std::string NetworkInfoMenu::TwhcpAddressLine() { return "IP Addr: " + OrUnknown(m_twhcp.GetIPAddress()); }

bool NetworkInfoMenu::StatusCb(MenuHandler& handler, TCallbackParams& params) {
  auto& self = static_cast<NetworkInfoMenu&>(handler);
  if (params.op == kQuery) {
    if (params.pEntry != nullptr) self.m_parendId = params.pEntry->GetId();
    params.text = "Status: DOWN ";
    return true;
  }
  if (params.op != kRefresh) return false;
  // Returning true with the text untouched counts as handled. The flag is cleared once the line is
  // rewritten, so later refreshes skip the work until an event sets it again.
  if (!self.m_statusChanged) return true;  // the line keeps its text
  self.m_statusChanged = false;
  switch (self.m_status) {
    case 0:
      params.text = "Status: DOWN ";
      break;
    case 1:
      params.text = "Status: PL TWHCP UP";
      break;
    case 2:
    case 3: {
      bool dhcp;
      // A state reported by an event counts for one rewrite. After that the settings are asked,
      // and without settings the line reads as static.
      if (self.m_dhcpEventSeen) {
        dhcp = self.m_dhcpState;
        self.m_dhcpEventSeen = false;
      } else {
        dhcp = self.m_settings != nullptr && self.m_settings->IsDHCPClientRunning();
      }
      params.text = dhcp ? "Status: ETH DHCP UP" : "Status: ETH STATIC UP";
      break;
    }
    default:
      params.text = "";
      break;
  }
  return true;
}

bool NetworkInfoMenu::IPAddrCb(MenuHandler& handler, TCallbackParams& params) {
  auto& self = static_cast<NetworkInfoMenu&>(handler);
  if (params.op == kQuery) {
    params.text = " ";
    return true;
  }
  if (params.op != kRefresh) return false;
  if (self.m_status == 0) {
    params.text = " ";
  } else if (self.m_status == 1) {
    params.text = self.TwhcpAddressLine();
  } else if ((self.m_status == 2 || self.m_status == 3) && self.m_addressChanged) {
    self.m_addressChanged = false;
    params.text = "IP Addr: " + DottedAddress(self.m_address);
  }
  return true;
}

bool NetworkInfoMenu::IPMaskCb(MenuHandler& handler, TCallbackParams& params) {
  auto& self = static_cast<NetworkInfoMenu&>(handler);
  if (params.op == kQuery) {
    params.text = " ";
    return true;
  }
  if (params.op != kRefresh) return false;
  // Status 0 blanks the line; for any other status the mask is read from the interface on each
  // refresh.
  params.text = self.m_status == 0 ? " " : "IP Mask: " + OrUnknown(self.m_interfaces.GetNetmask(self.InterfaceName()));
  return true;
}

bool NetworkInfoMenu::MACCb(MenuHandler& handler, TCallbackParams& params) {
  auto& self = static_cast<NetworkInfoMenu&>(handler);
  if (params.op == kQuery) {
    params.text = " ";
    return true;
  }
  if (params.op != kRefresh) return false;
  if (self.m_status == 0) {
    params.text = " ";
    return true;
  }
  // Zeroed first, so that a lookup that writes nothing prints 00:00:00:00:00:00 and not stray
  // memory. The text takes 6 * 2 digits, 5 colons and the terminator: 18 characters.
  uint8_t mac[6] = {};
  self.m_interfaces.GetMAC(self.InterfaceName(), mac);
  char text[18];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  params.text = std::string("MAC: ") + text;
  return true;
}

bool NetworkInfoMenu::RouterCb(MenuHandler& handler, TCallbackParams& params) {
  auto& self = static_cast<NetworkInfoMenu&>(handler);
  if (params.op == kQuery) {
    params.text = " ";
    return true;
  }
  if (params.op != kRefresh) return false;
  // A router is shown for the TWHCP link, status 1; the line is blank for all others.
  params.text = self.m_status == 1 ? "OXP Router: " + OrUnknown(self.m_twhcp.GetRouterAddress()) : std::string(" ");
  return true;
}

// Unlike IPAddrCb this ignores the link status and gives the TWHCP address for a query and a
// refresh alike.
bool NetworkInfoMenu::IPAddressCb(MenuHandler& handler, TCallbackParams& params) {
  auto& self = static_cast<NetworkInfoMenu&>(handler);
  if (params.op != kQuery && params.op != kRefresh) return false;
  params.text = self.TwhcpAddressLine();
  return true;
}

// ---- Set-up ----

void RegisterNetworkSettingsMenus(MenuFactory& factory, MenuController& controller, INetworkAddressSettings& addresses,
                                  INetworkServiceSettings& services) {
  AddPageOnce(factory, new NetworkConfigMenu(addresses))->Subscribe();
  AddPageOnce(factory, new NetworkingModeMenu(true))->Subscribe();
  AddPageOnce(factory, new DHCPMenu(controller, services))->Subscribe();
  AddPageOnce(factory, new SSHMenu(controller, services))->Subscribe();
  AddPageOnce(factory, new TFTPServerMenu(controller, services))->Subscribe();
}

NetworkInfoMenu* RegisterNetworkInfoMenu(MenuFactory& factory, MenuController& controller, ITwhcpAddresses& twhcp,
                                         INetworkInterfaceInfo& interfaces, INetworkServiceSettings* services) {
  auto* page = AddPageOnce(factory, new NetworkInfoMenu(controller, twhcp, interfaces));
  // Set before Subscribe, so that the check is in place when the first event arrives.
  page->SetDHCPClientCheck(services);
  page->Subscribe();
  return page;
}
