/*
 * Builds the station's presence model on top of the client manager and reports its changes to the
 * event sink. Init stores the shared pointers and settings, gives the manager factories for its
 * collections, and those collections then choose the concrete item for each key. The items react
 * to changes through overridden hooks, which call the base class and then add station behaviour
 * such as marking the link master, posting audio events or muting program links. The static
 * functions are thin access to the same manager. Init has to come first: ResetPresenceModel
 * asserts it, while the other queries and requests fall back to null, false or no action.
 */
#include "clientpresence/zelclientpresence.h"

#include <boost/assert.hpp>
#include <utility>
#include <vector>

#include "base/clientpresencemanager.h"
#include "clientpresence/zelconfgroup.h"
#include "core/config/zelconfig.h"
#include "core/roles/rolemenus.h"
#include "twfc/boardidentity.h"
#include "twfc/fctrace.h"

namespace {

constexpr const char* kCollections = "Collections";

// State shared by the collections, the items and the static functions, and null until Init. The
// pointers are borrowed from Init's caller, so the objects behind them must outlive the presence
// items; nothing here deletes them or guards them with a lock.
IClient::Manager* s_manager = nullptr;
const CZELClientPresence::VoiceClientHolder* s_mainVoiceClient = nullptr;
IStationEvents* s_events = nullptr;
// A copy owned here, unlike the pointers above, though its callables may still refer to objects
// elsewhere.
StationPresenceSettings s_settings;

// The concrete items: the data-changed hook does nothing.
template <class Base>
class Concrete final : public Base {
 public:
  using Base::Base;
  void OnDataChanged(JSONSerializer&) override {}
};
using ZELServer = Concrete<CZELServer>;
using ZELParticipant = Concrete<CZELParticipant>;
using ZELConference = Concrete<CZELConference>;
using ZELConfGroup = Concrete<CZELConfGroup>;
using ZELParticipantConfLink = Concrete<CZELParticipantConfLink>;
using ZELPartGroupLink = Concrete<CZELPartGroupLink>;
using ZELConferenceConfLink = Concrete<CZELConferenceConfLink>;

class ZELServerCollection : public ItemCollection<Presence::Server> {
 protected:
  ItemPtr CreateItem(const Key& key, Data& data) override { return std::make_shared<ZELServer>(key, data); }
};

class ZELParticipantCollection : public ItemCollection<Presence::Participant> {
 public:
  explicit ZELParticipantCollection(IClient::Manager& manager) : m_manager(manager) {}

 protected:
  ItemPtr CreateItem(const Key& key, Data& data) override {
    std::shared_ptr<IClient::IDataConnection> connection;
    // The connection starts out null and stays so unless the manager fills it in, so the
    // participant can be constructed without one.
    m_manager.DequeueParticipantConnection(key, connection);
    return std::make_shared<ZELParticipant>(key, data, connection);
  }

 private:
  IClient::Manager& m_manager;
};

class ZELConferenceCollection : public ItemCollection<Presence::Conference> {
 protected:
  // The key alone decides the type: a stacked key yields a group, which also needs the voice
  // client holder, and other keys yield a plain conference. Code that casts a conference to
  // CZELConfGroup relies on this split.
  ItemPtr CreateItem(const Key& key, Data& data) override {
    if (key.IsStacked()) {
      // Checks the holder pointer that Init stored, not whether the holder has a voice client at
      // this moment.
      BOOST_ASSERT_MSG(s_mainVoiceClient != nullptr, "s_mainVoiceClient != nullptr");
      return std::make_shared<ZELConfGroup>(key, data, s_mainVoiceClient);
    }
    return std::make_shared<ZELConference>(key, data);
  }
};

class ZELParticipantConfLinkCollection : public ItemCollection<Presence::ParticipantConfLink> {
 public:
  explicit ZELParticipantConfLinkCollection(IClient::Manager& manager) : m_manager(manager) {}

