/*
 * Fills the roles branch of the menu at run time and applies the entry the user picks. The cursor
 * callback and the retry timer do no menu work themselves; they post calls that run on the UI
 * thread while the page still exists. A request leaves through m_send and its outcome returns
 * through m_post. Either outcome handler then rebuilds m_rolesList and the visible entries from
 * the same two fixed ones. A later pick is looked up by label in m_rolesList, so the list and the
 * menu have to be filled together. m_retryPending decides whether a failure leads to another
 * request.
 */
#include "ui/pages/rolespage.h"

#include <boost/assert.hpp>

#include "core/config/zelconfig.h"
#include "core/hostlink/rolemanager.h"
#include "twfc/boardidentity.h"
#include "twfc/fceventmanager.h"
#include "twfc/fctrace.h"
#include "ui/keysets/uithreadcall.h"
#include "ui/menu/menucontroller.h"
#include "ui/menu/menumodel.h"
#include "ui/menu/menutrees.h"

const MenuCallback menucb::RolesMenu::PlaceholderCb{"RolesMenu::PlaceholderCb"};
const MenuCallback menucb::RolesMenu::RoleEntryCb{"RolesMenu::RoleEntryCb"};

const char* const RolesMenu::kLocalConfigLabel = "Local Config";
const char* const RolesMenu::kLocalRoleUri = "local";

// Describes a single new entry and lives on the stack of AddRoleToMenu while AddSortedEntry uses
// it. The callback may be null, as it is for the station's own entry.
class RolesMenu::RoleDelegate : public DynamicMenuHandler::Delegate {
 public:
  RoleDelegate(bool current, std::string label, const MenuCallback* callback)
      : m_current(current), m_label(std::move(label)), m_callback(callback) {}
  // Besides testing the parent, this writes the new entry's data into the record, so a record
  // under any other callback stays untouched.
  bool IsValidParent(TMenuEntries& record) override {
    if (record.callback != &menucb::RolesMenu::RolesCb) return false;
    record.label = m_label;
    record.callback = m_callback;
    record.defaultSelected = m_current;
    return true;
  }
  // The station's entry and "Local Config" keep their places.
  unsigned GetSortStart(const TMenuEntries&) override { return 2; }
  void OnEntryCreated(ModelMenuEntry& entry) override {
    entry.value = static_cast<int>(entry.GetId());
    ModelMenuEntry* parent = entry.GetParent();
    // An entry with no parent, or one that is its own parent, has no surrounding list to adjust.
    if (parent == nullptr || parent == &entry) return;
    parent->fontSize = 10;
    // Only the first entry added switches the parent to single choice and resets topId. Without
    // the test, each further role would set topId back to 0.
    if (parent->selectionMode != TMenuEntries::kSingleChoice) {
      parent->selectionMode = TMenuEntries::kSingleChoice;
      parent->topId = 0;
    }
    parent->dirty = true;
  }

 private:
  bool m_current;
  std::string m_label;
  const MenuCallback* m_callback;
};

// kCursor is added to the opcode mask because RolesCb acts on that opcode. m_alive holds a shared
// cell with the page's address; posted work keeps only a weak reference to the cell, so pending
// tasks do not extend its life.
RolesMenu::RolesMenu(MenuController& controller, IRolesPageServices& services, COxrHttpClient* client, Sender send,
                     Poster post)
    : DynamicMenuHandler(controller, kDefaultOpcodeMask | kCursor),
      m_services(services),
      m_client(client),
      m_send(std::move(send)),
      m_post(post ? std::move(post) : Poster(&PostExecutableToUIThread)),
      m_timer(PCREATE_NOTIFIER(OnGetRoleListTimeout)),
      m_alive(std::make_shared<RolesMenu*>(this)) {
  BindCallback(menucb::RolesMenu::RolesCb, &RolesMenu::RolesCb);
  BindCallback(menucb::RolesMenu::PlaceholderCb, &RolesMenu::PlaceholderCb);
  BindCallback(menucb::RolesMenu::RoleEntryCb, &RolesMenu::RoleEntryCb);
  if (!m_send) {
    BOOST_ASSERT_MSG(m_client != nullptr, "client != NULL");
    // The default sender captures the client pointer and not the page, so the client has to
    // outlive every use of m_send.
    COxrHttpClient* http = m_client;
    m_send = [http](const std::string& host, const std::string& credential, const std::string& roleType,
                    RoleListRequest::Sink sink) {
      RoleListRequest::Send(*http, host, credential, roleType, std::move(sink));
    };
  }
}

