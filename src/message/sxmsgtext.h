// The session messages that carry text, bytes or records: strings, raw
// bytes, passwords, components, chat, invitations, client status, display
// names, authentication, SIP routes and log events. Each keeps its strings
// also as members for its users. Classes marked "received only" are built
// by the factory alone.
// Thread rules: as CSxMessage.
#pragma once

#include <string>
#include <vector>

#include "message/sxmessage.h"

// Declared by name only, so users of this header do not pull in the generated protobuf-c header.
// Code that reads fields through m_data needs the full definitions, as sxmsgtext.cpp does.
struct SxMessage__CSxMsg1xStr;
struct SxMessage__CSxMsg2xStr;
struct SxMessage__CSxMsg1xBytes;
struct SxMessage__CSxMsgComponent;
struct SxMessage__CSxMsgComponentWithAssts;
struct SxMessage__CSxMsgChat;
struct SxMessage__CSxMsgInvite;
struct SxMessage__CSxMsgClientStatus;
struct SxMessage__CSxMsgSetParticipantDisplayName;
struct SxMessage__CSxMsgAuthentication;
struct SxMessage__CSxMsgSipRoute;
struct SxMessage__CSxMsgEvent;

// One text. The text of the encryption-key commands is a secret: the
// printed form shows only its length.
class CSxMsgStr : public CSxMessage, private Payload<SxMessage__CSxMsg1xStr> {
  // Body names the Payload base in short, so the source can write Body::m_data in the same way for
  // all these classes and share its macros.
  typedef Payload<SxMessage__CSxMsg1xStr> Body;

 public:
  // REQUIRES: SupportedMessage(command).
  CSxMsgStr(Command command, const std::string& text);
  // Takes the command from the header and the text from the bytes. It does not assert
  // SupportedMessage, so picking the class that fits the command is the caller's task.
  CSxMsgStr(CSxMessage& header, const uint8_t* data, size_t length);
  // Static, so a command can be tested before a message is built from it.
  static bool SupportedMessage(Command command);
  // Refers to the member, so the reference is valid as long as the message lives.
  const std::string& GetText() const { return m_text; }
  void Serialize(std::vector<uint8_t>& out, size_t reserve) const override;
  bool IsComplete() const override;
  void Print(std::ostream& out) const override;

 private:
  // Not what Serialize packs: the structure has its own copy of the text.
  std::string m_text;
};

// Raw bytes (received only).
class CSxMsgBytes : public CSxMessage, private Payload<SxMessage__CSxMsg1xBytes> {
  typedef Payload<SxMessage__CSxMsg1xBytes> Body;

 public:
  CSxMsgBytes(CSxMessage& header, const uint8_t* data, size_t length);
  // Empty both for a value of length 0 and for a missing structure; IsComplete separates them.
  const std::vector<uint8_t>& GetBytes() const { return m_bytes; }
  void Serialize(std::vector<uint8_t>& out, size_t reserve) const override;
  bool IsComplete() const override;
  void Print(std::ostream& out) const override;

 private:
  // Copied from the structure at construction, so readers need no protobuf-c types.
  std::vector<uint8_t> m_bytes;
};

// Two passwords (received only); neither ever reaches a log.
class CSxMsgChangePassword : public CSxMessage, private Payload<SxMessage__CSxMsg2xStr> {
  typedef Payload<SxMessage__CSxMsg2xStr> Body;

 public:
  CSxMsgChangePassword(CSxMessage& header, const uint8_t* data, size_t length);
  // Returns the password in clear. Print withholds it, and callers that log have to do the same.
  const std::string& GetValue1() const { return m_value1; }
  const std::string& GetValue2() const { return m_value2; }
  void Serialize(std::vector<uint8_t>& out, size_t reserve) const override;
  bool IsComplete() const override;
  void Print(std::ostream& out) const override;

 private:
  // Both values stay in memory in clear for the life of the message; Print takes their sizes and
  // nothing else from them.
  std::string m_value1;
  std::string m_value2;
};

// A component: id, name, key name and description.
class CSxMsgComponentExt : public CSxMessage, private Payload<SxMessage__CSxMsgComponent> {
  // The Payload base is private, so the derived CSxMsgComponent cannot reach the structure and
  // goes through the getters.
  typedef Payload<SxMessage__CSxMsgComponent> Body;

 public:
  // REQUIRES: SupportedMessage(command) || CSxMsgComponent::SupportedMessage(command).
  CSxMsgComponentExt(Command command, uint32_t id, const std::string& name, const std::string& keyname,
                     const std::string& desc);
  CSxMsgComponentExt(CSxMessage& header, const uint8_t* data, size_t length);
  // True for this class's own commands alone. A CSxMsgComponent command gives false here, although
  // the sending constructor accepts it.
  static bool SupportedMessage(Command command);
  // Read from the structure, 0 without one.
  uint32_t GetId() const;
  const std::string& GetName() const { return m_name; }
  // Empty for a CSxMsgComponent built for sending, which has no parameter for it.
  const std::string& GetKeyname() const { return m_keyname; }
  const std::string& GetDesc() const { return m_desc; }
  void Serialize(std::vector<uint8_t>& out, size_t reserve) const override;
  bool IsComplete() const override;
  void Print(std::ostream& out) const override;

