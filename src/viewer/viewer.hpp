// The source viewer: a second window, labelled "kaynak", that shows an outside
// https page. It is reused while open and made anew after the user closed it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/bridge/app_handle.hpp"
#include "framework/runtime/task.hpp"
#include "framework/url/url.hpp"

namespace tavu::viewer {

inline constexpr const char* VIEWER_LABEL = "kaynak";
inline constexpr std::size_t VIEWER_TITLE_CHARS = 60;
inline constexpr double VIEWER_WIDTH = 1000, VIEWER_HEIGHT = 900;
inline constexpr double VIEWER_MIN_WIDTH = 600, VIEWER_MIN_HEIGHT = 400;

// The host with every leading "www." removed.
std::string viewer_host_label(const url::Url& address);

// "host" or "host · title" (the title cut to VIEWER_TITLE_CHARS characters).
std::string viewer_window_title(const url::Url& address, const std::optional<std::string>& title);

// The title of a viewer opened at `opened` with the caller's title while it
// shows `shown`: the caller's title only while the host is still the one it
// was opened for, else the shown address's host label alone.
std::string viewer_title_for(const url::Url& opened, const std::optional<std::string>& title,
                             std::string_view shown);

// Opens or reuses the viewer window; its title then follows the host it shows.
// Answers null or a message.
runtime::Task<Result<bridge::Json>> viewer_open(std::shared_ptr<bridge::AppHandle> app,
                                                std::string url, std::optional<std::string> title);

}  // namespace tavu::viewer
