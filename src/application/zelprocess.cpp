#include "application/zelprocess.h"

#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <sstream>

#include "application/appbeltpack.h"
#include "application/application.h"
#include "application/beltpacknetwork.h"
#include "application/bootoverlay.h"
#include "application/stationupdate.h"
#include "core/config/zelconfig.h"
#include "core/hostlink/clientconfig.h"
#include "core/roles/oxrhttpclient.h"
#include "network/networkmonitor.h"
#include "network/networksettings.h"
#include "platform/paths.h"
#include "platform/runner.h"
#include "platform/system.h"
#include "powerline/powerlinemanager.h"
#include "twfc/boardidentity.h"
#include "twfc/cwatchdog.h"
#include "twfc/fcassert.h"
#include "twfc/fcconfig.h"
#include "twfc/fceventmanager.h"
#include "twfc/fcfilemgtthread.h"
#include "twfc/fclogfile.h"
#include "twfc/fclogger.h"
#include "twfc/fcsyslog.h"
#include "twfc/fctrace.h"
#include "twfc/systemutils.h"
#include "ui/keysets/uithreadcall.h"
#include "update/softwareversion.h"
#include "update/stationupdatehost.h"
#include "update/updateclientbp.h"

namespace {

constexpr const char* kCollections = "Collections";
constexpr unsigned char kWatcherEnd = 0xff;

std::atomic<bool> g_shutdownRequested{false};
// When the first stop was asked for (monotonic nanoseconds; 0: not yet).
std::atomic<int64_t> g_firstStopNs{0};
// A stop signal repeated after this ends the process at once; one sent to
// a whole process group often arrives twice at the same moment.
constexpr int64_t kRepeatKillsAfterNs = 3000000000;

int64_t MonotonicNs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);  // safe in a signal handler
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

struct PcmNode {
  const char* path;
  int minor;
};
const PcmNode kPcmNodes[] = {
    {"/dev/pcmpnwin", 4}, {"/dev/pcmpnwinext", 5}, {"/dev/pcmrnwout", 11}, {"/dev/pcmrnwoutext", 12}};

void RunIgnoringResult(const platform::Command& command) { platform::Runner().Run(command); }

[[noreturn]] void myterminate() {
  std::ostringstream text;
  text << "\n" << kFCStarRow << "\nmyterminate\n" << kFCStarRow;
  FC_TRACE(FC_TRACE_ERROR, kCollections, text.str());
  twfc_print_stack_trace();
}

void handle_signal(int signalNumber, siginfo_t*, void*) {
  FC_TRACE(FC_TRACE_ERROR, kCollections, kFCStarRow);
  FC_TRACE(FC_TRACE_ERROR, kCollections,
           "handle_signal --> signal '" << signalNumber << "' caught --> '" << ::strsignal(signalNumber) << "'");
  twfc_print_stack_trace();
}

// Until the process object takes the stop signals over, a stop only marks
// the request: the start-up then ends without running the station.
void MarkStopRequested(int) {
  int64_t none = 0;
  g_firstStopNs.compare_exchange_strong(none, MonotonicNs());
  g_shutdownRequested.store(true);
}

// The one place that names the station's application class.
// The beltpack with its own UI controller, keysets and menus; the pages
// belong to the factory, which outlives the application.
// The firmware update client with its two faces. It lives as long as the
// process and is never destroyed: the authenticating thread may be inside
// an update when the station reboots (the process ends there). The REST
// update's worker is ended before its next step and joined by the stop.
struct StationUpdate {
  // The ICAPI listen port is read when the client asks for it: the client
  // configuration is set up by the application's Init, after this is made.
  class Host : public CStationUpdateHost {
   public:
    Host() : CStationUpdateHost(ZELConfig::Instance(), 0) {}
    int ListenPort() override { return IClientConfig::Instance().GetIcapiListenPort(); }
  };

  StationUpdate() : client(host), check(client), rest(client) {}
  Host host;
  CUpdateClientBP client;
  CHostSoftwareCheck check;
  CRestFirmwareUpdate rest;
};