 private:
  std::string m_name;
  std::string m_keyname;
  std::string m_desc;
};

// A component without key name.
class CSxMsgComponent : public CSxMsgComponentExt {
 public:
  // REQUIRES: SupportedMessage(command).
  CSxMsgComponent(Command command, uint32_t id, const std::string& name, const std::string& desc);
  CSxMsgComponent(CSxMessage& header, const uint8_t* data, size_t length);
  // Hides the base function of the same name. Being static, it is chosen by the class named in the
  // call and not by the object's type.
  static bool SupportedMessage(Command command);
  // Serialize and IsComplete are inherited unchanged; the printed form differs by leaving out the
  // key name.
  void Print(std::ostream& out) const override;

 private:
  // Asserts SupportedMessage and returns the command unchanged, so the test fits into the
  // constructor's initialiser list.
  static Command Checked(Command command);
};

// A component with its assets (received only).
class CSxMsgComponentWithAssts : public CSxMessage, private Payload<SxMessage__CSxMsgComponentWithAssts> {
  typedef Payload<SxMessage__CSxMsgComponentWithAssts> Body;

 public:
  // A plain copy of one received item that owns its strings, so it does not depend on the protobuf
  // structure.
  struct CSxComponentItem {
    uint32_t id = 0;
    std::string string1;
    std::string string2;
    uint32_t perms = 0;
  };

  CSxMsgComponentWithAssts(CSxMessage& header, const uint8_t* data, size_t length);
  uint32_t GetId() const;
  const std::string& GetName() const { return m_name; }
  const std::string& GetDesc() const { return m_desc; }
  // In the order received; empty when there is no structure.
  const std::vector<CSxComponentItem>& GetAssets() const { return m_assets; }
  // Rebuilds the assets from the member list, then packs.
  void Serialize(std::vector<uint8_t>& out, size_t reserve) const override;
  bool IsComplete() const override;
  void Print(std::ostream& out) const override;

 private:
  std::string m_name;
  std::string m_desc;
  // The one lasting copy of the assets: the constructor empties the structure's list, and
  // Serialize packs from here.
  std::vector<CSxComponentItem> m_assets;
};

// A chat line; the typing indication has a command of its own.
class CSxMsgChat : public CSxMessage, private Payload<SxMessage__CSxMsgChat> {
  typedef Payload<SxMessage__CSxMsgChat> Body;

 public:
  static constexpr Command kChat = SXCMD_CHAT;
  // Never passed in by the sender of a chat line: the constructor picks it when the text equals
  // kTypingMarker.
  static constexpr Command kTyping = SXCMD_CHAT_TYPING;
  // The text that marks a typing indication.
  static const char* const kTypingMarker;

  CSxMsgChat(uint64_t id, const std::string& uname, const std::string& message);
  // Keeps the command of the header and does not compare the text with the marker, so on receipt
  // GetCommand tells a typing indication from a chat line.
  CSxMsgChat(CSxMessage& header, const uint8_t* data, size_t length);
  uint64_t GetId() const;
  const std::string& GetUname() const { return m_uname; }
  const std::string& GetMessage() const { return m_message; }
  void Serialize(std::vector<uint8_t>& out, size_t reserve) const override;
  bool IsComplete() const override;
  void Print(std::ostream& out) const override;

 private:
  std::string m_uname;
  // For a typing indication built here this is the marker itself, so a user interface should look
  // at the command before showing it.
  std::string m_message;
};

// An invitation and its answers.
class CSxMsgInvite : public CSxMessage, private Payload<SxMessage__CSxMsgInvite> {
  typedef Payload<SxMessage__CSxMsgInvite> Body;

 public:
  // REQUIRES: SupportedMessage(command).
  CSxMsgInvite(Command command, uint64_t id, const std::string& uname);
  CSxMsgInvite(CSxMessage& header, const uint8_t* data, size_t length);
  // Answers from the command table, so a new kind of answer needs a table row that names this
  // class.
  static bool SupportedMessage(Command command);
  uint64_t GetId() const;
  const std::string& GetUname() const { return m_uname; }
  void Serialize(std::vector<uint8_t>& out, size_t reserve) const override;
  bool IsComplete() const override;
  void Print(std::ostream& out) const override;

 private:
  // A copy for readers; the id beside it is kept in the structure alone.
  std::string m_uname;
};

