/*
 * Answers the menu for the network service switches and for the network status lines. A switch
 * page serves its two entries from one routine and reads the service state anew whenever it is
 * asked. The status page keeps the link state its events report, raises change flags and asks the
 * controller for a refresh; the refresh callbacks then turn that state into text and lower the
 * flags. Both kinds of page learn the entry id to refresh from a query, so until one has come
 * their events update state at most and refresh nothing.
 */
#include "ui/pages/statuspages.h"

#include <arpa/inet.h>

#include <cstdio>

#include "twfc/fcevent.h"
#include "twfc/fcsock.h"
#include "twfc/fctrace.h"
#include "ui/menu/menucontroller.h"
#include "ui/menu/menumodel.h"
#include "ui/menu/menutrees.h"
#include "ui/menu/pagesupport.h"
#include "ui/pages/networkpages.h"

const MenuCallback menucb::TFTPServerMenu::SetEnabledCb{"TFTPServerMenu::SetEnabledCb"};
const MenuCallback menucb::TFTPServerMenu::SetDisabledCb{"TFTPServerMenu::SetDisabledCb"};

namespace {

const char* const kUnknownAddress = "#.#.#.#";

// Keeps a line readable while a value is missing: an empty netmask gives "IP Mask: #.#.#.#".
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
  // The lambda refers to the page without owning it. The page holds this object in m_update, its
  // last member, so the subscription ends before the fields RefreshNetworkMenu reads.
  explicit UpdateHandler(ServiceSwitchPage& page)
      : m_subscription(fcEventUI::uiNetworkSettingsUpdate, [&page](const fcEventUI&) { page.RefreshNetworkMenu(); }) {}

 private:
  PageEventSubscription m_subscription;
};

// The name is kept as a bare pointer and must outlive the page; the derived pages pass string
// literals.
ServiceSwitchPage::ServiceSwitchPage(MenuController& controller, INetworkServiceSettings& settings, const char* name,
                                     const MenuCallback& enabledSlot, const MenuCallback& disabledSlot)
    : MenuHandler(kDefaultOpcodeMask | kRefresh), m_settings(settings), m_controller(controller), m_name(name) {
  BindCallback(enabledSlot, &ServiceSwitchPage::SwitchCb<true>);
  BindCallback(disabledSlot, &ServiceSwitchPage::SwitchCb<false>);
}

// The template argument tells the two entries apart, so each slot gets a function of its own while
// Answer holds the shared logic.
template <bool EnabledEntry>
bool ServiceSwitchPage::SwitchCb(MenuHandler& handler, TCallbackParams& params) {
  return static_cast<ServiceSwitchPage&>(handler).Answer(params, EnabledEntry);
}

// Defined here because deleting m_update needs the complete UpdateHandler, which the header merely
// declares.
ServiceSwitchPage::~ServiceSwitchPage() = default;

// Kept out of the constructor because a refresh ends in IsOn, which is pure virtual until the
// derived page is built. A repeated call keeps the first subscription.
void ServiceSwitchPage::Subscribe() {
  if (!m_update) m_update = std::make_unique<UpdateHandler>(*this);
}

void ServiceSwitchPage::RefreshNetworkMenu() {
  FC_TRACE(FC_TRACE_LIFE, "Collections", m_name << "::RefreshNetworkMenu() for m_parendId=" << m_parendId);
  // Zero means that no query has delivered an entry id yet.
  if (m_parendId != 0) m_controller.RefreshEntry(m_parendId, 0);
}

