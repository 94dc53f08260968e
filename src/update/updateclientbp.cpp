/*
 * Logs the station in to its paired main station, reads the software offered and writes a new
 * image to the bank to be updated. Verify drives this: GetAvailableSoftware logs in and filters
 * the list, then UpdateToSoftware calls RemoteUpdate, which loads and checks the image, has
 * Reflash write it, and leaves the reboot to its caller. Board commands run on step threads, and
 * their status files in /tmp give progress and results. StopUpdates ends an update for good, while
 * AbortConnection ends a login or list query and then withdraws its request. A bank is marked as
 * failed before it is erased and as ready to try only after it reads back equal.
 */
#include "update/updateclientbp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/runner.h"
#include "runtime/threadstart.h"
#include "twfc/fcevent.h"
#include "twfc/fctrace.h"
#include "twfc/systemutils.h"
#include "ui/display/viewevents.h"
#include "update/flashbanks.h"
#include "update/imagechecks.h"

namespace {

const char* const kCategory = "Collections";
const char* const kDownloadFolder = "/tmp/";
const char* const kLocalImage = "/tmp/image.ubifs";
constexpr uint64_t kMiB = 1024 * 1024;
constexpr int64_t kSecond = 1000000;
// The read-back compares this much at a time, which also bounds how long a stop goes unnoticed
// there.
constexpr size_t kVerifyBlock = 64 * 1024;
// A stop ends a retry pause within this time.
constexpr int64_t kPauseSlice = 100000;

const char* TaskName(int task) {
  // The names stand in the order of the Task values, which index them. They also form the status
  // file paths, so kWget reads /tmp/wget_status; a renamed entry would no longer match what the
  // board scripts write.
  static const char* const kNames[] = {"wget", "gunzip", "ubiformat", "ubimkvol", "ubiupdatevol"};
  return kNames[task];
}

std::string StatusFile(int task) { return std::string("/tmp/") + TaskName(task) + "_status"; }

// Returns at most the last tail bytes, since a status file grows while its step runs. With 600
// bytes and a tail of 256, reading starts at 344. A file without a size gives empty text, which
// the parsers read as 0 percent.
std::string ReadTail(const std::string& path, int64_t tail) {
  const uint32_t size = SystemUtils::GetFileSize(path);
  if (size == 0xffffffffu) return std::string();
  std::string text;
  SystemUtils::ReadFileFrom(path, text, size > tail ? size - tail : 0);
  return text;
}

// The error is dropped on purpose of use: the file is often not there, and callers need just its
// absence.
void RemoveBoardFile(const std::string& path) {
  std::error_code error;
  std::filesystem::remove(platform::BoardPath(path), error);
}

// A directory of that name, or an error while looking, counts as no file.
bool BoardFileExists(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(platform::BoardPath(path), error);
}

// A number as the status files write it: leading blanks, then digits.
int LeadingNumber(const std::string& text) {
  size_t at = 0;
  while (at < text.size() && text[at] == ' ') ++at;
  int value = 0;
  bool any = false;
  // The bound on value ends the loop after four digits at the latest, so a long run of digits
  // cannot overflow the int. " 45" gives 45, and text without digits gives 0.
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9' && value < 1000; ++at) {
    value = value * 10 + (text[at] - '0');
    any = true;
  }
  return any ? value : 0;
}