StationUpdate& TheStationUpdate() {
  static StationUpdate* const update = new StationUpdate();
  return *update;
}

std::shared_ptr<CCommonApplication> MakeStationApplication(MenuFactory& factory,
                                                           CNetworkSettingsController* networkSettings,
                                                           CIntellonDevice* powerlineDevice,
                                                           IBeltpackNetwork* network) {
  BeltpackParts parts;
  parts.menuFactory = &factory;
  parts.networkSettings = networkSettings;
  parts.network = network;
  parts.powerlineDevice = powerlineDevice;
  parts.updateClient = &TheStationUpdate().check;
  parts.firmwareUpdate = &TheStationUpdate().rest;
  return std::make_shared<CAppBeltpack_>(CAppClient::Services(), parts);
}

#if ZEL_PLATFORM_SIM
// On the simulated board the hosts (tools/hostsim) answer inside the
// station's own network namespace, where the station's REST server has port
// 80 of every address: their REST port can be moved.
void UseSimulatedHostPort() {
  const char* text = std::getenv("ZEL_SIM_HOST_HTTP_PORT");
  if (text == nullptr || *text == '\0') return;
  char* end = nullptr;
  const long port = std::strtol(text, &end, 10);
  if (*end != '\0' || port < 1 || port > 65535) {
    FC_TRACE(FC_TRACE_ERROR, kCollections, "ZEL_SIM_HOST_HTTP_PORT '" << text << "' is no port: hosts on port 80");
    return;
  }
  COxrHttpClient::SetHostPortForTests(static_cast<int>(port));
  FC_TRACE(FC_TRACE_LIFE, kCollections, "simulated board: hosts' REST port " << port);
}
#endif

const char kUsage[] =
    "usage: zel [-o | -f LINE1 LINE2 LINE3 LINE4 | --help]\n"
    "  Runs the station. On the simulated board ZEL_ROOT names the board root\n"
    "  (tools/sim/mkroot makes one; ./run.sh runs zel on a fresh one).\n"
    "  -f shows four lines on display 0 and ends; -o is recorded only.\n";

}  // namespace

ZELCommonProcess::ZELCommonProcess()
    : PProcess("", kProductName, 4, 5, 2, 46, 0), m_watchdog(std::make_unique<CWatchdog>(true)) {
  if (::pipe2(m_signalPipe, O_CLOEXEC) == 0) {
    m_signalWatcher = pruntime::StartThread(pruntime::ThreadOptions("SignalWatcher"), [this] { WatchSignals(); });
  } else {
    FC_TRACE(FC_TRACE_ERROR, kCollections, "no signal pipe: stop signals end the station at once");
  }
}

ZELCommonProcess::~ZELCommonProcess() {
  if (m_signalWatcher.joinable()) {
    const unsigned char end = kWatcherEnd;
    while (::write(m_signalPipe[1], &end, 1) < 0 && errno == EINTR) {
    }
    m_signalWatcher.join();
  }
  for (int fd : m_signalPipe) {
    if (fd >= 0) ::close(fd);
  }
}

void ZELCommonProcess::OnAsyncSignal(int signalNumber) {
  if (signalNumber != SIGTERM && signalNumber != SIGHUP && signalNumber != SIGINT) return;
  // A request repeated a while after the first (or one without a watcher)
  // ends the process at once: a stop that hangs can still be ended.
  if (!m_signalWatcher.joinable()) platform::KillOwnProcess();
  const int64_t now = MonotonicNs();
  int64_t first = 0;
  if (!g_firstStopNs.compare_exchange_strong(first, now)) {
    if (now - first > kRepeatKillsAfterNs) platform::KillOwnProcess();
    return;
  }
  g_shutdownRequested.store(true);
  const unsigned char number = static_cast<unsigned char>(signalNumber);
  ssize_t written = ::write(m_signalPipe[1], &number, 1);
  (void)written;
}

