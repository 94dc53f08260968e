// The beltpack's trace levels, roles and "Networking" branch
// pages, registered over the services this station has. Pages whose
// services are not in the station yet (the powerline manager, the software
// version record, the pairing monitor) stay
// unregistered: their menu lines are not built, and one log line names what
// each waits for.
#pragma once

class CNetworkSettingsController;
class COxrHttpClient;
class CRoleManager;
class ITwhcpAddresses;
class MenuController;
class MenuFactory;
class ZELConfig;

struct BeltpackPageServices {
  ZELConfig& config;
  CRoleManager& roleManager;
  COxrHttpClient& httpClient;
  // Null on a station without its own UI controller (the pages that need
  // it are then left out, with a log line).
  MenuController* menus;
  // The network settings controller behind the address editors, the DHCP,
  // SSH and TFTP switches and the network status lines (null: those pages
  // are left out, with a log line).
  CNetworkSettingsController* networkSettings = nullptr;
  // The twhcp client's address and router lines (null: shown as unknown).
  ITwhcpAddresses* twhcp = nullptr;
  // The main-station choice is registered by the network object; false: it
  // waits for one (a log line says so).
  bool pairing = false;
};

// Registers the pages (each type once: a second registration is fatal).
// The adapters behind them (over the configuration, presence and the role
// manager) are owned by the factory with the pages, so they live exactly as
// long as the pages that use them.
void RegisterBeltpackPages(MenuFactory& factory, const BeltpackPageServices& services);