// Clears the shared cell first, so that a posted task which still manages to lock it finds null
// and does nothing. The cell has no lock of its own, so the page must not be destroyed while a
// posted task is running on another thread.
RolesMenu::~RolesMenu() {
  *m_alive = nullptr;
  m_loadEvent.reset();
  m_timer.Stop();
}

void RolesMenu::SubscribeLoadEvent() {
  if (!m_loadEvent) {
    m_loadEvent = std::make_unique<PageEventSubscription>(fcEventUI::uiLoadRolesList,
                                                          [this](const fcEventUI&) { LoadRolesList(); });
  }
}

// Defers a member call to the UI thread. The page is looked up when the task runs, not when it is
// posted, so a call that is still queued when the page goes away is dropped.
void RolesMenu::PostToPage(void (RolesMenu::*method)()) {
  std::weak_ptr<RolesMenu*> alive = m_alive;
  m_post([alive, method] {
    auto page = alive.lock();
    if (page && *page != nullptr) ((*page)->*method)();
  });
}

void RolesMenu::QueueEntry(unsigned parentId, const MenuCallback* callback, std::vector<ModelMenuEntry*>& templates,
                           unsigned sortStart) {
  DynamicMenuHandler::QueueEntry(parentId, callback, templates, sortStart);
  // Queued under the menu lock: the placeholder is added once it is free.
  if (callback == &menucb::RolesMenu::RolesCb) PostToPage(&RolesMenu::InitSearchingMenu);
}

void RolesMenu::InitSearchingMenu() {
  // The old children go first, otherwise the placeholder would stand beside the roles of an
  // earlier answer.
  ClearEntries();
  FC_TRACE(FC_TRACE_DETAIL, "MenuRoles", "RolesMenu::InitSearchingMenu() - after EraseMenuChilds");
  AddRoleToMenu(false, "Searching...", &menucb::RolesMenu::PlaceholderCb);
}

void RolesMenu::AddRoleToMenu(bool current, const std::string& label, const MenuCallback* callback) {
  RoleDelegate delegate(current, label, callback);
  AddSortedEntry(delegate);
}

// Reads address, credential and role type on the calling thread, then sends. The sink captures the
// weak cell and a copy of m_post but never the page, because an answer can arrive after the page
// is gone.
void RolesMenu::LoadRolesList() {
  std::weak_ptr<RolesMenu*> alive = m_alive;
  Poster post = m_post;
  // Runs on the HTTP client's thread (or here when nothing was sent): hand
  // the outcome to the UI thread.
  RoleListRequest::Sink sink = [alive, post](RoleListRequest::Outcome& outcome) {
    // The outcome belongs to the caller and may end when the sink returns, so it is moved into
    // shared storage that lasts until the posted task has run.
    auto shared = std::make_shared<RoleListRequest::Outcome>(std::move(outcome));
    post([alive, shared] {
      auto page = alive.lock();
      if (!page || *page == nullptr) return;
      if (shared->answer.ok) {
        (*page)->OnGetRolesListSuccess(shared->answer);
      } else {
        (*page)->OnGetRolesListFailure(*shared);
      }
    });
  };
  m_send(m_services.GetMasterIpAddr(), m_services.GetHostCredential(), m_services.GetRoleType(), std::move(sink));
}

void RolesMenu::OnGetRoleListTimeout(PObject&, intptr_t) {
  // The scheduler thread: the retry is decided on the UI thread.
  std::weak_ptr<RolesMenu*> alive = m_alive;
  m_post([alive] {
    auto page = alive.lock();
    // The flag is tested when the task runs, so a success handled between the timer firing and
    // this point cancels the retry.
    if (page && *page != nullptr && (*page)->m_retryPending) (*page)->LoadRolesList();
  });
}

