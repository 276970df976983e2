// Loopback servers for tests.
#pragma once

#include <httplib.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "tests/support/server_timeouts.hpp"

namespace tavu::testing {

// An httplib server on a free port of `host`, running on its own thread;
// https with the given certificate and key.
class TestServer {
 public:
  explicit TestServer(const char* host = "127.0.0.1")
      : host_(host), server_(std::make_unique<httplib::Server>()) {}
  TestServer(const char* host, const std::string& cert, const std::string& key)
      : host_(host),
        server_(std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str())),
        tls_(true) {}
  ~TestServer() { stop(); }
  httplib::Server& http() { return *server_; }
  void start() {
    allow_slow_peers(*server_);
    port_ = server_->bind_to_any_port(host_);
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() before the listener runs would not stop it, and the join would hang.
    while (port_ > 0 && !server_->is_running())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void stop() {
    server_->stop();
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return port_; }
  std::string base() const {
    return std::string(tls_ ? "https://" : "http://") + host_ + ":" + std::to_string(port_);
  }

 private:
  const char* host_;
  std::unique_ptr<httplib::Server> server_;
  bool tls_ = false;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace tavu::testing
