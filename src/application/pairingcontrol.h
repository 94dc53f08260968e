// The REST pair routes' view of the pairing monitor: a switch by name and
// id or by address, told to the old main station through the application's
// voice-router HTTP client, and the powerline DHCP mode's notion of being
// paired. The route checks the address and the name before it hands the
// switch over; a switch the monitor refuses anyway changes nothing and is
// logged here.
// Thread rules: the switches on the UI thread (the route hands them over),
// AreVoiceClientsConnected on the web server thread; no lock of its own.
// The monitor and the client must outlive the object.
#pragma once

#include <cstdint>
#include <string>

#include "pairing/pairingmonitor.h"
#include "rest/utilities.h"

class COxrHttpClient;

class CPairingControl : public UtilitiesRoutes::PairingControl {
 public:
  CPairingControl(PairingMonitor& monitor, COxrHttpClient& client) : m_monitor(monitor), m_client(client) {}

  bool AreVoiceClientsConnected() override { return m_monitor.AreVoiceClientsConnected(); }
  void SwitchToMasterStationById(const std::string& name, uint32_t id) override;
  void SwitchToMasterStation(const std::string& address) override;

 private:
  PairingMonitor& m_monitor;
  COxrHttpClient& m_client;
};
