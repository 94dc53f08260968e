// What the firmware update client needs of the station around it: the
// paired main station's addresses and the station's identity in the
// configuration, the host's authentication and update service (SOAP), the
// display (UI events) and the reboot. The station's own implementation is
// CStationUpdateHost; tests give a fake.
// Thread rules: called on the thread that runs the update or the software
// query; implementations guard what they share.
#pragma once

#include <string>
#include <vector>

#include "access/oxapic.h"

class fcEvent;

class IUpdateHost {
 public:
  virtual ~IUpdateHost() = default;

  // The paired main station's IP address (the only source of downloads);
  // "" when there is none.
  virtual std::string MasterIpAddress() = 0;
  // Its SOAP service, "address:port"; "" when not resolved.
  virtual std::string MasterOxpAddress() = 0;
  virtual std::string UserName() = 0;
  // The link's connection mode: 0 powerline with twhcp, 1 Ethernet, 2
  // powerline with DHCP.
  virtual int ConnectionMode() = 0;
  // The station's address on the link in use, "0.0.0.0" without one.
  virtual std::string LocalIpAddress() = 0;
  virtual int ListenPort() = 0;
  // "boot-..." of the boot loader.
  virtual std::string BootVersion() = 0;
  // 100 x the board's reported major version + its minor version.
  virtual int ReportedVersion() = 0;

  // One SOAP call each, on a client opened on the endpoint for the call
  // (0 on success, as COxapiC answers).
  virtual int AuthenticateChannel(const std::string& endpoint, const std::string& userName, const std::string& version,
                                  const std::string& clientAddress, int reportedVersion,
                                  OxapiChannelAuthResponse* response) = 0;
  virtual int GetAvailableSoftware(const std::string& endpoint, const std::string& version,
                                   std::vector<OxapiSoftwareFile>* list) = 0;
  virtual int SetUpdateStatus(const std::string& endpoint, const std::string& userName, int status) = 0;

  // Posts a UI event (taken over) with normal priority.
  virtual void PostUiEvent(fcEvent* event) = 0;
  // Reboots the station after the given seconds; does not return on the
  // board (the simulated board ends the process with code 86).
  virtual void Reboot(int seconds) = 0;
};
