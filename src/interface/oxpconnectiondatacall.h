// The data link's face of a real OXP call: the call numbers, user name and
// data frames of one OXPConnection, as IOxpDataCall offers them to the data
// links. While a data receiver is attached this object is the connection's
// data processor and hands it the payload of every data frame (the bytes
// after the 14-byte OXP header).
//
// The call is the OXP manager's: this face holds it weakly, so a data link
// (or the presence participant that keeps one) never keeps a connection
// beyond its call and its manager; once the manager has let the call go,
// sending fails and the call numbers read 0.
//
// Thread rules: as IOxpDataCall. SendData may come from any thread (the
// connection hands the frame to the scheduler thread); the receiver is
// attached, detached and called on the scheduler thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "interface/oxpdatacall.h"
#include "oxp/oxp_hooks.h"

class OXPConnection;

class OxpConnectionDataCall : public IOxpDataCall, private IOXPDataProcessor {
 public:
  explicit OxpConnectionDataCall(std::shared_ptr<OXPConnection> connection);
  OxpConnectionDataCall(const OxpConnectionDataCall&) = delete;
  OxpConnectionDataCall& operator=(const OxpConnectionDataCall&) = delete;
  // Detaches from the connection if still attached.
  ~OxpConnectionDataCall() override;

  uint16_t GetLocalCallNumber() const override;
  uint16_t GetRemoteCallNumber() const override;
  std::string GetUserName() const override;
  bool SendData(const uint8_t* data, uint32_t length, uint32_t& count) override;
  void SetDataProcessor(IOxpDataReceiver* receiver) override;
  void OnNetworkTimeout() override;
  bool IsCallEstablished() const override;
  // A volume below 0 removes the pair's volume.
  void SetVolumeForIncomingUser(uint32_t user, uint32_t source, int volume) override;

  // The connection while its manager still holds it, else empty.
  std::shared_ptr<OXPConnection> GetConnection() const { return m_connection.lock(); }

 private:
  void OnReceiveData(oxp_frame* frame) override;

  std::weak_ptr<OXPConnection> m_connection;
  IOxpDataReceiver* m_receiver = nullptr;
};
