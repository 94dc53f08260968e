// The list messages: conferences, conference links, participants and
// servers. The items live as members; the protobuf structure's repeated
// field is empty except while Serialize packs it, so a list packs the same
// bytes however often it is serialised. 64-bit ids of the schema are held
// as their lower 32 bits and sent with the upper half zero.
// Thread rules: as CSxMessage.
#pragma once

#include <string>
#include <vector>

#include "message/sxmessage.h"
#include "presence/keys.h"

struct SxMessage__CSxMsgConferenceList;
struct SxMessage__CSxMsgConferenceLinkList;
struct SxMessage__CSxMsgParticipantList;
struct SxMessage__CSxMsgServerList;

struct CSxConferenceItem {
  uint32_t id = 0;
  std::string name;
  std::string keyname;
  std::string desc;
  bool hasRemove = false;
  bool remove = false;
  bool hasPerms = false;
  uint32_t perms = 0;
};

class CSxMsgConferenceList : public CSxMessage, private Payload<SxMessage__CSxMsgConferenceList> {
  typedef Payload<SxMessage__CSxMsgConferenceList> Body;

 public:
  CSxMsgConferenceList(const std::vector<CSxConferenceItem>& items, Command command);
  CSxMsgConferenceList(CSxMessage& header, const uint8_t* data, size_t length);
  const std::vector<CSxConferenceItem>& GetConferences() const { return m_items; }
  void Serialize(std::vector<uint8_t>& out, size_t reserve) const override;
  bool IsComplete() const override;
  void Print(std::ostream& out) const override;

 private:
  std::vector<CSxConferenceItem> m_items;
};

class CSxMsgConferenceLinkList : public CSxMessage, private Payload<SxMessage__CSxMsgConferenceLinkList> {
  typedef Payload<SxMessage__CSxMsgConferenceLinkList> Body;

 public:
  struct CSxConferenceLinkItem {
    uint32_t confId = 0;
    Presence::ProgramKey progId;
    uint32_t ifbDimLevel = 0;
    bool hasConfRequest = false;
    uint32_t confRequest = 0;
  };

  // REQUIRES: SupportedMessage(message).
  CSxMsgConferenceLinkList(Command message, const CSxConferenceLinkItem& item);
  // A link list (9702) of one item.
  explicit CSxMsgConferenceLinkList(const CSxConferenceLinkItem& item);
  // A received item whose program id is neither 0 nor in the program range
  // is dropped with a log line: it names no program the station can hold.
  CSxMsgConferenceLinkList(CSxMessage& header, const uint8_t* data, size_t length);
  static bool SupportedMessage(Command message);
  const std::vector<CSxConferenceLinkItem>& GetConferenceLinks() const { return m_items; }
  void Serialize(std::vector<uint8_t>& out, size_t reserve) const override;
  bool IsComplete() const override;
  void Print(std::ostream& out) const override;

 private:
  std::vector<CSxConferenceLinkItem> m_items;
};

// The IFB link list the station sends (9703).
class CSxMsgConferenceIFBList : public CSxMsgConferenceLinkList {
 public:
  explicit CSxMsgConferenceIFBList(const CSxConferenceLinkItem& item);
};

struct CVParticipantItem {
  uint32_t id = 0;
  uint32_t confId = 0;
  std::string displayname;
  uint32_t type = 0;
  uint32_t status = 0;
  bool hasCall = false;
  bool call = false;
  bool hasRmkToggle = false;
  bool rmkToggle = false;
  bool hasConferenceEvents = false;
  uint32_t conferenceEvents = 0;
  bool hasRoleKey = false;
  uint32_t roleKey = 0;
};

class CSxMsgParticipantList : public CSxMessage, private Payload<SxMessage__CSxMsgParticipantList> {
  typedef Payload<SxMessage__CSxMsgParticipantList> Body;

 public:
  CSxMsgParticipantList(const std::vector<CVParticipantItem>& items, Command command);
  CSxMsgParticipantList(CSxMessage& header, const uint8_t* data, size_t length);
  const std::vector<CVParticipantItem>& GetParticipants() const { return m_items; }
  void Serialize(std::vector<uint8_t>& out, size_t reserve) const override;
  bool IsComplete() const override;
  void Print(std::ostream& out) const override;

 private:
  std::vector<CVParticipantItem> m_items;
};

// The server list (received only).
class CSxMsgServerList : public CSxMessage, private Payload<SxMessage__CSxMsgServerList> {
  typedef Payload<SxMessage__CSxMsgServerList> Body;

 public:
  struct CSxServerItem {
    uint32_t id = 0;
    std::string name;
    std::string ip;
    bool hasOxp = false;
    OXPAddress oxp{OXPAddress::kUnset};
    bool hasLocal = false;
    bool local = false;
    bool hasLinkmaster = false;
    bool linkmaster = false;
    bool hasConnectionstatus = false;
    uint32_t connectionstatus = 0;
    bool hasUpdatenetworksettings = false;
    bool updatenetworksettings = false;
    // Read false when absent, sent only when true.
    bool potentiallyoffline = false;
    bool hasStackbase = false;
    bool stackbase = false;
  };

  CSxMsgServerList(CSxMessage& header, const uint8_t* data, size_t length);
  const std::vector<CSxServerItem>& GetServers() const { return m_items; }
  void Serialize(std::vector<uint8_t>& out, size_t reserve) const override;
  bool IsComplete() const override;
  void Print(std::ostream& out) const override;

 private:
  std::vector<CSxServerItem> m_items;
};
