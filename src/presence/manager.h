// The presence manager: owner of the station's whole presence model (one
// collection each of servers, participants, conferences, participant-
// conference links and conference-conference links) and the operations that
// the host handlers, the client layer, the keysets and the REST API apply to
// it: logins, joins and leaves, link volumes and indications, conference and
// program links, servers coming and going, and the inventory dumps.
//
// The base class only works once a derived manager has installed the five
// collection factories (the defaults stop the program) and called
// CreateCollections; every other operation before that is a fatal assertion.
//
// Thread rules: the manager has no lock of its own. CreateCollections runs
// once before other threads use the manager; afterwards every operation may
// be called from any thread (the scheduler thread, the UI dispatcher, the web
// server thread, the debug dump thread). Each collection guards its map with
// its reader/writer lock and each item type its data with one lock; the steps
// of one operation are not atomic as a whole, so other threads can see a
// deletion half done. Operations never hold a collection lock while they add
// to or remove from that same collection, and never call back into the
// manager from inside a visit.
//
// Host input: keys and texts from host messages reach these operations
// directly. An invalid key (id 0) is refused with a log line wherever an item
// would be created from it; no host value reaches a fatal assertion.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>

#include "presence/addressindex.h"
#include "presence/collection.h"
#include "presence/confconflink.h"
#include "presence/conference.h"
#include "presence/itemdata.h"
#include "presence/json.h"
#include "presence/keys.h"
#include "presence/modelowner.h"
#include "presence/oxpaddress.h"
#include "presence/participant.h"
#include "presence/participantconflink.h"
#include "presence/server.h"
#include "twfc/fcsharedptr.h"

namespace Presence {

class Manager;

// The five collection factories of a manager. Each gets the manager and
// returns a new collection that the manager then owns. The defaults stop the
// program: the owner of a derived manager assigns all five before
// CreateCollections.
struct CollectionFactory {
  CollectionFactory();

  std::function<ItemCollection<Server>*(Manager&)> CreateServerCollection;
  std::function<ItemCollection<Participant>*(Manager&)> CreateParticipantCollection;
  std::function<ItemCollection<Conference>*(Manager&)> CreateConferenceCollection;
  std::function<ItemCollection<ParticipantConfLink>*(Manager&)> CreateParticipantConfLinkCollection;
  std::function<ItemCollection<ConfConfLink>*(Manager&)> CreateConfConfLinkCollection;
};

class Manager : public ModelOwner {
 public:
  // Text dump formats of PrintOn.
  enum DumpFormat : int { DUMP_JSON = 0, DUMP_TEXT = 1 };

  // Default factories, no collections.
  Manager();
  // Deletes the collections: participant links, conference links,
  // participants, conferences, servers. Items held elsewhere live on.
  ~Manager() override;
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // ---- Core ------------------------------------------------------------

  // Creates the five collections through the factories, in the order
  // servers, participants, conferences, participant links, conference links.
  // REQUIRES: called once, with all factories installed and each returning a
  // collection (fatal assertions otherwise).
  void CreateCollections();

  // Adds to the JSON object out the members "servers", "conferences" (keys
  // below 0x10000), "programs" (0x10000 and above), "participants",
  // "participantLinks" and "conferenceLinks", each an object with one member
  // per item in key order, named by the key's plain text ("1a-5" for links).
  // REQUIRES: out is a JSON object. The detail flag changes nothing.
  virtual void PrintInventoryOn(JSONValue& out, JSONAllocator& allocator, bool detail);
  // DUMP_JSON: the inventory as compact JSON and a newline. DUMP_TEXT: one
  // section per collection with its count and every item's text form; a
  // collection whose lock cannot be had within the dump time-out is named
  // "probably deadlocked" in place of its section. Other formats write
  // nothing. Never blocks longer than the time-out per collection.
  virtual void PrintOn(std::ostream& out, bool detail, int format);

