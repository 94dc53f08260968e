/*
 * Runs two menu pages: one shows and edits the IP address, netmask and gateway, the other decides
 * which networking nodes are built and shown. The three address fields share one editor, so Load
 * fills it for the field in hand and records the type that later tells EditName::Apply which
 * setting to write. With DHCP on, live values replace the stored static ones. The mode page turns
 * an interface status event into flags, asks for a menu refresh, and answers the applicability
 * callbacks from those flags. On both pages Subscribe must run before events arrive.
 */
#include "ui/pages/networkpages.h"

#include "twfc/fcevent.h"
#include "twfc/fctrace.h"
#include "ui/menu/menucontroller.h"
#include "ui/menu/menutrees.h"

NetworkConfigMenu::NetworkConfigMenu(INetworkAddressSettings& settings)
    : MenuHandler(kDefaultOpcodeMask | kDraw | kScroll | kCursor), m_settings(settings), m_editor(*this) {
  BindCallback(menucb::NetworkConfigMenu::EditIPCb, &NetworkConfigMenu::EditCb<kAddress>);
  BindCallback(menucb::NetworkConfigMenu::EditMaskCb, &NetworkConfigMenu::EditCb<kMask>);
  BindCallback(menucb::NetworkConfigMenu::EditGatewayCb, &NetworkConfigMenu::EditCb<kGateway>);
}

// A repeated call keeps the existing subscription. The lambda holds a raw this, so the
// subscription is kept in a member to tie its life to the page.
void NetworkConfigMenu::Subscribe() {
  if (m_update) return;
  m_update = std::make_unique<PageEventSubscription>(fcEventUI::uiNetworkSettingsUpdate,
                                                     [this](const fcEventUI&) { OnNetworkSettingsUpdate(); });
}

// Type is fixed at compile time, which gives each field its own callback while all share Edit. The
// cast relies on the handler being the page that bound the callback.
template <int Type>
bool NetworkConfigMenu::EditCb(MenuHandler& handler, TCallbackParams& params) {
  return static_cast<NetworkConfigMenu&>(handler).Edit(Type, params);
}

// An unknown type gets the dummy flag, so the caller can write through the reference without
// touching a real field's state.
bool& NetworkConfigMenu::ReloadFlag(int type) {
  switch (type) {
    case kAddress:
      return m_reloadAddress;
    case kMask:
      return m_reloadMask;
    case kGateway:
      return m_reloadGateway;
    default:
      return m_dummy;
  }
}

// Fills the shared editor, or returns early when it already holds this field's static value. Going
// from address to mask reloads because the loaded type differs; force reloads even the same field
// and drops unsaved digits.
void NetworkConfigMenu::Load(int type, bool force) {
  const bool dhcp = m_settings.IsDHCPEnabled();
  bool& reload = ReloadFlag(type);
  // Keep the digits being edited across repaints.
  if (m_loaded && type == m_loadedType && !dhcp && !reload && !force) return;
  std::string value;
  if (!dhcp) {
    value = type == kAddress ? m_settings.GetStaticIPAddress()
            : type == kMask  ? m_settings.GetStaticNetmask()
                             : m_settings.GetStaticGateway();
    reload = false;
  } else {
    value = type == kAddress ? m_settings.GetIPAddress()
            : type == kMask  ? m_settings.GetNetmask()
                             : m_settings.GetGateway();
    // Keeps the flag set while DHCP is on, so the first paint after it goes off fetches the static
    // value instead of keeping the live one.
    reload = true;
  }
  m_loaded = true;
  m_loadedType = type;
  m_editor.SetMaskMode(type == kMask);
  m_editor.Init(value, dhcp ? "[DHCP Enabled]" : "[Press to Edit]");
  // With DHCP the live value is shown read-only.
  if (dhcp) m_editor.Reset();
  m_editType = type;
}

bool NetworkConfigMenu::Edit(int type, TCallbackParams& params) {
  switch (params.op) {
    case kDraw:
      Load(type, false);
      if (params.display != nullptr) m_editor.OnPaint(*params.display);
      return true;
    case kApply:
      m_editor.Key();
      return true;
    case kScroll:
      m_editor.Scroll(params.argument);
      return true;
    case kCursor:
      // Only argument 0 is handled; it forces a fresh load, where a plain draw would keep the
      // digits.
      if (params.argument != 0) return false;
      Load(type, true);
      return true;
    default:
      return false;
  }
}

