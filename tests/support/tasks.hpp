// Runs tasks to completion from a test's thread.
#pragma once

#include <future>
#include <memory>

#include "framework/runtime/runtime.hpp"

namespace tavu::testing {

// One runtime for the whole test program, never torn down: the network
// thread may still be handing a finished transfer's wake-up to the worker
// pool when a test ends, so a pool must outlive every transfer.
inline runtime::Runtime& shared_runtime() {
  static runtime::Runtime* rt = new runtime::Runtime(4);
  return *rt;
}

template <class T>
T run_task(runtime::Runtime& rt, runtime::Task<T> task) {
  auto p = std::make_shared<std::promise<T>>();
  auto fut = p->get_future();
  rt.spawn([](runtime::Task<T> t, std::shared_ptr<std::promise<T>> p) -> runtime::Task<void> {
    try {
      p->set_value(co_await std::move(t));
    } catch (...) {
      p->set_exception(std::current_exception());
    }
  }(std::move(task), p));
  return fut.get();
}

}  // namespace tavu::testing
