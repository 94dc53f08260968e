// Runs a piece of a test inside a network namespace of its own, where eth0 is
// one end of a veth pair (the other end is "vpeer", without an address) and
// loopback is up. Interface changes made there never reach the PC.
//
//   std::string why;
//   NetNamespaceResult r = RunInNetNamespace([] { return std::string(); }, &why);
//   if (r == NetNamespaceResult::kUnavailable) GTEST_SKIP() << why;
//
// The body runs in a forked child (user and network namespaces cannot be
// entered by a threaded process); it returns "" on success or a description
// of what failed, which the parent receives. Call it before the test starts
// threads of its own.
#pragma once

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/veth.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "platform/paths.h"

enum class NetNamespaceResult { kPassed, kFailed, kUnavailable };

// Inside the namespace: a board root whose /proc/net is the namespace's own,
// so the route table the station reads is the one its interface requests
// change. Removed with the scope.
class NetNamespaceBoardRoot {
 public:
  NetNamespaceBoardRoot() {
    char tmpl[] = "/tmp/zel-netns-root-XXXXXX";
    if (::mkdtemp(tmpl)) m_root = tmpl;
    std::string proc = m_root + "/proc";
    ::mkdir(proc.c_str(), 0755);
    if (::symlink("/proc/self/net", (proc + "/net").c_str()) != 0) m_root.clear();
    platform::SetBoardRootForTests(m_root);
  }
  ~NetNamespaceBoardRoot() {
    platform::SetBoardRootForTests("");
    if (m_root.empty()) return;
    ::unlink((m_root + "/proc/net").c_str());
    ::rmdir((m_root + "/proc").c_str());
    ::rmdir(m_root.c_str());
  }
  bool ok() const { return !m_root.empty(); }

 private:
  std::string m_root;
};

namespace netns_detail {

inline bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  out.flush();
  return static_cast<bool>(out);
}

struct NetlinkRequest {
  struct nlmsghdr header;
  struct ifinfomsg info;
  char attributes[512];
};

inline struct rtattr* AddAttribute(struct nlmsghdr* h, int type, const void* data, size_t length) {
  struct rtattr* a = reinterpret_cast<struct rtattr*>(reinterpret_cast<char*>(h) + NLMSG_ALIGN(h->nlmsg_len));
  a->rta_type = static_cast<unsigned short>(type);
  a->rta_len = static_cast<unsigned short>(RTA_LENGTH(length));
  if (length) std::memcpy(RTA_DATA(a), data, length);
  h->nlmsg_len = NLMSG_ALIGN(h->nlmsg_len) + RTA_ALIGN(a->rta_len);
  return a;
}

inline void EndNest(struct nlmsghdr* h, struct rtattr* nest) {
  nest->rta_len =
      static_cast<unsigned short>(reinterpret_cast<char*>(h) + h->nlmsg_len - reinterpret_cast<char*>(nest));
}

// ip link add <name> [address <mac>] type veth peer name <peerName>; without
// a MAC the kernel picks one.
inline std::string AddVethPair(const unsigned char mac[6], const char* name = "eth0", const char* peerName = "vpeer") {
  int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return std::string("netlink socket: ") + std::strerror(errno);
  NetlinkRequest req;
  std::memset(&req, 0, sizeof(req));
  req.header.nlmsg_len = NLMSG_LENGTH(sizeof(struct ifinfomsg));
  req.header.nlmsg_type = RTM_NEWLINK;
  req.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_CREATE | NLM_F_EXCL | NLM_F_ACK;
  req.info.ifi_family = AF_UNSPEC;
  AddAttribute(&req.header, IFLA_IFNAME, name, std::strlen(name) + 1);
  if (mac != nullptr) AddAttribute(&req.header, IFLA_ADDRESS, mac, 6);
  struct rtattr* linkInfo = AddAttribute(&req.header, IFLA_LINKINFO, nullptr, 0);
  AddAttribute(&req.header, IFLA_INFO_KIND, "veth", 4);
  struct rtattr* data = AddAttribute(&req.header, IFLA_INFO_DATA, nullptr, 0);
  struct rtattr* peer = AddAttribute(&req.header, VETH_INFO_PEER, nullptr, 0);
  req.header.nlmsg_len += sizeof(struct ifinfomsg);  // the peer's own (empty) link header
  AddAttribute(&req.header, IFLA_IFNAME, peerName, std::strlen(peerName) + 1);
  EndNest(&req.header, peer);
  EndNest(&req.header, data);
  EndNest(&req.header, linkInfo);

  struct sockaddr_nl kernel;
  std::memset(&kernel, 0, sizeof(kernel));
  kernel.nl_family = AF_NETLINK;
  std::string error;
  if (::sendto(fd, &req, req.header.nlmsg_len, 0, reinterpret_cast<struct sockaddr*>(&kernel), sizeof(kernel)) < 0) {
    error = std::string("netlink send: ") + std::strerror(errno);
  } else {
    char answer[4096];
    ssize_t n = ::recv(fd, answer, sizeof(answer), 0);
    struct nlmsghdr* h = reinterpret_cast<struct nlmsghdr*>(answer);
    if (n < static_cast<ssize_t>(sizeof(struct nlmsghdr)) || h->nlmsg_type != NLMSG_ERROR) {
      error = "netlink: no answer";
    } else {
      int code = reinterpret_cast<struct nlmsgerr*>(NLMSG_DATA(h))->error;
      if (code != 0) error = std::string("creating the veth pair: ") + std::strerror(-code);
    }
  }
  ::close(fd);
  return error;
}

