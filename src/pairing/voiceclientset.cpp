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

void VoiceClientSet::DisconnectAll() {
  const Clients clients = Copy();
  if (clients.main) clients.main->Disconnect();
  if (clients.secondary) clients.secondary->Disconnect();
  if (clients.stageAnnounce) clients.stageAnnounce->Disconnect();
  if (clients.program) clients.program->Disconnect();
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