// A participant's status (received only). Absent optional numbers read 0,
// absent flags false.
class CSxMsgClientStatus : public CSxMessage, private Payload<SxMessage__CSxMsgClientStatus> {
  typedef Payload<SxMessage__CSxMsgClientStatus> Body;

 public:
  CSxMsgClientStatus(CSxMessage& header, const uint8_t* data, size_t length);
  uint64_t GetId() const;
  // The Has methods matter where 0 is a meaningful value, because the matching Get returns 0 for
  // an absent field too.
  bool HasType() const;
  uint32_t GetType() const;
  bool HasOxpId() const;
  uint64_t GetOxpId() const;
  bool HasStatus() const;
  uint32_t GetStatus() const;
  bool HasMasterId() const;
  uint64_t GetMasterId() const;
  const std::string& GetDisplayname() const { return m_displayname; }
  bool HasInputs() const;
  uint32_t GetInputs() const;
  bool HasOutputs() const;
  uint32_t GetOutputs() const;
  // Has no Has counterpart: true means the flag was sent and set, false covers the rest.
  bool IsPotentiallyOffline() const;
  bool HasEvents() const;
  uint32_t GetEvents() const;
  bool HasMask() const;
  uint32_t GetMask() const;
  bool HasExtConnectionStatus() const;
  uint32_t GetExtConnectionStatus() const;
  bool HasAudio() const;
  // False for absent and for sent as false; HasAudio tells which.
  bool GetAudio() const;
  void Serialize(std::vector<uint8_t>& out, size_t reserve) const override;
  bool IsComplete() const override;
  void Print(std::ostream& out) const override;

 private:
  // The one field kept as a member; the numbers and flags are looked up in the structure on
  // demand.
  std::string m_displayname;
};

// A participant's new display name (received only).
class CSxMsgSetParticipantDisplayName : public CSxMessage, private Payload<SxMessage__CSxMsgSetParticipantDisplayName> {
  typedef Payload<SxMessage__CSxMsgSetParticipantDisplayName> Body;

 public:
  CSxMsgSetParticipantDisplayName(CSxMessage& header, const uint8_t* data, size_t length);
  // The full 64-bit id, of which Print shows the low half as a participant key.
  uint64_t GetId() const;
  const std::string& GetDisplayname() const { return m_displayname; }
  void Serialize(std::vector<uint8_t>& out, size_t reserve) const override;
  bool IsComplete() const override;
  void Print(std::ostream& out) const override;

 private:
  std::string m_displayname;
};

// A router's authentication (received only).
class CSxMsgAuthentication : public CSxMessage, private Payload<SxMessage__CSxMsgAuthentication> {
  typedef Payload<SxMessage__CSxMsgAuthentication> Body;

 public:
  CSxMsgAuthentication(CSxMessage& header, const uint8_t* data, size_t length);
  uint64_t GetRouterId() const;
  uint64_t GetRouterOXPAddress() const;
  uint64_t GetQsmOXPAddress() const;
  const std::string& GetName() const { return m_name; }
  // Needed to tell a role key of 0 from none at all.
  bool HasRoleKey() const;
  uint32_t GetRoleKey() const;
  void Serialize(std::vector<uint8_t>& out, size_t reserve) const override;
  bool IsComplete() const override;
  void Print(std::ostream& out) const override;

 private:
  // Empty if the structure is missing; the ids then read 0.
  std::string m_name;
};

// A SIP route (received only).
class CSxMsgSipRoute : public CSxMessage, private Payload<SxMessage__CSxMsgSipRoute> {
  typedef Payload<SxMessage__CSxMsgSipRoute> Body;

 public:
  CSxMsgSipRoute(CSxMessage& header, const uint8_t* data, size_t length);
  uint32_t GetId() const;
  uint32_t GetExt() const;
  uint32_t GetConfId() const;
  // Stays empty without a structure, while the three numbers read 0.
  const std::string& GetSipTarget() const { return m_sipTarget; }
  void Serialize(std::vector<uint8_t>& out, size_t reserve) const override;
  bool IsComplete() const override;
  void Print(std::ostream& out) const override;

 private:
  std::string m_sipTarget;
};

// A log event (received only).
class CSxMsgEvent : public CSxMessage, private Payload<SxMessage__CSxMsgEvent> {
  typedef Payload<SxMessage__CSxMsgEvent> Body;

 public:
  CSxMsgEvent(CSxMessage& header, const uint8_t* data, size_t length);
  const std::string& GetEvent() const { return m_event; }
  // Not shortened: a caller that works with 32-bit ids has to reduce it, as Print does.
  uint64_t GetAppId() const;
  uint64_t GetEventTypeId() const;
  void Serialize(std::vector<uint8_t>& out, size_t reserve) const override;
  bool IsComplete() const override;
  void Print(std::ostream& out) const override;

 private:
  // The event text as received; Print writes it out in full.
  std::string m_event;
};