// One read may return less than was asked for, so it goes on until length is reached. An
// interrupted read is repeated; the end of the file before length counts as failure, so a volume
// shorter than the image cannot pass the comparison.
bool ReadFully(int fd, uint8_t* buffer, size_t length) {
  size_t done = 0;
  while (done < length) {
    const ssize_t n = ::read(fd, buffer + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Version floors of the software offer by connection mode.
bool BelowFloor(const CSoftwareVersion& v, int connectionMode) {
  // In mode 2 the floor is 4.5.5: 4.5.4 is below it, 4.6.0 is not, because a higher minor decides
  // before the patch is looked at. The build number plays no part.
  if (connectionMode == 2) {
    return !(v.major > 4 || (v.major == 4 && v.minor > 5) || (v.major == 4 && v.minor == 5 && v.patch >= 5));
  }
  // In the other modes the floor is 3.1.46, so 3.1.45 is dropped and 3.2.0 stays.
  return !(v.major > 3 || (v.major == 3 && v.minor > 1) || (v.major == 3 && v.minor == 1 && v.patch >= 46));
}

bool EndsWith(const std::string& text, const char* suffix) {
  // The length is compared first, because the subtraction would wrap for a text shorter than the
  // suffix. Case counts: "a.GZ" does not end with ".gz".
  const size_t n = std::strlen(suffix);
  return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

}  // namespace

// One shell step: the command runs on a thread of its own, which the update
// joins once the step has ended.
struct CUpdateClientBP::TaskRun {
  std::mutex mutex;
  std::condition_variable ended;
  bool running = true;  // guarded by mutex
  // Written by the step's thread under the mutex and read by RunTask after the join.
  platform::CommandResult result;
  pruntime::Thread thread;
};

CUpdateClientBP::CUpdateClientBP(IUpdateHost& host) : CUpdateClientBP(host, Limits()) {}

// The host is used by reference for the whole life of this object and must outlive it.
CUpdateClientBP::CUpdateClientBP(IUpdateHost& host, const Limits& limits) : m_host(host), m_limits(limits) {}

CUpdateClientBP::~CUpdateClientBP() = default;

// The event is made with new and not freed here; the host takes it over.
void CUpdateClientBP::Post(int phase, int value) { m_host.PostUiEvent(new CUpdateEvent(phase, value)); }

void CUpdateClientBP::Sleep(int64_t micros) { platform::GetClock().SleepMicros(micros); }

void CUpdateClientBP::Pause(int64_t micros, bool (CUpdateClientBP::*ended)() const) {
  // The wait is cut into slices and ended is asked before each: 250000 microseconds become 100000,
  // 100000 and 50000. A time of 0 or less returns at once.
  for (int64_t left = micros; left > 0 && !(this->*ended)(); left -= kPauseSlice) Sleep(std::min(left, kPauseSlice));
}

// Sets the flag and returns without waiting for a running update, which notices it between steps,
// in retry pauses and during the image checks. The flag is not cleared again, so later calls of
// RemoteUpdate are refused.
void CUpdateClientBP::StopUpdates() {
  FC_TRACE(FC_TRACE_LIFE, kCategory,
           "CUpdateClientBP::StopUpdates() - the station stops" << (m_updating.load() ? ": ending the update" : ""));
  m_stopped.store(true);
}

// Asked between two steps. True means that the station stops and the caller must give up; the log
// line names the step that was not begun.
bool CUpdateClientBP::StopBefore(const char* where) {
  if (!m_stopped.load()) return false;
  FC_TRACE(FC_TRACE_ERROR, kCategory,
           "CUpdateClientBP::RemoteUpdate() - the station stops: ended before " << where << " - UPDATE FAILED");
  return true;
}

// Takes the three characters before the first percent sign: " 45%" gives 45 and "100%" gives 100.
// Fewer than three characters before it, or no sign at all, give 0.
int CUpdateClientBP::ParseDownloadPercent(const std::string& text) {
  const auto percent = text.find('%');
  if (percent == std::string::npos || percent < 3) return 0;
  return LeadingNumber(text.substr(percent - 3, 3));
}

// Looks for the dashes after the word "formatting", so that dashes of earlier output are not read.
// The offset of 3 skips both dashes and one blank: "-- 45 %" leaves "45 %", which gives 45.
int CUpdateClientBP::ParseErasePercent(const std::string& text) {
  const auto formatting = text.find("formatting");
  if (formatting == std::string::npos) return 0;
  const auto dashes = text.find("--", formatting);
  if (dashes == std::string::npos || dashes + 3 >= text.size()) return 0;
  return LeadingNumber(text.substr(dashes + 3, 4));
}

// Called by RunTask about once a second on the updating thread. Loading and erasing read a real
// percentage from the status file; unpacking and writing offer none here, so the number of calls
// stands in as an estimate.
void CUpdateClientBP::Progress(Task task) {
  switch (task) {
    case kWget: {
      const uint32_t percent = static_cast<uint32_t>(ParseDownloadPercent(ReadTail(StatusFile(kWget), 256)));
      // Posts changes alone. The callers set m_lastPercent to 0 before the step, so a first
      // reading of 0 is not posted.
      if (percent != m_lastPercent) {
        m_lastPercent = percent;
        FC_TRACE(FC_TRACE_PROTOCOL, kCategory, "CUpdateClientBP::UpdateLoadingPercentage [" << percent << " %]");
        Post(kLoading, static_cast<int>(percent));
      }
      break;
    }
    case kGunzip: {
      ++m_decompressCount;
      // Eight calls make 100 percent: the third gives 300 / 8 = 37. A step that takes longer stays
      // at 100.
      const uint32_t percent = std::min<uint32_t>(100 * m_decompressCount / 8, 100);
      FC_TRACE(FC_TRACE_PROTOCOL, kCategory, "CUpdateClientBP::UpdateDecompressingPercentage [" << percent << " %]");
      Post(kUnpacking, static_cast<int>(percent));
      break;
    }
    case kUbiformat: {
      const uint32_t percent = static_cast<uint32_t>(ParseErasePercent(ReadTail(StatusFile(kUbiformat), 256)));
      if (percent != m_lastPercent) {
        m_lastPercent = percent;
        FC_TRACE(FC_TRACE_PROTOCOL, kCategory, "CUpdateClientBP::UpdateErasingPercentage [" << percent << " %]");
        Post(kErasing, static_cast<int>(percent));
      }
      break;
    }
    case kUbiupdatevol: {
      ++m_writeCount;
      // Each call adds 4 percent, so the seventh shows 28 and the twenty-fifth reaches 100, where
      // it stays.
      const uint32_t percent = std::min<uint32_t>(4 * m_writeCount, 100);
      FC_TRACE(FC_TRACE_PROTOCOL, kCategory, "CUpdateClientBP::UpdateWritePercentage [" << percent << " %]");
      Post(kWriting, static_cast<int>(percent));
      break;
    }
    case kUbimkvol:
      break;
  }
}

// Judges a step by what its status file says, not by the exit code. The phrases searched for must
// match the tools' output exactly; changed wording would turn a good step into a failed one.
bool CUpdateClientBP::TaskSucceeded(Task task) {
  switch (task) {
    case kWget:
      return SystemUtils::FileContains(StatusFile(kWget), "100%");
    case kGunzip:
      return true;  // the caller knows the unpacked file's name and looks for it
    case kUbiformat:
      // Both files must agree: the format has to have run, and the device number must be there
      // because Reflash reads it to make the volume.
      return SystemUtils::FileContains(StatusFile(kUbiformat), "ubiformat: formatting eraseblock") &&
             SystemUtils::FileContains("/tmp/ubiattach_status", "UBI device number ");
    case kUbimkvol:
      return SystemUtils::FileContains(StatusFile(kUbimkvol), "Volume ID 0, size");
    case kUbiupdatevol:
      // A status file that was never written is no success either.
      return BoardFileExists(StatusFile(kUbiupdatevol)) &&
             !SystemUtils::FileContains(StatusFile(kUbiupdatevol), "error");
  }
  return false;
}

// Runs one step from start to verdict: clears its old status file, starts the command on its own
// thread, posts progress from this thread, joins, and then judges the result. It blocks until the
// command returns or its runner gives up.
bool CUpdateClientBP::RunTask(Task task, const platform::Command& command) {
  // No step starts once the station stops (the callers look before each
  // step; this closes the gap between their look and the start).
  if (m_stopped.load()) return false;
  // What an earlier task left must never read as this one's success.
  RemoveBoardFile(StatusFile(task));
  // The erase step is judged by this second file too, so a device number from an earlier attempt
  // must go as well.
  if (task == kUbiformat) RemoveBoardFile("/tmp/ubiattach_status");
  // Lives on this stack while the step's thread holds a reference to it, so no path may leave the
  // function between a successful start and the join.
  TaskRun run;
  const int timeoutMs = m_limits.stepTimeoutMs;
  // The command and the time-out are copied into the thread; run is shared by reference.
  run.thread = pruntime::StartThread(pruntime::ThreadOptions("UpdateStep"), [&run, command, timeoutMs] {
    platform::CommandResult result = platform::Runner().Run(command, timeoutMs);
    // Result and flag change under one lock, so a waiter that sees running false also finds the
    // result in place.
    std::lock_guard<std::mutex> lock(run.mutex);
    run.result = std::move(result);
    run.running = false;
    run.ended.notify_all();
  });
  // Without a thread nothing refers to run, so returning here needs no join.
  if (!run.thread.Started()) {
    FC_TRACE(FC_TRACE_ERROR, kCategory,
             "CUpdateClientBP::WhileTaskIsRunning() - Task ( " << TaskName(task) << " ) could not be started.");
    return false;
  }
  // Progress once a second while the step runs; its end is seen at once.
  {
    std::unique_lock<std::mutex> lock(run.mutex);
    while (run.running) {
      // Progress reads files and posts events, so the mutex is free meanwhile and the step's
      // thread can hand over its result without waiting.
      lock.unlock();
      Progress(task);
      lock.lock();
      // The condition is tested before waiting, which catches a step that ended while the mutex
      // was free. Without that its signal would be lost and a full second spent.
      run.ended.wait_for(lock, std::chrono::seconds(1), [&run] { return !run.running; });
    }
  }
  // The join must come before the result is read without the lock and before run goes out of
  // scope.
  run.thread.join();
  // A negative status, or 127, with which a shell reports a command it cannot find, fails the step
  // without a look at the files. Other exit codes leave the verdict to TaskSucceeded.
  const bool refused = run.result.status < 0 || run.result.status == 127;
  const bool ok = !refused && TaskSucceeded(task);
  if (ok) {
    FC_TRACE(FC_TRACE_LIFE, kCategory,
             "CUpdateClientBP::WhileTaskIsRunning() - Task ( " << TaskName(task) << " ) completed.");
  } else {
    FC_TRACE(FC_TRACE_LIFE, kCategory,
             "CUpdateClientBP::WhileTaskIsRunning() - Task ( " << TaskName(task) << " ) completed with errors.");
  }
  return ok;
}

// Reports to the main station as best it can. The update steps ignore the answer, so an
// unreachable host does not stop an update.
bool CUpdateClientBP::SetUpdateStatus(int status) {
  const std::string endpoint = m_host.MasterOxpAddress();
  if (endpoint.empty()) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "SetUpdateStatus() - failed, ResolveMasterConnectionString() failed.");
    return false;
  }
  const int result = m_host.SetUpdateStatus(endpoint, m_host.UserName(), status);
  if (result != 0) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "SetUpdateStatus() - failed, result = " << result);
    return false;
  }
  return true;
}

