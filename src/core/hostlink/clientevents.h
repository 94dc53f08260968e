// The client events: what the client manager hands to its event listeners.
// Each carries its type; the connection events carry the connection id of
// their host task. Payloads own only their texts (the panel text event owns
// its characters).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Carries news of a host connection from whoever builds an event to the listeners, as small
// objects filled once by their constructors. Each concrete event passes its fixed type value down
// through IClientCnctEvent to IClientEvent, next to the connection id. A dispatcher and a listener
// both see only a const IClientEvent reference, so a receiver reads GetType first and then casts
// to the class that belongs to that value. The structs can be copied as they are, while the panel
// text and SIP classes forbid copying and offer Duplicate instead.
class IClientEvent {
 public:
  // The values are written out and leave gaps at 4, 10, 13, 16 and 19. Give a new entry its own
  // explicit number, and keep one concrete class per value, since the value is what tells a
  // receiver which cast is right.
  enum Type : uint32_t {
    kPresenceServerOnLine = 0,
    kDataConnectionStatus = 1,
    kContactStatusUpdate = 2,
    kReceivedInvite = 3,
    kNewConferenceItem = 5,
    kRemoveConferenceItem = 6,
    kNewContactGroupItem = 7,
    kNewContactItem = 8,
    kConfStatusUpdate = 9,
    kReceivedChatMsg = 11,
    kOnAuthenticate = 12,
    kSlvTextEvent = 14,
    kSlvIndicatorEvent = 15,
    kSlvAudioMute = 17,
    kSlvCallEvent = 18,
    kSlvAuthenticationFailed = 20,
    kSlvNetworkType = 21,
    kSipDialOut = 22,
    kSipDisconnectOutboundCall = 23,
    kSipDialInfoOutboundCall = 24,
    kSipIncomingCallReply = 25,
  };
  // The type is a plain uint32_t and is not checked against the enum, so a wrong number passed
  // here would lead receivers to a wrong cast.
  explicit IClientEvent(uint32_t type) : m_type(type) {}
  // Virtual so that a duplicate can be deleted through a base pointer and still free its texts.
  virtual ~IClientEvent() = default;
  uint32_t GetType() const { return m_type; }

 protected:
  // Protected, so outside code cannot copy a bare IClientEvent and lose the payload; the derived
  // structs' implicit copies still reach these.
  IClientEvent(const IClientEvent&) = default;
  IClientEvent& operator=(const IClientEvent&) = default;

 private:
  uint32_t m_type;
};

// The id is what lets a receiver tell apart events of the same type that come from different host
// tasks.
class IClientCnctEvent : public IClientEvent {
 public:
  IClientCnctEvent(uint32_t type, uint32_t connectionId) : IClientEvent(type), m_connectionId(connectionId) {}
  uint32_t GetConnectionId() const { return m_connectionId; }

 private:
  uint32_t m_connectionId;
};

// Adds no data, only a common base for the invite and the conference status. The events for new
// and removed conference items derive from IClientCnctEvent directly, so a cast to this class does
// not find them although they carry a conference key.
class IClientConferenceEvent : public IClientCnctEvent {
 public:
  using IClientCnctEvent::IClientCnctEvent;
};

// Receives the client manager's events, one call per event, in posting
// order, on the IP dispatcher. The event lives for the call only.
class IClientEventListener {
 public:
  virtual ~IClientEventListener() = default;
  // A listener that needs the event later must take its own copy: a plain copy of the concrete
  // struct, or Duplicate where copying is deleted.
  virtual void OnClientEvent(const IClientEvent& event) = 0;
};

// Where the command forwarder hands the events it builds (the client
// manager).
class IClientEventDispatcher {
 public:
  virtual ~IClientEventDispatcher() = default;
  // Passes a reference and no ownership, so the caller keeps the event and may build it on the
  // stack.
  virtual void DispatchEvent(const IClientEvent& event) = 0;
};

