/*
 * Answers a station's maintenance requests by turning JSON bodies and URL variables into UI
 * events, calls on the station and pairing objects, file downloads or a firmware update thread.
 * Reboot, reset, reconnect, pairing and update are answered once the work is handed over, not once
 * it is done. Pairing crosses to the UI thread through a shared record that lets just one side
 * win: the action or the handler that gave up on it. An update runs on its own thread; a mutex and
 * an atomic flag admit one at a time, and the destructor joins that thread.
 */
#include "rest/utilities.h"

#include <pthread.h>
#include <strings.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <sstream>

#include "core/config/zelconfig.h"
#include "http/file_handler.h"
#include "http/json_body.h"
#include "http/request_context.h"
#include "http/response_writer.h"
#include "platform/paths.h"
#include "rest/commonapi.h"
#include "twfc/boardidentity.h"
#include "twfc/fcevent.h"
#include "twfc/fcfileutils.h"
#include "twfc/fctrace.h"
#include "twfc/jsonutils.h"
#include "twfc/systemutils.h"
#include "twfc/zelrebootevent.h"
#include "update/imagechecks.h"

namespace UtilitiesRoutes {

namespace {

const char* const kCategory = "Collections";
const char* const kSettings = "Settings";
const char* const kTraceLevel = "traceLevel";
// The zel.ini keys that hold secrets: the host credential and the key the
// station's calls are encrypted with.
const char* const kSecretKeys[] = {"host_credential", "oxpCallKey"};
const char* const kZelIni = "zel.ini";
// Connection mode 0: the powerline link with twhcp, which pairs implicitly;
// 2: the powerline link with DHCP.
const int32_t kModePowerline = 0;
const int32_t kModeDhcpPowerline = 2;
const int32_t kMainStationBoard = 2;

// The endpoint type a host knows this board as; -1: none.
bool HasControlCharacters(const std::string& text) {
  for (char c : text) {
    // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be -61 there, fall
    // below 0x20 and get an accented station name refused. 0x7f is DEL, the one ASCII control
    // character above the printable range.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// The file "info" serves for its variables; false: none. plainText: the
// content type is "text/plain" (else "application/json").
bool SelectInfoFile(const std::string& log, const std::string& config, std::string& path, bool& plainText) {
  // A non-empty log decides alone: when its name is unknown the request is refused, even if config
  // names a valid file.
  if (!log.empty()) {
    plainText = true;
    if (log == "dmesg" || log == "dmesg.1" || log == "error.log" || log == "error.log.0") {
      path = "/mnt/flash/" + log;
      return true;
    }
    // Rotated logs are matched by prefix, so "messages.1" gives "/var/log/messages.1". This is the
    // one branch where free request text enters the path, hence the two bans: a '/' could lead out
    // of /var/log, and a NUL would cut the name short once it is used as a C string.
    if (log == "messages" || (log.compare(0, 9, "messages.") == 0 && log.find('/') == std::string::npos &&
                              log.find('\0') == std::string::npos)) {
      path = "/var/log/" + log;
      return true;
    }
    return false;
  }
  if (!config.empty()) {
    if (config == "local_values.json" || config == "role_values.json" || config == kZelIni) {
      path = "/mnt/flash/" + config;
      // Of the three accepted names just zel.ini lacks ".json", so it alone is sent as plain text.
      plainText = config.find(".json") == std::string::npos;
      return true;
    }
  }
  return false;
}

// The common answer when PostUiEvent returns false. The event has been deleted by then, so callers
// have nothing to release and simply return this result.
bool NotPosted(http::ResponseWriter& writer) {
  return WriteErrorResponse(http::SERVICE_NOT_AVAILABLE, writer, "The station is shutting down.");
}

// The hand-over of one pair action to the UI thread: whoever comes first
// decides, the action (it runs) or the waiting answer (it gave up, so the
// action is dropped).
struct PairHandOver {
  std::mutex mutex;
  // Signalled after ran is set; the waiting side tests ran as its predicate, so a signal sent
  // before the wait begins is not lost.
  std::condition_variable started;
  bool ran = false;        // guarded by mutex
  bool abandoned = false;  // guarded by mutex
};

}  // namespace

Routes::Routes(ZELConfig& config, UtilitiesStation& station, PairingControl* monitor, FirmwareUpdate* update)
    : m_config(config), m_station(station), m_monitor(monitor), m_update(update) {}

Routes::~Routes() {
  // Waits for a running update to end, because its thread still writes m_updating in this object.
  // The thread does not take m_updateMutex, so joining it with the lock held cannot deadlock.
  std::lock_guard<std::mutex> lock(m_updateMutex);
  if (m_updateThread.joinable()) m_updateThread.join();
}

// ---- reboot, reset, reconnect ----

bool Routes::Reboot(http::RequestContext&, http::ResponseWriter& writer, const JSONDocument& body) {
  FC_TRACE(FC_TRACE_LIFE, kCategory, "UtilitiesRoutes::Routes::RebootHandler");
  bool found = false;
  // found is reused for each optional field and must be tested before the next call overwrites it.
  // An empty body therefore gives delay 1, expansion true and a plain uiReboot.
  uint32_t delay = JSONUtils::GetUInt(body, "delay", &found);
  if (!found) delay = 1;
  const bool all = JSONUtils::GetBool(body, "all");
  bool expansion = JSONUtils::GetBool(body, "expansion", &found);
  if (!found) expansion = true;
  const bool oxr = JSONUtils::GetBool(body, "oxr");
  // oxr outranks all: a body with both set posts uiRebootOxr.
  const int id = oxr ? fcEventUI::uiRebootOxr : all ? fcEventUI::uiRebootAll : fcEventUI::uiReboot;
  if (!m_station.PostUiEvent(new ZELRebootEvent(id, delay, expansion))) return NotPosted(writer);
  return WriteSuccessResponse(http::OK, writer, "Rebooting...");
}

bool Routes::ResetToDefault(http::RequestContext&, http::ResponseWriter& writer, const JSONDocument& body) {
  // Boards other than the main station keep mode 0 and ignore the body.
  int mode = 0;
  if (BoardIdentity::GetBoardType() == kMainStationBoard) {
    const bool local = JSONUtils::GetBool(body, "local");
    const bool endpoints = JSONUtils::GetBool(body, "endpoints");
    // Exactly one flag picks its own mode: local alone gives 0, endpoints alone gives 1. Both or
    // neither give 2, so an empty body on a main station has the same effect as asking for both.
    mode = local && !endpoints ? 0 : endpoints && !local ? 1 : 2;
  }
  if (!m_station.PostUiEvent(new fcEventUI(fcEventUI::uiResetToDefault, mode))) return NotPosted(writer);
  return WriteSuccessResponse(http::OK, writer, "Resetting...");
}

bool Routes::Reconnect(http::RequestContext&, http::ResponseWriter& writer) {
  if (!m_station.PostUiEvent(new fcEventUI(fcEventUI::uiReconnect, 1))) return NotPosted(writer);
  return WriteSuccessResponse(http::OK, writer, "Reconnecting...");
}

// ---- pairing ----

bool Routes::Pair(http::RequestContext& context, http::ResponseWriter& writer, const JSONDocument& body) {
  const http::RequestMethod method = context.GetMethod();
  // Other methods return false with nothing written.
  if (method != http::GET && method != http::POST) return false;
  // Tested before GET and POST part ways, so in this mode even a status query gets the 400.
  if (m_config.GetConnectionMode() == kModePowerline) {
    // The original answer's form and text, which hosts may look for.
    return WriteSuccessResponse(http::BAD_REQUEST, writer, "Implicitly paried by powerline");
  }
  return method == http::GET ? PairGet(writer) : PairPost(writer, body);
}

// Reports the configured main station by name if one is stored, else by address, so a reader must
// look at byName to know which of stationName and stationIp is present. Strings are built with the
// document's allocator, which copies them, so the temporaries behind c_str() may end before the
// document is written.
bool Routes::PairGet(http::ResponseWriter& writer) {
  JSONDocument document(rapidjson::kObjectType);
  auto& allocator = document.GetAllocator();
  const std::string name = m_config.GetMasterStationName();
  const bool byName = !name.empty();
  document.AddMember("byName", byName, allocator);
  if (byName) {
    document.AddMember("stationName", JSONValue(name.c_str(), allocator), allocator);
  } else {
    document.AddMember("stationIp", JSONValue(m_config.GetMasterEthernetIpAddr().c_str(), allocator), allocator);
  }
  // Just the low 32 bits are reported, matching the unsigned 32-bit stationId that PairPost reads.
  document.AddMember("stationId", static_cast<uint32_t>(m_config.GetMasterStationId() & 0xFFFFFFFFu), allocator);
  document.AddMember("hostname", JSONValue(m_config.GetStationName().c_str(), allocator), allocator);
  document.AddMember("defaultHostname", JSONValue(SystemUtils::GetDefaultDeviceName().c_str(), allocator), allocator);
  const int endpointType = BoardIdentity::EndpointTypeOf(BoardIdentity::GetBoardType());
  // A negative type means that there is none for this board; the member is then left out instead
  // of being sent as -1.
  if (endpointType >= 0) document.AddMember("endpointType", endpointType, allocator);
  bool paired = false;
  // The two modes have different sources for the paired state: here the live voice connections,
  // with a missing monitor counting as not paired; otherwise the last status the station was told
  // of.
  if (m_config.GetConnectionMode() == kModeDhcpPowerline) {
    paired = m_monitor != nullptr && m_monitor->AreVoiceClientsConnected();
  } else {
    paired = m_station.IsPaired();
  }
  document.AddMember("isPaired", paired, allocator);
  writer.WriteStatus(http::OK);
  http::WriteJSONResponse(document, writer);
  return true;
}

// Validates the target, hands the switch to the UI thread and waits just until it starts there,
// not until pairing has succeeded. Each refusal returns before anything is posted.
bool Routes::PairPost(http::ResponseWriter& writer, const JSONDocument& body) {
  const uint32_t id = JSONUtils::GetUInt(body, "stationId");
  const bool byName = JSONUtils::GetBool(body, "byName");
  // Only the field selected by byName is read, so at most one of name and address is filled.
  // ExecutePairRequestOnUIThread relies on this when it chooses by whether the name is empty.
  const std::string name = byName ? JSONUtils::GetString(body, "stationName") : std::string();
  const std::string address = byName ? std::string() : JSONUtils::GetString(body, "stationIp");
  // The address is stored and later reaches the time and firewall
  // commands; a name is resolved by DNS-SD and shown.
  if (name.empty() && !SystemUtils::IsIPv4Address(address)) {
    FC_TRACE(
        FC_TRACE_ERROR, kCategory,
        "UtilitiesRoutes::Routes::PairHandler - refused: " << (byName ? "no station name" : "not an IPv4 address"));
    return WriteErrorResponse(http::BAD_REQUEST, writer,
                              byName ? "No station name given." : "The station address is not an IPv4 address.");
  }
  // The size is counted in bytes, so a name with multi-byte characters reaches the limit of 63
  // with fewer than 63 characters.
  if (!name.empty() && (name.size() > kMaxStationNameLength || HasControlCharacters(name))) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "UtilitiesRoutes::Routes::PairHandler - refused an invalid station name");
    return WriteErrorResponse(http::BAD_REQUEST, writer, "Invalid station name.");
  }
  if (m_monitor == nullptr) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "UtilitiesRoutes::Routes::PairHandler - no pairing monitor");
    return WriteErrorResponse(http::NOT_IMPLEMENTED, writer, "Pairing is not available on this station.");
  }

  // Shared ownership is needed because the handler may time out and return while the work is still
  // queued; the closure then keeps the mutex and flags alive.
  auto handOver = std::make_shared<PairHandOver>();
  PairingControl* monitor = m_monitor;
  // Everything is captured by value, and the monitor pointer instead of this, because the
  // handler's locals may be gone when the work runs.
  const bool posted = m_station.RunOnUiThread([handOver, monitor, name, address, id] {
    {
      std::lock_guard<std::mutex> lock(handOver->mutex);
      // The waiting side has given up and the caller is answered with 503, so a late switch must
      // not happen.
      if (handOver->abandoned) return;
      handOver->ran = true;
    }
    // Signalled before the switch itself, so the time pairing takes does not count against the
    // hand-over limit.
    handOver->started.notify_all();
    ExecutePairRequestOnUIThread(*monitor, name, address, id);
  });
  bool ran = false;
  if (posted) {
    std::unique_lock<std::mutex> lock(handOver->mutex);
    // The predicate covers spurious wake-ups and an action that started before this line. wait_for
    // returns with the mutex held again, so abandoned is set before the UI thread can look: either
    // it saw no abandonment and ran is true, or it finds abandoned set and drops the action.
    ran = handOver->started.wait_for(lock, std::chrono::milliseconds(m_pairHandOverMs), [&] { return handOver->ran; });
    if (!ran) handOver->abandoned = true;
  }
  // Covers both a post that failed and a wait that ran out; in neither case will the action run,
  // so the caller can repeat the request.
  if (!ran) {
    FC_TRACE(FC_TRACE_ERROR, kCategory,
             "UtilitiesRoutes::Routes::PairHandler - the UI thread did not take the pair request; dropped");
    return WriteErrorResponse(http::SERVICE_NOT_AVAILABLE, writer, "The station is busy; try again.");
  }
  return WriteSuccessResponse(http::OK, writer, "Endpoint will pair/unpair shortly");
}

