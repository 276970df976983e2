/*
 * Keeps a process-wide set of conversation names being deleted and a count of running wipes.
 * BusyGuard values from mark_conversation_busy and mark_wipe_running undo their mark once, on
 * release, destruction or move assignment.
 */
#include "src/local_data/busy.hpp"

#include <atomic>
#include <mutex>
#include <unordered_set>
#include <utility>

namespace tavu::local_data {

struct BusyRegistry::State {
  mutable std::mutex mu;
  std::unordered_set<std::string> busy;
  // Atomic, so the wipe count needs no lock.
  std::atomic<std::int64_t> wipes{0};
};

BusyRegistry& BusyRegistry::instance() {
  static BusyRegistry registry;
  return registry;
}

// A function-local static is initialised once even under concurrent first calls.
BusyRegistry::State& BusyRegistry::state() const {
  // Made on first use, from whichever thread gets there first.
  static State s;
  return s;
}

void BusyRegistry::insert(const std::string& conv) {
  State& s = state();
  std::lock_guard lk(s.mu);
  // A name marked twice is still one entry, so the first erase clears it.
  s.busy.insert(conv);
}

void BusyRegistry::erase(const std::string& conv) {
  State& s = state();
  std::lock_guard lk(s.mu);
  s.busy.erase(conv);
}

void BusyRegistry::wipe_started() { state().wipes.fetch_add(1); }
void BusyRegistry::wipe_ended() { state().wipes.fetch_sub(1); }

bool BusyRegistry::contains(const std::string& conv) const {
  State& s = state();
  std::lock_guard lk(s.mu);
  return s.busy.count(conv) != 0;
}

size_t BusyRegistry::busy_count() const {
  State& s = state();
  std::lock_guard lk(s.mu);
  return s.busy.size();
}

std::int64_t BusyRegistry::wipe_count() const { return state().wipes.load(); }

// The source is left as none, so its destructor undoes nothing.
BusyGuard::BusyGuard(BusyGuard&& o) noexcept
    : kind_(std::exchange(o.kind_, Kind::none)), conv_(std::move(o.conv_)) {}

BusyGuard& BusyGuard::operator=(BusyGuard&& o) noexcept {
  if (this != &o) {
    // The guard's own mark is undone before it takes over the other's.
    release();
    kind_ = std::exchange(o.kind_, Kind::none);
    conv_ = std::move(o.conv_);
  }
  return *this;
}

void BusyGuard::release() {
  // Resetting to none first makes a second release do nothing.
  switch (std::exchange(kind_, Kind::none)) {
    case Kind::conversation:
      BusyRegistry::instance().erase(conv_);
      break;
    case Kind::wipe:
      BusyRegistry::instance().wipe_ended();
      break;
    case Kind::none:
      break;
  }
}

BusyGuard mark_conversation_busy(const std::string& conv) {
  BusyRegistry::instance().insert(conv);
  return BusyGuard(BusyGuard::Kind::conversation, conv);
}

BusyGuard mark_wipe_running() {
  BusyRegistry::instance().wipe_started();
  return BusyGuard(BusyGuard::Kind::wipe, {});
}

}  // namespace tavu::local_data
