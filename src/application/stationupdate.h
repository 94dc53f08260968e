// The firmware update client as the running station uses it: the host check
// of the voice clients' authentication and the start-up confirmation of the
// running bank (CHostSoftwareCheck), and the REST update route's operation
// (CRestFirmwareUpdate).
//
// The REST route's thread joins in the route's destructor, while an update
// may run for minutes. So the update runs on a worker of
// CRestFirmwareUpdate, and the route's call waits for either its end or
// Stop. Stop is the station's stop: a waiting call returns at once (false),
// the client's update in progress ends before its next step (whether the
// REST route or the host's software offer started it: the offer's
// authenticating thread is joined after this), and Stop joins the worker,
// which waits at most for the shell step that runs.
//
// Thread rules: CHostSoftwareCheck's operations run on the threads
// IHostSoftwareCheck names and take no lock of their own. RemoteUpdate runs
// on the route's "RemoteUpdate" thread, Stop on the main thread; both take
// m_mutex, which the worker "RestUpdate" takes only to report the end (never
// while the client runs); Stop joins the worker without it. The client must
// outlive this object.
#pragma once

#include <condition_variable>
#include <string>

#include "application/beltpackservices.h"
#include "rest/utilities.h"
#include "runtime/threadannotations.h"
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
  // Stops (see Stop).
  ~CRestFirmwareUpdate() override;
  CRestFirmwareUpdate(const CRestFirmwareUpdate&) = delete;
  CRestFirmwareUpdate& operator=(const CRestFirmwareUpdate&) = delete;

  // Downloads the named image from the paired main station and writes it
  // into the other bank; true when the bank holds it. False at once while
  // another update runs or after Stop, and as soon as Stop is called.
  bool RemoteUpdate(const std::string& firmware, bool fromRest) override;
  // The station stops: ends every wait of RemoteUpdate, refuses later
  // calls, stops the client's updates and joins the worker (its current
  // shell step runs to its end).
  void Stop();

 private:
  IUpdateClient& m_client;
  ZelMutex m_mutex;
  std::condition_variable m_changed;
  bool m_running ZEL_GUARDED_BY(m_mutex) = false;
  bool m_stopped ZEL_GUARDED_BY(m_mutex) = false;
  bool m_result ZEL_GUARDED_BY(m_mutex) = false;
  pruntime::Thread m_worker ZEL_GUARDED_BY(m_mutex);
};
