// The updater's network access over the HTTP client: https only, redirects
// followed only to https addresses.
#pragma once

#include <chrono>

#include "framework/http/client.hpp"
#include "framework/plugins/updater/updater.hpp"

namespace tavu::plugins::updater {

inline constexpr std::chrono::seconds MANIFEST_TIMEOUT{30};
inline constexpr std::chrono::minutes PACKAGE_TIMEOUT{30};
inline constexpr std::size_t MAX_UPDATE_REDIRECTS = 10;

class HttpUpdateTransport final : public UpdateTransport {
 public:
  // `base` carries what tests change (resolver, trust anchors).
  explicit HttpUpdateTransport(runtime::Runtime& rt, http::ClientOptions base = {});
  runtime::Task<Result<HttpAnswer>> get(std::string url, std::uint64_t limit,
                                        ProgressFn progress) override;

 private:
  runtime::Runtime& rt_;
  http::ClientOptions base_;
};

}  // namespace tavu::plugins::updater