// The gate in front of RunUpdate: it refuses once the station stops and lets one update run at a
// time.
bool CUpdateClientBP::RemoteUpdate(const std::string& file, bool viaNetwork) {
  if (m_stopped.load()) {
    FC_TRACE(FC_TRACE_ERROR, kCategory,
             "CUpdateClientBP::RemoteUpdate() - the station stops, refusing '" << file << "'");
    return false;
  }
  bool expected = false;
  // Testing and setting are one atomic step, so of two callers arriving together one gets in and
  // the other is refused.
  if (!m_updating.compare_exchange_strong(expected, true)) {
    FC_TRACE(FC_TRACE_ERROR, kCategory,
             "CUpdateClientBP::RemoteUpdate() - an update is already running, refusing '" << file << "'");
    return false;
  }
  const bool ok = RunUpdate(file, viaNetwork);
  // Released after success and failure alike, so a failed update can be tried again.
  m_updating.store(false);
  return ok;
}

// Carries out one update: refuses an unconfirmed running bank, gets a checked image from the
// network or the local path, and has Reflash write it. Every way out reports its outcome to the
// display, and to the host unless the station is stopping.
bool CUpdateClientBP::RunUpdate(const std::string& file, bool viaNetwork) {
  FC_TRACE(FC_TRACE_LIFE, kCategory,
           "CUpdateClientBP::RemoteUpdate() - softwareFile '" << file << "' (via " << (viaNetwork ? "NETWORK" : "USB")
                                                              << ")");
  SetUpdateStatus(kStarted);
  // The value tells the display where it failed: -1 stands for the name, the loading or the image,
  // -2 for the bank. It returns false so that callers can leave in one statement.
  const auto fail = [this](int value) {
    Post(kFailed, value);
    // A stopping station does not wait for the host's answer (up to a
    // SOAP call's time-outs); the host sees the station go.
    if (!m_stopped.load()) SetUpdateStatus(kFailedStatus);
    return false;
  };

  // A bank written before the running one was confirmed would be marked
  // failed by that confirmation at the next start: refused, with a word.
  const int running = flashbanks::GetCurrentBank();
  if (flashbanks::GetBankRuntimeState(running) == flashbanks::kNotRun) {
    FC_TRACE(FC_TRACE_ERROR, kCategory,
             "CUpdateClientBP::RemoteUpdate() - the running bank is not confirmed yet, refusing to write the other "
             "bank - UPDATE FAILED");
    return fail(-2);
  }

  std::string imagePath = kLocalImage;
  bool downgrade = false;
  if (viaNetwork) {
    // UpdateToSoftware passes "/tmp/image.ubifs.gz"; the folder is taken off so that the rest can
    // be checked as a bare name, and put back for LoadImage.
    std::string name = file;
    if (name.compare(0, std::strlen(kDownloadFolder), kDownloadFolder) == 0)
      name = name.substr(std::strlen(kDownloadFolder));
    // The length test refuses a name that is just ".gz", which would leave nothing for the
    // unpacked file's name.
    if (!imagecheck::IsBareFileName(name) || !EndsWith(name, ".gz") || name.size() <= 3) {
      FC_TRACE(FC_TRACE_ERROR, kCategory,
               "CUpdateClientBP::RemoteUpdate() - '"
                   << file << "' is not a .gz file name of the download folder - UPDATE FAILED");
      return fail(-1);
    }
    if (!LoadImage(kDownloadFolder + name, &imagePath, &downgrade)) return fail(-1);
  } else {
    Post(kLoading, 666);
    // A local image comes without the gzip name and trailer, so there is no expected version,
    // checksum or size to pass on.
    if (!imagecheck::CheckUnpackedImage(std::string(), imagePath, 0, 0, [this] { return UpdateStopped(); })) {
      // Called for its log line; a stop and a bad image both end in the same failure.
      StopBefore("writing");
      return fail(-1);
    }
  }

  // LoadImage has used these counters, so they start again for the bank's steps.
  m_decompressCount = 0;
  m_writeCount = 0;
  m_lastPercent = 0;
  // An older firmware must start with its defaults, but only once the new
  // bank really holds it: a cut before that keeps the settings of the
  // firmware that still runs.
  const auto deleteConfiguration = [downgrade] {
    if (!downgrade) return true;
    FC_TRACE(
        FC_TRACE_BANNER, kCategory,
        "CUpdateClientBP::RemoteUpdate() - deleted ZEL.INI as a precaution since a downgrade is being performed !!!");
    std::error_code error;
    std::filesystem::remove(platform::BoardPath("/mnt/flash/zel.ini"), error);
    std::filesystem::remove_all(platform::BoardPath("/mnt/flash/roles"), error);
    // If the folder cannot be opened, the iterator with an error code starts at its end and the
    // loop does nothing.
    for (const auto& entry : std::filesystem::directory_iterator(platform::BoardPath("/mnt/flash"), error)) {
      if (entry.path().extension() == ".json") std::filesystem::remove(entry.path(), error);
    }
    // Pushes the deletions out to storage before the new bank can be marked for the next start.
    platform::Runner().Run(platform::ProgramCommand("sync", {}));
    return true;
  };
  // By now the image has passed its checks, so a failure here concerns the bank and is reported as
  // -2.
  if (!Reflash(imagePath, true, deleteConfiguration)) {
    if (!m_stopped.load()) FC_TRACE(FC_TRACE_ERROR, kCategory, "CUpdateClient::RemoteUpdate() Writing failed");
    return fail(-2);
  }
  Post(kDone, 1);
  FC_TRACE(FC_TRACE_LIFE, kCategory, "CUpdateClient::RemoteUpdate() writing done, setting into done mode");
  SetUpdateStatus(kDoneStatus);
  return true;
}

