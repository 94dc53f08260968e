// The station's data endpoint: one data link per established host call, a
// session link for the station's own hosts and a matrix panel link for calls
// to a matrix system, with the link notifications handed to the client OXP
// manager.
//
// Thread rules: as OxpDataEndpoint. Links are made and hooks raised on the
// scheduler thread; sending through a link is safe from any thread (the
// call hands the frame to the scheduler thread).
#pragma once

#include "core/hostlink/hostmessages.h"

class IClientOxpManager;

class IClientOxpDataEndpoint : public IClientHostMessageEndpoint {
 public:
  explicit IClientOxpDataEndpoint(IClientOxpManager& manager);
  ~IClientOxpDataEndpoint() override;

  // A matrix panel link when the call's kind is 1, else a session link;
  // empty for a call that is not an OXP connection's.
  FCSharedPtr<CDataConnection> CreateConnection(WORD token, const FCSharedPtr<IOxpDataCall>& call) override;

  void OnDataConnected(const WORD& token) override;
  void OnDataDisconnected(const WORD& token) override;
  void OnKeepAliveMissed(const WORD& token) override;
  void OnKeepAliveRecovered(const WORD& token) override;

  // The variable reply form of a matrix's panel type request has no answer
  // here and is refused; a peer's request must never stop the station.
  bool OnPanelTypeRequest(const WORD& token, FCStringArray& texts, Datacom::pan_type_var_reply_t& reply) override;
  using IClientHostMessageEndpoint::OnPanelTypeRequest;

 private:
  IClientOxpManager& m_manager;
};
