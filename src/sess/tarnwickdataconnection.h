// The data connection of a matrix intercom call: the station acts as a
// keypanel, exchanging panel messages with the matrix over the call's link.
#pragma once

#include <cstdint>

#include "interface/dataconnection.h"
#include "sess/dpidatareceivedhandler.h"

class CTarnwickDataConnection : public OxpDataConnection {
 public:
  CTarnwickDataConnection(CDataEndPoint& endpoint, const WORD& token, const FCSharedPtr<IOxpDataCall>& call);
  ~CTarnwickDataConnection() override;

  void OnReceive(const uint8_t* data, uint32_t length) override;
  int Send(const uint8_t* data, uint32_t length) override;
  void SetPanelReset(int code) override;
  // Frames the record as a dumb panel message: network type 1, two zero
  // bytes, the type byte and length payload bytes (at most 89).
  void SendDumbPanelMessage(const Datacom::port_msg_t& message, unsigned int length) override;
  void StartDial() override;
  void SetStopDial() override;
  void Dial(int digit) override;
  void RequestVolume(int volume) override;
  void SetVolumeChanged(int conference, int volume) override;
  void SetFieldUpdate(int key, int region, int value, FCString parameters) override;
  void SetProcessingAudio(bool enabled) override;
  void SetDspSilenceDetection(bool enabled) override;

 private:
  // One unframed 9-byte 0x93/0x96 message: byte 1, 2, 3 and 8 given.
  void SendRaw(uint8_t type, uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b8);

  int32_t m_requestedVolume = -1;
  int32_t m_mainVolume = 0;
  DPIDataReceivedHandler m_handler;
};
