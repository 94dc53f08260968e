// Versioned data records of the presence items. The host sends whole records
// with a version; a merge takes a record only when its version is 0 or newer
// than the one held, and exchanges the contents so that the argument gives
// back the previous values. Every local change through a setter raises the
// version by one and tells the owning item.
// Thread rules: records have no lock of their own; the owning item's type
// data lock guards every access (see presence/item.h).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>

#include "presence/json.h"
#include "presence/oxpaddress.h"

namespace Config {
class RoleSettings;
}

// Told by a record whenever a setter changed it.
class FcItemDataChangeDelegate {
 public:
  virtual ~FcItemDataChangeDelegate() = default;
  virtual void OnDataChanged() = 0;
};

class FcUnversionedItemData {
 public:
  FcUnversionedItemData() = default;
  FcUnversionedItemData(const FcUnversionedItemData&) = delete;
  FcUnversionedItemData& operator=(const FcUnversionedItemData&) = delete;

  FcItemDataChangeDelegate* GetChangeDelegate() const { return m_changeDelegate; }

 protected:
  void SetChangeDelegate(FcItemDataChangeDelegate* delegate) { m_changeDelegate = delegate; }

 private:
  FcItemDataChangeDelegate* m_changeDelegate = nullptr;  // not owned; null unless owned by an item
};

class FcItemData : public FcUnversionedItemData {
 public:
  virtual ~FcItemData() = default;

  uint32_t GetVersion() const { return m_version; }
  // For records built from a host message before they are merged, and for
  // the conference keep rule (version 0 accepts the next merge).
  void SetVersion(uint32_t version) { m_version = version; }

  // Raises the version by one, then tells the change delegate (if any).
  virtual void MarkChanged();

 protected:
  // The version rule of every merge: true when a record of version
  // incoming may replace this one. Logs a late (older) version.
  bool AcceptsVersion(uint32_t incoming) const;
  void SwapVersion(FcItemData& other) { std::swap(m_version, other.m_version); }

 private:
  uint32_t m_version = 0;
};

namespace Presence {

using StringMap = std::map<std::string, std::string>;

// Join requests; also the status of a participant-conference link.
enum confrequest_t : uint32_t {
  CONF_REQUEST_LEAVE = 0,
  CONF_REQUEST_LISTEN = 1,
  CONF_REQUEST_TALK_LISTEN = 2,
  CONF_REQUEST_TALK = 3,
  CONF_REQUEST_JOIN = 10,
  CONF_REQUEST_JOIN2 = 11,
};

// Participant presence status codes (texts in presence/names.h).
enum : uint32_t {
  PRESENCE_STATUS_UNKNOWN = 0,
  PRESENCE_STATUS_OFFLINE = 1,
  PRESENCE_STATUS_INITIALIZING = 2,
  PRESENCE_STATUS_CONNECTING = 3,
  PRESENCE_STATUS_ONLINE = 4,
};

// The IFB dim level of a link that is no IFB link.
constexpr int32_t IFB_UNKNOWN = 0x80;

class ParticipantData : public FcItemData {
 public:
  ParticipantData(const std::string& name, const std::string& dname, const OXPAddress& oxp, uint32_t status,
                  uint32_t vox);
  // Starts empty (version 0, unset address), merges other (which gives back
  // the previous contents) and attaches delegate.
  ParticipantData(ParticipantData& other, FcItemDataChangeDelegate& delegate);

  // True when taken (see the version rule above). vox, events and ecs are
  // copied, not exchanged: other keeps the incoming values.
  bool Merge(ParticipantData& other);
  // Adds "dver", "name", "dname", "oxp", "status", "po" (only when set),
  // "role", "kvp", "vox", "events", "ecs" (only when not 0).
  // REQUIRES: object is a JSON object.
  void SerializeTo(JSONValue& object, JSONAllocator& allocator) const;

  const std::string& GetName() const { return m_name; }
  const std::string& GetDisplayName() const { return m_dname; }
  const OXPAddress& GetOXPAddress() const { return m_oxp; }
  uint32_t GetStatus() const { return m_status; }
  uint32_t GetVox() const { return m_vox; }
  uint32_t GetEvents() const { return m_events; }
  int32_t GetExternalConnectionStatus() const { return m_ecs; }
  bool IsPotentiallyOffline() const { return m_po; }
  uint32_t GetRole() const { return m_role; }
  const StringMap& GetKeyValuePairs() const { return m_kvp; }
  // "{" key ":" value pairs separated by ", " "}".
  std::string GetKeyValueText() const;

  // Each setter stores without comparing and raises the version.
  void SetDisplayName(const std::string& dname);
  void SetStatus(uint32_t status);
  void SetEvents(uint32_t events);
  void SetExternalConnectionStatus(int32_t ecs);
  void SetPotentiallyOffline(bool po);
  void SetRole(uint32_t role);
  // For records built from a host message.
  void SetVox(uint32_t vox);
  void SetKeyValuePairs(const StringMap& kvp);

