#include "application/beltpackpages.h"

#include <memory>

#include "core/config/zelconfig.h"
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
      : roles(MakeRolesPageServices(services.config, services.roleManager)) {}

  std::unique_ptr<IRolesPageServices> roles;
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

  FC_TRACE(FC_TRACE_ERROR, kCategory, "RegisterBeltpackPages - the powerline lines wait for the powerline manager");
  FC_TRACE(FC_TRACE_ERROR, kCategory, "RegisterBeltpackPages - the functional tests page waits for the test runner");
  FC_TRACE(FC_TRACE_ERROR, kCategory,
           "RegisterBeltpackPages - the software version lines wait for the software version record");
  FC_TRACE(FC_TRACE_ERROR, kCategory,
           "RegisterBeltpackPages - the main station choice waits for the pairing monitor and discovery");
  FC_TRACE(FC_TRACE_ERROR, kCategory,
           "RegisterBeltpackPages - the address editors, DHCP, SSH and TFTP switches wait for the network settings "
           "controller");
  FC_TRACE(FC_TRACE_ERROR, kCategory, "RegisterBeltpackPages - the network status lines wait for the twhcp client");
}