bool ZELCommonProcess::IsShutdownRequested() { return g_shutdownRequested.load(); }

void ZELCommonProcess::WatchSignals() {
  for (;;) {
    unsigned char number = 0;
    const ssize_t n = ::read(m_signalPipe[0], &number, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || number == kWatcherEnd) return;
    FC_TRACE(FC_TRACE_ERROR, kCollections, "Application stopping (signal " << static_cast<int>(number) << ")");
    CApplication::ShutDown();
  }
}

std::string ZELCommonProcess::HostNameFor(uint32_t userId) {
  char text[16];
  std::snprintf(text, sizeof(text), "%x", userId);
  return std::string("zel-") + text;
}

void ZELCommonProcess::StopProcessWatchdog() {
  auto* process = dynamic_cast<ZELCommonProcess*>(&PProcess::Current());
  if (process != nullptr && process->m_watchdog) process->m_watchdog->Stop();
}

void ZELCommonProcess::Main() {
  FC_TRACE(FC_TRACE_BANNER, kCollections,
           "ZELCommonProcess::Main - main runtime process started with PID:" << ::getpid());
  InitBoard();

  const std::string ruler(80, '=');
  FC_TRACE(FC_TRACE_BANNER, kCollections, ruler);
  FC_TRACE(FC_TRACE_BANNER, kCollections,
           GetName() << " Version " << GetVersion() << " on " << GetOSClass() << " " << GetOSName() << " ("
                     << GetOSVersion() << "-" << GetOSHardware() << ")");
  // The firmware's own version record comes with the update client; until
  // then the process's version stands for it.
  FC_TRACE(FC_TRACE_BANNER, kCollections, "Firmware version: " << GetVersion());
  FC_TRACE(FC_TRACE_BANNER, kCollections, ruler);

  m_watchdog->Initialise();

  ZELConfig& config = ZELConfig::Instance();
  switch (BoardIdentity::GetBoardType()) {
    case BoardIdentity::kBoardMasterStation:
    case BoardIdentity::kBoardBeltpack:
    case BoardIdentity::kBoardRemoteStation:
    case BoardIdentity::kBoardSpeakerStation:
    case BoardIdentity::kBoardUserStation:
      config.SetupConfigsJSON();
      break;
    case BoardIdentity::kBoardOxr:
    case BoardIdentity::kBoardOptionCard2W:
    case BoardIdentity::kBoardOptionCard4W:
      break;
    default:
      FC_TRACE(FC_TRACE_ERROR, kCollections, "Unspecified board type for JSON config");
  }

  FCConfigLogSource logSource(*config.GetConfig());
  FCLogger& logger = ThreadSafeSingleton<FCLogger>::Instance();
  logger.ConfigureTraceLog(&logSource, "/var/log/fclogThrow", 1000000, 2);
  logger.ConfigureErrorLog(&logSource, "/mnt/flash/error.log", 131072, 2);

  const std::string hostName = HostNameFor(config.GetUserId());
  const platform::CommandResult named = platform::Runner().Run(platform::SetHostNameCommand(hostName));
  if (named.ok()) {
    FC_TRACE(FC_TRACE_BANNER, kCollections,
             "ZELCommonProcess::Main() - succeeded setting new hostname to '" << hostName << "'");
  } else {
    FC_TRACE(
        FC_TRACE_ERROR, kCollections,
        "ZELCommonProcess::Main() - failed setting new hostname to '" << hostName << "' --> errno=" << named.status);
  }

  std::string commandLine;
  if (SystemUtils::ReadFileFrom("/proc/cmdline", commandLine, 0) && !commandLine.empty()) {
    // A milestone of every start, not a fault.
    FC_TRACE(FC_TRACE_BANNER, kCollections,
             "Firmware version: " << GetVersion() << ", /proc/cmdline [" << commandLine << "]");
  }
  SystemUtils::SetIsUSBLoggingEnabled(false);

  RunApplication();
  m_watchdog->Stop();
  FC_TRACE(FC_TRACE_ERROR, kCollections, "Application stopped");
}

