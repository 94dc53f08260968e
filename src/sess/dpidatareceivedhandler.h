// The receive side of the matrix panel protocol: splits a link payload by
// network message type, parses each panel message by its type byte and
// raises the endpoint's hooks; answers the matrix's panel type request
// itself through its connection. Every field is checked against the
// received length before it is read; short messages are dropped with a line.
#pragma once

#include <cstdint>

#include "interface/datacom.h"
#include "interface/dataendpoint.h"

class CDataConnection;

class DPIDataReceivedHandler {
 public:
  // Hooks go to the connection's endpoint, so a connection that outlives its
  // endpoint raises nothing.
  DPIDataReceivedHandler(CDataEndPoint&, CDataConnection& connection) : m_connection(connection) {}
  virtual ~DPIDataReceivedHandler() = default;

  void OnReceive(const uint8_t* data, uint32_t length, WORD token);
  // message: a record whose first `length` bytes (type byte included) were
  // received, in link byte order.
  void HandleMessage(Datacom::port_msg_t& message, uint32_t length, WORD token);
  void HandleNetworkConnectionType(const uint8_t* body, uint32_t size, WORD token);
  void SendPanelInformation(uint16_t panelType, const FCString& appVersion, const FCString& osVersion,
                            const FCString& appInfo);
  void SetPanelReset();

  // Byte order of the multi-byte fields; received messages carry `length`
  // bytes. False when the message is too short for its fields.
  static bool PortMsgToHostOrder(Datacom::port_msg_t& message, uint32_t length);
  static void PortMsgToNetworkOrder(Datacom::port_msg_t& message);

 private:
  void HandlePanelTypeRequest(WORD token);

  CDataConnection& m_connection;
};
