// A loopback server that answers each request (a GET, one at a time) with
// bytes written by the test, exactly as given, and then closes the
// connection: for answers that a server library would not send (conflicting
// or malformed headers, bodies shorter than announced).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "tests/support/server_timeouts.hpp"

namespace tavu::testing {

class RawServer {
 public:
  // IPv4 only: the tests' hosts are 127.0.0.1 and 198.18.0.1.
  explicit RawServer(const char* host = "127.0.0.1") : host_(host) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, host, &a.sin_addr);
    socklen_t len = sizeof a;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(fd_, 16) != 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      std::perror("raw server");
      std::abort();
    }
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~RawServer() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }

  // What a request for `path` gets; anything else gets a 404.
  void answer(const std::string& path, std::string bytes) {
    std::lock_guard lk(mu_);
    answers_[path] = std::move(bytes);
  }
  int port() const { return port_; }
  std::string base() const { return std::string("http://") + host_ + ":" + std::to_string(port_); }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      timeval hung{static_cast<time_t>(HUNG_PEER_TIMEOUT.count()), 0};
      setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &hung, sizeof hung);
      setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, &hung, sizeof hung);
      respond(c);
      close(c);
    }
  }
  void respond(int c) {
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      ssize_t n = recv(c, buf, sizeof buf, 0);
      if (n <= 0) return;
      head.append(buf, static_cast<std::size_t>(n));
    }
    // "GET /path HTTP/1.1"
    auto sp = head.find(' ');
    auto end = head.find(' ', sp + 1);
    std::string path = sp == std::string::npos ? "" : head.substr(sp + 1, end - sp - 1);
    std::string out;
    {
      std::lock_guard lk(mu_);
      auto it = answers_.find(path);
      out = it != answers_.end() ? it->second
                                 : "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n"
                                   "Connection: close\r\n\r\n";
    }
    for (std::size_t at = 0; at < out.size();) {
      ssize_t n = send(c, out.data() + at, out.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return;
      at += static_cast<std::size_t>(n);
    }
    // The request (a head without a body) was read whole, so the close ends
    // the answer cleanly rather than resetting the connection.
    shutdown(c, SHUT_WR);
  }

  const char* host_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::map<std::string, std::string> answers_;
  std::thread thread_;
};

}  // namespace tavu::testing
