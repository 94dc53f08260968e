// The "plstatreq" route: the main station switches the powerline link's
// periodic statistics on and off and sets their period (GET shows the
// state, POST {"enable": bool, "interval": seconds} changes it; the route
// tree admits a POST only with the host credential). Only a station whose
// powerline link runs behind a Vantor coordinator (connection mode 2)
// reports; elsewhere the route answers 406.
// Thread rules: StatisticsRequest runs on the web server thread; SetDevice
// may run on any thread (the pointer is atomic). The device outlives every
// request that can see it.
#pragma once

#include <atomic>

#include "rest/routeobjects.h"

class CIntellonDevice;

namespace REST {
namespace api {

class PowerlineStatisticsRoute : public PowerlineStatistics {
 public:
  // device: the powerline manager's device, or null while the station has
  // none (it started on Ethernet).
  explicit PowerlineStatisticsRoute(CIntellonDevice* device = nullptr) : m_device(device) {}
  void SetDevice(CIntellonDevice* device) { m_device = device; }

  bool StatisticsRequest(http::RequestContext& context, http::ResponseWriter& writer,
                         const JSONDocument& body) override;

 private:
  std::atomic<CIntellonDevice*> m_device;
};

}  // namespace api
}  // namespace REST
