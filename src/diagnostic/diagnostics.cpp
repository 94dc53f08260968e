/*
 * Runs what factory tests share: status lines on displays, records of operator input and a
 * numbered report file. The constructor builds the labels and routes input to one process-wide
 * handler, whose atomic records the waiting methods poll and clear. OpenTestReport has to succeed
 * before UpdateStatus and WriteResult can add to the file; both flush after each line. Closing
 * takes effect once, from Finish or the destructor: it advances the stored counter, ends the file,
 * posts its head unless the test was aborted, and moves it to the store.
 */
#include "diagnostic/diagnostics.h"

#include <boost/assert.hpp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "core/roles/oxrhttpclient.h"
#include "graphics/widgets.h"
#include "graphics/zeldisplay.h"
#include "http/client.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/runner.h"
#include "twfc/boardidentity.h"
#include "twfc/fctrace.h"
#include "twfc/jsonutils.h"

namespace {

const char kCategory[] = "Collections";
const char kStars[] = "**********************************************************************************";  // 82
const char kProduct[] = "TB-330";

// Asks the system to write its cached file data out, so that the counter and the moved report
// reach storage. A failure is traced and the caller carries on.
void Sync() {
  const platform::CommandResult result = platform::Runner().Run(platform::ProgramCommand("sync", {}));
  if (!result.ok()) FC_TRACE(FC_TRACE_ERROR, kCategory, "CDiagnostic - sync failed: " << result.status);
}

// The number of the next report as the flash holds it (its leading
// number); 1 without one. The flash may hold anything: a number that the
// report name and the next count cannot carry starts again at 1.
int ReadReportNumber() {
  std::FILE* counter = std::fopen(platform::BoardPath(CDiagnostic::kReportNumberPath).c_str(), "r");
  if (counter == nullptr) return 1;
  char text[32] = {0};
  // At most 31 bytes are read, which leaves room for the terminator that strtol needs.
  const size_t length = std::fread(text, 1, sizeof(text) - 1, counter);
  std::fclose(counter);
  text[length] = '\0';
  char* end = nullptr;
  errno = 0;
  const long number = std::strtol(text, &end, 10);
  // No digits at the start, as in an empty file or "abc", counts quietly as 1; "12abc" gives 12.
  if (end == text) return 1;
  // strtol reports a value too large for long through errno. The upper limit itself is accepted:
  // 99999999 is used, while 0 and 100000000 start again at 1.
  if (errno != 0 || number < 1 || number > CDiagnostic::kMaxReportNumber) {
    FC_TRACE(FC_TRACE_ERROR, kCategory,
             "CDiagnostic::OpenTestReport - " << CDiagnostic::kReportNumberPath << " holds " << number
                                              << ", no report number; counting from 1");
    return 1;
  }
  return static_cast<int>(number);
}

}  // namespace

const char* const CDiagnostic::kReportNumberPath = "/mnt/flash/currentReportNumber";
const char* const CDiagnostic::kReportDirectory = "/var/tmp/";
const char* const CDiagnostic::kStoreDirectory = "/mnt/tests/";
const char* const CDiagnostic::kUploadUri = "/_api/diagnostics";

// ---- The input listener ----

CDiagnosticEventHandler& CDiagnosticEventHandler::Instance() {
  // Never destroyed: the input thread may hold it until the process ends.
  static CDiagnosticEventHandler* const handler = new CDiagnosticEventHandler();
  return *handler;
}

void CDiagnosticEventHandler::OnCGPIEvent(kernelDPLInputEventId id, int32_t value, eCGPIEventSubclass kind) {
  // Guards the two flag arrays. Encoder and GPIO ids are stored unchecked because they are
  // compared, not used as an index.
  const bool inRange = id >= 0 && id < kInputIds;
  switch (kind) {
    case CGPI_PRESS:
      FC_TRACE(FC_TRACE_LIFE, kCategory, "Pushbutton with ID '" << id << "' was pressed !!!");
      // The flag stays set until somebody clears it, so a short press between two polls is still
      // seen.
      if (inRange) m_pressed[id].store(true);
      break;
    case CGPI_RELEASE:
      FC_TRACE(FC_TRACE_LIFE, kCategory, "Pushbutton with ID '" << id << "' was released !!!");
      if (inRange) m_released[id].store(true);
      break;
    case CGPI_ENCODER_STEP:
      FC_TRACE(FC_TRACE_LIFE, kCategory, "Encoder with ID '" << id << "' was rotated with step of " << value << " !!!");
      // The step first: the test reads the id, then the step.
      m_lastEncoderStep.store(value);
      m_lastEncoderId.store(id);
      break;
    case CGPI_OPTO_CHANGE:
      FC_TRACE(FC_TRACE_LIFE, kCategory, "GPIO with ID '" << id << "' was changed !!!");
      m_lastGpioId.store(id);
      break;
  }
}