 protected:
  ItemPtr CreateItem(const Key& key, Data& data) override {
    if (key.GetConferenceKey().IsStacked()) {
      // Another collection than this one: the look-up cannot deadlock. A
      // group that does not exist yet leaves the reference empty; the link
      // then reaches it through its conference end.
      auto group = std::dynamic_pointer_cast<CZELConfGroup>(m_manager.GetConference(key.GetConferenceKey()));
      // The group may be null here, either because the conference is absent or because the cast
      // failed.
      return std::make_shared<ZELPartGroupLink>(key, data, group);
    }
    return std::make_shared<ZELParticipantConfLink>(key, data);
  }

 private:
  IClient::Manager& m_manager;
};

class ZELConferenceConfLinkCollection : public ItemCollection<Presence::ConfConfLink> {
 protected:
  ItemPtr CreateItem(const Key& key, Data& data) override { return std::make_shared<ZELConferenceConfLink>(key, data); }
};

// Copies the shared pointers out of a collection, so the items stay alive and can be used once the
// walk and its lock are over.
template <class T>
class CollectingVisitor : public CollectionIteratorDelegate<T> {
 public:
  bool Visit(FCSharedPtr<T>& item) override {
    items.push_back(item);
    return true;
  }
  std::vector<FCSharedPtr<T>> items;
};

}  // namespace

// The user id and board type are read once, while the two mute sources are asked again at each
// call and so follow later configuration changes. They hold a plain pointer to the configuration,
// which must therefore outlive the settings and their copies.
StationPresenceSettings StationPresenceSettings::FromConfig(ZELConfig& config) {
  StationPresenceSettings settings;
  settings.userId = config.GetUserId();
  settings.boardType = static_cast<uint32_t>(BoardIdentity::GetBoardType());
  ZELConfig* source = &config;
  settings.pgmMute = [source] { return source->GetIniWriter()->GetPgmMute(); };
  settings.saPgmOutputDisabled = [source] { return source->IsSaPgmOutputDisabled(); };
  return settings;
}

// ---- CZELClientPresence ----------------------------------------------------

void CZELClientPresence::Init(IClient::Manager& manager, const VoiceClientHolder* holder, IStationEvents* events,
                              StationPresenceSettings settings, RoleMenuRegistry* menus) {
  // The shared pointers and settings are stored before any collection exists, because the
  // factories and the items they create read them.
  s_manager = &manager;
  s_mainVoiceClient = holder;
  s_events = events;
  s_settings = std::move(settings);
  // CZELParticipant::OnServerSet compares against this key to recognise the station's own
  // participant, and through it the link master.
  manager.m_principalConnectionKey = Presence::ParticipantKey(s_settings.userId);
  manager.m_factory.CreateServerCollection = [](Presence::Manager&) { return new ZELServerCollection(); };
  manager.m_factory.CreateParticipantCollection = [&manager](Presence::Manager&) {
    return new ZELParticipantCollection(manager);
  };
  manager.m_factory.CreateConferenceCollection = [](Presence::Manager&) { return new ZELConferenceCollection(); };
  manager.m_factory.CreateParticipantConfLinkCollection = [&manager](Presence::Manager&) {
    return new ZELParticipantConfLinkCollection(manager);
  };
  manager.m_factory.CreateConfConfLinkCollection = [](Presence::Manager&) {
    return new ZELConferenceConfLinkCollection();
  };
  // Must follow the factory assignments above, since they supply the station's own collection
  // types.
  manager.CreateCollections();
  if (menus != nullptr) {
    menus->RegisterStackedGroup(
        [](int keysetIndex, const std::string& label, const Config::ConnectionList& connections) {
          // Checked while the index is still signed: after the cast below, -1 would turn into
          // 4294967295 and pass as a huge keyset index.
          if (keysetIndex < 0) {
            FC_TRACE(FC_TRACE_ERROR, kCollections, "stacked group refused for keyset index " << keysetIndex);
            return;
          }
          CZELConfGroup::SetUpStackedGroup(static_cast<uint32_t>(keysetIndex), label, connections);
        });
  }
}