  // Hooks run after an item was added; derived managers extend them.
  // Empty in this class.
  virtual void DidAddServer(const FCSharedPtr<Server>& server);
  // Empty in this class.
  virtual void DidAddConference(const FCSharedPtr<Conference>& conference);
  // Links participant and server both ways; a participant that had another
  // server leaves that one first. An empty server is logged and the
  // participant stays without one.
  virtual void DidAddParticipant(const FCSharedPtr<Server>& server, const FCSharedPtr<Participant>& participant);
  // Sets the link's ends and registers the link on both; false (link torn
  // down again) when either end refuses it.
  // REQUIRES: link, participant and conference are not empty, and the link's
  // ends are unset or these same objects.
  virtual bool DidAddParticipantConfLink(const FCSharedPtr<ParticipantConfLink>& link,
                                         const FCSharedPtr<Participant>& participant,
                                         const FCSharedPtr<Conference>& conference);
  // The same for a conference-conference link and its two conferences.
  virtual bool DidAddConfConfLink(const FCSharedPtr<ConfConfLink>& link, const FCSharedPtr<Conference>& conference,
                                  const FCSharedPtr<Conference>& program);

  // Name tables (the texts of presence/names.h).
  static const char* ParticipantTypeToString(uint32_t type);
  static const char* PresenceStatusToString(uint32_t status);
  static const char* AudioDetectionToString(uint32_t detection);
  static std::string ExternalConnectionStatusToString(uint32_t code);
  // Key-value maps of participant and server data: "{a:1, b:2}" and a JSON
  // object of string members.
  static std::string StringMapToString(const StringMap& map);
  static void WriteStringMap(const StringMap& map, JSONValue& out, JSONAllocator& allocator);

  // How long the text dump waits for each collection's lock (3000 ms unless
  // changed). Set before the dump can run concurrently.
  void SetDumpLockTimeoutMs(uint32_t timeoutMs) { m_dumpLockTimeoutMs = timeoutMs; }
  uint32_t GetDumpLockTimeoutMs() const { return m_dumpLockTimeoutMs; }

  // ---- Conferences ---------------------------------------------------

  FCSharedPtr<Conference> GetConference(const ConferenceKey& key) const;
  // Adds the conference, or renames the existing one and returns it. Empty
  // for an invalid key or a closed collection. Runs DidAddConference for a
  // new conference only.
  FCSharedPtr<Conference> AddConference(const ConferenceKey& key, const std::string& name);
  // The same, logged as an append.
  FCSharedPtr<Conference> AppendConference(const ConferenceKey& key, const std::string& name);
  // Without force only an empty conference that is not static goes. Its
  // links are deleted first; a failed teardown keeps it (false).
  bool DeleteConference(const FCSharedPtr<Conference>& conference, bool force);
  bool DeleteConference(const ConferenceKey& key, bool force);

  // Requests 1, 2, 3, 10, 11 create the link (or set the status of the
  // existing one, with force) and return it; request 0 leaves and returns
  // empty; other requests return empty. A link whose participant or
  // conference is unknown is refused, unless allowIncomplete: then a link
  // without ends is kept for the client layer to complete.
  FCSharedPtr<ParticipantConfLink> JoinConference(const ParticipantConfLinkKey& key, confrequest_t request);
  FCSharedPtr<ParticipantConfLink> JoinConferenceAllowIncomplete(const ParticipantConfLinkKey& key,
                                                                 confrequest_t request);
  FCSharedPtr<ParticipantConfLink> ModifyConferenceImpl(const ParticipantConfLinkKey& key, confrequest_t request,
                                                        bool allowIncomplete);
  // Deletes the link; a private conference, stacked group or program left
  // empty is deleted with it. True when no link of that key remains.
  // removed (optional) receives the link that was deleted, or empty.
  bool LeaveConference(const ParticipantConfLinkKey& key, FCSharedPtr<ParticipantConfLink>* removed = nullptr);