bool ServiceSwitchPage::Answer(TCallbackParams& params, bool enabledEntry) {
  switch (params.op) {
    case kQuery:
      // Both entries write this field, so the one queried last supplies the id that
      // RefreshNetworkMenu uses.
      if (params.pEntry != nullptr) m_parendId = params.pEntry->GetId();
      // With the service on, the "Enabled" entry compares true with true and is current, while
      // "Disabled" compares true with false and is not. With the service off it is the other way
      // round.
      params.current = IsOn() == enabledEntry;
      return true;
    case kRefresh:
      params.current = IsOn() == enabledEntry;
      return true;
    case kApply:
      // params.current stays as it was. The marks are worked out again from IsOn at the next query
      // or refresh, such as the one the settings update event asks for.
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

class BoardInterfaceInfo : public INetworkInterfaceInfo {
 public:
  // A link reported up before its lease arrives has no address yet: the
  // line shows "0.0.0.0" then, which is no fault to log.
  std::string GetAddress(const std::string& name) override { return FCSock::FindIP(name); }
  std::string GetNetmask(const std::string& name) override { return FCSock::GetNetmask(name); }
  void GetMAC(const std::string& name, uint8_t mac[6]) override { FCSock::GetMAC(name, mac); }
};

}  // namespace

std::unique_ptr<INetworkInterfaceInfo> MakeNetworkInterfaceInfo() { return std::make_unique<BoardInterfaceInfo>(); }

// Bundles the three subscriptions so that they start and end together. The page holds them in its
// last member, so they end before the state their handlers write.
class NetworkInfoMenu::EventHandlers {
 public:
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
  BindCallback(menucb::NetworkInfoMenu::StatusCb, &NetworkInfoMenu::LineCb<kStatusLine>);
  BindCallback(menucb::NetworkInfoMenu::IPAddrCb, &NetworkInfoMenu::LineCb<kAddressLine>);
  BindCallback(menucb::NetworkInfoMenu::IPMaskCb, &NetworkInfoMenu::LineCb<kMaskLine>);
  BindCallback(menucb::NetworkInfoMenu::MACCb, &NetworkInfoMenu::LineCb<kMacLine>);
  BindCallback(menucb::NetworkInfoMenu::RouterCb, &NetworkInfoMenu::LineCb<kRouterLine>);
  BindCallback(menucb::NetworkInfoMenu::IPAddressCb, &NetworkInfoMenu::LineCb<kTwhcpLine>);
}

NetworkInfoMenu::~NetworkInfoMenu() = default;

void NetworkInfoMenu::Subscribe() {
  if (!m_events) m_events = std::make_unique<EventHandlers>(*this);
}

void NetworkInfoMenu::Refresh() {
  // The redraw is posted only when the controller reports success for the entry.
  if (m_parendId != 0 && m_controller.RefreshEntry(m_parendId, 0)) MenuController::postMenuRefreshEvent(m_parendId);
}

void NetworkInfoMenu::OnIpAddrChanged(uint32_t address) {
  m_addressChanged = address != m_address;
  m_address = address;
  // Makes the status line decide its DHCP or STATIC word anew, even if the address is the same as
  // before.
  m_statusChanged = true;
  Refresh();
}

// For links 2 and 3 the address is read from the interface at once, without waiting for an address
// event. Status 0 and 1 leave m_address alone, as their address line does not use it.
void NetworkInfoMenu::OnInterfaceStatusChanged(int status) {
  if (status == 2 || status == 3) {
    std::string text = m_interfaces.GetAddress(status == 2 ? "eth0" : "eth1");
    if (text.empty()) text = "0.0.0.0";
    in_addr parsed{};
    const uint32_t address = inet_pton(AF_INET, text.c_str(), &parsed) == 1 ? parsed.s_addr : 0;
    if (address != m_address) m_addressChanged = true;
    m_address = address;
  }
  // Must come before m_status is overwritten below, or the comparison could never find a
  // difference.
  m_statusChanged = status != m_status;
  // The address line of another link shows another source: rewrite it.
  if (m_statusChanged) m_addressChanged = true;
  m_status = status;
  Refresh();
}

// The reported value serves one rewrite of the status line. If the link is not 2 or 3 at that
// time, it stays pending until such a link is shown.
void NetworkInfoMenu::OnDHCPChanged(int value) {
  m_dhcpEventSeen = true;
  m_dhcpState = value != 0;
  m_statusChanged = true;
  Refresh();
}

std::string NetworkInfoMenu::TwhcpAddressLine() { return "IP Addr: " + OrUnknown(m_twhcp.GetIPAddress()); }

template <int L>
bool NetworkInfoMenu::LineCb(MenuHandler& handler, TCallbackParams& params) {
  auto& self = static_cast<NetworkInfoMenu&>(handler);
  if (params.op == kQuery) {
    switch (L) {
      case kStatusLine:
        // Refresh uses this one id for the whole page, and no other line records it.
        if (params.pEntry != nullptr) self.m_parendId = params.pEntry->GetId();
        params.text = "Status: DOWN ";
        break;
      case kTwhcpLine:
        params.text = self.TwhcpAddressLine();
        break;
      default:
        params.text = " ";
        break;
    }
    return true;
  }
  if (params.op != kRefresh) return false;
  self.RefreshLine(L, params.text);
  return true;
}

void NetworkInfoMenu::RefreshLine(int line, FCString& text) {
  const bool down = m_status == 0;
  switch (line) {
    case kStatusLine:
      if (!m_statusChanged) return;
      // Lowered once the change is taken up, so later refreshes leave the text standing until an
      // event raises it again.
      m_statusChanged = false;
      if (m_status == 2 || m_status == 3) {
        bool dhcp;
        if (m_dhcpEventSeen) {
          dhcp = m_dhcpState;
          // The event's word is used up here; the next rewrite without a new event asks the
          // settings whether the client runs.
          m_dhcpEventSeen = false;
        } else {
          // Without a settings object the line reads STATIC.
          dhcp = m_settings != nullptr && m_settings->IsDHCPClientRunning();
        }
        text = dhcp ? "Status: ETH DHCP UP" : "Status: ETH STATIC UP";
      } else {
        text = m_status == 0 ? "Status: DOWN " : m_status == 1 ? "Status: PL TWHCP UP" : "";
      }
      return;
    case kAddressLine:
      if (down) {
        text = " ";
      } else if (m_status == 1) {
        // Asked anew on each refresh, because this address comes from the twhcp client and not
        // from m_address. A raised m_addressChanged stays raised for a later link 2 or 3.
        text = TwhcpAddressLine();
      } else if ((m_status == 2 || m_status == 3) && m_addressChanged) {
        // Lowered only where the address is written, so a change that arrives while the link is
        // down still shows once link 2 or 3 is up.
        m_addressChanged = false;
        text = "IP Addr: " + DottedAddress(m_address);
      }
      return;
    case kMaskLine:
      // The down case has to be settled first, since InterfaceName answers "eth1" for any status
      // but 2, including 0.
      text = down ? " " : "IP Mask: " + OrUnknown(m_interfaces.GetNetmask(InterfaceName()));
      return;
    case kMacLine: {
      if (down) {
        text = " ";
        return;
      }
      // Starts as zeros, so a lookup that fills in nothing shows 00:00:00:00:00:00 and not stack
      // contents.
      uint8_t mac[6] = {};
      m_interfaces.GetMAC(InterfaceName(), mac);
      // Six pairs of digits, five colons and the terminator make 18.
      char hex[18];
      std::snprintf(hex, sizeof hex, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
      text = std::string("MAC: ") + hex;
      return;
    }
    case kRouterLine:
      // The router is known from the twhcp client alone, so links 2 and 3 blank this line just as
      // a link that is down does.
      text = m_status == 1 ? "OXP Router: " + OrUnknown(m_twhcp.GetRouterAddress()) : std::string(" ");
      return;
    case kTwhcpLine:
      // Does not look at m_status, so this line shows the client's address or the placeholder even
      // while the link is down.
      text = TwhcpAddressLine();
      return;
    default:
      return;
  }
}

// ---- Set-up ----

NetworkingModeMenu* RegisterNetworkingModeMenu(MenuFactory& factory) {
  auto* page = RegisterNewPage(factory, new NetworkingModeMenu(true));
  page->Subscribe();
  return page;
}

void RegisterNetworkSettingsMenus(MenuFactory& factory, MenuController& controller, INetworkAddressSettings& addresses,
                                  INetworkServiceSettings& services) {
  RegisterNewPage(factory, new NetworkConfigMenu(addresses))->Subscribe();
  RegisterNewPage(factory, new DHCPMenu(controller, services))->Subscribe();
  RegisterNewPage(factory, new SSHMenu(controller, services))->Subscribe();
  RegisterNewPage(factory, new TFTPServerMenu(controller, services))->Subscribe();
}

NetworkInfoMenu* RegisterNetworkInfoMenu(MenuFactory& factory, MenuController& controller, ITwhcpAddresses& twhcp,
                                         INetworkInterfaceInfo& interfaces, INetworkServiceSettings* services) {
  auto* page = RegisterNewPage(factory, new NetworkInfoMenu(controller, twhcp, interfaces));
  // Set before subscribing, so that the first event already finds it. It may be null, which
  // RefreshLine checks.
  page->SetDHCPClientCheck(services);
  page->Subscribe();
  return page;
}
