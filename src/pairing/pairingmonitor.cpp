/*
 * Moves the station from one main station to another and reports the candidates found on the
 * network. Both PairWith... methods take one path: check the input, tell the old main station to
 * let go, drop the voice clients, store the new pairing in the station object, then connect again.
 * Progress goes out as posted events. Discovery runs beside this: browsing is controlled under its
 * own mutex, and added or updated servers are filtered by version before they are posted.
 */
#include "pairing/pairingmonitor.h"

#include <memory>
#include <string>

#include "core/roles/oxrhttpclient.h"
#include "pairing/pairingstation.h"
#include "platform/clock.h"
#include "runtime/threadrole.h"
#include "twfc/fceventmanager.h"
#include "twfc/fctrace.h"
#include "twfc/systemutils.h"
#include "ui/display/viewevents.h"
#include "update/softwareversion.h"

namespace {
const char* const kCategory = "Pairing";
const char* const kNoAddress = "0.0.0.0";

class HttpRemoteStationDisconnect : public IRemoteStationDisconnect {
 public:
  void Send(COxrHttpClient& client, const std::string& host, const std::string& uri, const std::string& body) override {
    http::RequestBuilder builder;
    builder.m_method = http::POST;
    builder.m_uri = uri;
    // No credential: the main station accepts this request from its
    // beltpacks without one.
    builder.AddHeader("Content-Type", "application/json");
    builder.SetData(body);
    http::Request request(builder);
    // Blocks until the request is over. The answer is held only so that it gets freed; its status
    // is not read, so the caller goes on whatever the main station replied.
    std::unique_ptr<http::ResponseContext> answer(client.SendBlockingRequest(request, host));
  }
};

// A pairing is stored by name or by address, so one of the two is enough. Only an empty name
// together with kNoAddress counts as unpaired.
bool IsPaired(const std::string& name, const std::string& address) { return !name.empty() || address != kNoAddress; }

}  // namespace

const char* const PairingMonitor::kServiceType = "_tw-kv-oxr._udp";
const char* const PairingMonitor::kOldestCompatible = "zel-3.1.0.0";

std::unique_ptr<IRemoteStationDisconnect> MakeHttpRemoteStationDisconnect() {
  return std::make_unique<HttpRemoteStationDisconnect>();
}

PairingMonitor::PairingMonitor(Services services) : m_services(std::move(services)) {
  if (m_services.remoteDisconnect == nullptr) {
    m_ownRemoteDisconnect = MakeHttpRemoteStationDisconnect();
    m_services.remoteDisconnect = m_ownRemoteDisconnect.get();
  }
}

PairingMonitor::~PairingMonitor() = default;

void PairingMonitor::Post(fcEvent* event) {
  if (m_services.postEvent) {
    m_services.postEvent(event);
  } else {
    fcPostEvent(event);
  }
}

void PairingMonitor::PostPairStatus(int status) { Post(new ZELPairStatusUpdateEvent(status)); }

void PairingMonitor::ConnectVoiceClients() {
  FC_TRACE(FC_TRACE_LIFE, kCategory, "PairingMonitor::ConnectVoiceClients()");
  PostPairStatus(kStatusConnecting);
  Post(new fcEventUI(fcEventUI::uiBindToStationInProgress, 0));
  if (m_clients != nullptr && m_clients->HasMain()) m_clients->ConnectMain(m_services.station.GetUserName());
}

bool PairingMonitor::DisconnectVoiceClients() {
  FC_TRACE(FC_TRACE_LIFE, kCategory, "PairingMonitor::DisconnectVoiceClients()");
  PostPairStatus(kStatusDisconnecting);
  bool dropped = true;
  if (m_clients != nullptr) {
    m_clients->DisconnectAll();
    if (OnThreadOfRole(ThreadRole::kOxpProcessing)) {
      // The hang-ups are carried out on this very thread: waiting here would
      // only hold them back.
      dropped = !m_clients->AreConnected();
      if (!dropped) {
        FC_TRACE(FC_TRACE_ERROR, kCategory,
                 "PairingMonitor::DisconnectVoiceClients() - on the scheduler thread: not waiting for the drop");
      }
    } else {
      // Adds up the sleeps, not real time. With the defaults of 250 and 5000 ms it sleeps 20
      // times, and the 21st look that still finds a connection gives up with waitedMs at 5000.
      int waitedMs = 0;
      while (m_clients->AreConnected()) {
        if (waitedMs >= m_services.disconnectBoundMs) {
          FC_TRACE(FC_TRACE_ERROR, kCategory,
                   "PairingMonitor::DisconnectVoiceClients() - connection(s) still up after "
                       << waitedMs << " ms; going on without waiting longer");
          dropped = false;
          break;
        }
        FC_TRACE(FC_TRACE_VERBOSE, kCategory,
                 "PairingMonitor::DisconnectVoiceClients() - waiting for old connection(s) to drop before to create "
                 "new one(s)");
        if (m_services.sleepMs) {
          m_services.sleepMs(kDisconnectPollMs);
        } else {
          platform::GetClock().SleepMicros(int64_t(kDisconnectPollMs) * 1000);
        }
        waitedMs += kDisconnectPollMs;
      }
    }
  }
  // Runs even when the wait gave up or no voice clients are set.
  m_services.station.ResetPresenceModel();
  return dropped;
}

