// The station's client OXP manager. On the simulated board the hosts
// (tools/hostsim and the like) answer on loopback inside the station's own
// network namespace, so loopback media servers are accepted there; the board
// refuses them.
#pragma once

#include <string>

#include "core/hostlink/clientoxpmanager.h"

class StationOxpManager : public IClientOxpManager {
 public:
  using IClientOxpManager::IClientOxpManager;

 protected:
  bool IsUsableMediaServer(const std::string& host) const override;
};