void ZELCommonProcess::RunApplicationImpl(const std::shared_ptr<CCommonApplication>& application) {
  application->Init(ZELConfig::Instance());
  FC_TRACE(FC_TRACE_LIFE, kCollections, "ZELCommonProcess::RunApplicationImpl - instance.Init() is done !!!");
  // A stop asked for during start-up: the task loop ends after its first
  // pass (the client manager's Init forgets earlier requests).
  if (IsShutdownRequested()) CApplication::ShutDown();
  application->Start();
  FC_TRACE(FC_TRACE_LIFE, kCollections, "ZELCommonProcess::RunApplicationImpl - instance.Start() is done !!!");
  application->Deinit();
  FC_TRACE(FC_TRACE_LIFE, kCollections, "ZELCommonProcess::RunApplicationImpl - instance.Deinit() is done !!!");
  application->Stop();
  FC_TRACE(FC_TRACE_LIFE, kCollections, "ZELCommonProcess::RunApplicationImpl - instance.Stop() is done !!!");
}

ZELProcess::ZELProcess() { std::set_terminate(&myterminate); }

BeltPackProcess::BeltPackProcess(bool optionFlag) : m_optionFlag(optionFlag) {
  // The monitor's thread listens from now on, so that the addresses the
  // interfaces get during the start-up are in its table when the
  // application's delegates are served.
  NetworkMonitor::Instance();
}

BeltPackProcess::~BeltPackProcess() = default;

void BeltPackProcess::RunApplication() {
  m_network = std::make_unique<NetworkInterface>();
  if (IsShutdownRequested()) return;
#if ZEL_PLATFORM_SIM
  UseSimulatedHostPort();
#endif
  MenuFactory factory;
  CSingleSlavePowerline* powerline = m_network->GetPowerlineManager();
  if (powerline != nullptr) powerline->InitMenus(factory);
  std::shared_ptr<CCommonApplication> application =
      MakeStationApplication(factory, &m_network->GetSettingsController(),
                             powerline != nullptr ? &powerline->Device() : nullptr, m_network->GetBeltpackNetwork());
  RunApplicationImpl(application);
  // The REST routes go with the application and join their update thread:
  // it must not wait for an update that runs on.
  TheStationUpdate().rest.Stop();
  // Work handed to the UI dispatcher before the stop (a page's answer from
  // the HTTP client, say) must run while the menu controller it acts on still
  // exists: the application that owns it goes next, and the dispatcher does
  // not stop with it. Bounded, as the dispatcher may never have started.
  std::string ignored;
  CallOnUIThread([] { return std::string(); }, 2000, ignored);
  application.reset();
  m_network->StopPowerline();
}

std::string BeltPackProcess::ReadPcmMajor() {
  std::ifstream devices(platform::BoardPath("/proc/devices"));
  for (std::string line; std::getline(devices, line);) {
    std::istringstream fields(line);
    std::string number;
    std::string name;
    if (!(fields >> number >> name) || name != "pcm") continue;
    for (char c : number) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return std::string();
    }
    return number;
  }
  return std::string();
}

