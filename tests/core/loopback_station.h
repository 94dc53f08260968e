// A station configuration whose calls go to a host on loopback, with the
// codec settings the client OXP tests share.
#pragma once

#include <cstdint>
#include <string>

#include "core/hostlink/clientconfig.h"
#include "twfc/fcconfig.h"

namespace coretest {

inline void ConfigureLoopbackStation(FCConfig& store, IClientConfig& config, uint16_t listenPort, uint16_t hostPort) {
  config.SetConfig(&store, nullptr);
  store.SetString("Connection", "oxpBaseListenInterfaces", "127.0.0.1");
  config.SetOxpBaseListenPort(listenPort);
  config.SetMediaServer("127.0.0.1:" + std::to_string(hostPort));
  config.SetCodec(IClientConfig::kCodecPcm);
  config.SetCodecSamplingRate(16000);
  config.SetCodecFrameDuration(10);
}

}  // namespace coretest
