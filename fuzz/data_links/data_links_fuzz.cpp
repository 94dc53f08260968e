// Received link payloads, as a host or a matrix sends them, through the
// session and the matrix panel connections: whatever the bytes, the
// connections raise hooks or drop the payload, and never read past it.
// The first input byte chooses the connection (bit 0: matrix panel, else
// session) and its endpoint (bit 1: the station's own, whose handlers apply
// the messages to the station's presence model and task; bits 2-3 then the
// task's connection type 1, 2, 0 or 4); the rest is the payload, for the
// station's endpoint a sequence of payloads each behind its length.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "base/clientpresencemanager.h"
#include "core/hostlink/clientconfig.h"
#include "core/hostlink/clientoxpdataendpoint.h"
#include "core/hostlink/clientoxpmanager.h"
#include "core/hostlink/clienttask.h"
#include "core/hostlink/connectionevents.h"
#include "runtime/threadrole.h"
#include "sess/sessdataconnection.h"
#include "sess/tarnwickdataconnection.h"
#include "twfc/fcconfig.h"
#include "twfc/fcevent.h"

namespace {

// Serves everything a matrix may ask, and checks what the hooks are given.
class FuzzEndpoint : public OxpDataEndpoint {
 public:
  FCSharedPtr<CDataConnection> CreateConnection(WORD, const FCSharedPtr<IOxpDataCall>&) override { return {}; }
  bool OnPanelTypeRequest(const WORD&, FCStringArray& texts, Datacom::pan_type_reply_t& reply) override {
    reply.panelType = 0x8012;
    texts = {"1.2.3", "4.5", "info"};
    return true;
  }
  void OnReceiveSipDialOut(const FCString& text, const WORD&) override { Touch(text.data(), text.size()); }
  void OnReceiveSipDisconnectOutboundCall(const WORD&) override {}
  void OnReceiveSipDialInfoOutboundCall(const FCString& text, const WORD&) override { Touch(text.data(), text.size()); }
  void OnReceiveSipIncomingCallReply(bool, const WORD&) override {}
  void OnReceiveSipDisconnectInboundCallReply(bool, const WORD&) override {}
  void OnReceiveTextDataUnicode(const WORD&, uint32_t, const uint16_t* chars, uint32_t count) override {
    Touch(chars, count * sizeof(uint16_t));
  }
  void OnReceiveMultiPotPos(const WORD&, uint32_t, uint32_t, uint32_t, uint32_t, const uint8_t* further,
                            uint32_t count) override {
    Touch(further, count);
  }
  void OnReceiveRawData(const WORD&, const std::vector<uint8_t>& bytes) override { Touch(bytes.data(), bytes.size()); }

  uint32_t sum = 0;

 private:
  // Reads every byte a hook was handed, so the sanitizer sees any overrun.
  void Touch(const void* data, size_t length) {
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < length; ++i) sum += p[i];
  }
};

struct Links {
  FuzzEndpoint endpoint;
  std::shared_ptr<CSessDataConnection> session = std::make_shared<CSessDataConnection>(endpoint, 1, nullptr);
  std::shared_ptr<CTarnwickDataConnection> panel = std::make_shared<CTarnwickDataConnection>(endpoint, 2, nullptr);
};

// The program's version is the process object's; a fuzz run has none.
class FuzzOxpManager : public IClientOxpManager {
 public:
  using IClientOxpManager::IClientOxpManager;

 protected:
  std::string GetProgramVersion() const override { return "zel-1.0.1.0"; }
};

// The station's side: the client OXP manager's handlers behind the station's
// endpoint, one task for both links' token, the real presence model. The
// manager is not started, so it has no endpoint of its own: an
// authentication finds no data connection and ends the (absent) call.
struct StationLinks {
  static constexpr WORD kToken = 3;
  StationLinks() {
    // Presence creates participants only on the scheduler thread, which this
    // thread stands in for.
    SetCurrentThreadRole(ThreadRole::kOxpProcessing);
    IClientConfig::Instance().SetConfig(&store, nullptr);
    IClient::Manager::Instance().CreateCollections();
    IClient::Manager::Instance().SetConnectionEvents(&linkEvents);
    task.SetParticipantKey(0x21);
    task.SetUserName("fuzz");
    task.SetMediaServer("127.0.0.1", 4569);
    task.SetLocalCallNumber(kToken);
    task.SetTaskStatus(IClientTask::TaskStatus_CallInProgress, IClientTask::kResultNone);
    manager.AddTask(task);
  }
  FCConfig store{"", "Settings"};
  ConnectionEventPoster linkEvents{[](fcEvent* e) { delete e; }};
  FuzzOxpManager manager{IClientConfig::Instance(), [](fcEvent* e) { delete e; }, [](const std::string&) {}};
  IClientOxpDataEndpoint endpoint{manager};
  IClientTask task;
  std::shared_ptr<CSessDataConnection> session = std::make_shared<CSessDataConnection>(endpoint, kToken, nullptr);
  std::shared_ptr<CTarnwickDataConnection> panel = std::make_shared<CTarnwickDataConnection>(endpoint, kToken, nullptr);
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Links* links = new Links();
  static StationLinks* station = new StationLinks();
  if (size < 1 || size > 8192) return 0;
  // A copy of exactly the payload, so any read beyond it is caught.
  std::vector<uint8_t> payload(data + 1, data + size);
  const uint8_t* bytes = payload.empty() ? reinterpret_cast<const uint8_t*>("") : payload.data();
  if (data[0] & 2) {
    static const int32_t kTypes[] = {1, 2, 0, 4};
    station->task.SetConnectionType(kTypes[(data[0] >> 2) & 3]);
    // Each input meets an empty model, so that a crash replays alone.
    IClient::Manager::Instance().ResetPresenceModel();
    CDataConnection& link = (data[0] & 1) != 0 ? static_cast<CDataConnection&>(*station->panel)
                                               : static_cast<CDataConnection&>(*station->session);
    // A sequence of payloads, each behind its length (two bytes, most
    // significant first), so that messages meet what earlier ones made.
    size_t at = 1;
    while (at + 2 <= size) {
      const size_t length = std::min<size_t>(size_t{data[at]} << 8 | data[at + 1], size - at - 2);
      std::vector<uint8_t> one(data + at + 2, data + at + 2 + length);
      link.OnReceive(one.empty() ? reinterpret_cast<const uint8_t*>("") : one.data(), static_cast<uint32_t>(length));
      at += 2 + length;
    }
    // An empty model at exit too: the presence singleton's destructor would
    // otherwise lock the items' data locks, statics destroyed before it.
    IClient::Manager::Instance().ResetPresenceModel();
    return 0;
  }
  if (data[0] & 1) {
    links->panel->OnReceive(bytes, static_cast<uint32_t>(payload.size()));
  } else {
    links->session->OnReceive(bytes, static_cast<uint32_t>(payload.size()));
  }
  return 0;
}