// Writes to the field recorded by Load; a type without a case stores nothing and is only traced.
void NetworkConfigMenu::EditName::Apply(const std::string& text) {
  switch (m_parent.m_editType) {
    case kAddress:
      m_parent.m_settings.SetStaticIPAddress(text);
      FC_TRACE(FC_TRACE_DETAIL, "Collections",
               "NetworkConfigMenu::EditName::Apply(): ip address = '" << text << "' has been applied");
      break;
    case kMask:
      m_parent.m_settings.SetStaticNetmask(text);
      FC_TRACE(FC_TRACE_DETAIL, "Collections",
               "NetworkConfigMenu::EditName::Apply(): ip mask = '" << text << "' has been applied");
      break;
    case kGateway:
      m_parent.m_settings.SetStaticGateway(text);
      FC_TRACE(FC_TRACE_DETAIL, "Collections",
               "NetworkConfigMenu::EditName::Apply(): ip gateway = '" << text << "' has been applied");
      break;
    default:
      FC_TRACE(FC_TRACE_ERROR, "Collections",
               "NetworkConfigMenu::EditName::Apply() invalid MENU_EDIT type (" << m_parent.m_editType << ") for '"
                                                                               << text << "' change was not applied.");
      break;
  }
  m_parent.m_editType = kNone;
}

NetworkingModeMenu::NetworkingModeMenu(bool showEthernetBranch)
    : MenuHandler(kDefaultOpcodeMask | kRefresh), m_showEthernetBranch(showEthernetBranch) {
  BindCallback(menucb::NetworkingModeMenu::SettingsApplicableCb, &NetworkingModeMenu::SettingsApplicableCb);
  BindCallback(menucb::NetworkingModeMenu::InfoApplicableCb, &NetworkingModeMenu::InfoApplicableCb);
  BindCallback(menucb::NetworkingModeMenu::PowerlineApplicableCb, &NetworkingModeMenu::PowerlineApplicableCb);
}

void NetworkingModeMenu::Subscribe() {
  if (m_status) return;
  m_status = std::make_unique<PageEventSubscription>(fcEventUI::uiNetworkInterfaceStatusChanged,
                                                     [this](const fcEventUI& e) { OnInterfaceStatus(e.GetData()); });
}

// At most one flag is true afterwards, and a status outside 1 to 3 clears them all. The flags are
// set before the refresh is posted, so the callbacks it triggers see the new state.
void NetworkingModeMenu::OnInterfaceStatus(int status) {
  m_powerlineTwhcp = status == 1;
  m_ethernet = status == 2;
  m_powerlineDhcp = status == 3;
  MenuController::postMenuRefreshEvent(0);
}

// opCode 1 decides whether the node is built; 4 and 64 set its visibility.
bool NetworkingModeMenu::Answer(TCallbackParams& params, bool built, bool shown) {
  switch (params.op) {
    case kQuery:
      params.applicable = built;
      return true;
    case kRefresh:
    case kCreated:
      params.applicable = shown;
      return true;
    default:
      return false;
  }
}

bool NetworkingModeMenu::SettingsApplicableCb(MenuHandler& handler, TCallbackParams& params) {
  auto& self = static_cast<NetworkingModeMenu&>(handler);
  // Exact opposite of the test in InfoApplicableCb, so one of the two is shown at a time: status 1
  // shows info, while 0, 2 and 3 show settings.
  return Answer(params, self.m_showEthernetBranch, self.m_powerlineDhcp || !self.m_powerlineTwhcp);
}

bool NetworkingModeMenu::InfoApplicableCb(MenuHandler& handler, TCallbackParams& params) {
  auto& self = static_cast<NetworkingModeMenu&>(handler);
  return Answer(params, self.m_showEthernetBranch, self.m_powerlineTwhcp && !self.m_powerlineDhcp);
}

bool NetworkingModeMenu::PowerlineApplicableCb(MenuHandler& handler, TCallbackParams& params) {
  auto& self = static_cast<NetworkingModeMenu&>(handler);
  // Built in either case, and hidden only for status 2.
  return Answer(params, true, !self.m_ethernet);
}