IClient::Manager* CZELClientPresence::GetManager() { return s_manager; }
IStationEvents* CZELClientPresence::GetEvents() { return s_events; }
const CZELClientPresence::VoiceClientHolder* CZELClientPresence::GetVoiceClientHolder() { return s_mainVoiceClient; }
const StationPresenceSettings& CZELClientPresence::GetSettings() { return s_settings; }

// Announces the removal of each conference and server, then clears the model. The collected
// pointers let the events carry the items themselves, even though the model drops them afterwards.
void CZELClientPresence::ResetPresenceModel() {
  BOOST_ASSERT(s_manager != nullptr);
  // Collected first and posted after the walks: the visitors run under the
  // collections' locks.
  CollectingVisitor<Presence::Conference> conferences;
  s_manager->iterateCollection(conferences);
  CollectingVisitor<Presence::Server> servers;
  s_manager->iterateCollection(servers);
  if (s_events != nullptr) {
    for (const auto& conference : conferences.items) {
      s_events->PostConferenceConfig(ConferenceConfigType::kRemove, conference, conference->GetKey());
    }
    for (const auto& server : servers.items) s_events->PostStationPresence(1, server);
  } else {
    FC_TRACE(FC_TRACE_ERROR, kCollections, "CZELClientPresence::ResetPresenceModel() - no event sink");
  }
  // Runs last, after the snapshots are taken, and also when there is no sink to tell.
  s_manager->ResetPresenceModel();
}

// Tells whether a removal event still applies by the time it is handled. If conference A is
// removed and B is added under the same key before that, the look-up returns B, which is not A, so
// the result is false and B is not mistaken for the removed one. With nothing under the key, or
// still A itself, the result is true.
bool CZELClientPresence::IsRemovalCurrent(const Presence::ConferenceKey& key,
                                          const FCSharedPtr<Presence::Conference>& conference) {
  const auto current = GetConference(key);
  return !current || current == conference;
}

// The first server flagged as link master decides the result; servers after it are not examined.
// The status is read after the walk, outside the collection's lock.
bool CZELClientPresence::HasConnectedLinkMaster() {
  if (s_manager == nullptr) return false;
  CollectingVisitor<Presence::Server> servers;
  s_manager->iterateCollection(servers);
  for (const auto& server : servers.items) {
    auto station = std::dynamic_pointer_cast<CZELServer>(server);
    if (!station || !station->IsLinkMaster()) continue;
    if (station->GetConnectionStatus() != Presence::Server::Connected) {
      FC_TRACE(FC_TRACE_DETAIL, kCollections,
               "CZELClientPresence::HasConnectedLinkMaster() - link master found but not connected !!!");
      return false;
    }
    FC_TRACE(FC_TRACE_DETAIL, kCollections,
             "CZELClientPresence::HasConnectedLinkMaster() - link master found and connected !!!");
    return true;
  }
  FC_TRACE(FC_TRACE_DETAIL, kCollections, "CZELClientPresence::HasConnectedLinkMaster() - link master not found !!!");
  return false;
}

// Without a manager this reports false, the same as for a single connected server.
bool CZELClientPresence::HasConnectedLinkMembers() {
  const bool multiple = s_manager != nullptr && s_manager->HasMultipleConnectedServers();
  FC_TRACE(FC_TRACE_PROTOCOL, kCollections,
           "CZELClientPresence::HasConnectedLinkMembers() - "
               << (multiple ? "2 or more servers connected !!!" : "1 server (or none) connected !!!"));
  return multiple;
}

FCSharedPtr<Presence::Conference> CZELClientPresence::GetConference(const Presence::ConferenceKey& key) {
  return s_manager != nullptr ? s_manager->GetConference(key) : nullptr;
}

FCSharedPtr<Presence::Conference> CZELClientPresence::AddConference(const Presence::ConferenceGroupKey& key,
                                                                    const std::string& name) {
  return s_manager != nullptr ? s_manager->AddConference(key, name) : nullptr;
}

void CZELClientPresence::ChangeDisplayName(const Presence::ParticipantKey& key, const std::string& name) {
  if (s_manager != nullptr) s_manager->ChangeDisplayName(key, name);
}

