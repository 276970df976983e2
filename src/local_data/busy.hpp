// Which local conversations are having their data deleted right now, and how
// many full wipes are running. Kept up to date by the deletion commands; no
// command consults it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavu::local_data {

class BusyRegistry {
 public:
  static BusyRegistry& instance();

  void insert(const std::string& conv);
  void erase(const std::string& conv);
  void wipe_started();
  void wipe_ended();

  // For tests and diagnostics.
  bool contains(const std::string& conv) const;
  size_t busy_count() const;
  std::int64_t wipe_count() const;

 private:
  BusyRegistry() = default;
  struct State;
  State& state() const;
};

// Undoes its mark when released or destroyed; movable, not copyable.
class BusyGuard {
 public:
  BusyGuard(BusyGuard&& o) noexcept;
  BusyGuard& operator=(BusyGuard&& o) noexcept;
  BusyGuard(const BusyGuard&) = delete;
  BusyGuard& operator=(const BusyGuard&) = delete;
  ~BusyGuard() { release(); }

  void release();

 private:
  friend BusyGuard mark_conversation_busy(const std::string& conv);
  friend BusyGuard mark_wipe_running();
  enum class Kind { none, conversation, wipe };
  BusyGuard(Kind k, std::string conv) : kind_(k), conv_(std::move(conv)) {}
  Kind kind_ = Kind::none;
  std::string conv_;
};

BusyGuard mark_conversation_busy(const std::string& conv);
BusyGuard mark_wipe_running();

}  // namespace tavu::local_data
