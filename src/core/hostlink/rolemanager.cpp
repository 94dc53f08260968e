/*
 * Runs a load cycle driven by events. GetAndLoadRole either posts the built-in local role or sends
 * an asynchronous GET, whose answer is copied and posted to the UI dispatcher. A good document is
 * applied there; a failure may count an attempt and arm the retry timer. The expiry does not fetch
 * by itself: it posts the same command event that the host's role change uses, and the handler of
 * that event reads the role URL from the configuration again. Queued work holds a shared pointer
 * to the manager.
 */
#include "core/hostlink/rolemanager.h"

#include <cstdio>

#include "core/config/zelconfig.h"
#include "core/roles/rolemenus.h"
#include "platform/clock.h"
#include "twfc/boardidentity.h"
#include "twfc/fcevent.h"
#include "twfc/fceventmanager.h"
#include "twfc/fctimer.h"
#include "twfc/fctrace.h"

namespace {

const char kRoleMgr[] = "RoleMgr";
// In RoleConfigHandler::ApplyRoleChange the isDefault member selects the generated local label, so
// the label text given here does not become the role label there.
const char kLocalRole[] = "{ \"label\": \"Local Config\", \"isDefault\": true, \"settings\": {}}";

// The station's retry timer: an FCTimer that posts UI event "timGetRole",
// whose handler (on the UI dispatcher) reports the expiry.
class EventRetryTimer : public CRoleManager::RetryTimer {
 public:
  EventRetryTimer() : m_event(fcEventUI::timGetRole), m_timer(m_event) {}
  ~EventRetryTimer() override { Disarm(); }

  void Arm(int64_t delayMs, std::function<void()> onExpiry) override {
    // Drops an earlier arming first, so this timer has at most one subscription and one target at
    // a time.
    Disarm();
    m_target = std::make_shared<Target>();
    m_target->onExpiry = std::move(onExpiry);
    // Subscribed before the interval is set, so that even a very short delay finds its handler in
    // place.
    fcEventManager::SubscribeUIEvent(fcEventUI::timGetRole, &Invoke, m_target);
    m_timer.SetInterval(delayMs);
  }
  void Disarm() override {
    // m_target doubles as the armed marker: when it is null, repeated calls and the one from the
    // destructor do nothing.
    if (!m_target) return;
    // The subscription is identified by the target's address, so the target is released only after
    // this call.
    fcEventManager::UnsubscribeUIEvent(fcEventUI::timGetRole, &Invoke, m_target.get());
    m_timer.Stop();
    m_target.reset();
  }
  bool IsArmed() const override { return m_timer.IsRunning(); }

 private:
  struct Target {
    std::function<void()> onExpiry;
  };
  static void Invoke(void* subscriber, const fcEvent&) { static_cast<Target*>(subscriber)->onExpiry(); }

  fcEventUI m_event;
  FCTimer m_timer;
  std::shared_ptr<Target> m_target;
};

void PostToEventManager(fcEvent* event) { fcPostEvent(event); }

}  // namespace

// Reads the answer on the web server thread and hands it to the UI
// dispatcher: a good JSON document, or the failed response.
class CRoleManager::ResponseHandler : public http::JSONResponseHandler {
 public:
  explicit ResponseHandler(CRoleManager& owner) : m_owner(owner) {}

 protected:
  void HandleJSONResponse(JSONDocument& document, http::ResponseContext&) override {
    // The posted method runs later on the UI dispatcher, so it carries its own copy, built with
    // the copy's own allocator, instead of a reference to the handler's argument.
    std::shared_ptr<JSONDocument> copy = std::make_shared<JSONDocument>();
    copy->CopyFrom(document, copy->GetAllocator());
    std::shared_ptr<CRoleManager> owner = m_owner.shared_from_this();
    m_owner.m_post(NewExecutableOnUIMethod([owner, copy] { owner->OnGetRoleSuccess(*copy); }));
  }
  void HandleJSONFailure(http::ResponseContext& response) override {
    std::shared_ptr<http::ResponseContext> copy(response.Clone());
    std::shared_ptr<CRoleManager> owner = m_owner.shared_from_this();
    m_owner.m_post(NewExecutableOnUIMethod([owner, copy] { owner->OnGetRoleError(*copy); }));
  }

 private:
  CRoleManager& m_owner;
};

std::unique_ptr<CRoleManager::RetryTimer> CRoleManager::MakeEventTimer() {
  return std::unique_ptr<RetryTimer>(new EventRetryTimer());
}

// Both helper objects merely store the reference to this manager, which is not fully constructed
// yet when they are created.
CRoleManager::CRoleManager(IRoleApplication& application, ZELConfig& config, std::unique_ptr<RetryTimer> timer,
                           Poster poster)
    : m_application(application),
      m_config(config),
      m_timer(new GetRoleTimer(*this, timer ? std::move(timer) : MakeEventTimer())),
      m_post(poster ? std::move(poster) : Poster(&PostToEventManager)),
      m_responseHandler(new ResponseHandler(*this)) {}

