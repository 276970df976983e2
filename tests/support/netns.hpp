// A private network namespace for the process: lo up, 198.18.0.1 and
// 2002:c612:1::1 (the 6to4 form of the same address) on it. Nothing here can
// leave the machine, and 127.0.0.1 / ::1 are free to serve as canaries.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

namespace tavu::testing {

inline constexpr const char* NS_V4 = "198.18.0.1";
inline constexpr const char* NS_V6 = "2002:c612:1::1";

// Call first thing in main, before any thread exists.
inline bool enter_private_network() {
  if (unshare(CLONE_NEWNET) != 0) {
    std::perror("unshare(CLONE_NEWNET)");
    return false;
  }
  int rc = std::system(
      "ip link set lo up && ip addr add 198.18.0.1/32 dev lo && "
      "ip -6 addr add 2002:c612:1::1/128 dev lo nodad");
  return rc == 0;
}

// Counts connections to an address that must never be reached.
class Canary {
 public:
  Canary(const char* ip, int port) {
    bool v6 = std::strchr(ip, ':') != nullptr;
    fd_ = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    int rc;
    if (v6) {
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_port = htons(static_cast<uint16_t>(port));
      inet_pton(AF_INET6, ip, &a.sin6_addr);
      setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
      rc = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(port));
      inet_pton(AF_INET, ip, &a.sin_addr);
      rc = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    if (rc != 0 || listen(fd_, 64) != 0) {
      std::perror("canary");
      std::abort();
    }
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 50) > 0) drain();
      }
    });
  }
  ~Canary() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  // A connection that was made is in the accept queue by the time the
  // client's request has ended, so draining here leaves no race.
  int hits() {
    drain();
    return hits_;
  }

 private:
  void drain() {
    for (;;) {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      ++hits_;
      close(c);
    }
  }
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> hits_{0};
  std::thread thread_;
};

}  // namespace tavu::testing
