#pragma once

// A private view of /etc/hosts and /etc/resolv.conf for this process and every child it starts
// afterwards: a mount namespace of its own in which both files are bind-mounted over. The hosts
// file is the system's with the test's lines appended; the resolver is pointed at a UDP socket on
// a private loopback address that never answers, so a name the hosts file lacks resolves slowly
// (for the resolver's time-out) and then fails.
//
// Root gets just the mount namespace. A plain user may neither make one nor bind the resolver's
// port 53 in the system's namespaces, so it first enters a user namespace of its own with a
// network of its own (loopback only); that namespace maps the caller's ids to themselves, so the
// programs the test starts still run as that plain user.
//
// Enter it from main() before any thread starts: a namespace change reaches only the calling
// thread and what it starts later, and a user namespace cannot be entered once threads exist.
//
//   int main(int argc, char** argv) {
//     brivex_test::enter_private_name_service({{"::1", "dual.test"}}, 3);
//     ::testing::InitGoogleTest(&argc, argv);
//     return RUN_ALL_TESTS();
//   }
//   TEST(...) {
//     const auto& names = brivex_test::private_name_service();
//     if (names.not_permitted) GTEST_SKIP() << names.failure;
//     ASSERT_TRUE(names.entered) << names.failure;

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace brivex_test {

struct PrivateNameService {
  bool entered = false;
  bool not_permitted = false;  // the system forbids mount and user namespaces: a reason to skip
  std::string failure;
};

inline PrivateNameService& private_name_service() {
  static PrivateNameService state;
  return state;
}

struct HostLine {
  std::string address;
  std::string name;
};

// A UDP socket on 127.77.x.y:53 that is never read; x.y from the pid, the next free one if taken.
inline int bind_silent_resolver(std::string& address_text) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const unsigned seed = static_cast<unsigned>(::getpid());
  for (unsigned i = 0; i < 64; ++i) {
    const unsigned n = (seed + i) % (250U * 250U);
    address_text = "127.77." + std::to_string(n / 250 + 1) + "." + std::to_string(n % 250 + 1);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    ::inet_pton(AF_INET, address_text.c_str(), &address.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    if (errno != EADDRINUSE) break;
  }
  ::close(fd);
  return -1;
}

inline bool write_proc_file(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return written;
}

inline bool bring_loopback_up() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  if (up) {
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    up = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  }
  ::close(fd);
  return up;
}

inline void enter_private_name_service(const std::vector<HostLine>& hosts,
                                       int resolver_timeout_seconds) {
  auto& state = private_name_service();
  const auto fail = [&](const std::string& step) {
    state.failure = step + ": " + std::strerror(errno);
  };
  if (::unshare(CLONE_NEWNS) != 0) {
    if (errno != EPERM) return fail("unshare(CLONE_NEWNS)");
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWNET) != 0) {
      state.not_permitted = errno == EPERM;
      return fail("neither a mount namespace nor a user namespace is available to this process");
    }
    if (!write_proc_file("/proc/self/setgroups", "deny") ||
        !write_proc_file("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
        !write_proc_file("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1")) {
      return fail("mapping the caller's ids in its user namespace");
    }
    if (!bring_loopback_up()) return fail("bringing up the private loopback");
  }
  // Nothing mounted from here on may reach the rest of the system.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return fail("making / private");
  }
  std::string resolver;
  if (bind_silent_resolver(resolver) < 0) return fail("binding a silent resolver on port 53");

  char pattern[] = "/tmp/brivex-names-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return fail("mkdtemp");
  const std::filesystem::path folder(pattern);
  std::stringstream system_hosts;
  system_hosts << std::ifstream("/etc/hosts").rdbuf();
  {
    std::ofstream out(folder / "hosts");
    out << system_hosts.str() << "\n";
    for (const auto& line : hosts) out << line.address << " " << line.name << "\n";
    std::ofstream(folder / "resolv.conf")
        << "nameserver " << resolver << "\noptions timeout:" << resolver_timeout_seconds
        << " attempts:1\n";
  }
  for (const char* name : {"hosts", "resolv.conf"}) {
    const std::string target = std::string("/etc/") + name;
    if (::mount((folder / name).c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      return fail("bind-mounting over " + target);
    }
  }
  // The mounts keep the files; the folder itself can go.
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  state.entered = true;
}

}  // namespace brivex_test
