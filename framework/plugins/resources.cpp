#include "framework/plugins/resources.hpp"

#include <string>

#include "framework/plugins/builtin.hpp"

namespace tavu::plugins {

ResourceTable& ResourceTable::instance() {
  static ResourceTable t;
  return t;
}

std::uint32_t ResourceTable::add(std::shared_ptr<Resource> resource) {
  std::lock_guard lk(mu_);
  std::uint32_t id = next_++;
  if (next_ == 0) next_ = 1;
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
  r->close();
  return {};
}

std::size_t ResourceTable::size() {
  std::lock_guard lk(mu_);
  return items_.size();
}

void register_resource_commands(Router& r) {
  r.add("resources", "close", [](CommandCall call, acl::CommandScope) {
    auto rid = arg_u64(call, "rid");
    if (!rid) return call.responder.reject(Json(rid.error()));
    if (*rid > UINT32_MAX) {
      return call.responder.reject(Json("resource id " + std::to_string(*rid) + " is invalid"));
    }
    auto closed = ResourceTable::instance().close(static_cast<std::uint32_t>(*rid));
    if (!closed) return call.responder.reject(Json(closed.error()));
    call.responder.resolve(nullptr);
  });
}

}  // namespace tavu::plugins