void Routes::ExecutePairRequestOnUIThread(PairingControl& monitor, const std::string& name, const std::string& address,
                                          uint32_t id) {
  if (!name.empty()) {
    monitor.SwitchToMasterStationById(name, id);
  } else {
    monitor.SwitchToMasterStation(address);
  }
}

// ---- front panel ----

bool Routes::WriteScreen(http::ResponseWriter& writer, bool menu) {
  // Dumped into memory first, so that a failed read can still be answered with 503 before a status
  // or part of a body has been written.
  std::ostringstream out;
  if (!m_station.DumpScreen(out, menu)) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "UtilitiesRoutes::Routes - the front panel could not be read");
    return WriteErrorResponse(http::SERVICE_NOT_AVAILABLE, writer, "The front panel did not answer in time.");
  }
  writer.WriteHeader("Content-Type", "application/json");
  writer.WriteStatus(http::OK);
  writer.WriteData(out.str());
  return true;
}

bool Routes::FrontPanel(http::RequestContext&, http::ResponseWriter& writer) { return WriteScreen(writer, false); }

bool Routes::FrontPanelMenu(http::RequestContext&, http::ResponseWriter& writer) { return WriteScreen(writer, true); }

bool Routes::FrontPanelButtons(http::RequestContext&, http::ResponseWriter& writer, const JSONDocument& body) {
  bool found = false;
  const uint32_t key = JSONUtils::GetUInt(body, "key", &found);
  int32_t value = 0;
  int32_t keyset = 0;
  // The reads are chained through found: once a field is missing the later ones are skipped and
  // found stays false, so the single test below covers key, val and keyset.
  if (found) value = JSONUtils::GetInt(body, "val", &found);
  if (found) keyset = JSONUtils::GetInt(body, "keyset", &found);
  if (!found) return WriteErrorResponse(http::NOT_IMPLEMENTED, writer, "Invalid button action.");
  m_station.FrontPanelButtons(static_cast<int32_t>(key), keyset, value);
  return WriteSuccessResponse(http::OK, writer, "Valid button action...");
}