// Repeats download, checks and unpacking until an image passes, the attempts run out, the station
// stops or a fault shows that another try cannot cure. The caller must pass a path ending in
// ".gz". unpackedPath is set on success alone, while downgrade is set as soon as the version is
// accepted.
bool CUpdateClientBP::LoadImage(const std::string& packedPath, std::string* unpackedPath, bool* downgrade) {
  // Cuts off ".gz", as gunzip does: "/tmp/image.ubifs.gz" becomes "/tmp/image.ubifs".
  const std::string unpacked = packedPath.substr(0, packedPath.size() - 3);
  const CSoftwareVersion own;
  for (int attempt = 1;; ++attempt) {
    if (StopBefore("loading")) return false;
    FC_TRACE(FC_TRACE_DETAIL, kCategory, "CUpdateClient::RemoteUpdate() - file loading will start soon ...");
    Post(kLoading, 666);
    // The source is the paired main station and nothing else.
    const std::string address = m_host.MasterIpAddress();
    struct in_addr parsed;
    // Needs a dotted IPv4 address other than all zeros, since it goes to the load script as an
    // argument. Anything else ends the loading at once instead of using up attempts.
    if (::inet_pton(AF_INET, address.c_str(), &parsed) != 1 || parsed.s_addr == 0) {
      FC_TRACE(
          FC_TRACE_ERROR, kCategory,
          "CUpdateClient::RemoteUpdate() - no paired main station to load from [" << address << "] - UPDATE FAILED");
      return false;
    }
    FC_TRACE(FC_TRACE_LIFE, kCategory, "CUpdateClient::RemoteUpdate() - oxr_ipaddress [" << address << "]");
    FC_TRACE(FC_TRACE_LIFE, kCategory, "CUpdateClient::RemoteUpdate(network) - remoteFile = " << packedPath);
    // Both files of an earlier attempt go first. An old download could pass for the new one, and
    // gunzip does not overwrite an existing output file without being told to.
    RemoveBoardFile(packedPath);
    RemoveBoardFile(unpacked);
    m_lastPercent = 0;
    bool loaded = false;
    // Needs both the 100 percent in the status file and the file itself.
    const bool downloaded =
        RunTask(kWget, platform::BoardScriptCommand("/usr/sbin/loadbanksw.sh", {address, packedPath})) &&
        BoardFileExists(packedPath);
    if (StopBefore("checking the download")) return false;
    if (!downloaded) {
      FC_TRACE(FC_TRACE_ERROR, kCategory, "CUpdateClient::RemoteUpdate() - Cannot download file successfully");
      // The display hears of each failed attempt; a retry starts it again with kLoading.
      Post(kFailed, -1);
    } else {
      // Name and trailer are read before unpacking, because gunzip removes the packed file when it
      // has finished.
      CUBIFSSoftwareInfo info(packedPath);
      const CSoftwareVersion version(info.m_version);
      // Widened to 64 bits before multiplying, so a large partition cannot overflow: 64 MiB give
      // 67108864 bytes.
      const uint64_t volumeBytes = static_cast<uint64_t>(flashbanks::GetPartitionSizeMiB()) * kMiB;
      uint32_t trailerCrc = 0;
      uint32_t trailerSize = 0;
      // An unreadable name or trailer may come from a broken transfer, so this branch goes on to
      // the retry, unlike the two refusals below it.
      if (!info.m_valid || !imagecheck::ReadGzipTrailer(packedPath, &trailerCrc, &trailerSize)) {
        FC_TRACE(FC_TRACE_ERROR, kCategory, "CUpdateClientBP::RemoteUpdate() received a corrupt file - UPDATE FAILED");
        Post(kFailed, -1);
      } else if (version.major < 3 || (version.major == 3 && version.minor == 0)) {
        // No later download can change the image's version: refused for good.
        FC_TRACE(FC_TRACE_ERROR, kCategory,
                 "CUpdateClientBP::RemoteUpdate() received a file with version prior to 3.1 - UPDATE FAILED");
        return false;
      } else if (info.m_sizeFromName > volumeBytes) {
        // The size comes from the name in the gzip header, so an image too big for the bank is
        // refused before time and space go into unpacking it. Loading it again would not make it
        // smaller.
        FC_TRACE(FC_TRACE_ERROR, kCategory,
                 "CUpdateClientBP::RemoteUpdate() image of " << info.m_sizeFromName << " bytes does not fit the bank's "
                                                             << volumeBytes << " bytes - UPDATE FAILED");
        return false;
      } else {
        *downgrade = version.major < own.major || (version.major == own.major && version.minor < own.minor);
        // The downgrade flag just set compares major and minor alone: from 4.5.46, a change to
        // 4.4.99 is a downgrade and one to 4.5.5 is not, so the latter keeps the settings.
        FC_TRACE(FC_TRACE_DETAIL, kCategory,
                 "CUpdateClientBP::RemoteUpdate() Upgrading to " << version.text << " from " << own.text
                                                                 << ". Is Downgrade: " << (*downgrade ? 1 : 0));
        Post(kLoading, 100);
        m_decompressCount = 0;
        if (StopBefore("unpacking")) return false;
        // RunTask accepts any gunzip run that could be started, so the presence of the unpacked
        // file decides.
        const bool unpackedOk =
            RunTask(kGunzip, platform::ProgramCommand("gunzip", {packedPath})) && BoardFileExists(unpacked);
        if (StopBefore("checking the unpacked image")) return false;
        if (!unpackedOk) {
          FC_TRACE(FC_TRACE_ERROR, kCategory, "CUpdateClient::RemoteUpdate() - Cannot uncompress file successfully");
          Post(kFailed, -1);
        } else if (trailerSize != info.m_sizeFromName ||
                   !imagecheck::CheckUnpackedImage(version.text, unpacked, trailerCrc, trailerSize,
                                                   [this] { return UpdateStopped(); })) {
          // The image check also ends early on a stop. Asking here first keeps a stopped check
          // from being reported as a bad image.
          if (StopBefore("the end of the image check")) return false;
          FC_TRACE(FC_TRACE_ERROR, kCategory,
                   "CUpdateClientBP::RemoteUpdate() the unpacked image fails its checks - UPDATE FAILED");
          Post(kFailed, -1);
        } else {
          Post(kUnpacking, 100);
          loaded = true;
        }
      }
    }
    if (loaded) {
      *unpackedPath = unpacked;
      return true;
    }
    // With a limit of 3 the third failure returns without another pause. The test comes after the
    // work, so at least one attempt is made even with a limit of 0.
    if (attempt >= m_limits.loadAttempts) {
      FC_TRACE(FC_TRACE_ERROR, kCategory,
               "CUpdateClient::RemoteUpdate() - loading failed " << attempt << " times, giving up - UPDATE FAILED");
      return false;
    }
    // A stop cuts the pause short, and the check at the top of the next round then leaves the
    // loop.
    Pause(m_limits.loadRetryMicros, &CUpdateClientBP::UpdateStopped);
    FC_TRACE(FC_TRACE_DETAIL, kCategory, "CUpdateClient::RemoteUpdate() - will retry loading !!!");
  }
}

