#include "discovery/browser.h"

#include <net/if.h>

#include "discovery/txtrecord.h"
#include "platform/clock.h"
#include "twfc/fctrace.h"

namespace discovery {
namespace detail {
namespace {

const int64_t kRefreshHoldOffMs = 10000;

uint32_t InterfaceIndex(const std::string& name) { return name.empty() ? 0 : ::if_nametoindex(name.c_str()); }

// The DNS name of an instance: the labels name, the two halves of the
// service type and "local", then the root.
std::vector<uint8_t> InstanceRecordData(const std::string& name, const std::string& type) {
  const size_t dot = type.find('.');
  TxtRecordWriter writer;
  writer.AddLabel(name);
  writer.AddLabel(type.substr(0, dot));
  writer.AddLabel(dot == std::string::npos ? std::string() : type.substr(dot + 1));
  writer.AddLabel("local");
  std::vector<uint8_t> bytes = writer.Bytes();
  bytes.push_back(0);
  return bytes;
}

}  // namespace

BrowseContext::BrowseContext(BaseBrowser* browser)
    : m_browser(browser), m_refreshTimer(PCREATE_NOTIFIER(OnRefreshTimer)) {}

BrowseContext::~BrowseContext() {
  m_refreshTimer.Stop();
  if (!OnResponseThread()) Release();
  // A running browser was stopped by its owner; what is left only goes.
  std::map<std::string, std::unique_ptr<BrowseResolveContext>> instances;
  {
    std::lock_guard<std::mutex> lock(m_instancesMutex);
    instances.swap(m_instances);
  }
}

bool BrowseContext::Browse(const std::string& interfaceName) {
  std::lock_guard<std::mutex> lock(m_instancesMutex);
  return BrowseLocked(interfaceName);
}

bool BrowseContext::BrowseLocked(const std::string& interfaceName) {
  m_interface = interfaceName;
  const std::string& type = m_browser->GetServiceType();
  if (!DaemonUsable("Browse", type)) return false;
  DNSServiceRef ref = nullptr;
  const DNSServiceErrorType error =
      DNSServiceBrowse(&ref, 0, InterfaceIndex(interfaceName), type.c_str(), nullptr, &BrowseContext::OnBrowse, this);
  if (error != kDNSServiceErr_NoError) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "discovery: Failed to browse for type " << type << " error=" << error);
    return false;
  }
  FC_TRACE(FC_TRACE_LIFE, kCategory, "discovery: Browsing " << type << "...");
  SetServiceRef(ref);
  return true;
}

bool BrowseContext::StopBrowsing() {
  if (OnResponseThread()) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "discovery: a browser cannot be stopped from its own callbacks");
    return false;
  }
  m_refreshTimer.Stop();
  // After the release no browse callback runs any more, so the map changes
  // only here from now on.
  Release();
  std::map<std::string, std::unique_ptr<BrowseResolveContext>> instances;
  {
    std::lock_guard<std::mutex> lock(m_instancesMutex);
    instances.swap(m_instances);
  }
  for (auto& instance : instances) {
    // The resolve is withdrawn first, so no late answer re-adds the item
    // after it was reported lost.
    instance.second.reset();
    m_browser->OnServiceLost(instance.first);
  }
  return true;
}

bool BrowseContext::Refresh() {
  if (OnResponseThread()) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "discovery: a browser cannot be refreshed from its own callbacks");
    return false;
  }
  if (!IsActive()) return true;
  const int64_t now = platform::GetClock().NowMicros();
  std::string interfaceName;
  std::vector<std::string> names;
  {
    std::lock_guard<std::mutex> lock(m_instancesMutex);
    const int64_t elapsedUs = now - m_lastRefreshUs;
    const int64_t elapsedSeconds = elapsedUs / 1000000;
    if (m_everRefreshed && elapsedSeconds >= 0 && elapsedSeconds <= 9) {
      m_refreshTimer.SetInterval(std::min<int64_t>(elapsedUs / 1000 + 500, kRefreshHoldOffMs));
      return true;
    }
    m_lastRefreshUs = now;
    m_everRefreshed = true;
    interfaceName = m_interface;
    for (const auto& instance : m_instances) names.push_back(instance.first);
  }
  if (m_refreshTimer.IsRunning()) m_refreshTimer.Stop();
  Release();
  const std::string& type = m_browser->GetServiceType();
  const uint32_t index = InterfaceIndex(interfaceName);
  for (const std::string& name : names) {
    const std::vector<uint8_t> data = InstanceRecordData(name, type);
    const std::string fullName = type + ".local";
    const DNSServiceErrorType error =
        DNSServiceReconfirmRecord(0, index, fullName.c_str(), kDNSServiceType_PTR, kDNSServiceClass_IN,
                                  static_cast<uint16_t>(data.size()), data.data());
    if (error != kDNSServiceErr_NoError) {
      // The daemon here cannot re-check single records; the new browse
      // below still reports what is gone.
      FC_TRACE(FC_TRACE_VERBOSE, kCategory,
               "discovery: Reconfirm of " << name << " not done error=" << error << ", browsing again");
    }
  }
  return Browse(interfaceName);
}