// ---- files and dumps ----

std::string Routes::MaskSecrets(const std::string& ini) {
  // Works line by line and copies whatever it does not mask unchanged, including blank lines,
  // sections and a last line without a newline. For example, "host_credential = abc\r\n" becomes
  // "host_credential =********\r\n".
  std::string out;
  out.reserve(ini.size());
  size_t begin = 0;
  while (begin < ini.size()) {
    const size_t newline = ini.find('\n', begin);
    const size_t next = newline == std::string::npos ? ini.size() : newline + 1;
    std::string line = ini.substr(begin, next - begin);
    begin = next;
    std::string ending;
    // The line end is set aside and added back after masking, so files with "\n" and with "\r\n"
    // both keep their form.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
      ending.insert(ending.begin(), line.back());
      line.pop_back();
    }
    const size_t equals = line.find('=');
    const size_t first = line.find_first_not_of(" \t");
    // Needs a key before the '='. For a blank line first is npos and for "=x" it equals equals;
    // both fail the test, which also guarantees that the search for last below finds a character.
    if (equals != std::string::npos && first < equals) {
      const size_t last = line.find_last_not_of(" \t", equals - 1);
      const std::string key = line.substr(first, last - first + 1);
      for (const char* secret : kSecretKeys) {
        // Compared without regard to case, so "OXPCALLKEY" is masked too.
        if (strcasecmp(key.c_str(), secret) == 0) {
          line = line.substr(0, equals + 1) + kMaskedValue;
          break;
        }
      }
    }
    out += line + ending;
  }
  return out;
}