// Takes the target bank through a fixed order: mark as failed, erase, make the volume, write, read
// back, mark as ready to try. Any failed step starts the next attempt from the beginning, as each
// step builds on the one before. beforeMarking may be empty; if it returns false, the bank stays
// unmarked and no further attempt is made.
bool CUpdateClientBP::Reflash(const std::string& imagePath, bool reportStatus,
                              const std::function<bool()>& beforeMarking) {
  const int target = flashbanks::GetBankToUpdate();
  // Without a target nothing has been touched yet, so leaving here changes no bank.
  if (target == flashbanks::kBankInvalid) return false;
  // The scripts take this number, while the state calls go on using target.
  const int ubiBank = flashbanks::UbiBank(target);
  if (flashbanks::GetCurrentBank() == flashbanks::kBankRecovery) {
    FC_TRACE(FC_TRACE_LIFE, kCategory,
             "CUpdateClientBP::Reflash(), Recovery bank was used to boot, now attempting to update Bank1. ");
  } else if (target == flashbanks::kBank2) {
    FC_TRACE(FC_TRACE_LIFE, kCategory, "CUpdateClientBP::Reflash(), Bank1 is currently used, will update Bank2. ");
  } else {
    FC_TRACE(FC_TRACE_LIFE, kCategory, "CUpdateClientBP::Reflash(), Bank2 is currently used, will update Bank1. ");
  }
  // -1 means that no device number has been read yet, and no volume is made until there is one.
  m_ubiDevice = -1;
  // Each continue below uses up one attempt and follows the next at once, without a pause.
  for (int attempt = 1; attempt <= m_limits.flashAttempts; ++attempt) {
    if (StopBefore("erasing the bank")) return false;
    FC_TRACE(FC_TRACE_BANNER, kCategory, "CUpdateClientBP::Reflash(), starting erase - PLEASE DO NOT REBOOT THE BOARD");
    if (reportStatus) SetUpdateStatus(kErasingStatus);
    // The flag goes before the volume is touched: a half-written bank is
    // never bootable.
    if (flashbanks::SetBankRuntimeState(target, flashbanks::kError)) {
      // SetBankRuntimeState answers non-zero on failure. The erase is then skipped, because a bank
      // still marked as good must not be overwritten.
      FC_TRACE(FC_TRACE_ERROR, kCategory,
               "CUpdateClientBP::Reflash(), invalidate old bank SetBankRuntimeState() failed ");
      continue;
    }
    FC_TRACE(FC_TRACE_LIFE, kCategory, "CUpdateClientBP::Reflash(), erasing bank " << ubiBank << ".");
    FC_TRACE(FC_TRACE_LIFE, kCategory, "CUpdateClientBP::Reflash(), starting erasebank script.");
    Post(kErasing, 0);
    m_lastPercent = 0;
    FC_TRACE(FC_TRACE_LIFE, kCategory, "CUpdateClientBP::Reflash(), waiting for format to complete");
    bool erased =
        RunTask(kUbiformat, platform::BoardScriptCommand("/usr/sbin/erasebank.sh", {std::to_string(ubiBank)}));
    if (StopBefore("making the volume")) return false;
    if (erased) {
      std::string attach;
      SystemUtils::ReadFileFrom("/tmp/ubiattach_status", attach, 0);
      if (attach.empty()) FC_TRACE(FC_TRACE_ERROR, kCategory, "CUpdateClientBP::Reflash(), attached failed.");
      // The searched phrase is 18 characters long, so at + 18 is the place of the number: "UBI
      // device number 1" gives 1. One digit is read, and the bounds test covers a file cut off
      // right after the phrase.
      const auto at = attach.find("UBI device number ");
      if (at != std::string::npos && at + 18 < attach.size() && attach[at + 18] >= '0' && attach[at + 18] <= '9') {
        m_ubiDevice = attach[at + 18] - '0';
      }
      FC_TRACE(FC_TRACE_LIFE, kCategory,
               "CUpdateClientBP::Reflash(), ubimkvol with deviceNum = "
                   << m_ubiDevice << ", ubiBank = " << ubiBank << ", size = " << flashbanks::GetPartitionSizeMiB());
      // The test for a device comes first, so the volume script is never called with -1.
      erased = m_ubiDevice >= 0 &&
               RunTask(kUbimkvol, platform::BoardScriptCommand("/usr/sbin/mkvolbank.sh",
                                                               {std::to_string(m_ubiDevice), std::to_string(ubiBank),
                                                                std::to_string(flashbanks::GetPartitionSizeMiB())}));
    }
    if (StopBefore("writing the bank")) return false;
    if (!erased) {
      FC_TRACE(FC_TRACE_ERROR, kCategory, "CUpdateClientBP::Reflash(), erase failed. ");
      continue;
    }
    Post(kErasing, 100);
    FC_TRACE(FC_TRACE_LIFE, kCategory, "CUpdateClientBP::Reflash(), erase for TB-330 worked, now writing !!!");
    if (reportStatus) SetUpdateStatus(kWritingStatus);
    Post(kWriting, 0);
    m_writeCount = 0;
    // Writes to the volume that the step before has just made on this device, which is why a
    // failed write goes back to the erase.
    const bool written = RunTask(kUbiupdatevol, platform::BoardScriptCommand("/usr/sbin/writebank.sh",
                                                                             {std::to_string(m_ubiDevice), imagePath}));
    if (StopBefore("reading the bank back")) return false;
    if (!written) {
      FC_TRACE(FC_TRACE_ERROR, kCategory, "CUpdateClientBP::Reflash(), write failed.");
      continue;
    }
    Post(kWriting, 100);
    // The write step is judged by the absence of an error text, so the bytes are read back as the
    // real proof before the bank is marked.
    const bool verified = VerifyVolume(imagePath);
    if (StopBefore("marking the bank")) return false;
    if (!verified) {
      FC_TRACE(FC_TRACE_ERROR, kCategory, "CUpdateClientBP::Reflash(), verified failed.");
      continue;
    }
    // From here on no stop is looked at: the downgrade's deletion and the
    // mark belong together (a stop between them would leave the running
    // firmware without its settings), and both take a moment.
    if (beforeMarking && !beforeMarking()) return false;
    // This mark lets the bank be tried; ValidateRunningImage confirms it after a login from the
    // new firmware. If marking fails, the next attempt calls beforeMarking again, which then finds
    // its files already gone.
    if (flashbanks::SetBankRuntimeState(target, flashbanks::kNotRun)) {
      FC_TRACE(FC_TRACE_ERROR, kCategory, "CUpdateClientBP::Reflash(), cannot mark the written bank to be tried.");
      continue;
    }
    FC_TRACE(FC_TRACE_LIFE, kCategory, "CUpdateClientBP::Reflash() for TB-330 complete !!!");
    return true;
  }
  FC_TRACE(FC_TRACE_ERROR, kCategory,
           "CUpdateClientBP::Reflash(), the bank failed " << m_limits.flashAttempts << " times, giving up.");
  return false;
}

