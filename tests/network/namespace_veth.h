// Runs a piece of a test in a user and network namespace of its own, with
// loopback up and the veth pairs eth0/host0 and eth1/host1 up, as a run of
// the station has them. Interface changes made there (by the code under
// test, or by the ip tool that the helpers below run) never reach the PC.
//
// The body runs in a forked child (namespaces cannot be entered by a
// threaded process) and reports a failure through its argument; call it
// before the test starts threads of its own.
#pragma once

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

enum class VethResult { kPassed, kFailed, kUnavailable };

inline void Fail(std::string* failure, const std::string& text) {
  if (failure->empty()) *failure = text;
}

// Runs "ip ARGS..." in the namespace; false (with the failure) unless it
// exits with 0.
inline bool Ip(std::string* failure, const std::vector<std::string>& args) {
  std::vector<char*> argv{const_cast<char*>("ip")};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execvp("ip", argv.data());
    ::_exit(127);
  }
  int status = -1;
  while (pid > 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  std::string line = "ip";
  for (const auto& a : args) line += " " + a;
  Fail(failure, line + " failed");
  return false;
}

inline VethResult RunWithVethPairs(const std::function<void(std::string*)>& body, std::string* message) {
  constexpr int kUnavailable = 77;
  int fds[2];
  if (::pipe(fds) != 0) {
    *message = "pipe failed";
    return VethResult::kUnavailable;
  }
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    *message = "fork failed";
    return VethResult::kUnavailable;
  }
  if (pid == 0) {
    ::close(fds[0]);
    auto finish = [&](int code, const std::string& text) {
      if (!text.empty() && ::write(fds[1], text.data(), text.size()) < 0) code = 1;
      ::_exit(code);
    };
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
      finish(kUnavailable, std::string("no user and network namespaces here: ") + std::strerror(errno));
    }
    auto write = [](const char* path, const std::string& text) {
      std::ofstream out(path);
      out << text;
      out.flush();
      return static_cast<bool>(out);
    };
    write("/proc/self/setgroups", "deny");
    if (!write("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
        !write("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n")) {
      finish(kUnavailable, "cannot map the user into the namespace");
    }
    std::string setup;
    bool ok = Ip(&setup, {"link", "set", "lo", "up"});
    for (const char* n : {"0", "1"}) {
      ok = ok &&
           Ip(&setup, {"link", "add", std::string("eth") + n, "type", "veth", "peer", "name", std::string("host") + n});
      ok = ok && Ip(&setup, {"link", "set", std::string("eth") + n, "up"});
      ok = ok && Ip(&setup, {"link", "set", std::string("host") + n, "up"});
    }
    if (!ok) finish(kUnavailable, "cannot make the veth pairs: " + setup);
    std::string failure;
    body(&failure);
    finish(failure.empty() ? 0 : 1, failure);
  }
  ::close(fds[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof(buffer))) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  *message = text;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return VethResult::kPassed;
  if (WIFEXITED(status) && WEXITSTATUS(status) == kUnavailable) return VethResult::kUnavailable;
  if (!WIFEXITED(status)) *message += " (the namespace child died by signal " + std::to_string(WTERMSIG(status)) + ")";
  return VethResult::kFailed;
}