bool CDiagnosticEventHandler::IsPressed(int id) const { return id >= 0 && id < kInputIds && m_pressed[id].load(); }

// A hit drops the presses of the other keys too: with keys 2 and 3 both recorded, TakePressed(2)
// returns true and a following TakePressed(3) returns false unless key 3 was pressed again.
bool CDiagnosticEventHandler::TakePressed(int id) {
  if (!IsPressed(id)) return false;
  ClearPressed();
  return true;
}

bool CDiagnosticEventHandler::TakeReleased(int id) {
  if (id < 0 || id >= kInputIds || !m_released[id].load()) return false;
  ClearReleased();
  return true;
}

void CDiagnosticEventHandler::ClearPressed() {
  // The flags are cleared one by one, not as a unit: a press arriving during the loop survives if
  // its flag was already passed.
  for (auto& bit : m_pressed) bit.store(false);
}

void CDiagnosticEventHandler::ClearReleased() {
  for (auto& bit : m_released) bit.store(false);
}

// ---- The test ----

CDiagnostic::CDiagnostic(IDiagnosticOwner& owner, std::string sectionName)
    : m_owner(owner), m_sectionName(std::move(sectionName)) {
  // A display count of 0 is taken as 1, which keeps the division below valid.
  const int displays = BoardIdentity::GetDisplayCount() > 0 ? BoardIdentity::GetDisplayCount() : 1;
  // Two displays get 4 / 2 = 2 lines each; with eight the quotient is 0 and is raised to 1.
  m_linesPerDisplay = STATUS_LINES / displays > 0 ? STATUS_LINES / displays : 1;
  const int lineHeight = ZELDisplay::kHeight / m_linesPerDisplay;
  for (int i = 0; i < STATUS_LINES; ++i) {
    auto label = std::make_unique<MLabel>();
    const int top = (i % m_linesPerDisplay) * lineHeight;
    label->SetRect(MRect(0, top, 124, top + lineHeight));
    label->SetFontSize(10);
    label->SetText("Starting...");
    label->visible = true;
    m_lines.push_back(std::move(label));
  }
  const int panels = (STATUS_LINES + m_linesPerDisplay - 1) / m_linesPerDisplay;
  for (int d = 0; d < panels; ++d) {
    m_displays.push_back(std::make_unique<ZELDisplay>(d));
    auto panel = std::make_unique<MPanel>();
    for (int i = d * m_linesPerDisplay; i < STATUS_LINES && i < (d + 1) * m_linesPerDisplay; ++i) {
      // The panel gets a plain pointer while m_lines keeps ownership, so the labels have to
      // outlive their place in the panel.
      panel->Add(m_lines[i].get());
    }
    m_panels.push_back(std::move(panel));
  }
  FC_TRACE(FC_TRACE_LIFE, kCategory,
           "CDiagnostic::CDiagnostic() - Creating the event handler and the menu needed by the tests !!!");
  for (size_t d = 0; d < m_panels.size(); ++d) {
    m_displays[d]->Clear(true);
    m_panels[d]->SetVisible(true, *m_displays[d]);
  }
  // The records belong to the process, not to this test, so leftovers of an earlier test are
  // dropped before the listener is switched.
  Input().ClearPressed();
  Input().ClearReleased();
  Input().ClearLastEncoderId();
  Input().ClearLastGpioId();
  m_savedListener = GetCGPIEventListener();
  SetCGPIEventListener(&Input());
}

CDiagnostic::~CDiagnostic() {
  FC_TRACE(FC_TRACE_LIFE, kCategory,
           "CDiagnostic::~CDiagnostic() - Deleting the menu and the event handler used by the tests !!!");
  // Input goes back to the station first. An event still being handled finds its handler alive,
  // because that object is not destroyed with the test.
  SetCGPIEventListener(m_savedListener);
  // The panels let go of their label pointers before m_lines frees the labels.
  for (auto& panel : m_panels) panel->RemoveAll();
  m_panels.clear();
  m_lines.clear();
  // The station's own display shows again at its next update.
  m_displays.clear();
  // Does nothing when Finish already ran. Otherwise it may post over the network from here, so the
  // owner must still exist.
  CloseTestReport();
}

// Identity "a/b", number 7 and section "Keys" give "TB-330_a_b_test_report_00000007_Keys.txt".
// Replacement works byte by byte, so a two-byte UTF-8 letter becomes two underscores.
std::string CDiagnostic::ReportFileName(const std::string& identity, int number, const std::string& section) {
  std::string safe = identity;
  for (char& c : safe) {
    const bool plain =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
    if (!plain) c = '_';
  }
  char digits[16];
  std::snprintf(digits, sizeof(digits), "%08d", number);
  return std::string(kProduct) + "_" + safe + "_test_report_" + digits + "_" + section + ".txt";
}