int64_t BrowseContext::PendingRefreshMs() const {
  return m_refreshTimer.IsRunning() ? m_refreshTimer.GetInterval().GetMilliSeconds() : 0;
}

void BrowseContext::OnRefreshTimer(PObject&, intptr_t) { Refresh(); }

void BrowseContext::ResolveInstance(const std::string& name, uint32_t interfaceIndex) {
  std::lock_guard<std::mutex> lock(m_instancesMutex);
  std::unique_ptr<BrowseResolveContext>& instance = m_instances[name];
  if (!instance) instance.reset(new BrowseResolveContext(m_browser, name));
  instance->m_interfaceIndex = interfaceIndex;
  DNSServiceRef ref = nullptr;
  const DNSServiceErrorType error =
      DNSServiceResolve(&ref, 0, InterfaceIndex(m_interface), name.c_str(), m_browser->GetServiceType().c_str(),
                        "local", &BrowseContext::OnResolve, instance.get());
  if (error != kDNSServiceErr_NoError) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "discovery: Failed to resolve " << name << " error=" << error);
    instance->SetServiceRef(nullptr);
    return;
  }
  instance->SetServiceRef(ref);
}

void BrowseContext::InstanceLost(const std::string& name) {
  m_browser->OnServiceLost(name);
  std::unique_ptr<BrowseResolveContext> gone;
  {
    std::lock_guard<std::mutex> lock(m_instancesMutex);
    auto found = m_instances.find(name);
    if (found == m_instances.end()) return;
    gone = std::move(found->second);
    m_instances.erase(found);
  }
  // Destroyed here, on the response thread: it must not wait for itself.
  gone->SetWaitOnDestroy(false);
}

void DNSSD_API BrowseContext::OnBrowse(DNSServiceRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                       DNSServiceErrorType error, const char* name, const char* type,
                                       const char* domain, void* context) {
  auto* self = static_cast<BrowseContext*>(context);
  if (error != kDNSServiceErr_NoError) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "discovery: Browse failed asynchronously");
    return;
  }
  const std::string instance = name != nullptr ? name : "";
  FC_TRACE(FC_TRACE_DETAIL, kCategory,
           "discovery: BrowseCallback - name=" << instance << ", type=" << (type ? type : "")
                                               << ", domain=" << (domain ? domain : "") << ", flags=" << flags);
  if ((flags & kDNSServiceFlagsAdd) != 0) {
    self->ResolveInstance(instance, interfaceIndex);
  } else {
    self->InstanceLost(instance);
  }
}

void DNSSD_API BrowseContext::OnResolve(DNSServiceRef, DNSServiceFlags flags, uint32_t, DNSServiceErrorType error,
                                        const char* fullName, const char* hostTarget, uint16_t, uint16_t txtLength,
                                        const unsigned char* txt, void* context) {
  auto* instance = static_cast<BrowseResolveContext*>(context);
  if (error == kDNSServiceErr_NoError) {
    FC_TRACE(FC_TRACE_DETAIL, kCategory,
             "discovery: BrowseResolveCallback - fullname=" << (fullName ? fullName : "") << ", hosttarget="
                                                            << (hostTarget ? hostTarget : "") << ", flags=" << flags);
    if (txt == nullptr || !IsWellFormedTxt(txt, txtLength)) txtLength = 0;
    instance->m_browser->OnServiceFound(instance->m_name, txtLength != 0 ? txt : nullptr, txtLength);
  } else {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "discovery: Resolve of " << instance->m_name << " failed error=" << error);
  }
  // One answer per resolve.
  instance->SetServiceRef(nullptr);
}

}  // namespace detail

BaseBrowser::BaseBrowser(const std::string& serviceType)
    : m_serviceType(serviceType), m_context(new detail::BrowseContext(this)) {}

// The derived browser has stopped already (its destructor calls Shutdown);
// what is left is released by the context's own destructor.
BaseBrowser::~BaseBrowser() = default;

void BaseBrowser::Shutdown() {
  if (m_context && (m_running || m_context->IsActive())) Stop();
}

bool BaseBrowser::Start(const std::string& interfaceName) {
  if (detail::OnResponseThread()) {
    FC_TRACE(FC_TRACE_ERROR, detail::kCategory, "discovery: a browser cannot be started from its own callbacks");
    return false;
  }
  m_running = true;
  return m_context->Browse(interfaceName);
}

bool BaseBrowser::Stop() {
  if (!m_context->StopBrowsing()) return false;
  m_running = false;
  return true;
}

bool BaseBrowser::IsRunning() const { return m_running && m_context->IsActive(); }

bool BaseBrowser::Refresh() { return m_context->Refresh(); }

}  // namespace discovery
