// Role documents on a fresh board root: the firmware's default roles file
// installed from the source tree, menu pages that record what they are
// given, and a loopback peer that plays the master station's REST API.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/roles/oxrhttpclient.h"
#include "core/roles/rolemenus.h"
#include "http/engine/engine_server.h"
#include "http/framework_loopback.h"
#include "zelconfig_fixture.h"

namespace roletest {

inline std::string SourceFile(const std::string& relative) {
  const char* dir = std::getenv("ZEL_SOURCE_DIR");
  std::ifstream in(std::string(dir ? dir : ".") + "/" + relative);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The pretty text of a type's default role settings.
inline std::string DefaultSettingsText(int deviceType) {
  KestrovaRoleSettings defaults(deviceType);
  JSONDocument document;
  defaults.Serialize(document, document.GetAllocator());
  return JSONUtils::ToString(document, true);
}

inline JSONDocument Parse(const std::string& text) {
  JSONDocument d;
  d.Parse(text.c_str(), text.size());
  EXPECT_FALSE(d.HasParseError()) << text;
  return d;
}

inline KestrovaRoleSettings SettingsOf(const std::string& text) {
  KestrovaRoleSettings s(Config::ROLE_TB220);
  EXPECT_TRUE(s.Deserialize("test", Parse(text), false)) << text;
  return s;
}

// Merges patch into target: objects member by member, arrays of objects
// element by element (extra elements appended), anything else replaced.
inline void Merge(JSONValue& target, const JSONValue& patch, Config::JSONAllocator& a) {
  if (target.IsObject() && patch.IsObject()) {
    for (auto m = patch.MemberBegin(); m != patch.MemberEnd(); ++m) {
      auto t = target.FindMember(m->name);
      if (t == target.MemberEnd()) {
        target.AddMember(JSONValue(m->name, a), JSONValue(m->value, a), a);
      } else {
        Merge(t->value, m->value, a);
      }
    }
  } else if (target.IsArray() && patch.IsArray() && (patch.Empty() || patch[0].IsObject())) {
    for (rapidjson::SizeType i = 0; i < patch.Size(); ++i) {
      if (i < target.Size()) {
        Merge(target[i], patch[i], a);
      } else {
        target.PushBack(JSONValue(patch[i], a), a);
      }
    }
  } else {
    target.CopyFrom(patch, a);
  }
}

// A role document of the beltpack: the default settings with a patch.
inline std::string RoleDocument(const std::string& label, const std::string& settingsPatch) {
  JSONDocument settings = Parse(DefaultSettingsText(Config::ROLE_TB220));
  Merge(settings, Parse(settingsPatch), settings.GetAllocator());
  return R"({"label": ")" + label + R"(", "description": "SL", "type": "TB-220", "settings": )" +
         JSONUtils::ToString(settings) + "}";
}

// Every page registered; each call is recorded as "Page index value", and
// the refresh control's calls as "postpone", "release", "refresh <id>".
class RecordingMenus : public IMenuRefreshControl {
 public:
  void PostponeMenuRefreshEvent() override { m_calls.push_back("postpone"); }
  bool ReleaseMenuRefreshEvent() override {
    m_calls.push_back("release");
    return false;
  }
  void PostMenuRefreshEvent(int menuId) override { m_calls.push_back("refresh " + std::to_string(menuId)); }

  RecordingMenus() {
    m_registry.SetRefreshControl(this);
    for (int page = kDisplayBrightnessMenu; page <= kEncoderMaximumVolumeMenu; ++page) {
      const RoleMenuPage p = static_cast<RoleMenuPage>(page);
      m_registry.Register(p, [this, p](int index, int32_t value) {
        m_calls.push_back(std::string(RoleMenuPageName(p)) + " " + std::to_string(index) + " " + std::to_string(value));
      });
    }
    m_registry.RegisterStackedGroup([this](int index, const std::string& label, const Config::ConnectionList& c) {
      std::string call = "StackedGroup " + std::to_string(index) + " " + label;
      for (const auto& key : c) call += " " + std::to_string(key.GetId());
      m_calls.push_back(call);
    });
  }
  RoleMenuRegistry& registry() { return m_registry; }
  std::vector<std::string> Take() {
    std::vector<std::string> calls;
    calls.swap(m_calls);
    return calls;
  }

 private:
  RoleMenuRegistry m_registry;
  std::vector<std::string> m_calls;
};

// The master station on loopback: records each request and answers with the
// status and body set at the time.
class HostPeer {
 public:
  struct Received {
    std::string line;  // "PUT /api/1/roles/17"
    std::string authorization;
    std::string contentType;
    std::string body;
  };

  HostPeer() : m_peer([this](int fd, const std::string& request) { Serve(fd, request); }), m_server(nullptr) {
    m_server.Start();
    // A stop before the server thread runs would be lost; wait for it.
    auto& engineServer = static_cast<http::engine::detail::Server&>(m_server.server());
    for (int i = 0; i < 10000 && engineServer.GetState() != http::engine::detail::Server::RUNNING; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    COxrHttpClient::SetHostPortForTests(m_peer.port());
  }
  ~HostPeer() {
    m_server.StopAndJoin();
    COxrHttpClient::SetHostPortForTests(0);
  }

  http::Client* client() { return &m_server.server().GetClient(); }
  void Answer(const std::string& status, const std::string& body) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_status = status;
    m_body = body;
  }
  // Waits (bounded) for the next request.
  bool Next(Received* out) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return !m_received.empty(); })) return false;
    *out = m_received.front();
    m_received.pop_front();
    return true;
  }
  size_t Pending() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received.size();
  }

 private:
  static std::string Header(const std::string& request, const std::string& name) {
    const size_t at = request.find("\r\n" + name + ": ");
    if (at == std::string::npos) return std::string();
    const size_t start = at + name.size() + 4;
    return request.substr(start, request.find("\r\n", start) - start);
  }
  void Serve(int fd, const std::string& request) {
    Received r;
    r.line = request.substr(0, request.find(" HTTP/"));
    r.authorization = Header(request, "Authorization");
    r.contentType = Header(request, "Content-Type");
    r.body = http_test::BodyOf(request);
    std::string status;
    std::string body;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      status = m_status;
      body = m_body;
    }
    http_test::SendAll(fd, "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
                               "\r\nConnection: close\r\n\r\n" + body);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_received.push_back(r);
    m_changed.notify_all();
  }

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<Received> m_received;
  std::string m_status = "200 OK";
  std::string m_body;
  http_test::RawPeer m_peer;
  http_test::ServerRunner m_server;
};

// A station configuration whose root holds the firmware's default roles.
class RoleTest : public ZelConfigTest {
 protected:
  void SetUp() override {
    ZelConfigTest::SetUp();
    Write("/etc/default_roles.json", SourceFile("src/core/default_roles.json"));
  }
  ZELConfig& StartRoles() {
    ZELConfig& c = Start();
    c.SetupConfigsJSON();
    return c;
  }
  void FlushRoles() { ASSERT_TRUE(Config().GetConfig()->GetFileMgt().Flush()); }
  bool Exists(const std::string& boardPath) { return std::ifstream(Path(boardPath)).good(); }
};

}  // namespace roletest