void CZELClientPresence::ChangeRole(const Presence::ParticipantKey& key, int32_t role) {
  if (s_manager != nullptr) s_manager->ChangeRole(key, static_cast<uint32_t>(role));
}

// ---- Items ---------------------------------------------------------------

void CZELParticipant::OnServerSet() {
  IClient::Participant::OnServerSet();
  // The hook runs for other participants too, but only the one whose key Init derived from the
  // user id identifies the link master.
  if (s_manager == nullptr || GetKey() != s_manager->m_principalConnectionKey) return;
  // Only the server's own flag is touched: no collection is looked up.
  if (auto server = std::dynamic_pointer_cast<CZELServer>(GetServer())) {
    server->SetLinkMaster(true);
    FC_TRACE(FC_TRACE_DETAIL, kCollections, "link master is server " << server->GetIP());
  }
}

void CZELConference::OnAudioDetectionChanged(bool detected) {
  IClient::Conference::OnAudioDetectionChanged(detected);
  FC_TRACE(FC_TRACE_PROTOCOL, kCollections,
           "OnAudioDetectionChanged"
               << " key=" << GetKey().ToString() << " audio=" << detected);
  // Posted after the base class has handled the change.
  if (s_events != nullptr) s_events->PostConferenceAudio(GetKey(), detected);
}

bool CZELConference::HasIFBLink() const { return HasProgramLink() && IsProgramLinkIFB(); }

// Returns whether the combination of participant type and board has a program mute rule, and
// writes *mute only then. Type 12 on board 5 matches, but type 12 on board 6 returns false and
// leaves *mute untouched. The defaults differ when a source is not set: the first rule mutes, the
// second does not.
bool ProgramMuteFor(uint32_t participantType, uint32_t boardType, const StationPresenceSettings& settings, bool* mute) {
  if ((participantType == 12 && boardType == 5) || (participantType == 13 && boardType == 6)) {
    *mute = settings.pgmMute ? settings.pgmMute() : true;
    return true;
  }
  if (participantType == 16 && boardType == 8) {
    *mute = settings.saPgmOutputDisabled && settings.saPgmOutputDisabled();
    return true;
  }
  return false;
}

void CZELParticipantConfLink::OnStatusChanged() {
  auto participant = std::dynamic_pointer_cast<IClient::Participant>(GetParticipant());
  // A link can report a status while one of its ends is missing; the base handling is then skipped
  // as well.
  if (!participant || !GetConference()) return;
  IClient::ParticipantConfLink::OnStatusChanged();
  // The mute rule concerns only the station's own participant on a program conference, and only
  // when the status becomes 1.
  if (!participant->IsLocal() || !GetKey().GetConferenceKey().IsProgram() || GetStatus() != 1) return;
  bool mute = false;
  // Without a matching rule the link's mute state is left as it is, rather than being set to
  // false.
  if (ProgramMuteFor(participant->GetType(), s_settings.boardType, s_settings, &mute)) SetMuted(mute);
}

void CZELParticipantConfLink::OnCallIndicationChanged() {
  // Returning early keeps the base class from seeing the indication for program links; other links
  // get the normal handling.
  if (GetKey().GetConferenceKey().IsProgram()) {
    FC_TRACE(FC_TRACE_DETAIL, kCollections, "call indication on program link ignored " << GetKey().ToString());
    return;
  }
  IClient::ParticipantConfLink::OnCallIndicationChanged();
}

CZELConferenceConfLink::CZELConferenceConfLink(const Presence::ConferenceConfLinkKey& key,
                                               Presence::ConferenceConfLinkData& data)
    : IClient::ConfConfLink(key, data) {
  FC_TRACE(FC_TRACE_DETAIL, kCollections, "PGM assignment " << key.ToString());
}

CZELConferenceConfLink::~CZELConferenceConfLink() {
  // Traced when the last reference goes, which can be later than the link's removal from its
  // collection if something still holds it.
  FC_TRACE(FC_TRACE_DETAIL, kCollections, "PGM de-assignment " << GetKey().ToString());
}