// Resets list and menu to the two fixed entries. Their order matters: OnGetRolesListSuccess treats
// index 2 as the first fetched role. The empty URI of entry 0 keeps it from being applied as a
// role.
void RolesMenu::InitRolesMenuWithDefault() {
  m_rolesList.clear();
  m_rolesList.emplace_back(m_services.GetStationName(), "");
  m_rolesList.emplace_back(kLocalConfigLabel, kLocalRoleUri);
  BOOST_ASSERT_MSG(m_rolesList.size() == 2, "m_rolesList.size() == 2");
  ClearEntries();
  AddRoleToMenu(false, m_rolesList[0].first, nullptr);
  AddRoleToMenu(true, kLocalConfigLabel, &menucb::RolesMenu::RoleEntryCb);
}

void RolesMenu::OnGetRolesListFailure(const RoleListRequest::Outcome& outcome) {
  FC_TRACE(FC_TRACE_ERROR, "MenuRoles",
           "RolesMenu::OnGetRolesListFailure() - failed to get roles list (client error="
               << outcome.clientError << ", response status=" << outcome.status << ")"
               << (outcome.answer.error.empty() ? "" : ": ") << outcome.answer.error);
  // Two failures in a row give one retry: the first arms the timer and sets the flag, the second
  // finds the flag set and clears it without arming again. A third failure, from a later request,
  // starts the cycle afresh.
  if (!m_retryPending) {
    m_timer.SetInterval(kRetryMs);
    m_retryPending = true;
  } else {
    m_retryPending = false;
  }
  // The fixed entries are rebuilt even while a retry is pending, so "Local Config" stays available
  // when no list can be had.
  InitRolesMenuWithDefault();
  AddRoleToMenu(false, "LIST UNAVAILABLE", &menucb::RolesMenu::PlaceholderCb);
  MenuController::postMenuRefreshEvent(0);
}

void RolesMenu::OnGetRolesListSuccess(const RoleListAnswer& answer) {
  FC_TRACE(FC_TRACE_DETAIL, "MenuRoles", "RolesMenu::OnGetRolesListSuccess()");
  m_timer.Stop();
  m_retryPending = false;
  InitRolesMenuWithDefault();
  // Only roles not marked as default join the list. With A, B (default) and C in the answer, it
  // becomes station name, "Local Config", A, C, while B acts only through the configured URLs.
  for (const RoleListEntry& role : answer.roles) {
    if (!role.isDefault) {
      m_rolesList.emplace_back(role.label, role.res);
    } else if (m_services.GetDefaultRoleURL() == kLocalRoleUri) {
      // A station on its local configuration takes the default role at once.
      m_services.SetDefaultRoleURL(role.res);
      m_services.SetRoleURL(role.res);
      m_services.GetAndLoadRoleImpl(role.res);
    } else if (m_services.IsUsingLocalConfig()) {
      // Here the default URL is already something other than "local", so only the two stored URLs
      // follow the answer and this page starts no load.
      m_services.SetRoleURL(role.res);
      m_services.SetDefaultRoleURL(role.res);
    }
  }
  // Read after the loop, because a default role in the answer may just have changed it.
  const std::string roleUrl = m_services.GetRoleURL();
  for (size_t i = 2; i < m_rolesList.size(); ++i) {
    const auto& role = m_rolesList[i];
    FC_TRACE(FC_TRACE_DETAIL, "MenuRoles",
             "RolesMenu::OnGetRolesListSuccess() - roleName '" << role.first << "', roleURL '" << role.second << "'");
    AddRoleToMenu(role.second == roleUrl, role.first, &menucb::RolesMenu::RoleEntryCb);
  }
  MenuController::postMenuRefreshEvent(0);
}

bool RolesMenu::RolesCb(MenuHandler& handler, TCallbackParams& params) {
  auto& self = static_cast<RolesMenu&>(handler);
  // Argument 1 requests the list; any other value puts the placeholder back, so old roles are not
  // left standing for the next visit.
  if (params.op == kCursor) {
    // Finding the main station's address may wait for a DNS-SD answer:
    // not under the menu lock.
    self.PostToPage(params.argument == 1 ? &RolesMenu::LoadRolesList : &RolesMenu::InitSearchingMenu);
    return false;
  }
  // The static entry is built like any other.
  return params.op == kQuery;
}

