// The beltpack's conference, keyset, information, roles, servers and
// networking pages, registered over the services this station has. Pages
// whose services are not in the station yet (the powerline manager, the
// functional tests, the software version record, the pairing monitor, the network settings controller,
// the twhcp client) stay unregistered: their menu lines show greyed, and one
// log line names what each waits for.
#pragma once

#include <cstdint>

class COxrHttpClient;
class CKeysetList;
class CRoleManager;
class CVolumeLimiter;
class IUsbFlasherModes;
class MenuController;
class MenuFactory;
class RoleMenuRegistry;
class ZELConfig;
namespace Presence {
class Manager;
}

struct BeltpackPageServices {
  ZELConfig& config;
  Presence::Manager& presence;
  CRoleManager& roleManager;
  COxrHttpClient& httpClient;
  RoleMenuRegistry* roles;
  // Null on a station without its own UI controller (the pages that need
  // them are then left out, with a log line).
  MenuController* menus;
  CKeysetList* keysets;
  CVolumeLimiter* mainLimiter;  // the main volume control's limits
  IUsbFlasherModes* usbFlasher;
  int32_t boardType;
};

// Registers the pages (each type once: a second registration is fatal) and
// their role Actions. The services behind the pages (adapters over the
// configuration, presence and the role manager) are owned by the factory
// with the pages, so they live exactly as long as the pages that use them.
void RegisterBeltpackPages(MenuFactory& factory, const BeltpackPageServices& services);