struct ICPresenceServerOnLine : IClientCnctEvent {
  ICPresenceServerOnLine(uint32_t id, uint32_t server)
      : IClientCnctEvent(kPresenceServerOnLine, id), serverKey(server) {}
  uint32_t serverKey;
};

// One type serves both directions, so read connected before treating the event as a loss of the
// connection.
struct ICDataConnectionStatus : IClientCnctEvent {
  ICDataConnectionStatus(uint32_t id, bool isConnected, uint32_t why)
      : IClientCnctEvent(kDataConnectionStatus, id), connected(isConnected), reason(why) {}
  bool connected;
  uint32_t reason;
};

struct ICContactStatusUpdate : IClientCnctEvent {
  // Participant, status and offline mark are all uint32_t and follow each other, so swapped
  // arguments compile without an error. The address is 64 bits wide and must not pass through a
  // 32-bit variable on its way here.
  ICContactStatusUpdate(uint32_t id, uint32_t participant, uint32_t contactStatus, uint32_t offline, uint64_t address)
      : IClientCnctEvent(kContactStatusUpdate, id),
        participantKey(participant),
        status(contactStatus),
        potentiallyOffline(offline),
        contactAddress(address) {}
  uint32_t participantKey;
  uint32_t status;
  uint32_t potentiallyOffline;
  uint64_t contactAddress;
};

struct ICReceivedInvite : IClientConferenceEvent {
  // The source name is copied into the event, so the caller's string may go once the constructor
  // returns.
  ICReceivedInvite(uint32_t id, uint32_t conference, const std::string& source, uint32_t command, uint64_t sender)
      : IClientConferenceEvent(kReceivedInvite, id),
        conferenceKey(conference),
        sourceName(source),
        inviteCommand(command),
        senderAddress(sender) {}
  uint32_t conferenceKey;
  std::string sourceName;
  uint32_t inviteCommand;
  uint64_t senderAddress;
};

struct ICNewConferenceItem : IClientCnctEvent {
  // Index and length are stored as given; no check here ties one to the other or says whether
  // counting starts at 0 or 1.
  ICNewConferenceItem(uint32_t id, uint32_t conference, uint32_t itemValue, const std::string& itemName,
                      const std::string& itemText2, uint32_t index, uint32_t length)
      : IClientCnctEvent(kNewConferenceItem, id),
        conferenceKey(conference),
        value(itemValue),
        name(itemName),
        text2(itemText2),
        listIndex(index),
        listLength(length) {}
  uint32_t conferenceKey;
  uint32_t value;
  std::string name;
  std::string text2;
  uint32_t listIndex;
  uint32_t listLength;
};

struct ICRemoveConferenceItem : IClientCnctEvent {
  ICRemoveConferenceItem(uint32_t id, uint32_t conference)
      : IClientCnctEvent(kRemoveConferenceItem, id), conferenceKey(conference) {}
  uint32_t conferenceKey;
};

// kind: 0, 1, 2, or -1 for any other received kind.
struct ICNewContactGroupItem : IClientCnctEvent {
  // The kind is signed because of its -1, so compare it as a signed number.
  ICNewContactGroupItem(uint32_t id, int32_t itemKind, uint32_t group, const std::string& itemName)
      : IClientCnctEvent(kNewContactGroupItem, id), kind(itemKind), groupId(group), name(itemName) {}
  int32_t kind;
  uint32_t groupId;
  std::string name;
};

struct ICNewContactItem : IClientCnctEvent {
  // The user comes before the group here, while the group event has its group id in that same
  // third place followed by the name.
  ICNewContactItem(uint32_t id, int32_t itemKind, uint32_t user, uint32_t group, const std::string& itemName)
      : IClientCnctEvent(kNewContactItem, id), kind(itemKind), userId(user), groupId(group), name(itemName) {}
  int32_t kind;
  uint32_t userId;
  uint32_t groupId;
  std::string name;
};

struct ICConfStatusUpdate : IClientConferenceEvent {
  ICConfStatusUpdate(uint32_t id, uint32_t conference, uint32_t statusValue)
      : IClientConferenceEvent(kConfStatusUpdate, id), conferenceKey(conference), value(statusValue) {}
  uint32_t conferenceKey;
  uint32_t value;
};