inline bool Up(const char* name) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  struct ifreq r;
  std::memset(&r, 0, sizeof(r));
  std::strncpy(r.ifr_name, name, IFNAMSIZ - 1);
  bool ok = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &r) == 0;
  r.ifr_flags |= IFF_UP;
  ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &r) == 0;
  if (fd >= 0) ::close(fd);
  return ok;
}

// A veth pair made and brought up; "" or why not.
inline std::string AddVethPairUp(const unsigned char mac[6], const char* name, const char* peerName) {
  std::string error = AddVethPair(mac, name, peerName);
  if (error.empty() && (!Up(name) || !Up(peerName)))
    error = std::string("cannot bring up ") + name + " and " + peerName;
  return error;
}

// Exit codes of the child besides 0 (passed) and 1 (failed).
constexpr int kUnavailableExit = 77;

// In a child that has just entered a new user namespace: maps the calling
// user (uid, gid as seen before) to root there; false when it cannot.
inline bool MapUserToRoot(uid_t uid, gid_t gid) {
  WriteFile("/proc/self/setgroups", "deny");
  return WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") &&
         WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n");
}

// In the parent: reads what the namespace child reports on fd until it
// ends, closes fd, reaps the child and tells its outcome.
inline NetNamespaceResult CollectNamespaceChild(pid_t pid, int fd, std::string* message) {
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof(buffer))) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  *message = text;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return NetNamespaceResult::kPassed;
  if (WIFEXITED(status) && WEXITSTATUS(status) == kUnavailableExit) return NetNamespaceResult::kUnavailable;
  if (!WIFEXITED(status)) *message += " (the namespace child died by signal " + std::to_string(WTERMSIG(status)) + ")";
  return NetNamespaceResult::kFailed;
}

}  // namespace netns_detail

// The MAC address the namespace's eth0 gets.
inline const unsigned char* NetNamespaceEth0Mac() {
  static const unsigned char mac[6] = {0x02, 0x5a, 0x45, 0x4c, 0x00, 0x01};
  return mac;
}

// RunInNetNamespace with other interfaces: setup runs first in the fresh
// namespace and returns "" or why the namespace is of no use (the test is
// then unavailable, not failed).
inline NetNamespaceResult RunInNetNamespaceWith(const std::function<std::string()>& setup,
                                                const std::function<std::string()>& body, std::string* message) {
  using namespace netns_detail;
  int fds[2];
  // Close-on-exec: a program the body starts (a simulator) must not hold the
  // write end, or a child that dies before it ends leaves the read below
  // waiting for that program instead of reporting the death.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    *message = "pipe failed";
    return NetNamespaceResult::kUnavailable;
  }
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  pid_t pid = ::fork();
  if (pid < 0) {
    *message = "fork failed";
    return NetNamespaceResult::kUnavailable;
  }
  if (pid == 0) {
    ::close(fds[0]);
    auto finish = [&](int code, const std::string& text) {
      if (!text.empty() && ::write(fds[1], text.data(), text.size()) < 0) code = 1;
      ::_exit(code);
    };
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
      finish(kUnavailableExit, std::string("no user and network namespaces here: ") + std::strerror(errno));
    }
    if (!MapUserToRoot(uid, gid)) finish(kUnavailableExit, "cannot map the user into the namespace");
    if (!Up("lo")) finish(kUnavailableExit, "cannot bring up lo");
    std::string error = setup();
    if (!error.empty()) finish(kUnavailableExit, error);
    std::string failure = body();
    finish(failure.empty() ? 0 : 1, failure);
  }
  ::close(fds[1]);
  return CollectNamespaceChild(pid, fds[0], message);
}

inline NetNamespaceResult RunInNetNamespace(const std::function<std::string()>& body, std::string* message) {
  return RunInNetNamespaceWith(
      [] {
        std::string error = netns_detail::AddVethPair(NetNamespaceEth0Mac());
        if (error.empty() && !netns_detail::Up("vpeer")) error = "cannot bring up vpeer";
        return error;
      },
      body, message);
}