// Compares the written volume with the image over the image's length; what lies behind that in the
// volume is not looked at. Reflash must have set m_ubiDevice before. Both files opened here are
// closed here.
bool CUpdateClientBP::VerifyVolume(const std::string& imagePath) {
  const int image = ::open(platform::BoardPath(imagePath).c_str(), O_RDONLY | O_CLOEXEC);
  if (image < 0) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "CUpdateClientBP::Reflash() - failed to open downloaded file for verifying ");
    return false;
  }
  // Seeking to the end gives the length, and the next seek rewinds for the comparison. An error
  // gives -1, and that or an empty image fails the size test below.
  const off_t size = ::lseek(image, 0, SEEK_END);
  ::lseek(image, 0, SEEK_SET);
  // Device 1 gives "/dev/ubi1_0". The 0 is the volume number, the same one that TaskSucceeded asks
  // for after the volume was made.
  const std::string volumePath = "/dev/ubi" + std::to_string(m_ubiDevice) + "_0";
  const int volume = ::open(platform::BoardPath(volumePath).c_str(), O_RDONLY | O_CLOEXEC);
  bool ok = false;
  if (volume < 0) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "CUpdateClientBP::Reflash() - failed to open /dev/ubi0_0 for verifying");
  } else {
    ok = size > 0 && VerifyBlockFile(image, volume, static_cast<uint64_t>(size), true);
    if (!ok && !m_stopped.load())
      FC_TRACE(FC_TRACE_ERROR, kCategory, "CUpdateClientBP::Reflash() - Verification failed ...");
    ::close(volume);
  }
  ::close(image);
  return ok;
}

// Reads both files forward in step from their present positions, so the caller has to rewind them
// first and close them afterwards. A stop, a read error, a short file or the first difference ends
// it with false.
bool CUpdateClientBP::VerifyBlockFile(int fileA, int fileB, uint64_t size, bool showProgress) {
  FC_TRACE(FC_TRACE_LIFE, kCategory, "CUpdateClientBP::VerifyBlockFile() - file size =" << size);
  if (showProgress) Post(kVerifying, 0);
  std::vector<uint8_t> a(kVerifyBlock);
  std::vector<uint8_t> b(kVerifyBlock);
  uint64_t remaining = size;
  int lastPercent = 0;
  bool same = true;
  while (remaining > 0) {
    // A whole bank takes a while to read back: a stop ends it between blocks.
    if (m_stopped.load()) {
      FC_TRACE(FC_TRACE_LIFE, kCategory, "CUpdateClientBP::VerifyBlockFile() - stopped as the station stops");
      same = false;
      break;
    }
    if (showProgress) {
      // Counts the blocks already compared, in 64 bits. The loop is not entered with a size of 0,
      // so the division has a divisor.
      const int percent = static_cast<int>((size - remaining) * 100 / size);
      if (percent != lastPercent) {
        lastPercent = percent;
        Post(kVerifying, percent);
      }
    }
    // The last block is usually shorter: 100000 bytes are read as 65536 and 34464.
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kVerifyBlock, remaining));
    if (!ReadFully(fileA, a.data(), n)) {
      FC_TRACE(FC_TRACE_ERROR, kCategory, "CUpdateClientBP::VerifyBlockFile() - Read1 Error");
      same = false;
      break;
    }
    if (!ReadFully(fileB, b.data(), n)) {
      FC_TRACE(FC_TRACE_ERROR, kCategory, "CUpdateClientBP::VerifyBlockFile() -  Read2 Error");
      same = false;
      break;
    }
    // Compares n bytes and not the whole buffer, whose rest still holds data of the block before.
    if (std::memcmp(a.data(), b.data(), n) != 0) {
      FC_TRACE(FC_TRACE_ERROR, kCategory, "CUpdateClientBP::VerifyBlockFile() - Compare File Error");
      same = false;
      break;
    }
    remaining -= n;
  }
  if (showProgress) {
    // Closes the progress display whatever the outcome; the return value alone tells whether the
    // contents matched.
    Post(kVerifying, 100);
    Sleep(1000);
  }
  return same;
}

// Confirms the firmware that is running. AuthenticateChannel calls it after a successful login,
// which shows that this image can reach its main station. kRunOk means that the bank is confirmed;
// a problem with either bank's mark gives another value, which the caller logs without undoing the
// login.
int CUpdateClientBP::ValidateRunningImage() {
  const int bank = flashbanks::GetCurrentBank();
  const int state = flashbanks::GetBankRuntimeState(bank);
  if (state == flashbanks::kNotRun) {
    FC_TRACE(FC_TRACE_BANNER, kCategory,
             "CUpdateClientBP::ValidateRunningImage() - Setting SetBankRuntimeState( " << bank << ", RunOk )");
    int result = flashbanks::kRunOk;
    const int other = flashbanks::GetBankToUpdate();
    if (other == flashbanks::kBankInvalid) {
      FC_TRACE(FC_TRACE_BANNER, kCategory, "CUpdateClientBP::ValidateRunningImage() - Failed To GetOtherBank().");
      result = flashbanks::kRunReady;
    } else {
      const int otherState = flashbanks::GetBankRuntimeState(other);
      // Another bank that is untried or good is set to failed, so that the bank being confirmed is
      // the one left as good. Other states stay as they are. This is why RunUpdate refuses to
      // write while the running bank is unconfirmed.
      if ((otherState == flashbanks::kNotRun || otherState == flashbanks::kRunOk) &&
          flashbanks::SetBankRuntimeState(other, flashbanks::kRunFailed)) {
        result = flashbanks::kRunReady;
      }
    }
    // The running bank is marked even when the other could not be changed; result keeps that
    // earlier problem.
    if (flashbanks::SetBankRuntimeState(bank, flashbanks::kRunOk)) result = flashbanks::kRunReady;
    return result;
  }
  // Already confirmed: repeated logins come through here and write nothing.
  if (state == flashbanks::kRunOk) return flashbanks::kRunOk;
  // In the remaining states the bank is left as it is and the finding is logged.
  FC_TRACE(FC_TRACE_BANNER, kCategory, "IN RECOVERY MODE - Manual Intervention for upgrade required.");
  FC_TRACE(FC_TRACE_BANNER, kCategory, "currentState detected was " << flashbanks::StateName(state));
  return 0;
}

std::string CUpdateClientBP::BuildVersionText() {
  const int state = flashbanks::GetBankRuntimeState(flashbanks::GetCurrentBank());
  if (state == flashbanks::kError || state == flashbanks::kRunReady) {
    return "Flash Version Errored#Boot Version Errored#none";
  }
  return CSoftwareVersion().text + "#" + m_host.BootVersion() + "#none";
}

