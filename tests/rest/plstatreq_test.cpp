// The plstatreq route through the route tree: the credential for a POST,
// 406 outside connection mode 2 (and without a powerline device), the GET
// and POST answers.
#include "rest/plstatreq.h"

#include <gtest/gtest.h>

#include "http/framework_fakes.h"
#include "http/router.h"
#include "powerline/intellondevice.h"
#include "rest/restroutes.h"
#include "rest_fixture.h"

namespace rest_test {
namespace {

using http_test::FakeRequestContext;
using http_test::RecordingWriter;

class PlStatReqTest : public testing::Test {
 protected:
  void SetUp() override {
    CIntellonDevice::Services services;
    services.connectionMode = [this] { return m_mode; };
    m_device.SetServices(services);
    CIntellonDevice::StatisticsServices s;
    s.voiceClientsConnected = [] { return false; };
    s.post = [](const std::string&, int* e, int* st) {
      *e = 0;
      *st = 200;
    };
    m_device.SetStatisticsServices(s);
    m_objects.powerline = &m_route;
    m_root = m_objects.Routes();
  }
  struct Reply {
    int m_status;
    std::string m_body;
  };
  Reply Send(http::RequestMethod method, const std::string& body, bool credential = true) {
    RecordingWriter writer;
    FakeRequestContext context(method, "/api/1/plstatreq", body, 0, body.size());
    if (credential) context.m_headers.emplace_back("Authorization", std::string("Basic ") + kCredential);
    http::Router::Dispatch(m_root, context, writer);
    return Reply{writer.m_status, writer.m_body};
  }

  int m_mode = 2;
  CIntellonDevice m_device;
  REST::api::PowerlineStatisticsRoute m_route{&m_device};
  FakeLiveStatusSource m_source;
  test_support::RestRouteObjects m_objects{m_source, [] { return std::string(kCredential); }};
  const http::RouteNode* m_root = nullptr;
};

TEST_F(PlStatReqTest, GetAndPostInModeTwo) {
  Reply get = Send(http::GET, "", false);
  EXPECT_EQ(200, get.m_status);
  EXPECT_EQ("{\"isEnabled\":false,\"intervalTime\":30}", get.m_body);
  Reply post = Send(http::POST, "{\"enable\": true, \"interval\": \"120\"}");
  EXPECT_EQ(200, post.m_status);
  EXPECT_EQ("{\"ok\":true,\"message\":\"Endpoint will send peridic statistic to paired station\"}", post.m_body);
  EXPECT_EQ("{\"isEnabled\":true,\"intervalTime\":120}", Send(http::GET, "", false).m_body);
  // Without the credential a POST changes nothing.
  EXPECT_EQ(401, Send(http::POST, "{\"enable\": false}", false).m_status);
  EXPECT_TRUE(m_device.IsPLStatisticsEnabled());
  EXPECT_EQ(200, Send(http::POST, "{\"interval\": 5}").m_status);  // enable missing: off
  EXPECT_EQ("{\"isEnabled\":false,\"intervalTime\":120}", Send(http::GET, "", false).m_body);
  m_device.StopStatistics();
}

TEST_F(PlStatReqTest, OutsideModeTwoOrWithoutADeviceIs406) {
  m_mode = 1;
  for (http::RequestMethod method : {http::GET, http::POST}) {
    Reply w = Send(method, "{\"enable\": true}");
    EXPECT_EQ(406, w.m_status);
    EXPECT_EQ("{\"ok\":false,\"message\":\"Endpoint is not behind vantor\"}", w.m_body);
  }
  EXPECT_FALSE(m_device.IsPLStatisticsEnabled());
  m_mode = 2;
  m_route.SetDevice(nullptr);
  EXPECT_EQ(406, Send(http::GET, "").m_status);
}

}  // namespace
}  // namespace rest_test