void BeltPackProcess::InitBoard() {
  const std::string parameters = "dpl_processor_board_type=" + BoardIdentity::GetBoardTypeName() +
                                 " dpl_processor_board_version=" + std::to_string(BoardIdentity::GetBoardVersion());
  SystemUtils::PrintOnFail(0, SystemUtils::LoadModule("audio", "/usr/sbin/drivers/audio.ko", parameters), "audio init");
  SystemUtils::PrintOnFail(0, SystemUtils::LoadModule("drv260x", "/usr/sbin/drivers/drv260x.ko", ""), "drv260x init");

  const std::string major = ReadPcmMajor();
  if (major.empty()) {
    FC_TRACE(FC_TRACE_ERROR, kCollections,
             "BeltPackProcess::InitBoard - no PCM driver number in /proc/devices: device nodes not made");
    return;
  }
  for (const PcmNode& node : kPcmNodes) RunIgnoringResult(platform::ProgramCommand("rm", {"-f", node.path}));
  for (const PcmNode& node : kPcmNodes) {
    const platform::CommandResult made =
        platform::Runner().Run(platform::ProgramCommand("mknod", {node.path, "c", major, std::to_string(node.minor)}));
    if (!made.ok()) {
      FC_TRACE(FC_TRACE_ERROR, kCollections,
               "BeltPackProcess::InitBoard - device node " << node.path << " not made (" << made.status << ")");
    }
  }
  for (const PcmNode& node : kPcmNodes) RunIgnoringResult(platform::ProgramCommand("chown", {"root:root", node.path}));
  for (const PcmNode& node : kPcmNodes) RunIgnoringResult(platform::ProgramCommand("chmod", {"666", node.path}));
}

bool BeltPackProcess::NetworkInterface::Decide(bool eth0Up, bool eth1Up, bool* ethernet) {
  if (!eth0Up && !eth1Up) return false;
  *ethernet = eth0Up;
  return true;
}

bool BeltPackProcess::NetworkInterface::IsLinkUp(const std::string& interfaceName) {
  std::ifstream state(platform::BoardPath("/sys/class/net/" + interfaceName + "/operstate"));
  std::string text;
  std::getline(state, text);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text == "up";
}

BeltPackProcess::NetworkInterface::NetworkInterface()
    : m_store(MakeNetworkSettingsStore(ZELConfig::Instance())),
      m_interfaces(MakeBoardInterfaceControl()),
      m_settings(std::make_unique<CNetworkSettingsController>(
          CNetworkSettingsController::Services{*m_store, *m_interfaces, NetworkMonitor::Instance(), nullptr})) {
  OverlayZELDisplays::AddLine("Network Init");
  bool ethernet = false;
  bool waitingLogged = false;
  for (;;) {
    const bool eth0Up = IsLinkUp("eth0");
    const bool eth1Up = IsLinkUp("eth1");
    if (Decide(eth0Up, eth1Up, &ethernet)) {
      if (eth0Up && eth1Up) {
        FC_TRACE(FC_TRACE_ERROR, kCollections, "NetworkInterface: eth0 and eth1 both up at start: Ethernet is used");
      }
      break;
    }
    if (!waitingLogged) {
      FC_TRACE(FC_TRACE_ERROR, kCollections, "NetworkInterface: neither eth0 nor eth1 is up; waiting for a link");
      waitingLogged = true;
    }
    if (IsShutdownRequested()) return;
    ::usleep(kPollMs * 1000);
  }
  m_ethernet = ethernet ? kUp : kDown;
  m_powerline = ethernet ? kDown : kUp;
  m_beltpackNetwork = std::make_unique<CBeltpackNetwork>(*m_settings, ethernet, !ethernet);
  // The start-up decision's connection mode stands until the link policy
  // sets it again on the link-up the application reports at Init (Ethernet)
  // or the powerline manager reports (powerline).
  ZELConfig::Instance().SetConnectionMode(ethernet ? 1 : 0);
  if (ethernet) {
    OverlayZELDisplays::AddLine("Ethernet Init");
  } else {
    OverlayZELDisplays::AddLine("PowerLine Init");
    m_powerlineManager = std::make_unique<CSingleSlavePowerline>(CIntellonDevice::kChipsetAr7420,
                                                                 &m_beltpackNetwork->GetMonitor().GetDelegate());
    m_beltpackNetwork->SetPowerlineDevice(&m_powerlineManager->Device());
    if (!m_powerlineManager->Init()) {
      FC_TRACE(FC_TRACE_ERROR, kCollections, "NetworkInterface: the powerline device did not open: not monitored");
    } else if (!m_powerlineManager->StartMonitoring()) {
      FC_TRACE(FC_TRACE_ERROR, kCollections, "NetworkInterface: the powerline monitoring did not start");
    }
  }
}

