// The station around its factory tests: what the functional tests page and
// the diagnostics need of the beltpack application. It makes the front-panel
// and the audio test, stops the menu time-out, the screen saver and the tick
// service while one runs, hands the audio test's keyset volumes and talk to
// the UI dispatcher, and gives the tests the main station's address (the
// configuration's: "ms-eth-ip" or the resolved main station name; the
// pairing monitor takes this place once the station has one), the host
// credential and the REST client for hosts.
// Thread rules: CreateTest, StopIdleServices and RestartIdleServices on the
// UI dispatcher; the rest on the test thread. Work handed to the UI
// dispatcher holds a lifeline: it does nothing once this object is gone
// (the destructor waits for work that is running). The application destroys
// it after stopping the page's test and before its keyset list.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "diagnostic/diagaudio.h"
#include "diagnostic/diagnostics.h"
#include "runtime/threadannotations.h"
#include "ui/keysets/keysetservices.h"
#include "ui/pages/maintenancepages.h"

class CAppBeltpackController;
class CAudio;
class CKeysetList;
class COxrHttpClient;
class CVoiceClient;
class ZELConfig;

class CFunctionalTestsServices : public IFunctionalTestHost, public IDiagnosticOwner, public IAudioTestStation {
 public:
  struct Parts {
    ZELConfig* config = nullptr;
    COxrHttpClient* httpClient = nullptr;
    CAudio* audio = nullptr;
    // Null: the idle services are left as they are.
    CAppBeltpackController* ui = nullptr;
    // Null: the audio test's volumes and talk do nothing.
    CKeysetList* keysets = nullptr;
    // The primary voice client and its keyset side, once they exist (UI
    // dispatcher).
    std::function<std::shared_ptr<CVoiceClient>()> mainClient;
    std::function<KeysetVoiceClientPtr()> mainKeysetClient;
  };

  explicit CFunctionalTestsServices(Parts parts);
  ~CFunctionalTestsServices() override;
  CFunctionalTestsServices(const CFunctionalTestsServices&) = delete;
  CFunctionalTestsServices& operator=(const CFunctionalTestsServices&) = delete;

  // IFunctionalTestHost
  std::unique_ptr<IFunctionalTest> CreateTest(int diagnostic) override;
  void StopIdleServices() override;
  void RestartIdleServices() override;
  void PostToUIThread(std::function<void()> work) override;
  void Pause(int milliseconds) override;

  // IDiagnosticOwner
  COxrHttpClient& GetHostHttpClient() override { return *m_parts.httpClient; }
  std::string GetMainStationAddress() override;
  std::string GetHostCredential() override;
  uint32_t GetUserId() override;

  // IAudioTestStation
  void SetKeysetVolume(unsigned index, uint16_t percentValue) override;
  void ResumeOutgoingMedia() override;
  void PauseOutgoingMedia() override;
  void JoinKeysetConference(unsigned index, int32_t request) override;

 private:
  struct Lifeline {
    ZelMutex mutex;
    bool alive ZEL_GUARDED_BY(mutex) = true;
  };

  Parts m_parts;
  bool m_wasTicking = false;
  std::shared_ptr<Lifeline> m_lifeline = std::make_shared<Lifeline>();
};