bool PairingMonitor::AreVoiceClientsConnected() { return m_clients != nullptr && m_clients->AreConnected(); }

void PairingMonitor::StartBrowsing() {
  // Held across the checks and the calls they lead to, so that two threads cannot both find the
  // browser idle and start it twice. primaryInterface is called under this lock and must not call
  // back into the browsing methods, because std::mutex is not recursive.
  std::lock_guard<std::mutex> lock(m_browseMutex);
  IMasterStationBrowser* browser = m_services.browser;
  if (browser == nullptr) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "PairingMonitor::StartBrowsing - no DNS-SD browser: main stations not listed");
    return;
  }
  if (!browser->IsDaemonRunning()) browser->StartDaemon();
  if (!browser->IsBrowsing()) {
    const std::string interfaceName = m_services.primaryInterface ? m_services.primaryInterface() : "eth0";
    browser->StartBrowsing(interfaceName);
  }
}

void PairingMonitor::StopBrowsing() {
  std::lock_guard<std::mutex> lock(m_browseMutex);
  if (m_services.browser != nullptr) m_services.browser->StopBrowsing();
}

void PairingMonitor::RefreshMasterStations() {
  std::lock_guard<std::mutex> lock(m_browseMutex);
  if (m_services.browser != nullptr && m_services.browser->IsBrowsing()) m_services.browser->Refresh();
}

bool PairingMonitor::IsCurrentMaster(const MasterStationItem& item) {
  const uint32_t storedId = static_cast<uint32_t>(m_services.station.GetMasterStationId());
  // A stored id of 0 means that none is known, as after a pairing by address, and the name decides
  // instead. Ids are compared by their low 32 bits, the width in which SwitchToServerItem hands
  // them on: 4294967301 matches a stored 5.
  if (storedId != 0) return static_cast<uint32_t>(item.id) == storedId;
  return item.name == m_services.station.GetMasterStationName();
}

void PairingMonitor::SwitchToServerItem(const MasterStationItem& item, COxrHttpClient& client) {
  PairWithName(item.name, static_cast<uint32_t>(item.id), &client);
}

void PairingMonitor::SwitchToMasterStation(const std::string& address, COxrHttpClient& client) {
  PairWithAddress(address, &client);
}

PairingMonitor::SwitchResult PairingMonitor::PairWithAddress(const std::string& address, COxrHttpClient* client) {
  // The address becomes the media server and, later, a command argument:
  // an empty or odd text would make the voice clients dial ":6001".
  if (!SystemUtils::IsIPv4Address(address)) {
    FC_TRACE(FC_TRACE_ERROR, kCategory,
             "PairingMonitor::SwitchToMasterStation - '" << address << "' is no IPv4 address: pairing unchanged");
    return SwitchResult::kRefused;
  }
  IPairingStation& station = m_services.station;
  const std::string name = station.GetMasterStationName();
  const std::string oldAddress = station.GetMasterEthernetIpAddr();
  // The same address alone is not enough: with a name stored, the station is paired by name and
  // must still change over to the address. Asking for kNoAddress when already unpaired only posts
  // the menu refresh.
  if (name.empty() && oldAddress == address) {
    if (address == kNoAddress) Post(new fcEventUI(fcEventUI::uiZELStackBaseMenuRefreshEvent, 1));
    return SwitchResult::kUnchanged;
  }
  // Must come before the setters below, since the request goes to the address that the station
  // still holds for the old main station.
  if (client != nullptr && IsPaired(name, oldAddress)) ForceRemoteStationDisconnect(*client);
  DisconnectVoiceClients();
  station.SetMasterEthernetIpAddr(address);
  station.SetMasterStationName("");
  station.SetMasterStationId(0);
  station.SetMediaServerName("");
  station.SetMediaServer(MasterMediaServer(station, address));
  PostPairStatus(station.GetConnectionMode() == 2 ? 4 : 2);
  // kNoAddress unpairs: the clients stay disconnected, and the last status posted is the 2 or 4
  // from above rather than kStatusConnecting.
  if (address != kNoAddress) ConnectVoiceClients();
  return SwitchResult::kSwitched;
}

