// The board's runner: runs each command from its argument vector (never
// through a shell), with a bounded wait, and the system calls that have no
// command (module load, host name) directly.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/runner.h"
#include "platform/system.h"

namespace platform {
namespace {

CommandResult Status(int status, std::string output = std::string()) {
  CommandResult r;
  r.status = status;
  r.output = std::move(output);
  return r;
}

int64_t NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Reads what is there without blocking; false at end of file or error.
bool Drain(int fd, std::string* output) {
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof(buf));
    if (n > 0) {
      output->append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && errno == EAGAIN;
  }
}

CommandResult Spawn(const std::vector<std::string>& args, int timeoutMs, bool mergeStderr) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return Status(-1, std::strerror(errno));
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return Status(-1, std::strerror(errno));
  }
  if (pid == 0) {
    // The station blocks its stop signals and ignores SIGPIPE; a program it
    // starts (a daemon above all) must not inherit either.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    dup2(fds[1], STDOUT_FILENO);
    if (mergeStderr) dup2(fds[1], STDERR_FILENO);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(fds[1]);
  fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  std::string output;
  const int64_t deadline = NowMs() + timeoutMs;
  bool timedOut = false;
  bool exited = false;
  int status = 0;
  // A daemon that a script starts keeps the pipe open after the script has
  // ended, so the end of the command is its exit, not the end of the output;
  // a program that closes its output early is still bounded by the time-out.
  bool outputOpen = true;
  for (;;) {
    if (outputOpen) outputOpen = Drain(fds[0], &output);
    if (waitpid(pid, &status, WNOHANG) == pid) {
      exited = true;
      if (outputOpen) Drain(fds[0], &output);
      break;
    }
    int64_t left = deadline - NowMs();
    if (left <= 0) {
      timedOut = true;
      break;
    }
    struct pollfd p = {fds[0], POLLIN, 0};
    poll(outputOpen ? &p : nullptr, outputOpen ? 1 : 0, static_cast<int>(left < 20 ? left : 20));
  }
  close(fds[0]);
  if (timedOut) kill(pid, SIGKILL);
  if (!exited) {
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (timedOut) {
    CommandResult r = Status(-1, output);
    r.timedOut = true;
    return r;
  }
  return Status(WIFEXITED(status) ? WEXITSTATUS(status) : -1, output);
}

// Starts a daemon detached from the station (its own session, reparented to
// init) and waits only for the intermediate child: 0 once the daemon's
// program could be started, 127 when it could not.
CommandResult SpawnDaemon(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return Status(-1, std::strerror(errno));
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return Status(-1, std::strerror(errno));
  }
  if (pid == 0) {
    close(fds[0]);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    setsid();
    pid_t daemon = fork();
    if (daemon != 0) _exit(daemon < 0 ? 1 : 0);
    int devNull = open("/dev/null", O_RDWR);
    if (devNull >= 0) {
      dup2(devNull, STDIN_FILENO);
      dup2(devNull, STDOUT_FILENO);
      dup2(devNull, STDERR_FILENO);
    }
    execvp(argv[0], argv.data());
    // Tells the station that the program could not be started (the pipe
    // closes on a successful exec without a byte).
    const char failed = 1;
    if (write(fds[1], &failed, 1) < 0) _exit(127);
    _exit(127);
  }
  close(fds[1]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  char failed = 0;
  ssize_t n;
  while ((n = read(fds[0], &failed, 1)) < 0 && errno == EINTR) {
  }
  close(fds[0]);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return Status(-1, "cannot fork the daemon");
  return n > 0 ? Status(127, args[0] + ": cannot be started") : Status(0);
}

CommandResult LoadModule(const Command& c) {
  std::ifstream in(c.argv[1], std::ios::binary);
  if (!in) return Status(-1, "cannot read module " + c.argv[1]);
  std::vector<char> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string params = c.argv.size() > 2 ? c.argv[2] : std::string();
  long rc = syscall(SYS_init_module, image.data(), image.size(), params.c_str());
  if (rc != 0) return Status(errno == EEXIST ? 0 : -1, std::strerror(errno));
  return Status(0);
}

class BoardRunner : public CommandRunner {
 public:
  CommandResult Run(const Command& command, int timeoutMs, bool mergeStderr) override {
    switch (command.kind) {
      case CommandKind::kInvalid:
        PlatformLog("refused command: " + command.error);
        return Status(-1, command.error);
      case CommandKind::kLoadModule:
        return LoadModule(command);
      case CommandKind::kSetHostName:
        if (sethostname(command.argv[1].c_str(), command.argv[1].size()) != 0) return Status(-1, std::strerror(errno));
        return Status(0);
      case CommandKind::kPowerlineReprogram:
        // The line ends this process by name before its script runs, so the
        // script has to run in a shell that outlives us; the line is fixed
        // text from its factory, nothing from outside is in it.
        return Spawn({"/bin/sh", "-c", command.argv[0]}, timeoutMs, mergeStderr);
      case CommandKind::kDaemon:
        return SpawnDaemon(command.argv);
      default:
        return Spawn(command.argv, timeoutMs, mergeStderr);
    }
  }
};

}  // namespace

CommandRunner& PlatformRunner() {
  static BoardRunner runner;
  return runner;
}

}  // namespace platform
