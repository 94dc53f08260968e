// The beltpack's firmware update client. It brings a new root file system
// into the flash bank that is not running: the board's scripts download the
// compressed image from the paired main station, the client checks the
// image's name, size, version and integrity, unpacks it, erases and remakes
// the other bank's UBI volume, writes the image, reads it back, and marks the
// bank to be tried at the next start. At every start it confirms a freshly
// written bank (ValidateRunningImage), and when the main station offers a
// newer image as the station authenticates (Verify) it takes it and reboots.
//
// Thread rules: RemoteUpdate runs on the thread that starts it (the REST
// update thread or the authenticating thread) and blocks it for the whole
// update; only one update runs at a time (a second is refused at once). Each
// shell step runs on a thread of its own that the update joins before it
// goes on. Verify runs on the authenticating thread; AbortConnection on
// another thread (busy and abort requested are atomics, polled). No lock is
// held while a step runs. The object must outlive every call in progress.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/runner.h"
#include "update/softwareinfo.h"
#include "update/softwareversion.h"
#include "update/updatehost.h"

// The update operation as the REST update route calls it.
class IUpdateClient {
 public:
  virtual ~IUpdateClient() = default;
  // Downloads (via network) or takes the local "/tmp/image.ubifs" (not via
  // network), checks and writes it into the other bank. True when the bank
  // holds the verified image. A network file is a bare name of the download
  // folder "/tmp/" (or a path directly in it) ending in ".gz".
  virtual bool RemoteUpdate(const std::string& file, bool viaNetwork) = 0;
};

class CUpdateClientBP : public IUpdateClient {
 public:
  // Phases of CUpdateEvent (UI event 20).
  enum Phase { kLoading = 0, kErasing = 1, kWriting = 2, kVerifying = 3, kDone = 4, kFailed = 5, kUnpacking = 6 };
  // Status values of the SOAP update status.
  enum Status { kStarted = 1, kErasingStatus = 2, kWritingStatus = 3, kDoneStatus = 4, kFailedStatus = 5 };

  struct Limits {
    // Downloads tried before the update fails (a refused image is not
    // fetched again and again).
    int loadAttempts = 3;
    // Erase-write-verify cycles tried before the update fails.
    int flashAttempts = 3;
    // Pause between download attempts.
    int64_t loadRetryMicros = 5000000;
    // Pause between SOAP attempts of the software query.
    int64_t soapRetryMicros = 2000000;
    // The channel authentication retries a failure that repeats (no address
    // of the station's own, no main station address, no answer) this often
    // at the pause above, then at the slower pause below and without a log
    // line each time: a station left without its address or host neither
    // fills the log every 2 s nor asks a host that is down every 2 s.
    int quickAuthenticationRetries = 5;
    int64_t slowAuthenticationRetryMicros = 30000000;
    // How long one shell step may run.
    int stepTimeoutMs = 15 * 60 * 1000;
  };

  explicit CUpdateClientBP(IUpdateHost& host);
  CUpdateClientBP(IUpdateHost& host, const Limits& limits);
  ~CUpdateClientBP() override;
  CUpdateClientBP(const CUpdateClientBP&) = delete;
  CUpdateClientBP& operator=(const CUpdateClientBP&) = delete;

  bool RemoteUpdate(const std::string& file, bool viaNetwork) override;

  // Writes the unpacked image into the other bank and verifies it; before
  // the bank is marked to be tried, beforeMarking runs (the downgrade's
  // configuration deletion) and may refuse by returning false.
  bool Reflash(const std::string& imagePath, bool reportStatus,
               const std::function<bool()>& beforeMarking = std::function<bool()>());

  // True when the first size bytes of both open files are equal.
  bool VerifyBlockFile(int fileA, int fileB, uint64_t size, bool showProgress);

  // The start-up confirmation of the running bank: 3 confirmed, 4 a step
  // failed, 0 not running from a confirmed bank.
  int ValidateRunningImage();

  // The check of a host as the station authenticates with it: registers the
  // firmware, asks for the software offered and takes a newer image (the
  // station then reboots). True when the host is accepted.
  bool Verify();
  void AbortConnection();
  bool GetAvailableSoftware(std::vector<CSoftwareInfo>& list);
  // Keeps the entries not below the floor of the connection mode.
  void ProcessResponse(int connectionMode, const std::vector<OxapiSoftwareFile>& answer,
                       std::vector<CSoftwareInfo>& list);

  // Reports to the main station (best effort); true on success.
  bool SetUpdateStatus(int status);

  // The version text sent with the channel authentication.
  std::string BuildVersionText();

  // Progress readers of the status files (pure, for tests): the download
  // percentage of a wget status tail, the erase percentage of a ubiformat
  // status tail; 0 when the text holds none.
  static int ParseDownloadPercent(const std::string& text);
  static int ParseErasePercent(const std::string& text);

  bool IsUpdating() const { return m_updating.load(); }

 private:
  enum Task { kWget, kGunzip, kUbiformat, kUbimkvol, kUbiupdatevol };
  struct TaskRun;

  bool RunUpdate(const std::string& file, bool viaNetwork);
  bool LoadImage(const std::string& packedPath, std::string* unpackedPath, bool* downgrade);
  bool CheckImage(const std::string& packedPath, const std::string& unpackedPath, uint32_t crc, uint32_t size);
  bool RunTask(Task task, const platform::Command& command);
  void Progress(Task task);
  bool TaskSucceeded(Task task);
  bool VerifyVolume(const std::string& imagePath);
  bool UpdateToSoftware(const CSoftwareInfo& info);
  void AuthenticateChannel(const std::string& versionText);
  void GetSoftwareList(const std::string& versionText, std::vector<CSoftwareInfo>& list);
  void WaitForAbortWithdrawn();
  void Post(int phase, int value);
  void Sleep(int64_t micros);
  // Sleeps in short steps until the time is up or an abort is requested (an
  // aborting caller waits for the query to stop).
  void SleepUnlessAborted(int64_t micros);

  IUpdateHost& m_host;
  const Limits m_limits;
  std::atomic<bool> m_abortRequested{false};
  std::atomic<bool> m_busy{false};
  std::atomic<bool> m_updating{false};
  uint32_t m_decompressCount = 0;
  uint32_t m_writeCount = 0;
  uint32_t m_lastPercent = 0;
  int m_ubiDevice = -1;
};
