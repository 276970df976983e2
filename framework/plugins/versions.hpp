#pragma once

namespace tavu::plugins {

// Version of the desktop framework layer itself (answers the application's
// framework-version query).
inline constexpr const char* FRAMEWORK_VERSION = "1.0.0";

}  // namespace tavu::plugins