PairingMonitor::SwitchResult PairingMonitor::PairWithName(const std::string& name, uint32_t id,
                                                          COxrHttpClient* client) {
  IPairingStation& station = m_services.station;
  const std::string oldName = station.GetMasterStationName();
  // Tested before the empty check, so an empty name on a station that has none gives kUnchanged,
  // not kRefused.
  if (oldName == name) return SwitchResult::kUnchanged;
  if (name.empty()) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "PairingMonitor::SwitchToMasterStationById - empty name: pairing unchanged");
    return SwitchResult::kRefused;
  }
  if (client != nullptr && IsPaired(oldName, station.GetMasterEthernetIpAddr())) {
    ForceRemoteStationDisconnect(*client);
  }
  DisconnectVoiceClients();
  station.SetMasterStationName(name);
  station.SetMasterStationId(id);
  station.SetMediaServerName(name);
  station.SetMediaServer("");
  PostPairStatus(station.GetConnectionMode() == 2 ? 4 : 2);
  ConnectVoiceClients();
  return SwitchResult::kSwitched;
}

void PairingMonitor::ForceRemoteStationDisconnect(COxrHttpClient& client) {
  IPairingStation& station = m_services.station;
  // The three ids go out as signed 32-bit numbers, so 4294967295 is sent as -1. For user id 12,
  // program id 3 and stage-announce id 4 the inner object holds rskey 12, pgkey 3 and sakey 4.
  const std::string body =
      "{\"General\":{\"rs_disconnect\":{\"rskey\":" + std::to_string(static_cast<int32_t>(station.GetUserId())) +
      ",\"pgkey\":" + std::to_string(static_cast<int32_t>(station.GetProgramId())) +
      ",\"sakey\":" + std::to_string(static_cast<int32_t>(station.GetStageAnncId())) + "}}}";
  const std::string host = station.GetMasterIpAddr();
  if (!SystemUtils::IsIPv4Address(host) || host == kNoAddress) {
    FC_TRACE(FC_TRACE_ERROR, kCategory,
             "ForceRemoteStationDisconnect() the old main station's address is not known ('"
                 << host << "'): it is not told to drop this station");
    return;
  }
  FC_TRACE(FC_TRACE_VERBOSE, kCategory, "ForceRemoteStationDisconnect() sending disconnect request to " << host);
  m_services.remoteDisconnect->Send(client, host, "/_api/config", body);
}

bool PairingMonitor::IsVersionCompatible(const std::string& version) {
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "PairingMonitor::BrowserDelegate::IsVersionCompatible - version=" << version);
  if (version.find("zel-") == std::string::npos) return false;
  const CSoftwareVersion found(version.substr(version.find("zel-")));
  const CSoftwareVersion oldest(kOldestCompatible);
  const int64_t a[4] = {int32_t(found.major), int32_t(found.minor), int32_t(found.patch), int32_t(found.build)};
  const int64_t b[4] = {int32_t(oldest.major), int32_t(oldest.minor), int32_t(oldest.patch), int32_t(oldest.build)};
  for (int i = 0; i < 4; ++i) {
    if (a[i] != b[i]) return a[i] > b[i];
  }
  return true;
}

void PairingMonitor::PostDiscovery(int type, const DiscoveredServer& server) {
  // The event shares ownership of this fresh copy, so it does not depend on server outliving the
  // call. The version is not passed on.
  auto item = std::make_shared<MasterStationItem>();
  item->id = server.id;
  item->name = server.name;
  Post(new ZELDiscoveryEvent(type, item));
}

void PairingMonitor::OnServerAdded(const DiscoveredServer& server) {
  if (IsVersionCompatible(server.version)) PostDiscovery(ZELDiscoveryEvent::kAdded, server);
}

void PairingMonitor::OnServerUpdated(const DiscoveredServer& server) {
  if (IsVersionCompatible(server.version)) PostDiscovery(ZELDiscoveryEvent::kUpdated, server);
}

void PairingMonitor::OnServerRemoved(const DiscoveredServer& server) {
  // No version check here, so a removal can also be posted for a server whose adding was filtered
  // out. Handlers have to cope with a station they were never told of.
  PostDiscovery(ZELDiscoveryEvent::kRemoved, server);
}
