#include "pairing/voiceclientset.h"

#include "core/voice/voiceclient.h"

VoiceClientSet::VoiceClientSet(std::shared_ptr<CVoiceClient> main, std::shared_ptr<CVoiceClient> secondary,
                               std::shared_ptr<CVoiceClient> program, std::shared_ptr<CVoiceClient> stageAnnounce)
    : m_main(std::move(main)),
      m_secondary(std::move(secondary)),
      m_program(std::move(program)),
      m_stageAnnounce(std::move(stageAnnounce)) {}

void VoiceClientSet::ConnectMain(const std::string& userName) {
  if (!m_main) return;
  // The name is read by the client's other threads: it is written only when
  // it really changed (the user renamed the station), never on every connect.
  if (m_main->myUsername != userName && !m_main->IsConnectedFlag()) m_main->myUsername = userName;
  m_main->Connect();
}

void VoiceClientSet::DisconnectAll() {
  if (m_main) m_main->Disconnect();
  if (m_secondary) m_secondary->Disconnect();
  if (m_stageAnnounce) m_stageAnnounce->Disconnect();
  if (m_program) m_program->Disconnect();
}

bool VoiceClientSet::AreConnected() { return m_main && m_main->IsConnected() && m_main->AreLinkedClientsConnected(); }
