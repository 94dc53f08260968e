/*
 * Runs twhcp exchanges one at a time on a separate thread and hands a successful result to the
 * station. RenewIP claims m_renewing, joins the previous thread, clears m_options and starts
 * RenewIpTask, which lets twhcpc_run work on that record and then acts on its result code. Only a
 * lease changes the station's settings, and the address getters read the same record.
 * TwhcpStationServices forwards the station calls to the two configurations and the platform.
 */
#include "twhcp/twhcpclient.h"

#include <pthread.h>
#include <unistd.h>

#include "core/config/zelconfig.h"
#include "core/hostlink/clientconfig.h"
#include "twfc/fcassert.h"
#include "twfc/fctrace.h"
#include "twfc/systemutils.h"
#include "twhcp/twhcpsystem.h"

namespace {
const char* const kCategory = "TWHCP";
}

void TwhcpStationServices::SetConnectionMode(int32_t mode) { m_station.SetConnectionMode(mode); }
int32_t TwhcpStationServices::GetOxpBaseListenPort() { return m_client.GetOxpBaseListenPort(); }
void TwhcpStationServices::SetMediaServer(const std::string& hostAndPort) { m_client.SetMediaServer(hostAndPort); }
void TwhcpStationServices::SetMediaServerName(const std::string& name) { m_client.SetMediaServerName(name); }
void TwhcpStationServices::Reboot(int seconds) { SystemUtils::Reboot(seconds); }

// The references bind to the objects made here, which relies on the header declaring m_ownStation
// and m_ownSystem before m_station and m_system.
TWHCPClient::TWHCPClient()
    : m_ownStation(new TwhcpStationServices(ZELConfig::Instance(), IClientConfig::Instance())),
      m_ownSystem(MakeTwhcpSystem()),
      m_station(*m_ownStation),
      m_system(*m_ownSystem) {}

TWHCPClient::TWHCPClient(ITwhcpStation& station, ITwhcpSystem& system) : m_station(station), m_system(system) {}

TWHCPClient::~TWHCPClient() {
  // Set before the join: twhcpc_run holds a pointer to this flag, and without it the join could
  // last as long as the renewal bound.
  m_stop = true;
  std::lock_guard<std::mutex> lock(m_threadMutex);
  if (m_thread.joinable()) m_thread.join();
}

void TWHCPClient::Clear() { m_options.Clear(); }

std::string TWHCPClient::GetIPAddress() { return twhcpc_dotted(m_options.ip.load()); }

std::string TWHCPClient::GetOxpRouterAddress() { return twhcpc_dotted(m_options.router.load()); }

void TWHCPClient::InitMenus(MenuFactory& factory, MenuController& controller) {
  // Kept as a member because the page is handed a reference to it.
  if (!m_interfaces) m_interfaces = MakeNetworkInterfaceInfo();
  RegisterNetworkInfoMenu(factory, controller, *this, *m_interfaces, m_services);
}

void TWHCPClient::RenewIP() {
  bool idle = false;
  if (!m_renewing.compare_exchange_strong(idle, true)) {
    FC_TRACE(FC_TRACE_DETAIL, kCategory, "TWHCPClient::RenewIP() - TWHCP's IP renewing task already in progress ...");
    return;
  }
  // A fast renewal may end, and let another caller in, before this one has
  // stored its thread.
  std::lock_guard<std::mutex> lock(m_threadMutex);
  // A renewal that cleared the flag is ending; only its last steps remain.
  if (m_thread.joinable()) m_thread.join();
  // Comes after the join, so the earlier thread can no longer write the record being zeroed.
  Clear();
  m_thread = pruntime::StartThread(pruntime::ThreadOptions("TWHCPRenewIp"), [this] { RenewIpTask(); });
  // The station's fatal path, as for any thread it cannot do without.
  if (!m_thread.Started()) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "TWHCPClient: cannot start the renewal thread");
    twfc_print_stack_trace();
  }
}

void TWHCPClient::RenewIpTask() {
  FC_TRACE(FC_TRACE_BANNER, kCategory, "RenewIpTask - PID:" << ::getpid() << " - TID:0x" << std::hex << FCThreadId32());
  twhcpc_config config;
  // In microseconds: the default bound of 900 seconds is 900000000.
  config.give_up_after_us = m_boundMicros;
  config.stop = &m_stop;
  const int rc = twhcpc_run(&m_options, m_system, config);
  switch (rc) {
    case kTwhcpLeased:
      break;
    case kTwhcpNoInterface:
      FC_TRACE(FC_TRACE_ERROR, kCategory, "twhcp could not get address, reboot");
      m_station.Reboot(kRebootDelaySeconds);
      // Only a stand-in of the reboot returns. The flag stays set: the
      // station is going down.
      return;
    case kTwhcpNoAnswer:
      FC_TRACE(FC_TRACE_ERROR, kCategory,
               "TWHCPClient::RenewIpTask() - no twhcp lease within " << m_boundMicros / 1000000
                                                                     << " seconds, renewal ended");
      m_renewing = false;
      return;
    // Any other result ends the renewal without a log line and without a change to the station's
    // settings.
    default:
      m_renewing = false;
      return;
  }
  m_station.SetConnectionMode(0);
  const std::string media = GetOxpRouterAddress() + ":" + std::to_string(m_station.GetOxpBaseListenPort());
  m_station.SetMediaServer(media);
  m_station.SetMediaServerName("");
  FC_TRACE(FC_TRACE_LIFE, kCategory, "IP(" << GetIPAddress() << "), Media(" << media << ")");
  // Cleared last, so that whoever sees the flag drop after a lease finds the media server already
  // set.
  m_renewing = false;
}
