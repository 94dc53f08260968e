/*
 * Lets the user edit the station name inside a menu entry and start a reset to defaults from
 * another. Menu callbacks arrive as opcodes at static functions, which cast the handler back to
 * its page. The name page drives its editor from them. A name the editor applies goes to the
 * store, and the store's change event loads the editor again. The reset page changes its label and
 * posts the work, so nothing is reset inside the callback.
 */
#include "ui/pages/stationpages.h"

#include <cassert>
#include <utility>

#include "twfc/fctrace.h"
#include "ui/menu/menucontroller.h"
#include "ui/menu/menumodel.h"
#include "ui/menu/menutrees.h"

// EditName's constructor keeps the reference to the page; m_editable is initialised after
// m_editor, so that constructor must not read it.
StationNameMenu::StationNameMenu(IStationNameStore& store, IKnownHosts& hosts)
    : MenuHandler(kDefaultOpcodeMask | kDraw | kScroll | kCursor), m_store(store), m_hosts(hosts), m_editor(*this) {
  BindCallback(menucb::StationNameMenu::EditNameCb, &StationNameMenu::EditNameCb);
}

void StationNameMenu::Load() {
  m_editor.Init(m_store.GetStationName(), kMaxNameChars, m_editable ? "[Press to Edit]" : "[Locked]");
}

void StationNameMenu::OnStationNameChange() { Load(); }

void StationNameMenu::Subscribe() {
  if (m_nameChange) return;
  // The handler holds a bare this. m_nameChange is the last member declared and so the first
  // destroyed, which ends the subscription before the editor it reloads goes away.
  m_nameChange = std::make_unique<PageEventSubscription>(fcEventUI::uiStationNameChange,
                                                         [this](const fcEventUI&) { OnStationNameChange(); });
}

bool StationNameMenu::EditName::IsValueAccepted(const std::string& text) {
  // An empty name would leave the station without a host name.
  const bool empty = text.empty();
  // Set on both paths, so a duplicate tried after an empty name does not keep the invalid mark.
  SetInvalidInsteadOfDuplicate(empty);
  if (empty) return false;
  return !m_parent.m_hosts.HasHostNamed(text);
}

void StationNameMenu::EditName::Apply(const std::string& text) {
  assert(m_parent.m_editable && "m_parent.m_editable == true");
  m_parent.m_store.SetStationName(text);
}

bool StationNameMenu::EditNameCb(MenuHandler& handler, TCallbackParams& params) {
  auto& self = static_cast<StationNameMenu&>(handler);
  switch (params.op) {
    case kDraw:
      // Reloading in another state would throw away what the user has entered so far, so an edit
      // in progress is just painted.
      if (!self.m_editor.IsInitialised() || self.m_editor.GetState() == CEntryComponent::STATE_DISPLAY_LABEL_MODE) {
        self.Load();
      }
      if (params.display != nullptr) self.m_editor.OnPaint(*params.display);
      return true;
    case kApply:
      if (!self.m_editable) return false;
      self.m_editor.Key(params.argument != 0);
      return true;
    case kScroll:
      if (!self.m_editable) return false;
      self.m_editor.Scroll(params.argument);
      return true;
    case kCursor:
      if (params.argument != 0) return false;
      self.Load();  // the cursor left: an unfinished edit is dropped
      return true;
    default:
      return false;
  }
}

ResetToDefaultsMenu::ResetToDefaultsMenu(std::function<void()> reset, Poster post)
    : m_reset(std::move(reset)), m_post(std::move(post)) {
  BindCallback(menucb::ResetToDefaultsMenu::ProcessActionCb, &ResetToDefaultsMenu::ProcessActionCb);
}

bool ResetToDefaultsMenu::ProcessActionCb(MenuHandler& handler, TCallbackParams& params) {
  if (params.op != kApply) return false;
  auto& self = static_cast<ResetToDefaultsMenu&>(handler);
  params.text = "Resetting...";
  if (params.pEntry != nullptr) params.pEntry->SetLabel(params.text);
  MenuController::postMenuRefreshEvent(0);
  // The reset runs later on the UI thread, so the screen shows
  // "Resetting..." first and the menu lock is released.
  std::function<void()> reset = self.m_reset;
  // The lambda owns a copy of the function and refers to neither the page nor params, which may be
  // gone when it runs.
  self.m_post([reset] { reset(); });
  return true;
}

StationNameMenu* RegisterStationNameMenu(MenuFactory& factory, IStationNameStore& store, IKnownHosts& hosts) {
  auto* name = RegisterNewPage(factory, new StationNameMenu(store, hosts));
  name->Subscribe();
  return name;
}
