// The page's fetch bridge: requests described by the page are sent by the HTTP
// client, within the scope the command rights give the call.
//
//   fetch              the request (method, address, headers, body) -> rid
//   fetch_send         sends it -> {status, statusText, url, headers, rid}
//   fetch_read_body    the next bytes of the body as they arrive; empty at the end
//   fetch_cancel       stops the request (before or after its head arrived)
//   fetch_cancel_body  stops reading the body
//
// The body is read ahead into a bounded buffer so that a streamed reply
// reaches the page piece by piece as it arrives, and a page that stops reading
// pauses the transfer instead of filling memory.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "framework/bridge/call.hpp"
#include "framework/core/bytes.hpp"
#include "framework/core/result.hpp"
#include "framework/http/client.hpp"
#include "framework/plugins/resources.hpp"
#include "framework/runtime/runtime.hpp"

namespace tavu::plugins::http_fetch {

// Whether the rights allow an address (the call's scope).
using ScopeCheck = std::function<bool(std::string_view url)>;

// At most this much is read ahead of the page.
inline constexpr std::size_t READ_AHEAD_HIGH = 8 << 20;
inline constexpr std::size_t READ_AHEAD_LOW = 4 << 20;
// The largest piece one fetch_read_body answers with.
inline constexpr std::size_t MAX_READ_BYTES = 4 << 20;
// Redirects followed within the scope before the request fails.
inline constexpr std::size_t MAX_REDIRECTS = 20;

// The header of a raw-body fetch call that carries the request's description
// (percent-encoded JSON: {method, url, headers}).
inline constexpr const char* REQUEST_HEADER = "x-request";

std::string scope_message(std::string_view url);

class FetchPlugin {
 public:
  // Requests are resources of `resources`, which the page closes them in too.
  // `options` are the client's for every request (tests set a resolver and
  // trust anchors); the redirect policy is the plugin's own.
  FetchPlugin(runtime::Runtime& rt, std::shared_ptr<ResourceTable> resources,
              http::ClientOptions options = {});

  Result<bridge::Json> fetch(const bridge::CommandCall& call, ScopeCheck scope);
  runtime::Task<Result<bridge::Json>> send(std::uint32_t rid);
  runtime::Task<Result<Bytes>> read_body(std::uint32_t rid);
  Result<bridge::Json> cancel(std::uint32_t rid);
  Result<bridge::Json> cancel_body(std::uint32_t rid);

  // Requests and bodies still held (for tests).
  std::size_t open_count();

 private:
  struct Entry;
  std::shared_ptr<Entry> find(std::uint32_t rid);
  static runtime::Task<void> pump(std::shared_ptr<Entry> entry, http::Response response);

  runtime::Runtime& rt_;
  std::shared_ptr<ResourceTable> resources_;
  http::ClientOptions options_;
};

// Runs one command of the area ("fetch", "fetch_send", ...) on `plugin`;
// answers false for a name that is not one of the five.
bool run_command(FetchPlugin& plugin, std::string_view name, bridge::CommandCall call,
                 ScopeCheck scope);

}  // namespace tavu::plugins::http_fetch