struct ICReceivedChatMsg : IClientCnctEvent {
  // The sender is given twice, as a 32-bit key and as a 64-bit address; the two are separate
  // values and neither is derived from the other here.
  ICReceivedChatMsg(uint32_t id, uint32_t sender, const std::string& user, const std::string& text, uint64_t address)
      : IClientCnctEvent(kReceivedChatMsg, id),
        senderKey(sender),
        sourceUserName(user),
        message(text),
        senderAddress(address) {}
  uint32_t senderKey;
  std::string sourceUserName;
  std::string message;
  uint64_t senderAddress;
};

// Has no payload of its own: the type and the connection id are the whole message.
struct ICOnAuthenticate : IClientCnctEvent {
  explicit ICOnAuthenticate(uint32_t id) : IClientCnctEvent(kOnAuthenticate, id) {}
};

// A panel text: the full key (shown as its bits 24-31, 16-23 and 0-7) and
// the characters, ended by a 0.
class IClientSlvTextEvent : public IClientCnctEvent {
 public:
  IClientSlvTextEvent(uint32_t id, uint32_t key, const std::vector<uint32_t>& characters)
      : IClientCnctEvent(kSlvTextEvent, id), m_key(key) {
    // Room for the closing 0 up front: one allocation, and gcc's bounds
    // check no longer misreads the append into an exactly sized copy.
    m_text.reserve(characters.size() + 1);
    m_text.assign(characters.begin(), characters.end());
    // Only the last character is looked at: {72, 105} becomes {72, 105, 0}, {72, 105, 0} stays as
    // it is and an empty input becomes {0}. The text is therefore never empty, and a 0 further
    // inside is kept.
    if (m_text.empty() || m_text.back() != 0) m_text.push_back(0);
  }
  IClientSlvTextEvent(const IClientSlvTextEvent&) = delete;
  IClientSlvTextEvent& operator=(const IClientSlvTextEvent&) = delete;
  uint32_t GetFullKey() const { return m_key; }
  // The characters including the closing 0.
  const std::vector<uint32_t>& GetText() const { return m_text; }
  // The stored text already ends in 0, so the constructor adds no second one. The caller owns the
  // returned object. Duplicate is not virtual, so the concrete class must be known before it is
  // called.
  IClientSlvTextEvent* Duplicate() const { return new IClientSlvTextEvent(GetConnectionId(), m_key, m_text); }

 private:
  uint32_t m_key;
  std::vector<uint32_t> m_text;
};

struct IClientSlvIndicatorEvent : IClientCnctEvent {
  // All seven arguments are uint32_t, and the flash rate comes before the indicator number; keep
  // this order at the call, as the compiler cannot notice a swap.
  IClientSlvIndicatorEvent(uint32_t id, uint32_t k, uint32_t p, uint32_t r, uint32_t flash, uint32_t number, uint32_t v)
      : IClientCnctEvent(kSlvIndicatorEvent, id),
        key(k),
        page(p),
        region(r),
        flashRateId(flash),
        indicator(number),
        value(v) {}
  uint32_t key;
  uint32_t page;
  uint32_t region;
  uint32_t flashRateId;
  uint32_t indicator;
  uint32_t value;
};

// Carries the resulting state and not a toggle, so receiving the same event twice leaves the same
// result.
struct IClientSlvAudioMute : IClientCnctEvent {
  IClientSlvAudioMute(uint32_t id, bool isMuted) : IClientCnctEvent(kSlvAudioMute, id), muted(isMuted) {}
  bool muted;
};

struct IClientSlvCallEvent : IClientCnctEvent {
  IClientSlvCallEvent(uint32_t id, bool active) : IClientCnctEvent(kSlvCallEvent, id), callActive(active) {}
  bool callActive;
};