void CDiagnostic::OpenTestReport(const std::string& identity) {
  // Set before the file is opened: the counter moves on at closing even when the open fails.
  m_reportOpened = true;
  m_reportNumber = ReadReportNumber();
  std::string name = identity;
  if (name.empty()) {
    char id[16];
    // User id 0x1A2B becomes "00001A2B".
    std::snprintf(id, sizeof(id), "%08X", static_cast<unsigned>(m_owner.GetUserId()));
    name = id;
  }
  const std::string path = std::string(kReportDirectory) + ReportFileName(name, m_reportNumber, m_sectionName);
  // Append mode: if a report of the same name is already there, the new text follows the old.
  m_report = std::fopen(platform::BoardPath(path).c_str(), "a");
  if (m_report == nullptr) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "CDiagnostic::OpenTestReport - Error opening output report file");
    return;
  }
  // Stays empty when the open failed, which is how CloseTestReport knows there is nothing to post
  // or move.
  m_reportPath = path;
  std::fprintf(m_report, "%s\n***** '%s' TEST REPORT #%d STARTED (test section '%s') *****\n%s\n", kStars, kProduct,
               m_reportNumber, m_sectionName.c_str(), kStars);
  std::fflush(m_report);
}

void CDiagnostic::CloseTestReport() {
  // A plain bool without a lock: Finish and the destructor must not run at the same time.
  if (m_reportClosed) return;
  m_reportClosed = true;
  if (m_reportOpened) {
    // Written directly (not through a shell line): the number is ours.
    if (std::FILE* counter = std::fopen(platform::BoardPath(kReportNumberPath).c_str(), "w")) {
      // Report 7 leaves 8 for the next test. After 99999999 the stored value is out of range, and
      // ReadReportNumber then begins at 1.
      std::fprintf(counter, "%d\n", m_reportNumber + 1);
      std::fclose(counter);
    } else {
      FC_TRACE(FC_TRACE_ERROR, kCategory, "CDiagnostic::CloseTestReport() - cannot store the report number");
    }
    Sync();
  }
  if (m_report != nullptr) {
    std::fprintf(m_report, "%s\n****** TEST REPORT GENERATION ENDED ******\n%s\n\n", kStars, kStars);
    // Closed before posting, because ReadReportHead opens the file again by its path and should
    // find the end lines in it.
    std::fclose(m_report);
    m_report = nullptr;
  }
  if (m_reportPath.empty()) return;
  if (IsAborted()) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "CDiagnostic::CloseTestReport() - test aborted: report stored, not posted");
  } else {
    PostReport();
  }
  // The folder is part of the flash layout; made again should it be gone.
  platform::Runner().Run(platform::ProgramCommand("mkdir", {"-p", "/mnt/tests"}));
  // Posting reads the file at its first location, so the move has to come after it.
  const platform::CommandResult moved =
      platform::Runner().Run(platform::ProgramCommand("mv", {m_reportPath, kStoreDirectory}));
  if (!moved.ok()) {
    FC_TRACE(FC_TRACE_ERROR, kCategory,
             "CDiagnostic::CloseTestReport() - mv of '" << m_reportPath << "' failed: " << moved.status);
  }
  FC_TRACE(FC_TRACE_LIFE, kCategory, "CDiagnostic::CloseTestReport() - test report stored '" << m_reportPath << "'");
  // GetReportPath returns an empty string from here on.
  m_reportPath.clear();
  Sync();
}

std::string CDiagnostic::ReadReportHead() const {
  std::string head;
  if (std::FILE* in = std::fopen(platform::BoardPath(m_reportPath).c_str(), "rb")) {
    head.resize(kReportBytesPosted);
    // The buffer is shrunk to what was read: a 300-byte report gives 300 bytes, while a longer one
    // is cut at kReportBytesPosted.
    head.resize(std::fread(&head[0], 1, head.size(), in));
    std::fclose(in);
  }
  return head;
}

