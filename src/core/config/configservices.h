// What the station configuration needs of subsystems that come later: the
// DNS-SD resolution of the paired master station's name and the network
// monitor's primary interface (network and discovery), and the width of a
// label in the display's font (display). Those subsystems install their
// implementations on the configuration at start-up; until then the
// configuration uses the stand-ins below, which do no work and say so.
// Thread rules: implementations are called from any thread that reads the
// configuration, concurrently; they keep their own locks.
#pragma once

#include <memory>
#include <string>

class IMasterStationResolver {
 public:
  virtual ~IMasterStationResolver() = default;
  // Resolves a DNS-SD service instance of the type in the domain "local" on
  // the interface, waiting at most timeoutMs; the host address as dotted
  // text, "" when it was not found in time.
  virtual std::string ResolveAddress(const std::string& instanceName, const std::string& serviceType, int timeoutMs,
                                     const std::string& interfaceName) = 0;
  // The first interface the network monitor knows; "eth0" when it knows none.
  virtual std::string GetPrimaryInterfaceName() = 0;
};

// Until network discovery is installed: nothing resolves, and every attempt
// leaves a log line that says why.
class UnresolvedMasterStationResolver : public IMasterStationResolver {
 public:
  std::string ResolveAddress(const std::string& instanceName, const std::string& serviceType, int timeoutMs,
                             const std::string& interfaceName) override;
  std::string GetPrimaryInterfaceName() override { return "eth0"; }
};

class ILabelFontMetrics {
 public:
  virtual ~ILabelFontMetrics() = default;
  // Width in pixels of the text in the display's label font (font type 0 at
  // 12 pixels): the sum of its glyph advances.
  virtual int GetTextLength(const std::string& text) = 0;
};

namespace Presence {
class ParticipantConfLink;
}

// What the relays' conference links need of the host connection manager
// and of the presence client layer, which install it when they start. Until
// then the links are not made (one log line per attempt).
class IRelayConferenceLinkServices {
 public:
  virtual ~IRelayConferenceLinkServices() = default;
  // This station's participant link with the conference in the presence
  // model; null when there is none.
  virtual std::shared_ptr<Presence::ParticipantConfLink> GetParticipantConfLink(uint32_t conferenceKey) = 0;
  // Asks the host, over the connection, to let the station listen to the
  // conference (the client manager's conference update with mode 1).
  virtual void UpdateConference(uint32_t connectionKey, uint32_t conferenceKey, int mode) = 0;
  // Makes the link and tracks it until the host completes it; null when it
  // cannot be made.
  virtual std::shared_ptr<Presence::ParticipantConfLink> JoinConferenceAndTrackIncomplete(uint32_t conferenceKey) = 0;
};