CRoleManager::~CRoleManager() { Stop(); }

namespace {
void InvokeCommand(void* subscriber, const fcEvent& event) {
  static_cast<CRoleManager*>(subscriber)->OnCommandEvent(event);
}
}  // namespace

void CRoleManager::Start() {
  // Keeps the result of the subscription, so that Stop unsubscribes only after a successful Start.
  m_started = fcEventManager::SubscribeIPEvent(fcEventIP::oxpCommand, &InvokeCommand, shared_from_this());
}

void CRoleManager::Stop() {
  if (!m_started) return;
  m_started = false;
  // Unsubscribes by plain address because Stop also runs from the destructor, where
  // shared_from_this no longer works.
  fcEventManager::UnsubscribeIPEvent(fcEventIP::oxpCommand, &InvokeCommand, this);
}

void CRoleManager::OnCommandEvent(const fcEvent& event) {
  if (event.getKey() != fcEventIP::oxpCommand || event.GetData() != kRoleChangedCommand) return;
  // Timeout sets the done flag, and OnExpired ignores expiries while it is set. Without this
  // reset, a retry armed by the coming load would expire without effect.
  m_timer->ClearDone();
  GetAndLoadRole(m_config.GetRoleURL());
}

void CRoleManager::GetAndLoadRole(const std::string& url) {
  FC_TRACE(FC_TRACE_LIFE, kRoleMgr, "CRoleManager::GetAndLoadRole - role URI '" << url << "' !!!");
  const std::string defaultUrl = m_config.GetDefaultRoleURL();
  // A default of "local" takes precedence over the url argument: nothing is fetched whatever url
  // holds, role id 0 is reported, and uiLoadRolesList is posted in place of a role document.
  if (defaultUrl == "local") {
    m_application.ChangeRole(0);
    m_post(new fcEventUI(fcEventUI::uiLoadRolesList));
    return;
  }
  if (url == "local" || url == defaultUrl) {
    m_application.ChangeRole(0);
    std::shared_ptr<JSONDocument> document = std::make_shared<JSONDocument>();
    document->Parse(kLocalRole);
    std::shared_ptr<CRoleManager> self = shared_from_this();
    // The built-in document has no "type" member, so it goes straight to ApplyRoleChange and
    // bypasses the model check in RoleConfigHandler::OnGetRoleSuccess. Posting it keeps the
    // settings change on the UI dispatcher whichever thread called.
    m_post(NewExecutableOnUIMethod([self, document] { self->ApplyRoleChange(*document); }));
    return;
  }
  GetAndLoadRoleImpl(url);
}

void CRoleManager::GetAndLoadRoleImpl(const std::string& url) {
  FC_TRACE(FC_TRACE_LIFE, kRoleMgr, "CRoleManager::GetAndLoadRoleImpl - role URI '" << url << "' !!!");
  // The id comes from the URL and is reported before the request is sent, so the report does not
  // depend on the outcome of the fetch.
  m_application.ChangeRole(ZELConfig::GetRoleIdFromURI(url));
  const std::string host = m_config.GetMasterIpAddr();
  http::RequestBuilder builder;
  builder.m_method = http::GET;
  builder.m_uri = url;
  // The credential goes to the master station only, the one host that
  // serves roles.
  AddAuthorizationHeader(builder, m_config.GetHostCredential());
  COxrHttpClient client(m_application);
  // The handler goes in as a raw pointer and stays owned by the manager, which therefore has to
  // outlive the request.
  client.SendRequest(http::Request(builder), m_responseHandler.get(), host);
}

std::string CRoleManager::MakeLocalRoleLabel() const {
  char digits[16];
  // The low byte of the user id is dropped, so ids that differ only there share a label. Example:
  // 0x123456 becomes 0x1234 and gives "TB-330_001234".
  std::snprintf(digits, sizeof(digits), "%06x", m_config.GetUserId() >> 8);
  return std::string("TB-330_") + digits;
}

void CRoleManager::SetRoleLabel(const std::string& label) { m_roleLabel = label; }

void CRoleManager::OnGetRoleSuccess(const JSONValue& document) {
  // Cancels a retry that may still be pending, so that a good answer is not followed by another
  // fetch.
  m_timer->Stop();
  m_attempts = 0;
  ApplyRoleChange(document);
}

