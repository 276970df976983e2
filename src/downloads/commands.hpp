// The page's download commands: save bytes it holds, fetch a file from the
// cloud file store, and show a saved file in the file manager.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "framework/bridge/call.hpp"
#include "framework/core/result.hpp"
#include "framework/runtime/task.hpp"
#include "manifest/identity.hpp"

namespace tavu::bridge {
class AppHandle;
}

namespace tavu::downloads {

inline constexpr std::uint64_t MAX_DOWNLOAD_BYTES = 209'715'200;  // 200 MiB
inline constexpr std::chrono::seconds DOWNLOAD_TIMEOUT{300};
inline constexpr std::string_view STORAGE_DOWNLOAD_HOST = manifest::STORAGE_DOWNLOAD_HOST;

// Reverses the page's URI-component encoding of the "x-name" header; a "%"
// not followed by two hex digits stays as it is, and bytes that are not valid
// UTF-8 become U+FFFD.
std::string decode_percent_name(std::string_view value);

// Synchronous: the call's raw body is the file, its "x-name" header the name.
Result<bridge::Json> save_download(bridge::AppHandle& app, const bridge::CommandCall& call);

// Asynchronous: fetches `url` (https on the file store's download host only)
// and saves it under `name`.
runtime::Task<Result<bridge::Json>> download_url(std::shared_ptr<bridge::AppHandle> app,
                                                 std::string url, std::string name);

// Synchronous: shows a file of the Downloads folder in the file manager.
Result<bridge::Json> download_reveal(bridge::AppHandle& app, const std::string& path);

}  // namespace tavu::downloads