void BeltPackProcess::NetworkInterface::StopPowerline() {
  if (m_powerlineManager) m_powerlineManager->Stop();
}

BeltPackProcess::NetworkInterface::~NetworkInterface() { StopPowerline(); }

int ZelMain(int argc, char** argv) {
  struct sigaction action = {};
  action.sa_sigaction = &handle_signal;
  action.sa_flags = SA_RESTART | SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  if (::sigaction(SIGSEGV, &action, nullptr) != 0) {
    std::fprintf(stderr, "Error while setting signal handler for %d (%s)\n", SIGSEGV, ::strsignal(SIGSEGV));
    std::exit(1);
  }
  struct sigaction early = {};
  early.sa_handler = &MarkStopRequested;
  sigemptyset(&early.sa_mask);
  for (int stop : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(stop, &early, nullptr);
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }

  std::string error;
  if (!platform::InitBoardRoot(&error)) {
    std::fprintf(stderr, "zel: refusing to start: %s\n", error.c_str());
    return 2;
  }
  // The logger's working-directory file belongs on the board, not in the
  // folder the sim was started from.
  if (!platform::BoardRoot().empty() && ::chdir(platform::BoardRoot().c_str()) != 0) {
    std::perror("zel: chdir to the board root");
  }

  const std::string identity = MakeUserIdFromMacAddress();
  FCLogFile::Instance().Open("/tmp/zel.log", 50000, 2);
  SyslogOpen(identity.c_str(), 0, 8);
  FCLogger& logger = ThreadSafeSingleton<FCLogger>::Instance();
  logger.ResetTraceLevels();
  logger.SetTraceLevels(FC_TRACE_BANNER | FC_TRACE_ERROR | FC_TRACE_LIFE);
  logger.start();
  std::fprintf(stderr,
               "\n*************************************"
               "\n********** ZEL APPLICATION **********"
               "\n*************************************\n");

  static OverlayBootScreen bootScreen;
  SystemUtils::SetBootScreen(&bootScreen);
  SystemUtils::ShowInitializing();

  bool optionFlag = false;
  if (argc > 1) {
    if (std::strcmp(argv[1], "-f") == 0) {
      std::fprintf(stderr, "ZEL: option '-f' provided with %d parameters ...\n", argc - 2);
      if (argc - 2 == 4) {
        ShowStartupMessage(argv[2], argv[3], argv[4], argv[5]);
      } else {
        std::fprintf(stderr, "ZEL: you need to provide 4 strings following this option !!!\n");
      }
      return -1;
    }
    if (argc == 2) optionFlag = std::strcmp(argv[1], "-o") == 0;
    for (int i = 1; i < argc; ++i) {
      if (argv[i][0] == '-' && std::strcmp(argv[i], "-o") != 0) {
        std::fprintf(stderr, "zel: unknown argument '%s'\n%s", argv[i], kUsage);
        return 2;
      }
    }
  }

  const int boardType = BoardIdentity::GetBoardType();
  if (boardType != BoardIdentity::kBoardBeltpack) {
    std::fprintf(stderr, "ERROR: ZELProcess executing on the wrong Boardtype! (%d)\n", boardType);
    return -1;
  }

  // The banner's last line: the firmware that runs (on the simulated board
  // the version of the bank it booted).
  std::fprintf(stderr, "FIRMWARE VERSION:%s\n", CSoftwareVersion().text.c_str());
  FC_TRACE(FC_TRACE_BANNER, kCollections, "zel started on board type " << boardType);
  int result = 0;
  {
    BeltPackProcess process(optionFlag);
    // UI events posted during construction and Init wait until Start.
    fcEventManager::Instance().DelayedStart(fcEvent::CLASS_UI);
    result = process.InternalMain();
  }
  // The stored files are written and the log is flushed before the
  // process-wide objects end with main's return.
  FCFileMgtThread::FlushAll();
  logger.stop();
  std::fflush(nullptr);
  return result;
}
