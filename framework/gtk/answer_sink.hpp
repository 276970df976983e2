// The answer of a bridge call on its way back: from any thread to the main
// thread, where the transport's finish function sends it. The sink holds a
// reference on the transport's object (the scheme request, the user message)
// until the last copy of the responder goes.
#pragma once

#include "framework/bridge/transport.hpp"
#include "framework/gtk/gtk_internal.hpp"

namespace tavu::gtk {

template <typename T, void (*Finish)(T*, bridge::WireAnswer)>
class MainThreadSink final : public bridge::AnswerSink {
 public:
  explicit MainThreadSink(T* target) : target_(static_cast<T*>(g_object_ref(target))) {}
  ~MainThreadSink() override {
    // The last copy of a responder may go away on a worker thread.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          g_object_unref(p);
          return G_SOURCE_REMOVE;
        },
        target_, nullptr);
  }
  void deliver(bridge::Answer a) override {
    // Encoded here, on the settling thread: a large answer's JSON text is
    // not written on the main thread.
    auto* job =
        new Job{static_cast<T*>(g_object_ref(target_)), bridge::encode_answer(std::move(a))};
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          auto* j = static_cast<Job*>(p);
          guarded("bridge answer", [&] { Finish(j->target, std::move(j->wire)); });
          return G_SOURCE_REMOVE;
        },
        job,
        [](gpointer p) {
          auto* j = static_cast<Job*>(p);
          g_object_unref(j->target);
          delete j;
        });
  }

 private:
  struct Job {
    T* target;
    bridge::WireAnswer wire;
  };
  T* target_;
};

// Runs a transport's handling of one call: what escapes becomes the call's
// rejection (when nothing settled it yet) and never leaves the callback.
template <class F>
void call_boundary(const char* where, const bridge::Responder& responder, F&& fn) noexcept {
  try {
    fn();
  } catch (const std::exception& e) {
    report_escaped(where, e.what());
    try {
      bridge::reject_escaped(responder, e.what());
    } catch (...) {
    }
  } catch (...) {
    report_escaped(where, "unknown exception");
    try {
      bridge::reject_escaped(responder, "unknown exception");
    } catch (...) {
    }
  }
}

}  // namespace tavu::gtk
