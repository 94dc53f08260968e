/*
 * Decides which media servers the station accepts, adding loopback on the simulated board.
 */
#include "application/stationoxpmanager.h"

#include <arpa/inet.h>

bool StationOxpManager::IsUsableMediaServer(const std::string& host) const {
#if ZEL_PLATFORM_SIM
  in_addr address{};
  if (::inet_pton(AF_INET, host.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127) return true;
#endif
  return IClientOxpManager::IsUsableMediaServer(host);
}
