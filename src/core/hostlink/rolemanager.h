// The role manager: fetches the station's role from the master station,
// checks that it is meant for this device type, retries a few times while
// the host does not have it, falls back to the local settings after five
// failed attempts, and hands a good role document to the configuration. It
// also applies the built-in local role and reloads the role when the host
// says it changed (IP event "oxpCommand" with command 34, carried as the
// event's data word).
// Thread rules: GetAndLoadRole may be called from any thread (it reads the
// configuration and posts or sends); everything that changes the attempts,
// the label or the settings runs on the UI dispatcher (response, timer and
// local-role events). The done flag is the one value shared across threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/roles/oxrhttpclient.h"
#include "http/json_body.h"
#include "twfc/jsonutils.h"

class ZELConfig;
class RoleMenuRegistry;
class fcEvent;

// What the role manager needs of the application: its HTTP client, and the
// report of the station's role id to the host (through its presence client).
class IRoleApplication : public IAppHttpClientSource {
 public:
  virtual void ChangeRole(uint32_t roleId) = 0;
};

class CRoleManager : public std::enable_shared_from_this<CRoleManager> {
 public:
  static const int kMaxAttempts = 5;
  static const int kRoleChangedCommand = 34;
  static const int kRetryBaseMs = 2000;

  // Arms and disarms the retry delay; its expiry reaches GetRoleTimer on the
  // UI dispatcher. The station's own posts UI event "timGetRole" from an
  // FCTimer; tests drive a fake.
  class RetryTimer {
   public:
    virtual ~RetryTimer() = default;
    virtual void Arm(int64_t delayMs, std::function<void()> onExpiry) = 0;
    virtual void Disarm() = 0;
    virtual bool IsArmed() const = 0;
  };
  static std::unique_ptr<RetryTimer> MakeEventTimer();

  class GetRoleTimer {
   public:
    GetRoleTimer(CRoleManager& manager, std::unique_ptr<RetryTimer> timer)
        : m_manager(manager), m_timer(std::move(timer)) {}
    // Nothing when already running; else arms 2000 to 3023 ms.
    void Start();
    void Stop();
    bool IsRunning() const { return m_timer->IsArmed(); }
    // An expiry: runs Timeout unless it ran since the last command 34.
    void OnExpired();
    void Timeout();
    void ClearDone() { m_done.store(false); }
    bool IsDone() const { return m_done.load(); }

   private:
    CRoleManager& m_manager;
    std::unique_ptr<RetryTimer> m_timer;
    std::atomic<bool> m_done{false};
  };

  // Posts an event to its dispatcher; the manager owns nothing it posted.
  typedef std::function<void(fcEvent*)> Poster;

  // timer null: the station's event timer. poster null: the event manager.
  // The manager must be owned by a shared pointer before it fetches or
  // posts: its events keep it alive until they have run.
  CRoleManager(IRoleApplication& application, ZELConfig& config, std::unique_ptr<RetryTimer> timer = nullptr,
               Poster poster = nullptr);
  virtual ~CRoleManager();
  CRoleManager(const CRoleManager&) = delete;
  CRoleManager& operator=(const CRoleManager&) = delete;

  // Subscribes to / unsubscribes from "oxpCommand". The manager must be
  // owned by a shared pointer.
  void Start();
  void Stop();
  // The IP dispatcher's call: command 34 reloads the role.
  void OnCommandEvent(const fcEvent& event);

  void GetAndLoadRole(const std::string& url);
  void GetAndLoadRoleImpl(const std::string& url);
  // "TB-330_" and six or more lower-case hexadecimal digits of the user id
  // shifted right by 8.
  std::string MakeLocalRoleLabel() const;

  virtual void ApplyRoleChange(const JSONValue& document) = 0;
  virtual void SetRoleLabel(const std::string& label);
  virtual void OnGetRoleSuccess(const JSONValue& document);
  virtual void OnGetRoleFailure(bool retry) = 0;
  void OnGetRoleError(const http::ResponseContext& response);

  std::string GetRoleLabel() const { return m_roleLabel; }
  int GetAttempts() const { return m_attempts; }
  GetRoleTimer& Timer() { return *m_timer; }

 protected:
  IRoleApplication& m_application;
  ZELConfig& m_config;
  std::string m_roleLabel;
  std::unique_ptr<GetRoleTimer> m_timer;
  int m_attempts = 0;
  Poster m_post;

 private:
  class ResponseHandler;
  std::unique_ptr<ResponseHandler> m_responseHandler;
  bool m_started = false;
};

// The beltpack's role manager: applies a fetched role only when it is meant
// for this board's model, and applies roles through the configuration.
class RoleConfigHandler : public CRoleManager {
 public:
  RoleConfigHandler(IRoleApplication& application, ZELConfig& config, const RoleMenuRegistry& menus,
                    std::unique_ptr<RetryTimer> timer = nullptr, Poster poster = nullptr)
      : CRoleManager(application, config, std::move(timer), std::move(poster)), m_menus(menus) {}

  void ApplyRoleChange(const JSONValue& document) override;
  void OnGetRoleSuccess(const JSONValue& document) override;
  void OnGetRoleFailure(bool retry) override;
  void ApplyRoleSettings(const JSONValue& document, const RoleMenuRegistry& menus);

 private:
  const RoleMenuRegistry& m_menus;
};
