/*
 * Implements a mutex-guarded map from id to shared resource, with ids taken from a running
 * counter. close and release both remove the entry under the lock and deal with the resource after
 * the lock is let go. The destructor closes whatever is still held.
 */
#include "framework/plugins/resources.hpp"

#include <string>

#include "framework/bridge/args.hpp"
#include "framework/plugins/builtin.hpp"

namespace tavu::plugins {

ResourceTable::~ResourceTable() {
  for (auto& [id, r] : items_) r->close();
}

std::uint32_t ResourceTable::add(std::shared_ptr<Resource> resource) {
  std::lock_guard lk(mu_);
  // After a wrap the numbering skips ids that are still held.
  while (next_ == 0 || items_.contains(next_)) ++next_;
  std::uint32_t id = next_++;
  items_[id] = std::move(resource);
  return id;
}

std::shared_ptr<Resource> ResourceTable::get(std::uint32_t id) {
  std::lock_guard lk(mu_);
  auto it = items_.find(id);
  return it == items_.end() ? nullptr : it->second;
}

Result<void> ResourceTable::close(std::uint32_t id) {
  std::shared_ptr<Resource> r;
  {
    std::lock_guard lk(mu_);
    auto it = items_.find(id);
    if (it == items_.end()) return fail("resource id " + std::to_string(id) + " is invalid");
    r = std::move(it->second);
    items_.erase(it);
  }
  // Runs without mu_ held, after the entry is gone, so get(id) can no longer find it.
  r->close();
  return {};
}

void ResourceTable::release(std::uint32_t id) {
  std::shared_ptr<Resource> r;  // let go of after the lock
  {
    std::lock_guard lk(mu_);
    if (auto it = items_.find(id); it != items_.end()) {
      r = std::move(it->second);
      items_.erase(it);
    }
  }
}

void register_resource_commands(Router& r) {
  r.add("resources", "close", [table = r.resources()](bridge::CommandCall call, acl::CommandScope) {
    auto rid = bridge::arg_rid(call);
    if (!rid) return call.responder.reject(bridge::Json(rid.error()));
    auto closed = table->close(*rid);
    if (!closed) return call.responder.reject(bridge::Json(closed.error()));
    call.responder.resolve(nullptr);
  });
}

}  // namespace tavu::plugins