 private:
  std::string m_name;
  std::string m_dname;
  OXPAddress m_oxp{OXPAddress::kUnset};
  uint32_t m_status = 0;
  uint32_t m_vox = 0;
  uint32_t m_events = 0;  // bits 2-5 GPI 1-4, bits 6-9 GPO 1-4
  int32_t m_ecs = 0;
  bool m_po = false;
  uint32_t m_role = 0;
  StringMap m_kvp;
};

class ParticipantConfLinkData : public FcItemData {
 public:
  ParticipantConfLinkData(uint32_t status, int32_t ifbDim, bool call, bool rmk);
  ParticipantConfLinkData(ParticipantConfLinkData& other, FcItemDataChangeDelegate& delegate);

  // events is copied, not exchanged.
  bool Merge(ParticipantConfLinkData& other);
  // Adds "dver", "status", "call", "ifbDim", "rmk", "events".
  void SerializeTo(JSONValue& object, JSONAllocator& allocator) const;

  uint32_t GetStatus() const { return m_status; }
  int32_t GetIfbDim() const { return m_ifbDim; }
  bool GetCall() const { return m_call; }
  bool GetRMK() const { return m_rmk; }
  uint32_t GetEvents() const { return m_events; }  // bit 0 control event, bit 1 talk event

  void SetStatus(uint32_t status);
  void SetCall(bool call);
  void SetRMK(bool rmk);
  void SetEvents(uint32_t events);

 private:
  uint32_t m_status = 0;
  int32_t m_ifbDim = 0;
  bool m_call = false;
  bool m_rmk = false;
  uint32_t m_events = 0;
};

class ConferenceConfLinkData : public FcItemData {
 public:
  explicit ConferenceConfLinkData(int32_t ifbDim);
  ConferenceConfLinkData(ConferenceConfLinkData& other, FcItemDataChangeDelegate& delegate);

  bool Merge(ConferenceConfLinkData& other);
  // Adds "dver", "ifbDim".
  void SerializeTo(JSONValue& object, JSONAllocator& allocator) const;

  int32_t GetIfbDim() const { return m_ifbDim; }
  void SetIfbDim(int32_t ifbDim);

 private:
  int32_t m_ifbDim = 0;
};

class ConferenceData : public FcItemData {
 public:
  explicit ConferenceData(const std::string& name);
  ConferenceData(ConferenceData& other, FcItemDataChangeDelegate& delegate);

  bool Merge(ConferenceData& other);
  // Adds "dver", "name".
  void SerializeTo(JSONValue& object, JSONAllocator& allocator) const;

  const std::string& GetName() const { return m_name; }
  void SetName(const std::string& name);

 private:
  std::string m_name;
};

class ServerData : public FcItemData {
 public:
  static constexpr uint16_t kDefaultUdpPort = 6001;

  // address is "ip" or "ip:port"; without a port the port is 6001, and a
  // port is cut to 16 bits.
  ServerData(const std::string& name, const std::string& appVersion, const OXPAddress& oxp, const std::string& address);
  ServerData(ServerData& other, FcItemDataChangeDelegate& delegate);

  bool Merge(ServerData& other);
  // Adds "dver", "name", "appVersion", "oxp", "ip", "udpPort", "kvp".
  void SerializeTo(JSONValue& object, JSONAllocator& allocator) const;

  const std::string& GetName() const { return m_name; }
  const std::string& GetAppVersion() const { return m_appVersion; }
  const OXPAddress& GetOXPAddress() const { return m_oxp; }
  const std::string& GetIP() const { return m_ip; }
  uint16_t GetUdpPort() const { return static_cast<uint16_t>(m_udpPort); }
  const StringMap& GetKeyValuePairs() const { return m_kvp; }
  std::string GetKeyValueText() const;

  void SetOXPAddress(const OXPAddress& oxp);
  void SetIP(const std::string& ip);
  // For records built from a host message.
  void SetKeyValuePairs(const StringMap& kvp);

 private:
  std::string m_name;
  std::string m_appVersion;
  OXPAddress m_oxp{OXPAddress::kUnset};
  std::string m_ip;
  uint32_t m_udpPort = 0;
  StringMap m_kvp;
};

// Makes the role settings object for a role type name (null when unknown);
// the caller owns the result.
using RoleSettingsFactory = std::function<Config::RoleSettings*(const std::string& roleType)>;
// Stores the station's factory in a process-wide slot. Any thread.
void SetRoleSettingsFactory(const RoleSettingsFactory& factory);
RoleSettingsFactory GetRoleSettingsFactory();

}  // namespace Presence
