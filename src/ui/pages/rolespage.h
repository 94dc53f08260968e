// "Roles", the first entry of the main menu: each time the cursor arrives
// on it the page asks the main station for the roles of this device type,
// shows "Searching..." meanwhile, then the station's own entry, "Local
// Config" and the roles sorted by label (the role in force marked). A
// station still on its local configuration takes the role the main station
// marks as default at once. A failed or unreadable answer shows "LIST
// UNAVAILABLE" and is tried once more after a second.
// Thread rules: menu work runs on the UI thread. The answer arrives on the
// HTTP client's thread and the retry timer fires on the scheduler thread;
// both only post to the UI thread, where every decision is taken. Callbacks
// run under the menu lock and post their work to the UI thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "runtime/pnotifier.h"
#include "twfc/fctimer.h"
#include "ui/menu/menuhandler.h"
#include "ui/menu/pagesupport.h"
#include "ui/pages/rolesresponse.h"

class COxrHttpClient;
class CRoleManager;
class MenuController;
class MenuFactory;
class ZELConfig;

namespace menucb {
namespace RolesMenu {
extern const MenuCallback PlaceholderCb;
extern const MenuCallback RoleEntryCb;
}  // namespace RolesMenu
}  // namespace menucb

// What the page reads and changes of the station's configuration and asks
// of the role manager.
class IRolesPageServices {
 public:
  virtual ~IRolesPageServices() = default;
  virtual std::string GetStationName() = 0;
  // The role type of this board ("TB-220" on the beltpack).
  virtual std::string GetRoleType() = 0;
  // The main station's address ("" while unresolved).
  virtual std::string GetMasterIpAddr() = 0;
  // The HTTP Basic credential for the main station; never logged.
  virtual std::string GetHostCredential() = 0;
  virtual std::string GetRoleURL() = 0;
  // True when the URL changed.
  virtual bool SetRoleURL(const std::string& url) = 0;
  virtual std::string GetDefaultRoleURL() = 0;
  virtual void SetDefaultRoleURL(const std::string& url) = 0;
  virtual bool IsUsingLocalConfig() = 0;
  // Fetches and applies a role; returns at once.
  virtual void GetAndLoadRole(const std::string& uri) = 0;
  // Fetches and applies a role now (the UI thread's form).
  virtual void GetAndLoadRoleImpl(const std::string& uri) = 0;
};

class RolesMenu : public DynamicMenuHandler {
 public:
  typedef std::function<void(std::function<void()>)> Poster;
  // Sends the role list request; the outcome reaches the sink on any
  // thread.
  typedef std::function<void(const std::string& host, const std::string& credential, const std::string& roleType,
                             RoleListRequest::Sink sink)>
      Sender;
  static constexpr int kRetryMs = 1000;
  static const char* const kLocalConfigLabel;
  static const char* const kLocalRoleUri;

  // send null: the role list request through client. post null: the UI
  // dispatcher.
  RolesMenu(MenuController& controller, IRolesPageServices& services, COxrHttpClient* client, Sender send = nullptr,
            Poster post = nullptr);
  ~RolesMenu() override;

  void QueueEntry(unsigned parentId, const MenuCallback* callback, std::vector<ModelMenuEntry*>& templates,
                  unsigned sortStart) override;

  // Sends the request ("uiLoadRolesList", the cursor arriving, the retry).
  void LoadRolesList();
  // "Searching..." alone under "Roles".
  void InitSearchingMenu();
  // The answer, on the UI thread.
  void OnGetRolesListSuccess(const RoleListAnswer& answer);
  void OnGetRolesListFailure(const RoleListRequest::Outcome& outcome);

  // Runs LoadRolesList on "uiLoadRolesList" (51) for the life of the page.
  void SubscribeLoadEvent();

  bool IsRetryPending() const { return m_retryPending; }
  bool IsRetryTimerRunning() const { return m_timer.IsRunning(); }
  // (label, role URI): the station's own entry, "Local Config", the roles.
  const std::vector<std::pair<std::string, std::string>>& GetRolesList() const { return m_rolesList; }

 private:
  class RoleDelegate;

  static bool RolesCb(MenuHandler& handler, TCallbackParams& params);
  static bool PlaceholderCb(MenuHandler& handler, TCallbackParams& params);
  static bool RoleEntryCb(MenuHandler& handler, TCallbackParams& params);
  bool AssignRoleMenuCb(TCallbackParams& params);
  void LoadRoleContent(const std::string& roleUri);
  void AddRoleToMenu(bool current, const std::string& label, const MenuCallback* callback);
  void InitRolesMenuWithDefault();
  void PostToPage(void (RolesMenu::*method)());
  PDECLARE_NOTIFIER(RolesMenu, OnGetRoleListTimeout);

  IRolesPageServices& m_services;
  COxrHttpClient* m_client;
  Sender m_send;
  Poster m_post;
  std::vector<std::pair<std::string, std::string>> m_rolesList;
  bool m_retryPending = false;
  FCTimer m_timer;
  std::unique_ptr<PageEventSubscription> m_loadEvent;
  // Work posted to the UI thread runs only while the page lives.
  std::shared_ptr<RolesMenu*> m_alive;
};

// The station's services over the configuration and the role manager.
std::unique_ptr<IRolesPageServices> MakeRolesPageServices(ZELConfig& config, CRoleManager& roles);

// The role manager's InitMenus step: registers the page (a second one is
// fatal) and subscribes it to "uiLoadRolesList" for its life; returns it,
// owned by the factory.
RolesMenu* RegisterRolesMenu(MenuFactory& factory, MenuController& controller, IRolesPageServices& services,
                             COxrHttpClient& client);