// Holds the query's thread until AbortConnection has cleared its request, so that a new query does
// not start under the old one. m_busy must be false before this is called, or the two would wait
// for each other forever.
void CUpdateClientBP::WaitForAbortWithdrawn() {
  while (m_abortRequested.load()) std::this_thread::sleep_for(std::chrono::microseconds(100));
}

// Tries to log in until it succeeds or the query is aborted. It returns nothing, so the caller has
// to ask QueryAborted to tell the two apart.
void CUpdateClientBP::AuthenticateChannel(const std::string& versionText) {
  // The same failure again and again is said once and then asked for less
  // often; a different failure, or success, starts the count again. A new
  // address or main station restarts the connection (and with it this
  // query), so the slower pace never delays a login that can go ahead.
  enum Failure { kNone, kNoLocalAddress, kNoServer, kRefused };
  Failure last = kNone;
  int repeats = 0;
  auto failed = [&](Failure failure, const char* line) {
    // With a quick limit of 3, failures 1 to 3 of one kind wait the short time, the fourth logs
    // the change of pace, and from there on the long wait applies. Another kind sets the count
    // back to 1.
    repeats = failure == last ? repeats + 1 : 1;
    last = failure;
    if (repeats <= m_limits.quickAuthenticationRetries) {
      if (repeats == 1) FC_TRACE(FC_TRACE_LIFE, kCategory, line);
      Pause(m_limits.soapRetryMicros, &CUpdateClientBP::QueryAborted);
      return;
    }
    if (repeats == m_limits.quickAuthenticationRetries + 1) {
      FC_TRACE(FC_TRACE_LIFE, kCategory,
               "AuthenticateChannel() Failed " << repeats << " times in a row, retrying every "
                                               << m_limits.slowAuthenticationRetryMicros / kSecond
                                               << " seconds from now on without a line each time: " << line);
    }
    Pause(m_limits.slowAuthenticationRetryMicros, &CUpdateClientBP::QueryAborted);
  };
  while (!QueryAborted()) {
    // Addresses are asked for again in each round, so one that arrives during the retries is used
    // by the next.
    const std::string local = m_host.LocalIpAddress();
    if (local == "0.0.0.0" || local.empty()) {
      failed(kNoLocalAddress, "AuthenticateChannel() Failed, no client's IP address yet so retrying in 2 seconds ...");
      continue;
    }
    const std::string client = local + ":" + std::to_string(m_host.ListenPort());
    const std::string server = m_host.MasterOxpAddress();
    if (server.empty()) {
      failed(kNoServer, "AuthenticateChannel() Failed, server's IP address not resolved so retrying in 2 seconds ...");
      continue;
    }
    OxapiChannelAuthResponse answer;
    if (m_host.AuthenticateChannel(server, m_host.UserName(), versionText, client, m_host.ReportedVersion(), &answer) ==
        0) {
      FC_TRACE(FC_TRACE_LIFE, kCategory,
               "AuthenticateChannel() Succeeded !!! status=" << answer.status << " channelId=" << answer.channelId
                                                             << " versionStatus=" << answer.channelVersionStatus);
      // A failed confirmation is logged and no more: the login itself stands and the software list
      // is still fetched.
      if (ValidateRunningImage() == flashbanks::kRunOk) {
        FC_TRACE(FC_TRACE_LIFE, kCategory, "ValidateRunningImage() Succeeded");
      } else {
        FC_TRACE(FC_TRACE_ERROR, kCategory, "ValidateRunningImage() Failed");
      }
      return;
    }
    failed(kRefused, "AuthenticateChannel() Failed, retrying in 2 seconds ...");
  }
}

// Adds the acceptable offers to list. Without a server address, or after an abort, list stays as
// it was; the caller tells an abort by asking QueryAborted.
void CUpdateClientBP::GetSoftwareList(const std::string& versionText, std::vector<CSoftwareInfo>& list) {
  FC_TRACE(FC_TRACE_BANNER, kCategory,
           "CUpdateClientBP::GetSoftwareList() - Authentication with server performed, now getting available software "
           "for version ["
               << versionText << "]");
  const std::string server = m_host.MasterOxpAddress();
  if (server.empty()) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "Cound not resolve ResolveMasterConnectionString().");
    return;
  }
  std::vector<OxapiSoftwareFile> answer;
  // The abort is looked at before every retry: a host that keeps failing
  // never holds the aborting caller.
  while (m_host.GetAvailableSoftware(server, versionText, &answer) != 0) {
    FC_TRACE(FC_TRACE_LIFE, kCategory, "CUpdateClientBP::GetSoftwareList() - Failed, retrying in 2 seconds ...");
    if (QueryAborted()) return;
    Pause(m_limits.soapRetryMicros, &CUpdateClientBP::QueryAborted);
    // An abort ends the pause early, so it is asked again here; otherwise one more SOAP call would
    // start and keep the aborting caller waiting.
    if (QueryAborted()) return;
    // Drops what a failed call may have left, so that entries do not appear twice.
    answer.clear();
  }
  FC_TRACE(FC_TRACE_BANNER, kCategory,
           "CUpdateClientBP::GetSoftwareList() - Available software retrieved from non-1.0 server --> "
               << answer.size() << " version(s) available");
  ProcessResponse(m_host.ConnectionMode(), answer, list);
}

// Keeps the offers at or above the floor of the connection mode. The display gets 0 when at least
// one was kept and 1 when every offer was dropped; an empty answer posts nothing.
void CUpdateClientBP::ProcessResponse(int connectionMode, const std::vector<OxapiSoftwareFile>& answer,
                                      std::vector<CSoftwareInfo>& list) {
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "CUpdateClientBP::ProcessResponse() - " << answer.size() << " software in list");
  size_t kept = 0;
  size_t discarded = 0;
  for (const auto& entry : answer) {
    const CSoftwareVersion version(entry.version);
    if (BelowFloor(version, connectionMode)) {
      ++discarded;
      if (connectionMode == 2) {
        FC_TRACE(FC_TRACE_BANNER, kCategory, "Discarding software " << entry.version << " (expecting 4.5.5+)");
      } else {
        FC_TRACE(FC_TRACE_BANNER, kCategory, "Discarding software " << entry.version << " (expecting 3.1.46.x and up)");
      }
      continue;
    }
    FC_TRACE(FC_TRACE_PROTOCOL, kCategory,
             "CUpdateClientBP::ProcessResponse() - Considering software filename = " << entry.filename << ", version = "
                                                                                     << entry.version);
    // Any non-zero isCompatible counts as true. The last argument limits the entry to header
    // checks, as nothing has been downloaded yet.
    list.emplace_back(entry.filename, entry.version, entry.isCompatible != 0, true);
    ++kept;
  }
  if (kept > 0) {
    m_host.PostUiEvent(new fcEventUI(fcEventUI::uiVersionMismatch, 0));
  } else if (discarded > 0) {
    m_host.PostUiEvent(new fcEventUI(fcEventUI::uiVersionMismatch, 1));
  }
}