void CRoleManager::OnGetRoleError(const http::ResponseContext& response) {
  FC_TRACE(
      FC_TRACE_ERROR, kRoleMgr,
      "Failed to get role. client error=" << response.GetClientError() << " response status=" << response.GetStatus());
  m_timer->Stop();
  const int status = response.GetStatus();
  if (response.GetClientError() == http::NO_ERROR && status >= 200 && status < 300) {
    // The parse error itself (reason and offset) was logged as the body
    // arrived; asking again would bring the same document.
    FC_TRACE(FC_TRACE_ERROR, kRoleMgr,
             "CRoleManager::OnGetRoleError() the role document is not JSON: the settings in use stay");
  }
  // Only an answer of 403 or 404 asks for a retry. A client error, a 500 or a 2xx with an
  // unreadable body passes false, on which RoleConfigHandler leaves the attempt count alone and
  // arms nothing.
  OnGetRoleFailure(response.GetClientError() == http::NO_ERROR && (status == 404 || status == 403));
}

// --- timer ---

void CRoleManager::GetRoleTimer::Start() {
  if (m_timer->IsArmed()) return;
  // The clock's microseconds add 0 to 1023 ms, which tends to spread out stations that failed
  // together. Example: a microsecond part of 5000 masks to 904, giving a delay of 2904 ms.
  const int64_t delay = kRetryBaseMs + ((platform::GetClock().NowMicros() % 1000000) & 0x3ff);
  FC_TRACE(FC_TRACE_DETAIL, kRoleMgr, "Starting the GetRoleTimer - Waiting for " << delay << " ms");
  m_timer->Arm(delay, [this] { OnExpired(); });
}

void CRoleManager::GetRoleTimer::Stop() { m_timer->Disarm(); }

void CRoleManager::GetRoleTimer::OnExpired() {
  // A late second expiry of one arming must not switch or fetch twice.
  if (m_done.load()) return;
  Timeout();
}

void CRoleManager::GetRoleTimer::Timeout() {
  m_timer->Disarm();
  if (m_manager.m_attempts >= kMaxAttempts) {
    // Must be stored before the command is posted below: its handler reads this URL, finds it
    // equal to the default and takes a local branch of GetAndLoadRole instead of fetching again.
    m_manager.m_config.SetRoleURL(m_manager.m_config.GetDefaultRoleURL());
    m_manager.SetRoleLabel(m_manager.MakeLocalRoleLabel());
    m_manager.m_config.SetRoleDescription("");
    // The next role URL gets its own five attempts.
    m_manager.m_attempts = 0;
    FC_TRACE(FC_TRACE_ERROR, kRoleMgr,
             "GetRoleTimer::Timeout - Could not get the role configuration from server. Now switching to local "
             "config !!!");
  } else {
    FC_TRACE(FC_TRACE_DETAIL, kRoleMgr,
             "GetRoleTimer::Timeout - Attempting to get the role configuration for the " << m_manager.m_attempts + 1
                                                                                         << " time.");
  }
  m_manager.m_post(new fcEventIP(fcEventIP::oxpCommand, kRoleChangedCommand));
  m_done.store(true);
}

// --- beltpack ---

void RoleConfigHandler::OnGetRoleSuccess(const JSONValue& document) {
  m_timer->Stop();
  const std::string type = document.IsObject() ? JSONUtils::GetString(document, "type") : std::string();
  if (type == BoardIdentity::GetBoardModelName()) {
    m_attempts = 0;
    ApplyRoleChange(document);
    return;
  }
  FC_TRACE(FC_TRACE_ERROR, kRoleMgr,
           "RoleConfigHandler::OnGetRoleSuccess: received incompatible role of type " << type);
  // A role for another model counts as a retryable failure, and m_attempts is not reset, so five
  // such documents in a row lead to the local fallback just as five 404 answers do.
  OnGetRoleFailure(true);
}

void RoleConfigHandler::OnGetRoleFailure(bool retry) {
  FC_TRACE(FC_TRACE_ERROR, kRoleMgr, "RoleConfigHandler::OnGetRoleFailure: " << m_attempts);
  // The first failure makes the count 1 and its expiry fetches again. The fifth makes it 5, and
  // that expiry switches to the default URL, so a failing URL is fetched five times in all.
  if (retry && m_attempts < kMaxAttempts) {
    ++m_attempts;
    m_timer->Start();
  }
}

void RoleConfigHandler::ApplyRoleChange(const JSONValue& document) {
  if (document.IsObject() && JSONUtils::GetBool(document, "isDefault")) {
    SetRoleLabel(MakeLocalRoleLabel());
    m_config.SetRoleDescription("");
  } else {
    // A document that is not an object clears both label and description instead of leaving the
    // previous role's texts in place.
    SetRoleLabel(document.IsObject() ? JSONUtils::GetString(document, "label") : std::string());
    m_config.SetRoleDescription(document.IsObject() ? JSONUtils::GetString(document, "description") : std::string());
  }
  FC_TRACE(FC_TRACE_DETAIL, kRoleMgr, "RoleConfigHandler::ApplyRoleChange: " << m_roleLabel);
  ApplyRoleSettings(document, m_menus);
}

void RoleConfigHandler::ApplyRoleSettings(const JSONValue& document, const RoleMenuRegistry& menus) {
  m_config.UpdateDefaultJSON(document, menus, m_application.GetHttpClient());
}
