// The station's login service: hands a client task of connection type 1, 2
// or 4 to the task's own login client with what the login needs of the task
// and of the client configuration (credentials, login server, the login
// digest key, the matrix panel and network types).
// Thread rules: called on the main thread under the client manager's list
// lock; it only reads the task and the configuration and starts the login
// thread, which holds a reference on the task until it ends.
#pragma once

#include <cstdint>

#include "core/hostlink/clienttask.h"

class IClientConfig;

class ClientLoginService : public IClientLoginService {
 public:
  // config null: the client configuration's singleton.
  explicit ClientLoginService(IClientConfig* config = nullptr) : m_config(config) {}

  bool SendAuthenticationRequest(IClientTask& task, uint16_t callNumber) override;

 private:
  IClientConfig& Config();

  IClientConfig* m_config;
};