bool RolesMenu::PlaceholderCb(MenuHandler&, TCallbackParams&) { return false; }

bool RolesMenu::RoleEntryCb(MenuHandler& handler, TCallbackParams& params) {
  if (params.op != kApply) return params.op == kQuery;
  return static_cast<RolesMenu&>(handler).AssignRoleMenuCb(params);
}

// Finds the role by its visible label. The first match wins, so a fetched role that is also
// labelled "Local Config" cannot displace the fixed entry at index 1. A label without a match
// returns true but neither changes the URL nor leaves the menu.
bool RolesMenu::AssignRoleMenuCb(TCallbackParams& params) {
  const std::string label = params.text;
  const std::pair<std::string, std::string>* chosen = nullptr;
  // The station's own entry (no URI) is never a role to apply.
  for (const auto& role : m_rolesList) {
    if (!role.second.empty() && role.first == label) {
      chosen = &role;
      break;
    }
  }
  if (chosen == nullptr) {
    FC_TRACE(FC_TRACE_DETAIL, "MenuRoles", "RolesMenu::AssignRoleMenuCb() - discard this placeholder " << label);
    return true;
  }
  // Picking the role whose URL is already set loads nothing, yet the menu still closes below.
  if (m_services.SetRoleURL(chosen->second)) {
    FC_TRACE(FC_TRACE_DETAIL, "MenuRoles", "RolesMenu::AssignRoleMenuCb() - role Uri changed !!!");
    LoadRoleContent(chosen->second);
  }
  params.text = "Applying...";
  fcEventManager::PostEvent(new fcEventUI(fcEventUI::uiMenuExit), false);
  return true;
}

void RolesMenu::LoadRoleContent(const std::string& roleUri) {
  FC_TRACE(FC_TRACE_DETAIL, "MenuRoles", "RolesMenu::LoadRoleContent() - roleUri '" << roleUri << "'");
  m_services.GetAndLoadRole(roleUri);
}

namespace {

// Forwards each call to the configuration or the role manager, except the role type, which is the
// board's model name. It holds references, so both objects must outlive it.
class StationRolesPageServices : public IRolesPageServices {
 public:
  StationRolesPageServices(ZELConfig& config, CRoleManager& roles) : m_config(config), m_roles(roles) {}
  std::string GetStationName() override { return m_config.GetStationName(); }
  std::string GetRoleType() override { return BoardIdentity::GetBoardModelName(); }
  std::string GetMasterIpAddr() override { return m_config.GetMasterIpAddr(); }
  std::string GetHostCredential() override { return m_config.GetHostCredential(); }
  std::string GetRoleURL() override { return m_config.GetRoleURL(); }
  bool SetRoleURL(const std::string& url) override { return m_config.SetRoleURL(url); }
  std::string GetDefaultRoleURL() override { return m_config.GetDefaultRoleURL(); }
  void SetDefaultRoleURL(const std::string& url) override { m_config.SetDefaultRoleURL(url); }
  bool IsUsingLocalConfig() override { return m_config.IsUsingLocalConfig(); }
  void GetAndLoadRole(const std::string& uri) override { m_roles.GetAndLoadRole(uri); }
  void GetAndLoadRoleImpl(const std::string& uri) override { m_roles.GetAndLoadRoleImpl(uri); }

 private:
  ZELConfig& m_config;
  CRoleManager& m_roles;
};

}  // namespace

std::unique_ptr<IRolesPageServices> MakeRolesPageServices(ZELConfig& config, CRoleManager& roles) {
  return std::make_unique<StationRolesPageServices>(config, roles);
}

RolesMenu* RegisterRolesMenu(MenuFactory& factory, MenuController& controller, IRolesPageServices& services,
                             COxrHttpClient& client) {
  auto* page = RegisterNewPage(factory, new RolesMenu(controller, services, &client));
  page->SubscribeLoadEvent();
  return page;
}
