// Runs jq, the independent JSON checker, on a JSON text in tests: the text
// goes through a temporary file, the filter's compact output comes back.
// Thread rules: any thread; each call has its own file and child process.
#pragma once

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

extern char** environ;

namespace test_support {

inline bool JqAvailable() {
  for (const char* dir : {"/usr/bin/jq", "/usr/local/bin/jq", "/bin/jq"}) {
    if (::access(dir, X_OK) == 0) return true;
  }
  return false;
}

// The output of `jq -c filter` on json, without the final line end; "<jq
// failed>" when jq rejected the text or the filter.
inline std::string Jq(const std::string& filter, const std::string& json) {
  char path[] = "/tmp/zel-jq-XXXXXX";
  int fd = ::mkstemp(path);
  if (fd < 0) return "<no temp file>";
  if (::write(fd, json.data(), json.size()) != static_cast<ssize_t>(json.size())) {
    ::close(fd);
    ::unlink(path);
    return "<write failed>";
  }
  ::close(fd);
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) {
    ::unlink(path);
    return "<no pipe>";
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  std::string filterArg = filter;
  char* argv[] = {const_cast<char*>("jq"), const_cast<char*>("-c"), filterArg.data(), path, nullptr};
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "jq", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  std::string output;
  if (rc == 0) {
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(pipeFds[0], buffer, sizeof(buffer))) > 0) output.append(buffer, static_cast<size_t>(n));
  }
  ::close(pipeFds[0]);
  int status = 0;
  if (rc == 0) ::waitpid(pid, &status, 0);
  ::unlink(path);
  if (rc != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return "<jq failed>";
  while (!output.empty() && output.back() == '\n') output.pop_back();
  return output;
}

}  // namespace test_support
