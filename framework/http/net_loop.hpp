// The network thread: the one thread that touches curl. Everything else posts
// work here and is woken through Completion when the work is done.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace tavu::http::detail {

struct Transfer;

class NetLoop {
 public:
  using Clock = std::chrono::steady_clock;

  static NetLoop& instance();
  ~NetLoop();

  // Runs fn on the network thread. Callable from any thread.
  void post(std::function<void()> fn);
  // Runs fn on the network thread at `when` (or soon after).
  void at(Clock::time_point when, std::function<void()> fn);

  // Network thread only.
  CURLM* multi() { return multi_; }
  void attach(std::shared_ptr<Transfer> t);
  void detach(Transfer* t);

 private:
  NetLoop();
  void run();
  void reap();

  CURLM* multi_ = nullptr;
  std::mutex mu_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::multimap<Clock::time_point, std::function<void()>> timers_;   // network thread only
  std::unordered_map<Transfer*, std::shared_ptr<Transfer>> active_;  // network thread only
  std::thread thread_;
};

}  // namespace tavu::http::detail