  // A conference key below 0x10000 sets the link's volume; a program key sets
  // every program link of that participant.
  void SetConferenceVolume(const ParticipantConfLinkKey& key, uint16_t volume, bool notify);
  void SetDimProgramVolume(const ParticipantConfLinkKey& key, uint16_t volume);
  // Like SetConferenceVolume for the mute flag.
  void MuteConference(const ParticipantConfLinkKey& key);
  void UnMuteConference(const ParticipantConfLinkKey& key);
  // Each false (logged) when the link is unknown.
  bool IncomingCallFromParticipant(const ParticipantConfLinkKey& key, bool call);
  // Toggles the link's remote-mic-kill indication.
  bool IncomingRMKFromParticipant(const ParticipantConfLinkKey& key);
  // Applies the masked event bits; changed (optional) receives the bits that
  // changed.
  bool IncomingEventFromParticipant(const ParticipantConfLinkKey& key, uint32_t events, uint32_t mask,
                                    uint32_t* changed = nullptr);

  // Empty also before the collections exist.
  FCSharedPtr<ConfConfLink> GetConfConfLink(const ConferenceConfLinkKey& key) const;
  // Creates the link between two existing conferences, or sets the ifbDim of
  // the existing link; empty when one is missing.
  FCSharedPtr<ConfConfLink> LinkConferences(const ConferenceConfLinkKey& key, int32_t ifb);
  // As LinkConferences; with allowIncomplete a missing end keeps a link
  // without ends.
  FCSharedPtr<ConfConfLink> AddConfConfLinkImpl(const ConferenceConfLinkKey& key, int32_t ifb, bool allowIncomplete);
  bool UnlinkConferences(const ConferenceConfLinkKey& key);
  bool DeleteConfConfLink(const ConferenceConfLinkKey& key);
  // Tears the link down and removes it; false for empty or absent links.
  bool DeleteConfConfLink(const FCSharedPtr<ConfConfLink>& link) override;

  // ---- Participants --------------------------------------------------

  FCSharedPtr<Participant> GetParticipant(const ParticipantKey& key) const;
  // The first participant in key order with that OXP address, from the
  // participant collection's address index: no walk, no collection lock.
  FCSharedPtr<Participant> GetParticipant(const OXPAddress& address) const;
  // Adds the participant (status Online) or merges into the one of that key,
  // then runs DidAddParticipant. Empty for an invalid key or a closed
  // collection.
  FCSharedPtr<Participant> AddParticipant(const ParticipantKey& key, const std::string& name,
                                          const std::string& displayName, const OXPAddress& address,
                                          const FCSharedPtr<Server>& server);
  // Status Offline, links and incomplete links deleted, server left, removed.
  // True once the participant was found.
  bool DeleteParticipant(const ParticipantKey& key) override;
  // Status 1 (Offline) deletes the participant.
  bool ModifyParticipantStatus(const ParticipantKey& key, uint32_t status);
  bool SetParticipantOffline(const ParticipantKey& key);
  bool SetParticipantPotentiallyOffline(const ParticipantKey& key, bool potentiallyOffline);
  // touched (optional) receives the participant, or empty when unknown.
  bool SetParticipantDisplayName(const ParticipantKey& key, const std::string& name,
                                 FCSharedPtr<Participant>* touched = nullptr);
  bool SetParticipantEvents(const ParticipantKey& key, uint32_t events, uint32_t mask);
  bool SetParticipantExternalConnectionStatus(const ParticipantKey& key, int32_t code);
  bool SetParticipantAudioDetection(const ParticipantKey& key, bool audio);

  FCSharedPtr<ParticipantConfLink> GetParticipantConfLink(const ParticipantConfLinkKey& key) const;
  // Returns the existing link unchanged, or creates it and runs
  // DidAddParticipantConfLink (rolled back when that fails).
  // REQUIRES: participant and conference are not empty.
  FCSharedPtr<ParticipantConfLink> AddParticipantConfLink(confrequest_t request,
                                                          const FCSharedPtr<Participant>& participant,
                                                          const FCSharedPtr<Conference>& conference);
  // Status 0, torn down, removed; false for empty or absent links.
  bool DeleteParticipantConfLink(const FCSharedPtr<ParticipantConfLink>& link) override;
  bool DeleteParticipantConfLink(const ParticipantConfLinkKey& key);
  // Deletes the participant's links that lack an end; true when all went.
  bool DeleteIncompleteParticipantConfLink(const ParticipantKey& key) override;

