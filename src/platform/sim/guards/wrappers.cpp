// Link-time guards of the sim binaries. A program linked with
// zel_link_sim_guards has every call of the functions below (made from its
// own objects and static libraries) routed here by the linker's --wrap. None
// of them has a legitimate use on the simulated board: commands and system
// changes go through platform::Runner(), which emulates them under the board
// root. A call that reaches one of these guards bypassed that runner and would
// change the PC the sim runs on, so the guard says which call it was and aborts
// before anything happens, loudly in tests and in whole-station runs alike.
// Thread rules: any thread, also between fork and exec (only write(2) and
// abort(3) are used, no allocation, no lock).
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void Put(const char* text) {
  if (text == nullptr) text = "(null)";
  size_t left = std::strlen(text);
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, text, left);
    if (n <= 0) return;
    text += n;
    left -= static_cast<size_t>(n);
  }
}

[[noreturn]] void Refuse(const char* call, const char* what) {
  Put("zel: sim guard: ");
  Put(call);
  if (what != nullptr) {
    Put("(\"");
    Put(what);
    Put("\")");
  }
  Put(" bypassed platform::Runner() and would change the PC; aborting\n");
  std::abort();
}

// The decimal text of a number, for the syscall guard's message.
const char* Number(long value, char (&buf)[24]) {
  char* p = buf + sizeof(buf) - 1;
  *p = '\0';
  unsigned long v = value < 0 ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
  do {
    *--p = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  if (value < 0) *--p = '-';
  return p;
}

// System call numbers that reboot, load or unload modules, rename the host,
// make device nodes, start programs or mount; reached through syscall(2) they
// would slip past the named guards.
bool IsGuardedSyscall(long number) {
  switch (number) {
    case SYS_reboot:
    case SYS_init_module:
    case SYS_finit_module:
    case SYS_delete_module:
    case SYS_sethostname:
    case SYS_setdomainname:
    case SYS_mknodat:
    case SYS_execve:
    case SYS_execveat:
    case SYS_mount:
    case SYS_umount2:
    case SYS_kexec_load:
#ifdef SYS_mknod
    case SYS_mknod:
#endif
#ifdef SYS_kexec_file_load
    case SYS_kexec_file_load:
#endif
      return true;
    default:
      return false;
  }
}

}  // namespace

extern "C" {

long __real_syscall(long number, ...);

int __wrap_system(const char* command) { Refuse("system", command); }
FILE* __wrap_popen(const char* command, const char*) { Refuse("popen", command); }

int __wrap_execv(const char* path, char* const*) { Refuse("execv", path); }
int __wrap_execve(const char* path, char* const*, char* const*) { Refuse("execve", path); }
int __wrap_execvp(const char* file, char* const*) { Refuse("execvp", file); }
int __wrap_execvpe(const char* file, char* const*, char* const*) { Refuse("execvpe", file); }
int __wrap_execl(const char* path, const char*, ...) { Refuse("execl", path); }
int __wrap_execle(const char* path, const char*, ...) { Refuse("execle", path); }
int __wrap_execlp(const char* file, const char*, ...) { Refuse("execlp", file); }
int __wrap_execveat(int, const char* path, char* const*, char* const*, int) { Refuse("execveat", path); }
int __wrap_fexecve(int, char* const*, char* const*) { Refuse("fexecve", nullptr); }
int __wrap_posix_spawn(pid_t*, const char* path, const posix_spawn_file_actions_t*, const posix_spawnattr_t*,
                       char* const*, char* const*) {
  Refuse("posix_spawn", path);
}
int __wrap_posix_spawnp(pid_t*, const char* file, const posix_spawn_file_actions_t*, const posix_spawnattr_t*,
                        char* const*, char* const*) {
  Refuse("posix_spawnp", file);
}

int __wrap_reboot(int) { Refuse("reboot", nullptr); }
int __wrap_init_module(void*, unsigned long, const char* params) { Refuse("init_module", params); }
int __wrap_finit_module(int, const char* params, int) { Refuse("finit_module", params); }
int __wrap_delete_module(const char* name, unsigned int) { Refuse("delete_module", name); }
int __wrap_sethostname(const char*, size_t) { Refuse("sethostname", nullptr); }
int __wrap_setdomainname(const char*, size_t) { Refuse("setdomainname", nullptr); }
int __wrap_mknod(const char* path, mode_t, dev_t) { Refuse("mknod", path); }
int __wrap_mknodat(int, const char* path, mode_t, dev_t) { Refuse("mknodat", path); }
int __wrap_mount(const char* source, const char*, const char*, unsigned long, const void*) { Refuse("mount", source); }
int __wrap_umount(const char* target) { Refuse("umount", target); }
int __wrap_umount2(const char* target, int) { Refuse("umount2", target); }

// Reads six arguments whatever the caller passed, past the end of a shorter
// argument list, as the C library's assembly entry does; AddressSanitizer
// would report that read.
__attribute__((no_sanitize("address"))) long __wrap_syscall(long number, ...) {
  if (IsGuardedSyscall(number)) {
    char buf[24];
    Refuse("syscall", Number(number, buf));
  }
  // syscall(2) takes at most six arguments; passing all six on is what the C
  // library's own entry does with whatever the caller gave.
  va_list ap;
  va_start(ap, number);
  long a[6];
  for (long& v : a) v = va_arg(ap, long);
  va_end(ap);
  return __real_syscall(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

}  // extern "C"
