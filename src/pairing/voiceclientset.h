// The station's four voice clients as the pairing side drives them: main,
// secondary, program and stage-announce (the last three may be empty).
// Thread rules: any thread. The slots are copied under the set's mutex and
// the clients called outside it (they guard their own state), so Release
// from the main thread at the application's end never waits for a
// connection attempt.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "pairing/pairingmonitor.h"

class CVoiceClient;

class VoiceClientSet : public IPairingVoiceClients {
 public:
  VoiceClientSet(std::shared_ptr<CVoiceClient> main, std::shared_ptr<CVoiceClient> secondary,
                 std::shared_ptr<CVoiceClient> program, std::shared_ptr<CVoiceClient> stageAnnounce);

  bool HasMain() override;
  void ConnectMain(const std::string& userName) override;
  void DisconnectAll() override;
  bool AreConnected() override;
  void Release() override;

 private:
  struct Clients {
    std::shared_ptr<CVoiceClient> main, secondary, program, stageAnnounce;
  };
  Clients Copy();

  std::mutex m_mutex;
  std::shared_ptr<CVoiceClient> m_main;
  std::shared_ptr<CVoiceClient> m_secondary;
  std::shared_ptr<CVoiceClient> m_program;
  std::shared_ptr<CVoiceClient> m_stageAnnounce;
};