bool Routes::Info(http::RequestContext& context, http::ResponseWriter& writer) {
  bool found = false;
  const std::string log = context.GetVariable("log", &found);
  const std::string config = context.GetVariable("config", &found);
  std::string path;
  bool plainText = true;
  if (SelectInfoFile(log, config, path, plainText) && FcFileUtils::FileExists(platform::BoardPath(path))) {
    const std::string contentType = plainText ? "text/plain" : "application/json";
    // log must be empty as well, because SelectInfoFile prefers it: with both given, path is that
    // of the log, not of zel.ini.
    if (config == kZelIni && log.empty()) {
      // Served from memory with the secrets masked, never the file.
      std::string text;
      if (FcFileUtils::ReadFromFile(platform::BoardPath(path), text)) {
        writer.WriteStatus(http::OK);
        writer.WriteHeader("Content-Type", contentType);
        // A HEAD request gets the status and content type but no body.
        if (context.GetMethod() != http::HEAD) writer.WriteData(MaskSecrets(text));
        return true;
      }
    } else {
      const http::FileHandler file(path, contentType, http::OK);
      if (http::SendFile(file, context.GetMethod(), contentType, writer)) return true;
    }
  }
  // Reached for a name that is not on the list, a file that does not exist and a read or send that
  // failed; the caller sees the same 404 for each.
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "UtilitiesRoutes::Routes::Info - not served: " << context.GetUri());
  return WriteErrorResponse(http::NOT_FOUND, writer, "Not found");
}

