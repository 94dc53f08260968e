// The station's presence classes: every item the host announces becomes an
// object of a station class, which turns model changes into station events
// (conference audio, program mutes of the station's own links, conference
// groups of stacked keys). CZELClientPresence is the static entry point: it
// installs the station's collection factories, answers the link-master
// questions of the menus and resets the model.
// Thread rules: Init runs once at start-up, before the "OxpProcessing"
// thread starts; the hooks run on the thread that merges into the model and
// only post events; the other operations may be called from any thread.
// Hooks never look up their own collection and never call Update.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/clientitems.h"
#include "clientpresence/stationservices.h"
#include "presence/keys.h"

class RoleMenuRegistry;
class ZELConfig;
namespace IClient {
class Manager;
}

// What the station's items read of the station configuration.
struct StationPresenceSettings {
  uint32_t userId = 0;
  uint32_t boardType = 3;
  // The module-port "PGMMute" setting.
  std::function<bool()> pgmMute;
  // Whether the role disables the stage-announce program output.
  std::function<bool()> saPgmOutputDisabled;

  // The settings of the running station: its configured user id, its
  // board type, and the configuration's program settings (read when a rule
  // applies, so a changed setting counts from the next link change).
  static StationPresenceSettings FromConfig(ZELConfig& config);
};

class CZELClientPresence {
 public:
  // The application's holder of the main voice client: filled once the
  // client exists, before the first conference group is made.
  using VoiceClientHolder = std::shared_ptr<IMainVoiceClient>;

  // Stores the holder, the event sink and the settings, makes the user id
  // the manager's principal participant, installs the five station
  // factories, creates the collections and registers the set-up of
  // stacked groups with the role menus (when given).
  // REQUIRES: called once per manager, before the collections exist.
  static void Init(IClient::Manager& manager, const VoiceClientHolder* holder, IStationEvents* events,
                   StationPresenceSettings settings, RoleMenuRegistry* menus);
  // Posts confRemove for every conference and a station-presence event
  // (type 1) for every server, then empties the model.
  static void ResetPresenceModel();
  // Whether a confRemove for (key, conference) still applies: false once
  // the model holds another conference of that key (re-announced after
  // the reset that posted the removal).
  static bool IsRemovalCurrent(const Presence::ConferenceKey& key, const FCSharedPtr<Presence::Conference>& conference);
  static bool HasConnectedLinkMaster();
  static bool HasConnectedLinkMembers();
  static FCSharedPtr<Presence::Conference> GetConference(const Presence::ConferenceKey& key);
  static FCSharedPtr<Presence::Conference> AddConference(const Presence::ConferenceGroupKey& key,
                                                         const std::string& name);
  static void ChangeDisplayName(const Presence::ParticipantKey& key, const std::string& name);
  static void ChangeRole(const Presence::ParticipantKey& key, int32_t role);

  // For the station's items.
  static IClient::Manager* GetManager();
  static IStationEvents* GetEvents();
  static const VoiceClientHolder* GetVoiceClientHolder();
  static const StationPresenceSettings& GetSettings();
};

class CZELServer : public IClient::Server {
 public:
  using IClient::Server::Server;
  // Set on the server on which the station's principal participant logged
  // in: that server is the station's link master.
  void SetLinkMaster(bool master) { m_linkMaster.store(master); }
  bool IsLinkMaster() const { return m_linkMaster.load(); }

 private:
  std::atomic<bool> m_linkMaster{false};
};

class CZELParticipant : public IClient::Participant {
 public:
  using IClient::Participant::Participant;
  // The principal participant marks its server as the link master.
  void OnServerSet() override;
};

class CZELConference : public IClient::Conference {
 public:
  using IClient::Conference::Conference;
  void OnAudioDetectionChanged(bool detected) override;
  // True when the conference's program link is an IFB link.
  virtual bool HasIFBLink() const;
  using Presence::Conference::HasIFBLink;
};

class CZELParticipantConfLink : public IClient::ParticipantConfLink {
 public:
  using IClient::ParticipantConfLink::ParticipantConfLink;
  // Then applies the board's program mute rule to the station's own
  // listening links on programs.
  void OnStatusChanged() override;
  // Program links carry no call indications.
  void OnCallIndicationChanged() override;
};

class CZELConferenceConfLink : public IClient::ConfConfLink {
 public:
  CZELConferenceConfLink(const Presence::ConferenceConfLinkKey& key, Presence::ConferenceConfLinkData& data);
  ~CZELConferenceConfLink() override;
};

// The program mute of a station's own listening link on a program: the
// mute to give it, or none when the board has no rule for the type.
// Exposed for tests.
bool ProgramMuteFor(uint32_t participantType, uint32_t boardType, const StationPresenceSettings& settings, bool* mute);