void CDiagnostic::PostReport() {
  const std::string host = m_owner.GetMainStationAddress();
  if (host.empty()) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "CDiagnostic::CloseTestReport() - no main station known: report not posted");
    return;
  }
  JSONDocument body(rapidjson::kObjectType);
  const std::string contents = ReadReportHead();
  body.AddMember("name", JSONValue(m_reportPath.c_str(), body.GetAllocator()), body.GetAllocator());
  // The length is passed explicitly, so a zero byte in the report does not end the text early.
  body.AddMember("contents",
                 JSONValue(contents.data(), static_cast<rapidjson::SizeType>(contents.size()), body.GetAllocator()),
                 body.GetAllocator());
  http::RequestBuilder builder;
  builder.m_method = http::POST;
  builder.m_uri = kUploadUri;
  AddAuthorizationHeader(builder, m_owner.GetHostCredential());
  builder.AddHeader("Content-Type", "application/json");
  builder.SetData(JSONUtils::ToString(body));
  http::Request request(builder);
  // The answer is not examined: the report is kept on flash either way.
  std::unique_ptr<http::ResponseContext> answer(m_owner.GetHostHttpClient().SendBlockingRequest(request, host));
  if (answer && !http::ResponseHandler::CheckResponse(*answer)) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "CDiagnostic::CloseTestReport() - the main station did not take the report");
  }
}

void CDiagnostic::UpdateStatus(int statusLineIndex, const std::string& text, bool inverted) {
  BOOST_ASSERT_MSG(statusLineIndex >= 0 && statusLineIndex < STATUS_LINES, "statusLineIndex < STATUS_LINES");
  // With two lines per display, index 3 belongs to display 3 / 2 = 1.
  const int display = statusLineIndex / m_linesPerDisplay;
  FC_TRACE(FC_TRACE_LIFE, kCategory,
           "CDiagnostic::UpdateStatus() - '" << text << "' on status line index '" << statusLineIndex
                                             << "' (display index '" << display << "')");
  MLabel& label = *m_lines[statusLineIndex];
  label.SetText(text);
  label.SetInverted(inverted);
  m_panels[display]->OnPaint(*m_displays[display]);
  if (m_report != nullptr) {
    std::fprintf(m_report, "%d - %s\n", statusLineIndex, text.c_str());
    std::fflush(m_report);
  }
}

void CDiagnostic::RepaintStatus() {
  for (size_t d = 0; d < m_panels.size(); ++d) m_panels[d]->OnPaint(*m_displays[d]);
}

std::string CDiagnostic::GetStatusText(int statusLineIndex) const {
  BOOST_ASSERT_MSG(statusLineIndex >= 0 && statusLineIndex < STATUS_LINES, "statusLineIndex < STATUS_LINES");
  return m_lines[statusLineIndex]->GetText();
}

void CDiagnostic::WriteResult(const std::string& text) {
  // Without an open report the result is dropped; tests need not check for one.
  if (m_report == nullptr) return;
  std::fprintf(m_report, "RESULT: %s\n", text.c_str());
  std::fflush(m_report);
}

void CDiagnostic::ShowDone() {
  UpdateStatus(0, "Tests are done.");
  UpdateStatus(1, "Please wait for");
  UpdateStatus(2, "the test report");
  UpdateStatus(3, "to be stored");
  // Set last, so whoever sees IsDone return true finds the final message already shown and
  // reported.
  m_done.store(true);
}

// Widened to 64 bits before the multiplication, which could overflow an int for long sleeps.
void CDiagnostic::Sleep(int milliseconds) { platform::GetClock().SleepMicros(int64_t(milliseconds) * 1000); }

bool CDiagnostic::WaitForKey(int yesId, int noId) {
  bool yes = false;
  while (!IsAborted()) {
    // The yes key is tested first. It wins when both keys were recorded, and passing one id twice
    // therefore yields true.
    if (Input().IsPressed(yesId)) {
      yes = true;
      break;
    }
    if (Input().IsPressed(noId)) break;
    Sleep(kKeyPollMs);
  }
  Input().ClearPressed();
  // An abort also returns false, like a no; a caller that must tell them apart asks IsAborted.
  return yes;
}

bool CDiagnostic::WasPressed(int id) { return Input().TakePressed(id); }

bool CDiagnostic::WasReleased(int id) { return Input().TakeReleased(id); }

bool CDiagnostic::WaitForEncoder(int id) {
  // A step that came between two waits still counts: only a step taken
  // clears the record.
  for (int poll = 0; poll < kInputPolls; ++poll) {
    Sleep(kInputPollMs);
    // One id is kept for all encoders, so a later step of another encoder replaces this one before
    // it is polled.
    if (Input().GetLastEncoderId() == id) {
      Input().ClearLastEncoderId();
      return true;
    }
  }
  return false;
}

// Unlike WaitForEncoder, this clears the record first: a change counts only if it comes during the
// wait of up to 26 x 10 ms.
bool CDiagnostic::WaitForGpio(int id) {
  Input().ClearLastGpioId();
  for (int poll = 0; poll < kInputPolls; ++poll) {
    Sleep(kInputPollMs);
    if (Input().GetLastGpioId() == id) {
      Input().ClearLastGpioId();
      return true;
    }
  }
  return false;
}
