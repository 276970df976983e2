// Native objects that a page holds by number: the fetch plugin's requests,
// the updater's pending updates. One table numbers them all, so that the
// resources area's close command frees any of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "framework/core/result.hpp"

namespace tavu::plugins {

class Resource {
 public:
  virtual ~Resource() = default;
  // Called once when the page closes the resource, after it left the table.
  virtual void close() {}
};

class ResourceTable {
 public:
  ResourceTable() = default;
  // What the page still holds is closed.
  ~ResourceTable();
  ResourceTable(const ResourceTable&) = delete;
  ResourceTable& operator=(const ResourceTable&) = delete;

  // Returns the new resource's id (never 0, never one in use).
  std::uint32_t add(std::shared_ptr<Resource> resource);
  std::shared_ptr<Resource> get(std::uint32_t id);
  // Null also when the id holds a resource of another kind.
  template <class T>
  std::shared_ptr<T> get_as(std::uint32_t id) {
    return std::dynamic_pointer_cast<T>(get(id));
  }
  // Closes and drops the resource; an unknown id is an error.
  Result<void> close(std::uint32_t id);
  // Drops a resource that has come to its end by itself, without closing it.
  void release(std::uint32_t id);
  // How many resources of kind T are held.
  template <class T>
  std::size_t count() {
    std::lock_guard lk(mu_);
    std::size_t n = 0;
    for (const auto& [id, r] : items_) n += dynamic_cast<const T*>(r.get()) != nullptr;
    return n;
  }

 private:
  std::mutex mu_;
  std::uint32_t next_ = 1;
  std::map<std::uint32_t, std::shared_ptr<Resource>> items_;
};

}  // namespace tavu::plugins
