/*
 * Runs every curl call on one background thread owned by a process-wide singleton. Other threads
 * hand closures to post(), which queues them under mu_ and wakes curl's poll. Each pass of run()
 * drains that queue, drives the multi handle, reaps finished transfers and fires due timers, then
 * polls until the next timer or new work. timers_ and active_ are touched only on this thread, so
 * at() posts its insertion rather than locking.
 */
#include "framework/http/net_loop.hpp"

#include <pthread.h>

#include <vector>

#include "framework/http/transfer.hpp"

namespace tavu::http::detail {

NetLoop& NetLoop::instance() {
  static NetLoop loop;
  return loop;
}

NetLoop::NetLoop() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  multi_ = curl_multi_init();
  // Started last in the constructor, so multi_ already exists when run() first uses it.
  thread_ = std::thread([this] { run(); });
}

NetLoop::~NetLoop() {
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
  }
  // Wakes a poll that may be waiting up to a second; the join must come before cleanup because
  // run() still uses multi_.
  curl_multi_wakeup(multi_);
  if (thread_.joinable()) thread_.join();
  curl_multi_cleanup(multi_);
}

void NetLoop::post(std::function<void()> fn) {
  {
    std::lock_guard lk(mu_);
    queue_.push_back(std::move(fn));
  }
  curl_multi_wakeup(multi_);
}

void NetLoop::at(Clock::time_point when, std::function<void()> fn) {
  post([this, when, fn = std::move(fn)]() mutable { timers_.emplace(when, std::move(fn)); });
}

void NetLoop::attach(std::shared_ptr<Transfer> t) {
  Transfer* raw = t.get();
  // The owning pointer keeps the Transfer alive for as long as curl holds its easy handle.
  active_.emplace(raw, std::move(t));
  curl_multi_add_handle(multi_, raw->easy);
}

void NetLoop::detach(Transfer* t) {
  auto it = active_.find(t);
  if (it == active_.end()) return;
  // Holds the last reference past the erase, so t->easy stays valid for the removal below.
  auto keep = std::move(it->second);
  active_.erase(it);
  curl_multi_remove_handle(multi_, t->easy);
}

void NetLoop::reap() {
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    Transfer* t = nullptr;
    // The easy handle's private pointer is taken as its Transfer and used as the key; handles
    // already detached are skipped.
    curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &t);
    CURLcode code = msg->data.result;
    auto it = active_.find(t);
    if (it == active_.end()) continue;
    // The copy keeps the Transfer alive through finish(), which runs only after it has left both
    // active_ and the multi handle.
    auto keep = it->second;
    active_.erase(it);
    curl_multi_remove_handle(multi_, t->easy);
    keep->finish(code);
  }
}

void NetLoop::run() {
  pthread_setname_np(pthread_self(), "tavu-net");
  std::vector<std::function<void()>> batch;
  for (;;) {
    bool last = false;
    {
      std::lock_guard lk(mu_);
      last = stopping_;
      // The queue is emptied under the lock but run outside it, so a closure can post() again
      // without deadlocking.
      batch.assign(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
      queue_.clear();
    }
    // What was posted before the stop still runs: a client freed just before
    // exit hands its share handle's cleanup over here.
    for (auto& fn : batch) fn();
    batch.clear();
    if (last) break;

    int running = 0;
    curl_multi_perform(multi_, &running);
    reap();

    auto now = Clock::now();
    while (!timers_.empty() && timers_.begin()->first <= now) {
      auto fn = std::move(timers_.begin()->second);
      timers_.erase(timers_.begin());
      fn();
    }

    int wait_ms = 1000;
    if (!timers_.empty()) {
      auto d = std::chrono::duration_cast<std::chrono::milliseconds>(timers_.begin()->first - now);
      // The +1 rounds up after truncation: 2.7 ms left truncates to 2 and waits 3, so the poll
      // does not end just before the timer is due; the wait stays within 0 to 1000 ms.
      wait_ms = static_cast<int>(std::clamp<long long>(d.count() + 1, 0, 1000));
    }
    {
      std::lock_guard lk(mu_);
      // Work posted during this pass skips the wait.
      if (!queue_.empty() || stopping_) wait_ms = 0;
    }
    curl_multi_poll(multi_, nullptr, 0, wait_ms, nullptr);
  }
  // Transfers still running at exit are dropped with the process.
  for (auto& [t, keep] : active_) curl_multi_remove_handle(multi_, t->easy);
}

}  // namespace tavu::http::detail
