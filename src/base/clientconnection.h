// What the client presence layer needs of the world above it, and nothing
// more: the data connection of one host connection (to send the station's
// requests and to set playback volumes in that connection's call), the host
// task that logs the station's own participant in, and the sink of the
// connection events that completed links produce. The host connection
// manager and the data-link library implement these faces; this layer never
// sees their classes.
// Thread rules: a data connection's SendRequest and SetVolumeForIncomingUser
// are called from the UI dispatcher and from the "OxpProcessing" thread, so
// implementations accept both. The event sink is called on whichever thread
// completes a link.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "presence/keys.h"
#include "presence/oxpaddress.h"

namespace IClient {

// One session request in plain terms; the data connection turns it into the
// session message of the matching shape.
struct RequestMessage {
  enum class Shape {
    kOneValue,        // one 64-bit value
    kTwoValues,       // two 64-bit values
    kText,            // one string
    kConferenceIds,   // conference items carrying only their ids
    kParticipantIds,  // participant items carrying only their ids
  };

  static RequestMessage OneValue(uint32_t command, uint64_t value);
  static RequestMessage TwoValues(uint32_t command, uint64_t value1, uint64_t value2);
  static RequestMessage Text(uint32_t command, const std::string& text);
  static RequestMessage ConferenceIds(uint32_t command, const std::vector<uint32_t>& ids);
  static RequestMessage ParticipantIds(uint32_t command, const std::vector<uint32_t>& ids);

  Shape shape = Shape::kOneValue;
  uint32_t command = 0;
  uint64_t value1 = 0;
  uint64_t value2 = 0;
  std::string text;
  std::vector<uint32_t> ids;
};

// The data connection of one host connection, as the layer uses it. The
// host connection manager owns it; participants keep only weak references.
class IDataConnection {
 public:
  virtual ~IDataConnection() = default;
  // The connection's 16-bit token.
  virtual uint16_t GetToken() const = 0;
  // True while the connection is open.
  virtual bool IsOpen() const = 0;
  // Sends the request behind the address header (from, to). Returns what
  // the link's send returns: at least 1 on success, 0 or less when nothing
  // left (no link, or a message the link cannot carry).
  virtual int SendRequest(const OXPAddress& from, const OXPAddress& to, const RequestMessage& message) = 0;
  // Sets, in the connection's call, the volume at which the talker user is
  // heard for the conference source; a negative volume removes that pair.
  virtual void SetVolumeForIncomingUser(uint32_t user, uint32_t source, int volume) = 0;
};

// The host task whose connection logs the station's own participant in.
class ILoginTask {
 public:
  // Connection types that name the participant with a prefix.
  static constexpr uint32_t kUserConnection = 1;
  static constexpr uint32_t kChannelConnection = 2;

  virtual ~ILoginTask() = default;
  // The participant key of the connection.
  virtual Presence::ParticipantKey GetKey() const = 0;
  virtual uint32_t GetConnectionType() const = 0;
  virtual std::string GetUserName() const = 0;
  virtual std::string GetDisplayName() const = 0;
};

// Receives the connection events of links that were completed after their
// missing ends arrived, as the host handler would have posted them. Posting
// must not block (the host connection manager posts them, not urgent, to the
// event manager).
class IConnectionEvents {
 public:
  virtual ~IConnectionEvents() = default;
  virtual void PostConferenceConnectionEvent(uint32_t connectionId, uint32_t eventCode,
                                             const Presence::ParticipantConfLinkKey& key) = 0;
  virtual void PostConferenceConnectionEvent(uint32_t connectionId, uint32_t eventCode,
                                             const Presence::ConferenceConfLinkKey& key) = 0;
};

}  // namespace IClient
