// The firmware update client as the running station uses it: the host check
// of the voice clients' authentication and the start-up confirmation of the
// running bank (CHostSoftwareCheck), and the REST update route's operation
// (CRestFirmwareUpdate).
//
// The REST route's thread joins in the route's destructor, while an update
// may run for minutes (each step of it is bounded only by the step's own
// time limit). So the update runs on a worker of CRestFirmwareUpdate, and
// the route's call waits for either its end or Stop: once stopped, a waiting
// call returns at once (false) and the update goes on to its end on the
// worker, which the destructor joins.
//
// Thread rules: CHostSoftwareCheck's operations run on the threads
// IHostSoftwareCheck names and take no lock of their own. RemoteUpdate runs
// on the route's "RemoteUpdate" thread, Stop on the main thread; both take
// m_mutex, which the worker "RestUpdate" takes only to report the end (never
// while the client runs). The client must outlive this object.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>

#include "application/beltpackservices.h"
#include "rest/utilities.h"
#include "runtime/threadstart.h"

class CUpdateClientBP;
class IUpdateClient;

class CHostSoftwareCheck : public IHostSoftwareCheck {
 public:
  explicit CHostSoftwareCheck(CUpdateClientBP& client) : m_client(client) {}
  bool Verify() override;
  void AbortConnection() override;
  void ValidateRunningImage() override;

 private:
  CUpdateClientBP& m_client;
};

class CRestFirmwareUpdate : public UtilitiesRoutes::FirmwareUpdate {
 public:
  explicit CRestFirmwareUpdate(IUpdateClient& client);
  // Stops, then waits for an update in progress to end.
  ~CRestFirmwareUpdate() override;
  CRestFirmwareUpdate(const CRestFirmwareUpdate&) = delete;
  CRestFirmwareUpdate& operator=(const CRestFirmwareUpdate&) = delete;

  // Downloads the named image from the paired main station and writes it
  // into the other bank; true when the bank holds it. False at once while
  // another update runs or after Stop, and as soon as Stop is called.
  bool RemoteUpdate(const std::string& firmware, bool fromRest) override;
  // Ends every wait of RemoteUpdate and refuses later calls (the station
  // stops).
  void Stop();

 private:
  IUpdateClient& m_client;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_running = false;
  bool m_stopped = false;
  bool m_result = false;
  pruntime::Thread m_worker;
};