bool Routes::Presence(http::RequestContext&, http::ResponseWriter& writer) {
  std::ostringstream out;
  m_station.WritePresence(out);
  writer.WriteHeader("Content-Type", "application/json");
  writer.WriteStatus(http::OK);
  writer.WriteData(out.str());
  return true;
}

// ---- configuration ----

bool Routes::Config(http::RequestContext& context, http::ResponseWriter& writer, const JSONDocument& body) {
  const http::RequestMethod method = context.GetMethod();
  if (method == http::POST) {
    // The status goes out before the entries are looked at, so skipped sections and keys show up
    // in the trace only, not in the answer. A body that is not an object gets 200 as well and
    // changes nothing.
    writer.WriteStatus(http::OK);
    if (!body.IsObject()) return true;
    ZELConfig::IniWriter* ini = m_config.GetIniWriter();
    for (auto section = body.MemberBegin(); section != body.MemberEnd(); ++section) {
      const std::string sectionName(section->name.GetString(), section->name.GetStringLength());
      if (!section->value.IsObject()) {
        FC_TRACE(FC_TRACE_DETAIL, kCategory, "Skipping unsupported setConfig " << sectionName << " section");
        continue;
      }
      for (auto key = section->value.MemberBegin(); key != section->value.MemberEnd(); ++key) {
        const std::string keyName(key->name.GetString(), key->name.GetStringLength());
        // Settings is handled here and does not reach the INI writer: its one supported key is
        // traceLevel with an unsigned value, so a string or a negative number is skipped.
        if (sectionName == kSettings) {
          if (keyName == kTraceLevel && key->value.IsUint()) {
            m_config.SetTraceLevel(key->value.GetUint());
          } else {
            FC_TRACE(FC_TRACE_DETAIL, kCategory,
                     "Skipping unsupported setConfig " << keyName << " in section " << sectionName);
          }
        } else if (!ini->SetConfig(sectionName, keyName, key->value)) {
          FC_TRACE(FC_TRACE_DETAIL, kCategory,
                   "Skipping unsupported setConfig " << keyName << " in section " << sectionName);
        } else if (sectionName != "Audio" && sectionName != "Connection" && sectionName != "ModulePort") {
          FC_TRACE(FC_TRACE_DETAIL, kCategory, "Skipping unsupported setConfig " << sectionName << " section");
        }
      }
    }
    // Receives the whole body, skipped entries included, after the INI values have been set.
    m_station.ApplyConfigs(body);
    return true;
  }
  if (method != http::PUT) return false;
  // PUT acts as a query: the body names the wanted keys and comes back with values filled in. body
  // is const, so a deep copy is edited. {"Settings":{"traceLevel":0}} returns the current level in
  // place of the 0, while other keys are echoed as they were sent.
  JSONDocument copy(rapidjson::kObjectType);
  copy.CopyFrom(body, copy.GetAllocator());
  if (copy.IsObject()) {
    for (auto section = copy.MemberBegin(); section != copy.MemberEnd(); ++section) {
      const std::string sectionName(section->name.GetString(), section->name.GetStringLength());
      if (!section->value.IsObject()) continue;
      for (auto key = section->value.MemberBegin(); key != section->value.MemberEnd(); ++key) {
        const std::string keyName(key->name.GetString(), key->name.GetStringLength());
        if (sectionName == kSettings && keyName == kTraceLevel) {
          key->value.SetUint(m_config.GetTraceLevel());
        } else if (sectionName == kSettings) {
          FC_TRACE(FC_TRACE_DETAIL, kCategory,
                   "Skipping unsupported getConfig " << keyName << " in section " << sectionName);
        } else {
          FC_TRACE(FC_TRACE_DETAIL, kCategory, "Skipping unsupported getConfig " << sectionName << " section");
        }
      }
    }
  }
  writer.WriteStatus(http::OK);
  http::WriteJSONResponse(copy, writer);
  return true;
}

