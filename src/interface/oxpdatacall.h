// What a data link needs of the OXP call that carries it, and nothing more:
// the call's numbers and user name, sending one data frame, attaching the
// receiver of the call's data frames, and ending the call when the link is
// lost. The OXP connection implements this face; the data links never see
// the OXP stack itself.
// Thread rules: everything but SendData and SetVolumeForIncomingUser runs on
// the scheduler thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Takes the payload of every data frame the call receives (the bytes after
// the OXP frame header), on the scheduler thread.
class IOxpDataReceiver {
 public:
  virtual ~IOxpDataReceiver() = default;
  virtual void OnReceiveData(const uint8_t* data, size_t length) = 0;
};

class IOxpDataCall {
 public:
  virtual ~IOxpDataCall() = default;
  // The call's local call number: the data connection's token.
  virtual uint16_t GetLocalCallNumber() const = 0;
  virtual uint16_t GetRemoteCallNumber() const = 0;
  virtual std::string GetUserName() const = 0;
  // Queues one data frame; false (count untouched) when the call has no
  // protocol processor any more.
  virtual bool SendData(const uint8_t* data, uint32_t length, uint32_t& count) = 0;
  // Null detaches: received data frames are then dropped by the call.
  virtual void SetDataProcessor(IOxpDataReceiver* receiver) = 0;
  // Ends the call with the reason "Network Timeout".
  virtual void OnNetworkTimeout() = 0;
  // True while the call is answered and running. Any thread.
  virtual bool IsCallEstablished() const = 0;
  // Sets the volume at which the talker user is heard for the conference
  // source in the call's mix; a negative volume removes that pair. Any
  // thread (the presence layer calls it from the UI dispatcher too).
  virtual void SetVolumeForIncomingUser(uint32_t user, uint32_t source, int volume) = 0;
};