// The struct's name is spelled differently from its type value kSlvAuthenticationFailed, so a text
// search for one does not find the other.
struct IClientSlvAuthticationFailed : IClientCnctEvent {
  IClientSlvAuthticationFailed(uint32_t id, uint32_t why, bool isSet)
      : IClientCnctEvent(kSlvAuthenticationFailed, id), reason(why), flag(isSet) {}
  uint32_t reason;
  bool flag;
};

// The value is unsigned here, while SolvaneConfig takes network types as int32_t; one above
// 2147483647 would not survive that conversion unchanged.
struct IClientSlvNetworkType : IClientCnctEvent {
  IClientSlvNetworkType(uint32_t id, uint32_t type) : IClientCnctEvent(kSlvNetworkType, id), networkType(type) {}
  uint32_t networkType;
};

// The SIP events are not copied: Duplicate makes the event's clone.
class IClientSipDialOutEvent : public IClientCnctEvent {
 public:
  IClientSipDialOutEvent(uint32_t id, const std::string& number)
      : IClientCnctEvent(kSipDialOut, id), m_number(number) {}
  IClientSipDialOutEvent(const IClientSipDialOutEvent&) = delete;
  IClientSipDialOutEvent& operator=(const IClientSipDialOutEvent&) = delete;
  const std::string& GetNumber() const { return m_number; }
  // Makes a separate object with its own copy of the number, which the caller must delete and
  // which may outlive this event.
  IClientSipDialOutEvent* Duplicate() const { return new IClientSipDialOutEvent(GetConnectionId(), m_number); }

 private:
  std::string m_number;
};

class IClientSipDisconnectOutboundCallEvent : public IClientCnctEvent {
 public:
  explicit IClientSipDisconnectOutboundCallEvent(uint32_t id) : IClientCnctEvent(kSipDisconnectOutboundCall, id) {}
  IClientSipDisconnectOutboundCallEvent(const IClientSipDisconnectOutboundCallEvent&) = delete;
  IClientSipDisconnectOutboundCallEvent& operator=(const IClientSipDisconnectOutboundCallEvent&) = delete;
  // The connection id is all there is to carry over; the type is set again by the constructor.
  IClientSipDisconnectOutboundCallEvent* Duplicate() const {
    return new IClientSipDisconnectOutboundCallEvent(GetConnectionId());
  }
};

class IClientSipDialInfoOutboundCallEvent : public IClientCnctEvent {
 public:
  IClientSipDialInfoOutboundCallEvent(uint32_t id, const std::string& info)
      : IClientCnctEvent(kSipDialInfoOutboundCall, id), m_info(info) {}
  IClientSipDialInfoOutboundCallEvent(const IClientSipDialInfoOutboundCallEvent&) = delete;
  IClientSipDialInfoOutboundCallEvent& operator=(const IClientSipDialInfoOutboundCallEvent&) = delete;
  const std::string& GetDialInfo() const { return m_info; }
  // As with the dial-out event, the caller owns the clone, and its text does not depend on this
  // object.
  IClientSipDialInfoOutboundCallEvent* Duplicate() const {
    return new IClientSipDialInfoOutboundCallEvent(GetConnectionId(), m_info);
  }

 private:
  std::string m_info;
};

class IClientSipIncomingCallReplyEvent : public IClientCnctEvent {
 public:
  IClientSipIncomingCallReplyEvent(uint32_t id, bool reply)
      : IClientCnctEvent(kSipIncomingCallReply, id), m_reply(reply) {}
  IClientSipIncomingCallReplyEvent(const IClientSipIncomingCallReplyEvent&) = delete;
  IClientSipIncomingCallReplyEvent& operator=(const IClientSipIncomingCallReplyEvent&) = delete;
  bool GetReply() const { return m_reply; }
  // Rebuilds the event from connection id and reply, so a field added to this class must also be
  // passed on here.
  IClientSipIncomingCallReplyEvent* Duplicate() const {
    return new IClientSipIncomingCallReplyEvent(GetConnectionId(), m_reply);
  }

 private:
  bool m_reply;
};
