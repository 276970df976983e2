// Native objects that a page holds by number (a pending update, for example).
// The page frees one with the resources area's close command.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "framework/core/result.hpp"

namespace tavu::plugins {

class Resource {
 public:
  virtual ~Resource() = default;
  // Called once when the page closes the resource, before it is dropped.
  virtual void close() {}
};

class ResourceTable {
 public:
  static ResourceTable& instance();

  // Returns the new resource's id (never 0).
  std::uint32_t add(std::shared_ptr<Resource> resource);
  std::shared_ptr<Resource> get(std::uint32_t id);
  template <class T>
  std::shared_ptr<T> get_as(std::uint32_t id) {
    return std::dynamic_pointer_cast<T>(get(id));
  }
  // Closes and drops the resource; an unknown id is an error.
  Result<void> close(std::uint32_t id);
  std::size_t size();

 private:
  std::mutex mu_;
  std::uint32_t next_ = 1;
  std::map<std::uint32_t, std::shared_ptr<Resource>> items_;
};

}  // namespace tavu::plugins
