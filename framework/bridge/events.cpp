/*
 * EventHub keeps two registries under one mutex: page listeners by event, then by web-view label,
 * each holding a set of ids; and native callbacks by event. An emission runs the native callbacks
 * on the calling thread, then collects the listening labels and posts one task to the main
 * executor, which calls the installed delivery once per label. The delivery and the executor are
 * copied out under the lock and used outside it, so no callback or post runs with the mutex held.
 * Until set_delivery has installed both, page emissions are dropped while native ones still run.
 */
#include "framework/bridge/events.hpp"

#include "framework/runtime/runtime.hpp"

namespace tavu::bridge {

// A function-local static, built once on first use; its initialisation is thread-safe.
EventHub& EventHub::instance() {
  static EventHub hub;
  return hub;
}

void EventHub::set_delivery(Delivery d, runtime::Executor* main) {
  std::lock_guard lk(mu_);
  delivery_ = std::move(d);
  main_ = main;
}

std::uint64_t EventHub::listen(const std::string& webview_label, const std::string& event) {
  std::lock_guard lk(mu_);
  // Page and native listeners draw from one counter starting at 1, so no id is handed out twice
  // across both kinds.
  std::uint64_t id = next_id_++;
  pages_[event][webview_label].insert(id);
  return id;
}

void EventHub::unlisten(const std::string& webview_label, const std::string& event,
                        std::uint64_t id) {
  std::lock_guard lk(mu_);
  auto e = pages_.find(event);
  // An unknown event, label or id is ignored; the event's entry stays even when it ends up empty.
  if (e == pages_.end()) return;
  auto w = e->second.find(webview_label);
  if (w == e->second.end()) return;
  w->second.erase(id);
  // The empty label set must go: listeners() reports every label present, so a label left with no
  // ids would still be sent events.
  if (w->second.empty()) e->second.erase(w);
}

void EventHub::forget_webview(const std::string& webview_label) {
  std::lock_guard lk(mu_);
  for (auto& [event, views] : pages_) views.erase(webview_label);
}

std::uint64_t EventHub::listen_native(const std::string& event,
                                      std::function<void(const Json&)> fn) {
  std::lock_guard lk(mu_);
  std::uint64_t id = next_id_++;
  native_[event].emplace_back(id, std::move(fn));
  return id;
}

std::vector<std::string> EventHub::listeners(const std::string& event) {
  std::lock_guard lk(mu_);
  std::vector<std::string> out;
  auto e = pages_.find(event);
  if (e != pages_.end()) {
    // One entry per label, however many ids it holds, so a view with two listens is sent each
    // emission once.
    for (const auto& [label, ids] : e->second) out.push_back(label);
  }
  return out;
}

void EventHub::send(std::vector<std::string> webviews, const std::string& event,
                    const Json& payload) {
  Delivery d;
  runtime::Executor* main;
  {
    std::lock_guard lk(mu_);
    d = delivery_;
    main = main_;
  }
  if (!d || !main || webviews.empty()) return;
  // Everything is captured by value because the task runs later on the main thread, after the
  // caller's references may be gone.
  main->post([d, webviews = std::move(webviews), event, payload] {
    for (const auto& w : webviews) d(w, event, payload);
  });
}

void EventHub::emit(const std::string& event, const Json& payload) {
  std::vector<std::function<void(const Json&)>> natives;
  {
    std::lock_guard lk(mu_);
    auto n = native_.find(event);
    if (n != native_.end()) {
      // The callbacks are copied so they run without the lock; one may call listen_native or emit
      // itself without deadlocking.
      for (const auto& [id, fn] : n->second) natives.push_back(fn);
    }
  }
  for (const auto& fn : natives) fn(payload);
  send(listeners(event), event, payload);
}

void EventHub::emit_to(const std::string& target, const std::string& event, const Json& payload) {
  std::vector<std::string> views;
  for (auto& l : listeners(event)) {
    // The target is sent the event only if it listens; otherwise views stays empty and send
    // returns at once.
    if (l == target) views.push_back(l);
  }
  send(std::move(views), event, payload);
}

}  // namespace tavu::bridge