// ---- firmware update ----

bool Routes::Update(http::RequestContext&, http::ResponseWriter& writer, const JSONDocument& body) {
  if (m_update == nullptr) {
    return WriteErrorResponse(http::NOT_IMPLEMENTED, writer, "Update not implemented on this processor.");
  }
  bool found = false;
  const std::string firmware = JSONUtils::GetString(body, "firmware", &found);
  if (!found) return WriteSuccessResponse(http::BAD_REQUEST, writer, "No given firmware");
  // Checked before the lock is taken and before a thread exists, so a refused name leaves the
  // update state untouched.
  if (!imagecheck::IsBareFileName(firmware)) {
    FC_TRACE(FC_TRACE_ERROR, kCategory,
             "UtilitiesRoutes::Routes::Update - refused a firmware name that is no file name");
    return WriteErrorResponse(http::BAD_REQUEST, writer, "The firmware must be a bare file name.");
  }
  // Held to the end, so testing the flag, joining the old thread and starting the new one form one
  // step for concurrent callers.
  std::lock_guard<std::mutex> lock(m_updateMutex);
  if (m_updating.load()) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "UtilitiesRoutes::Routes::Update - an update is running; refused");
    return WriteErrorResponse(http::SERVICE_NOT_AVAILABLE, writer, "An update is already running.");
  }
  if (m_updateThread.joinable()) m_updateThread.join();  // ended: it cleared m_updating
  // Set before the thread starts: if it were set afterwards, a quickly failing update could clear
  // it first and leave it true for good, refusing every later update.
  m_updating.store(true);
  FirmwareUpdate* update = m_update;
  m_updateThread = pruntime::StartThread(pruntime::ThreadOptions("RemoteUpdate"), [this, update, firmware] {
    FC_TRACE(FC_TRACE_BANNER, kCategory, "RemoteUpdateThread - PID:" << ::getpid());
    // The result is not passed on: the request was answered when the thread started, and the flag
    // is cleared whether the update succeeded or not.
    update->RemoteUpdate(firmware, true);
    m_updating.store(false);
  });
  return WriteSuccessResponse(http::OK, writer, "Updating...");
}

}  // namespace UtilitiesRoutes