// Runs login and list query as one piece of work that AbortConnection can end. True means that it
// was not aborted; list may still be empty.
bool CUpdateClientBP::GetAvailableSoftware(std::vector<CSoftwareInfo>& list) {
  const std::string versionText = BuildVersionText();
  FC_TRACE(FC_TRACE_LIFE, kCategory,
           "CUpdateClientBP::GetAvailableSoftware() - TB-330 current software version [" << versionText << "]");
  // AbortConnection waits on this flag, so each way out below has to clear it.
  m_busy.store(true);
  AuthenticateChannel(versionText);
  if (QueryAborted()) {
    FC_TRACE(FC_TRACE_DETAIL, kCategory,
             "CUpdateClientBP::GetAvailableSoftware() - stopping as an abort was requested during authentication !!!");
    // Has to come before the wait: AbortConnection withdraws its request only after it sees this
    // flag cleared.
    m_busy.store(false);
    WaitForAbortWithdrawn();
    return false;
  }
  // The list is asked for with the plain version text, not with the joined text used for the
  // login.
  GetSoftwareList(CSoftwareVersion().text, list);
  if (QueryAborted()) {
    FC_TRACE(FC_TRACE_DETAIL, kCategory,
             "CUpdateClientBP::GetAvailableSoftware() - stopping as an abort was requested during software list "
             "retrieving !!!");
    m_busy.store(false);
    WaitForAbortWithdrawn();
    return false;
  }
  FC_TRACE(FC_TRACE_DETAIL, kCategory,
           "CUpdateClientBP::GetAvailableSoftware() - got " << list.size()
                                                            << " available software versions from the MS !!!");
  m_busy.store(false);
  return true;
}

// Asks the query to end, waits until it has, and then withdraws the request. A SOAP call under way
// is not interrupted, so this can block for as long as that call takes. It must not run on the
// query's own thread, which would then wait for itself. Without a query it returns at once.
void CUpdateClientBP::AbortConnection() {
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "CUpdateClientBP::AbortConnection()");
  m_abortRequested.store(true);
  for (long steps = 1; m_busy.load(); ++steps) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // 5000 steps of one millisecond: a line about every five seconds of waiting.
    if (steps % 5000 == 0) {
      FC_TRACE(FC_TRACE_DETAIL, kCategory,
               "CUpdateClientBP::AbortConnection - waiting for update process to abort ...");
    }
  }
  // Releases the query's thread from WaitForAbortWithdrawn and lets the next query run.
  m_abortRequested.store(false);
}

// Updates and, on success, reboots into the new bank. Of the entry, m_local alone is used, to
// choose between download and local image; the file name is fixed and not taken from the host's
// list.
bool CUpdateClientBP::UpdateToSoftware(const CSoftwareInfo& info) {
  FC_TRACE(FC_TRACE_LIFE, kCategory, "CUpdateClientBP::UpdateToSoftware()");
  if (RemoteUpdate("/tmp/image.ubifs.gz", !info.m_local)) {
    if (m_stopped.load()) {
      // The stop is the station's owner's: it ends the process its own way,
      // and the written bank is tried at the next start all the same.
      FC_TRACE(FC_TRACE_LIFE, kCategory,
               "CUpdateClientBP::UpdateToSoftware() - the station stops: no reboot, the new bank starts next time");
      return true;
    }
    FC_TRACE(FC_TRACE_LIFE, kCategory, "CUpdateClientBP::UpdateToSoftware() - Rebooting...");
    m_host.Reboot(2);
    return true;
  }
  // A stop has already been logged on its way, so the line asking for a manual reboot is left out.
  if (m_stopped.load()) return false;
  FC_TRACE(FC_TRACE_ERROR, kCategory, "CUpdateClientBP::UpdateToSoftware() - Update failed. Manual reboot required.");
  return false;
}

// One round with the main station: log in, get the list and start an update if one is called for.
// False means that the query was aborted; a failed update still returns true, because the host
// itself answered.
bool CUpdateClientBP::Verify() {
  FC_TRACE(FC_TRACE_BANNER, kCategory, "CUpdateClientBP::Verify()");
  m_decompressCount = 0;
  m_writeCount = 0;
  m_lastPercent = 0;
  std::vector<CSoftwareInfo> list;
  if (!GetAvailableSoftware(list)) return false;
  const int bank = flashbanks::GetCurrentBank();
  if (bank == flashbanks::kBankInvalid) {
    // The host is fine; only the station, started from USB, has no bank of
    // its own to update. Rejecting the host would keep it from logging in.
    FC_TRACE(FC_TRACE_BANNER, kCategory,
             "CUpdateClientBP::Verify() - TB-330 Booted from USB ignoring updates for now...");
    return true;
  }
  FC_TRACE(FC_TRACE_BANNER, kCategory, "CUpdateClientBP::Verify() - Number of software Found: " << list.size());
  if (list.empty()) return true;
  // Read after the login, which may just have confirmed the bank and changed its state.
  const int state = flashbanks::GetBankRuntimeState(bank);
  // A running bank in none of these three states is not a sound base, so even an offer marked as
  // compatible is installed.
  const bool takeAny =
      state != flashbanks::kNotRun && state != flashbanks::kRunAttempted && state != flashbanks::kRunOk;
  if (takeAny)
    FC_TRACE(FC_TRACE_BANNER, kCategory, "CUpdateClientBP::Verify() - Current Bank Invalid - Taking the update");
  const CSoftwareVersion own;
  int number = 0;
  for (const auto& entry : list) {
    ++number;
    FC_TRACE(FC_TRACE_LIFE, kCategory,
             "CUpdateClientBP::Verify() - " << number << " " << entry.m_fileName << " " << entry.m_version
                                            << " isCompatible=" << entry.m_compatible);
    // An entry of this kind is compared by version and reported to the display, but never
    // installed from here.
    if (EndsWith(entry.m_fileName, ".twb")) {
      if (CSoftwareVersion(entry.m_version) == own) {
        m_host.PostUiEvent(new fcEventUI(fcEventUI::uiVersionMismatch, 0));
        // The station already runs the offered version, so the search ends, unless its bank is in
        // a bad state and a .gz entry further on is still wanted.
        if (!takeAny) break;
      } else {
        m_host.PostUiEvent(new fcEventUI(fcEventUI::uiVersionMismatch, 1));
      }
    } else if (EndsWith(entry.m_fileName, ".gz") && (!entry.m_compatible || takeAny)) {
      // Reached by a .gz entry that the host marks as incompatible with the running version, or by
      // any .gz entry when takeAny is set.
      FC_TRACE(FC_TRACE_LIFE, kCategory,
               "CUpdateClientBP::Verify() - Updating with file=" << entry.m_fileName << ", version=" << entry.m_version
                                                                 << ", isCompatible=" << entry.m_compatible);
      UpdateToSoftware(entry);
      // One update per round, whether it worked or not; later entries are not tried.
      break;
    }
  }
  return true;
}
