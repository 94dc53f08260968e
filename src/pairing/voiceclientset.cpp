#include "pairing/voiceclientset.h"

#include "core/voice/voiceclient.h"

VoiceClientSet::VoiceClientSet(std::shared_ptr<CVoiceClient> main, std::shared_ptr<CVoiceClient> secondary,
                               std::shared_ptr<CVoiceClient> program, std::shared_ptr<CVoiceClient> stageAnnounce)
    : m_main(std::move(main)),
      m_secondary(std::move(secondary)),
      m_program(std::move(program)),
      m_stageAnnounce(std::move(stageAnnounce)) {}

VoiceClientSet::Clients VoiceClientSet::Copy() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return Clients{m_main, m_secondary, m_program, m_stageAnnounce};
}

bool VoiceClientSet::HasMain() { return Copy().main != nullptr; }

void VoiceClientSet::ConnectMain(const std::string& userName) {
  const Clients clients = Copy();
  if (!clients.main) return;
  // The name is read by the client's other threads: it is written only when
  // it really changed (the user renamed the station) and the client is down.
  if (clients.main->myUsername != userName && !clients.main->IsConnectedFlag()) clients.main->myUsername = userName;
  clients.main->Connect();
}

namespace {
// A client without a connection has nothing to hang up: its Disconnect would
// only queue the reset of connection -1, which can land after the next
// Connect has stored its new id and wipe it (the host's authentication is
// then dropped as meant for another connection).
void DisconnectIfConnected(const std::shared_ptr<CVoiceClient>& client) {
  if (client && (client->myConnectionId.load() != -1 || client->IsConnectedFlag())) client->Disconnect();
}
}  // namespace

void VoiceClientSet::DisconnectAll() {
  const Clients clients = Copy();
  DisconnectIfConnected(clients.main);
  DisconnectIfConnected(clients.secondary);
  DisconnectIfConnected(clients.stageAnnounce);
  DisconnectIfConnected(clients.program);
}

bool VoiceClientSet::AreConnected() {
  const Clients clients = Copy();
  return clients.main && clients.main->IsConnected() && clients.main->AreLinkedClientsConnected();
}

void VoiceClientSet::Release() {
  Clients gone;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    gone = Clients{std::move(m_main), std::move(m_secondary), std::move(m_program), std::move(m_stageAnnounce)};
    m_main.reset();
    m_secondary.reset();
    m_program.reset();
    m_stageAnnounce.reset();
  }
}