  // Logs the participant in under the server of its address (the address
  // with its last group cleared), which must be known. Key 0 is refused. An
  // already known address succeeds without a change. Participants of types
  // 22 to 29 stay Online, others go Initializing. False whenever the
  // participant is not in the model and on its server at the end.
  bool LoginParticipant(const OXPAddress& address, const ParticipantKey& key, const std::string& participantName,
                        const std::string& displayName);
  // The same for participants whose server may be unknown (they stay
  // without one); every new participant goes Initializing.
  bool LoginParticipantWithServerBypass(const OXPAddress& address, const ParticipantKey& key,
                                        const std::string& participantName, const std::string& displayName);

  // ---- Servers -------------------------------------------------------

  FCSharedPtr<Server> GetServerFromId(const ServerKey& key) const;
  // The first server in key order with that OXP address / IP text.
  FCSharedPtr<Server> GetServer(const OXPAddress& address) const;
  FCSharedPtr<Server> GetServerByIp(const std::string& ip) const;
  // With an ip, a server known by key or ip only gets the new OXP address and
  // ip. Otherwise the server is added (or merged into the one of that key)
  // and DidAddServer runs. Empty for an invalid new key or a closed
  // collection.
  FCSharedPtr<Server> AddServer(const ServerKey& key, const std::string& name, const std::string& ip,
                                const OXPAddress& address, const std::string& version);
  // Marks the server Connected, adding or updating it first unless one with
  // this ip and address exists. The unset address 1 becomes 0:0:1:0, also in
  // the caller's variable.
  bool ServerOnline(const std::string& ip, OXPAddress& address, const std::string& version, const std::string& name,
                    const ServerKey& key);
  // Deletes the server with all its participants (and their links); the
  // conferences stay.
  bool DeleteServer(const FCSharedPtr<Server>& server);
  bool DeleteServer(const std::string& ip);
  bool ServerOffline(const std::string& ip);
  bool HasMultipleConnectedServers() const;

  // The factory table; assign all five entries before CreateCollections.
  CollectionFactory m_factory;

 protected:
  // Set by CreateCollections, then fixed until destruction.
  std::unique_ptr<ItemCollection<Participant>> m_ParticipantCollection;
  std::unique_ptr<ItemCollection<Conference>> m_ConferenceCollection;
  std::unique_ptr<ItemCollection<ParticipantConfLink>> m_ParticipantConfLinkCollection;
  std::unique_ptr<ItemCollection<ConfConfLink>> m_ConfConfLinkCollection;
  std::unique_ptr<ItemCollection<Server>> m_ServerCollection;

 private:
  // The key form of DeleteParticipantConfLink, also giving the link.
  bool DeleteParticipantConfLinkByKey(const ParticipantConfLinkKey& key, FCSharedPtr<ParticipantConfLink>* removed);
  // Applies fn to the link of key (a conference) or to every program link of
  // the key's participant (a program key).
  void ForEachTargetLink(const ParticipantConfLinkKey& key,
                         const std::function<void(const FCSharedPtr<ParticipantConfLink>&)>& fn);
  // The end of both logins: true when the participant is in the model and,
  // with a server, on that server; a participant the server refused is
  // deleted again.
  bool ConfirmLogin(const char* operation, const FCSharedPtr<Participant>& participant,
                    const FCSharedPtr<Server>& server);

  uint32_t m_dumpLockTimeoutMs = 3000;
  // Attached to m_ParticipantCollection by CreateCollections; outlives it,
  // since the destructor deletes the collections first (and empties the
  // index right after the participant collection).
  ParticipantAddressIndex m_participantsByAddress;
};

}  // namespace Presence
