// The station's four voice clients as the pairing side drives them: main,
// secondary, program and stage-announce (the last three may be empty).
// Thread rules: the slots are set once, at start-up, before any other
// thread uses the set; the clients guard their own state.
#pragma once

#include <memory>
#include <string>

#include "pairing/pairingmonitor.h"

class CVoiceClient;

class VoiceClientSet : public IPairingVoiceClients {
 public:
  VoiceClientSet(std::shared_ptr<CVoiceClient> main, std::shared_ptr<CVoiceClient> secondary,
                 std::shared_ptr<CVoiceClient> program, std::shared_ptr<CVoiceClient> stageAnnounce);

  bool HasMain() override { return m_main != nullptr; }
  void ConnectMain(const std::string& userName) override;
  void DisconnectAll() override;
  bool AreConnected() override;

 private:
  std::shared_ptr<CVoiceClient> m_main;
  std::shared_ptr<CVoiceClient> m_secondary;
  std::shared_ptr<CVoiceClient> m_program;
  std::shared_ptr<CVoiceClient> m_stageAnnounce;
};
