// Runs a piece of a test in a user and network namespace of its own, with
// loopback up and the veth pairs eth0/host0 and eth1/host1 up, as a run of
// the station has them. Interface changes made there (by the code under
// test, or by the ip tool that the helpers below run) never reach the PC.
//
// The body runs in a forked child (see support/netns.h) and reports a
// failure through its argument; call it before the test starts threads of
// its own.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "support/netns.h"

using VethResult = NetNamespaceResult;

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
  return RunInNetNamespaceWith(
      [] {
        for (const char* n : {"0", "1"}) {
          const std::string eth = std::string("eth") + n;
          const std::string host = std::string("host") + n;
          std::string error = netns_detail::AddVethPairUp(nullptr, eth.c_str(), host.c_str());
          if (!error.empty()) return "cannot make the veth pairs: " + error;
        }
        return std::string();
      },
      [&body] {
        std::string failure;
        body(&failure);
        return failure;
      },
      message);
}
