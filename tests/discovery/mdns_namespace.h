// Runs a piece of a test beside a real mDNS responder: in user, network,
// mount and PID namespaces of its own, with a private /run where a private
// D-Bus system bus and avahi daemon serve this process's DNS-SD library
// (host name "station", eth0 10.77.0.1/24), and a second network and mount
// namespace joined by the veth pair eth0/host0 with daemons of its own (the
// peer: host name "peer", host0 10.77.0.2/24), where the test runs avahi's
// tools. Nothing reaches the PC: the daemons live in the namespaces and end
// with them (the body's process is the first of the PID namespace).
//
// The body runs in a forked child and reports a failure as text; call it
// before the test starts threads of its own.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/netns.h"

namespace mdns_test {

inline std::string SourceDir() {
  const char* dir = std::getenv("ZEL_SOURCE_DIR");
  if (dir != nullptr && *dir != '\0') return dir;
#ifdef ZEL_SOURCE_DIR_FALLBACK
  return ZEL_SOURCE_DIR_FALLBACK;
#else
  return ".";
#endif
}

inline std::string DaemonsScript() { return SourceDir() + "/tools/sim/mdns-daemons"; }

// Starts a program (searched in PATH) with its output in a file (or
// discarded); returns its pid or -1.
inline pid_t Spawn(const std::vector<std::string>& args, const std::string& outputFile = std::string()) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int out =
        ::open(outputFile.empty() ? "/dev/null" : outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out >= 0) {
      ::dup2(out, 1);
      ::dup2(out, 2);
    }
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

inline int WaitExit(pid_t pid) {
  int status = -1;
  while (pid > 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs a program to its end; true when it exits with 0 (its output, with
// errors, in *output when given).
inline bool RunProgram(const std::vector<std::string>& args, std::string* output = nullptr) {
  char file[] = "/tmp/zel-mdns-out-XXXXXX";
  const int fd = ::mkstemp(file);
  if (fd >= 0) ::close(fd);
  const bool ok = WaitExit(Spawn(args, file)) == 0;
  if (output != nullptr) {
    std::ifstream in(file);
    std::ostringstream s;
    s << in.rdbuf();
    *output = s.str();
  }
  ::unlink(file);
  return ok;
}

inline void Stop(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  WaitExit(pid);
}

// The peer namespace, for the body.
class Peer {
 public:
  explicit Peer(pid_t pid) : m_pid(pid) {}
  // The arguments that run a program inside the peer's namespaces.
  std::vector<std::string> In(const std::vector<std::string>& args) const {
    std::vector<std::string> all{"nsenter", "-t", std::to_string(m_pid), "-n", "-m", "--"};
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }
  // Starts a program there (ended with Stop).
  pid_t Start(const std::vector<std::string>& args, const std::string& outputFile = std::string()) const {
    return Spawn(In(args), outputFile);
  }
  bool Run(const std::vector<std::string>& args, std::string* output = nullptr) const {
    return RunProgram(In(args), output);
  }

 private:
  pid_t m_pid;
};

namespace detail {

inline bool ReadByte(int fd) {
  char c = 0;
  ssize_t n;
  while ((n = ::read(fd, &c, 1)) < 0 && errno == EINTR) {
  }
  return n == 1 && c == 'y';
}

inline void WriteByte(int fd, char c) {
  if (::write(fd, &c, 1) != 1) {
    // The other side is gone; it reports that itself.
  }
}

inline std::string MakeState(const char* what) {
  std::string tmpl = std::string("/tmp/zel-mdns-") + what + "-XXXXXX";
  std::vector<char> buffer(tmpl.begin(), tmpl.end());
  buffer.push_back('\0');
  return ::mkdtemp(buffer.data()) != nullptr ? std::string(buffer.data()) : std::string();
}

// The peer: its own network and mount namespaces, host0 configured, its
// daemons started; then it waits to be killed.
[[noreturn]] inline void PeerMain(int toParent, int fromParent, const std::string& state) {
  if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    WriteByte(toParent, 'n');
    ::_exit(1);
  }
  WriteByte(toParent, 'y');
  if (!ReadByte(fromParent)) ::_exit(1);
  const bool ok = netns_detail::Up("lo") && RunProgram({"ip", "addr", "add", "10.77.0.2/24", "dev", "host0"}) &&
                  netns_detail::Up("host0") && RunProgram({DaemonsScript(), "mount", state}) &&
                  RunProgram({DaemonsScript(), "start", "peer", state});
  WriteByte(toParent, ok ? 'y' : 'n');
  for (;;) ::pause();
}

}  // namespace detail

// Unavailable (skip) when the namespaces or daemons cannot be had here.
inline NetNamespaceResult RunWithMdnsPeer(const std::function<std::string(const Peer&)>& body, std::string* message) {
  using namespace netns_detail;
  int report[2];
  if (::pipe(report) != 0) {
    *message = "pipe failed";
    return NetNamespaceResult::kUnavailable;
  }
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    *message = "fork failed";
    return NetNamespaceResult::kUnavailable;
  }
  if (pid == 0) {
    ::close(report[0]);
    auto finish = [&](int code, const std::string& text) {
      if (!text.empty() && ::write(report[1], text.data(), text.size()) < 0) code = 1;
      ::_exit(code);
    };
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET | CLONE_NEWNS | CLONE_NEWPID) != 0) {
      finish(kUnavailableExit, std::string("no user, network, mount and PID namespaces here: ") + std::strerror(errno));
    }
    if (!MapUserToRoot(uid, gid)) finish(kUnavailableExit, "cannot map the user into the namespace");
    // The first process of the PID namespace: everything started below
    // ends with it.
    const pid_t first = ::fork();
    if (first < 0) finish(kUnavailableExit, "fork failed");
    if (first > 0) {
      int status = 0;
      while (::waitpid(first, &status, 0) < 0 && errno == EINTR) {
      }
      ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
    }
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
      finish(kUnavailableExit, std::string("cannot make the mounts private: ") + std::strerror(errno));
    }
    if (!Up("lo")) finish(kUnavailableExit, "cannot bring up lo");
    const std::string state = detail::MakeState("station");
    const std::string peerState = detail::MakeState("peer");
    auto removeStates = [&] {
      RunProgram({"rm", "-rf", "--", state});
      RunProgram({"rm", "-rf", "--", peerState});
    };
    std::string output;
    if (state.empty() || peerState.empty() || !RunProgram({DaemonsScript(), "mount", state}, &output)) {
      finish(kUnavailableExit, "cannot prepare the private /run: " + output);
    }
    int toParent[2];
    int fromParent[2];
    if (::pipe(toParent) != 0 || ::pipe(fromParent) != 0) finish(kUnavailableExit, "pipe failed");
    const pid_t peer = ::fork();
    if (peer == 0) detail::PeerMain(toParent[1], fromParent[0], peerState);
    if (peer < 0 || !detail::ReadByte(toParent[0])) finish(kUnavailableExit, "cannot make the peer's namespaces");
    const bool linked = RunProgram({"ip", "link", "add", "eth0", "type", "veth", "peer", "name", "host0", "netns",
                                    std::to_string(peer)},
                                   &output) &&
                        RunProgram({"ip", "addr", "add", "10.77.0.1/24", "dev", "eth0"}, &output) && Up("eth0");
    detail::WriteByte(fromParent[1], linked ? 'y' : 'n');
    if (!linked) finish(kUnavailableExit, "cannot join the namespaces by a veth pair: " + output);
    if (!RunProgram({DaemonsScript(), "start", "station", state}, &output)) {
      finish(kUnavailableExit, "cannot start the mDNS daemons: " + output);
    }
    if (!detail::ReadByte(toParent[0])) finish(kUnavailableExit, "the peer's mDNS daemons did not start");
    const std::string failure = body(Peer(peer));
    ::kill(peer, SIGKILL);
    removeStates();
    finish(failure.empty() ? 0 : 1, failure);
  }
  ::close(report[1]);
  return CollectNamespaceChild(pid, report[0], message);
}

}  // namespace mdns_test
