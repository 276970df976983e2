// Native-to-page events. Pages register interest per web view (the event
// plugin's listen/unlisten); an emission reaches every web view that listens,
// through the delivery function the GTK backend installs, and every native
// listener. Deliveries happen on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "framework/bridge/call.hpp"

namespace tavu::runtime {
class Executor;
}

namespace tavu::bridge {

class EventHub {
 public:
  // Delivers one event to one web view's page (runs on the main thread).
  using Delivery = std::function<void(const std::string& webview_label, const std::string& event,
                                      const Json& payload)>;

  static EventHub& instance();

  void set_delivery(Delivery d, runtime::Executor* main);

  // Registration by a page; returns the listener id.
  std::uint64_t listen(const std::string& webview_label, const std::string& event);
  void unlisten(const std::string& webview_label, const std::string& event, std::uint64_t id);
  void forget_webview(const std::string& webview_label);

  std::uint64_t listen_native(const std::string& event, std::function<void(const Json&)> fn);

  // To every listening web view and native listener. From any thread.
  void emit(const std::string& event, const Json& payload);
  // To the listening web views whose label is target only.
  void emit_to(const std::string& target, const std::string& event, const Json& payload);

  // For tests: the web views listening to an event.
  std::vector<std::string> listeners(const std::string& event);

 private:
  void send(std::vector<std::string> webviews, const std::string& event, const Json& payload);

  std::mutex mu_;
  Delivery delivery_;
  runtime::Executor* main_ = nullptr;
  std::uint64_t next_id_ = 1;
  // event -> webview label -> listener ids
  std::map<std::string, std::map<std::string, std::set<std::uint64_t>>> pages_;
  std::map<std::string, std::vector<std::pair<std::uint64_t, std::function<void(const Json&)>>>>
      native_;
};

}  // namespace tavu::bridge
