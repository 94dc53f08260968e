// The powerline link's statistics towards the main station: the REST
// exchange that switches them on and off, the document, and the sender
// thread that posts it while they are on.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "powerline/intellondevice.h"
#include "twfc/boardidentity.h"
#include "twfc/fctrace.h"
#include "twfc/jsonutils.h"

namespace {

constexpr const char* kCategory = "ZEL-Powerline-API";
constexpr int kVantorMode = 2;

std::string Significant9(double value) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.9g", value);
  return text;
}

}  // namespace

void CIntellonDevice::StopStatistics() {
  pruntime::Thread sender;
  {
    // The web server thread makes the sender under this lock.
    std::lock_guard<std::mutex> lock(m_statisticsMutex);
    m_statisticsStop = true;
    sender = std::move(m_statisticsThread);
  }
  m_statisticsWake.notify_all();
  if (sender.joinable()) sender.join();
}

void CIntellonDevice::SetStatisticsServices(const StatisticsServices& services) {
  std::lock_guard<std::mutex> lock(m_statisticsMutex);
  m_statisticsServices = services;
}

void CIntellonDevice::SetPLStatisticsEnabled(bool enabled) {
  m_statisticsEnabled = enabled;
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "PLStatReq: Sending statictics is " << (enabled ? "enable" : "disable"));
}

CIntellonDevice::StatisticsAnswer CIntellonDevice::PLStatisticsStatusHandler(bool get, bool enable, uint32_t interval) {
  StatisticsAnswer answer;
  bool ready;
  {
    std::lock_guard<std::mutex> lock(m_statisticsMutex);
    ready =
        static_cast<bool>(m_statisticsServices.voiceClientsConnected) && static_cast<bool>(m_statisticsServices.post);
  }
  // The application hands over the pairing monitor and its HTTP client only
  // at the end of its start; until then the station cannot report.
  if (!ready) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "PLStatReq: the station is not ready to send statistics yet");
    answer.status = 503;
    answer.message = "Endpoint is not ready";
    return answer;
  }
  if (m_services.connectionMode() != kVantorMode) {
    FC_TRACE(FC_TRACE_DETAIL, kCategory, "PLStatReq: Endpoint is not behind vantor");
    answer.status = 406;
    answer.message = "Endpoint is not behind vantor";
    return answer;
  }
  if (get) {
    answer.enabled = m_statisticsEnabled;
    answer.interval = m_statisticsInterval;
    return answer;
  }
  if (!enable) {
    SetPLStatisticsEnabled(false);
    answer.message = "Endpoint will stop sending peridic statistic to paired station shortly";
    return answer;
  }
  const uint32_t value = interval >= 1 && interval <= kStatisticsIntervalMax ? interval : kStatisticsIntervalDefault;
  m_statisticsInterval = value;
  if (m_statisticsEnabled) {
    FC_TRACE(FC_TRACE_DETAIL, kCategory, "PLStatReq: Interval time updated to " << value);
    answer.message =
        "Endpoint already enabled for sending periodic statistic to paired station. Interval time updated.";
    return answer;
  }
  // Enabled before the sender starts: its first pass reads the flag, and a
  // sender that ran first would skip the first report and sleep an interval.
  SetPLStatisticsEnabled(true);
  {
    std::lock_guard<std::mutex> lock(m_statisticsMutex);
    if (!m_statisticsThread.joinable() && !m_statisticsStop) {
      m_statisticsThread =
          pruntime::StartThread(pruntime::ThreadOptions("PLStatistics"), [this] { StatisticsThreadMain(); });
    }
  }
  answer.message = "Endpoint will send peridic statistic to paired station";
  return answer;
}

std::string CIntellonDevice::BuildStatisticsDocument() const {
  StatisticsServices services;
  {
    std::lock_guard<std::mutex> lock(m_statisticsMutex);
    services = m_statisticsServices;
  }
  const CcoSnapshot cco = GetCcoSnapshot();
  JSONDocument document(rapidjson::kObjectType);
  auto& allocator = document.GetAllocator();
  auto add = [&](const char* name, const std::string& value) {
    document.AddMember(JSONValue(name, allocator), JSONValue(value.c_str(), allocator), allocator);
  };
  char key[16];
  std::snprintf(key, sizeof(key), "%" PRIx32, services.userId ? services.userId() : 0u);
  add("stationname", services.stationName ? services.stationName() : "");
  add("key", key);
  add("name", services.userName ? services.userName() : "");
  // Nothing in the station measures collisions or errors.
  add("Collision", Significant9(0.0));
  add("Error", Significant9(0.0));
  add("CentralStationRxBw", std::to_string(cco.rx));
  add("CentralStationTxBw", std::to_string(cco.tx));
  const int board = BoardIdentity::GetBoardType();
  if (board == BoardIdentity::kBoardBeltpack) {
    float plus = 0, minus = 0;
    if (services.readVoltage) services.readVoltage(&plus, &minus);
    add("Voltage pos", Significant9(plus));
    add("Voltage neg", Significant9(minus));
  } else if (board == BoardIdentity::kBoardRemoteStation || board == BoardIdentity::kBoardSpeakerStation) {
    add("Voltage pos", "NA");
    add("Voltage neg", "NA");
  }
  add("CCoMacAddress", powerline::FormatMacAddress(cco.mac));
  add("CCoSerialNumber", cco.serialNumber);
  return JSONUtils::ToString(document);
}

bool CIntellonDevice::StatisticsPass() {
  StatisticsServices services;
  {
    std::lock_guard<std::mutex> lock(m_statisticsMutex);
    services = m_statisticsServices;
  }
  if (!services.post || !services.voiceClientsConnected) return false;
  if (!m_statisticsEnabled || m_services.connectionMode() != kVantorMode || !services.voiceClientsConnected()) {
    return false;
  }
  int clientError = 0, status = 0;
  services.post(BuildStatisticsDocument(), &clientError, &status);
  if (clientError == 0 && status == 200) {
    FC_TRACE(FC_TRACE_VERBOSE, kCategory, "Posted stats info to paired station successfully");
  } else {
    FC_TRACE(FC_TRACE_VERBOSE, kCategory,
             "Failed to post plstatinfo to Paired station: ClientError:" << clientError << "\tStatus:" << status);
  }
  return true;
}

void CIntellonDevice::StatisticsThreadMain() {
  FC_TRACE(FC_TRACE_LIFE, kCategory, "CIntellonDevice::PLStatisticsInfoSenderThread - started");
  for (;;) {
    StatisticsPass();
    // The interval is read anew each time; the device's end wakes the sleep
    // so that it never waits a whole interval for the thread.
    std::unique_lock<std::mutex> lock(m_statisticsMutex);
    m_statisticsWake.wait_for(lock, std::chrono::seconds(m_statisticsInterval.load()),
                              [this] { return m_statisticsStop; });
    if (m_statisticsStop) break;
  }
  FC_TRACE(FC_TRACE_LIFE, kCategory, "CIntellonDevice::PLStatisticsInfoSenderThread - stopped");
}
