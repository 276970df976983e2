// relaunch_app and app_location.
#pragma once

#include "framework/bridge/app_handle.hpp"

namespace tavu::program {

// Restarts the program with the same arguments; this process ends with status
// 0 and the call is never answered.
[[noreturn]] void relaunch_app(bridge::AppHandle& app);

// The running executable's full path in display form, or null.
bridge::Json app_location();

}  // namespace tavu::program
