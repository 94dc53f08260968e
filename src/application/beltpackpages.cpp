#include "application/beltpackpages.h"

#include <memory>

#include "core/config/zelconfig.h"
#include "network/networksettings.h"
#include "twfc/fctrace.h"
#include "ui/menu/pageregistration.h"
#include "ui/pages/maintenancepages.h"
#include "ui/pages/rolespage.h"
#include "ui/pages/statuspages.h"

namespace {

constexpr const char* kCategory = "ZELBPApp";

// Owns the adapters the pages hold references to. It sits in the factory
// beside the pages, answers no menu callback, and goes with them.
class BeltpackPageServiceOwner : public MenuHandler {
 public:
  explicit BeltpackPageServiceOwner(const BeltpackPageServices& services)
      : roles(MakeRolesPageServices(services.config, services.roleManager)),
        interfaceInfo(MakeNetworkInterfaceInfo()) {}

  std::unique_ptr<IRolesPageServices> roles;
  std::unique_ptr<INetworkInterfaceInfo> interfaceInfo;
  // The station has no twhcp client yet: its address and router lines
  // show that none is known ("#.#.#.#").
  class NoTwhcpAddresses : public ITwhcpAddresses {
   public:
    std::string GetIPAddress() override { return std::string(); }
    std::string GetRouterAddress() override { return std::string(); }
  } noTwhcp;
};

}  // namespace

void RegisterBeltpackPages(MenuFactory& factory, const BeltpackPageServices& services) {
  RegisterNewPage(factory, new TraceLevelsMenu(services.config, services.menus));
  auto* owner = RegisterNewPage(factory, new BeltpackPageServiceOwner(services));

  // The "Name Edit" line lives in one of the "Networking" branches, whose
  // choice by link type this page makes.
  RegisterNetworkingModeMenu(factory);

  if (services.menus != nullptr) {
    RegisterRolesMenu(factory, *services.menus, *owner->roles, services.httpClient);
  } else {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "RegisterBeltpackPages - no menu controller: no roles page");
  }

  // Pages that wait for a service are no fault: one information line for
  // each service still to come (their menu lines are left out quietly).
  FC_TRACE(FC_TRACE_LIFE, kCategory, "RegisterBeltpackPages - the powerline lines wait for the powerline manager");
  FC_TRACE(FC_TRACE_LIFE, kCategory,
           "RegisterBeltpackPages - the software version lines wait for the software version record");
  if (!services.pairing) {
    FC_TRACE(FC_TRACE_LIFE, kCategory,
             "RegisterBeltpackPages - the main station choice waits for the pairing monitor and discovery");
  }
  if (services.networkSettings != nullptr && services.menus != nullptr) {
    services.networkSettings->InitMenus(factory, *services.menus);
    ITwhcpAddresses& twhcp = services.twhcp != nullptr ? *services.twhcp : owner->noTwhcp;
    RegisterNetworkInfoMenu(factory, *services.menus, twhcp, *owner->interfaceInfo, services.networkSettings);
    if (services.twhcp == nullptr) {
      FC_TRACE(FC_TRACE_LIFE, kCategory,
               "RegisterBeltpackPages - the twhcp address and router lines wait for the twhcp client");
    }
  } else {
    FC_TRACE(FC_TRACE_LIFE, kCategory,
             "RegisterBeltpackPages - the address editors, DHCP, SSH and TFTP switches and the network status lines "
             "wait for the network settings controller");
  }
}
