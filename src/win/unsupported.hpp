// The agent and connection features are not offered by this build of the
// desktop program: their commands answer with fixed values.
#pragma once

#include "framework/bridge/call.hpp"

namespace tavu::win {

inline constexpr const char* UNSUPPORTED_ON_WINDOWS = "Bu özellik Windows'ta henüz desteklenmiyor";

// {"found":false,"logged_in":false,"error":UNSUPPORTED_ON_WINDOWS}, keys in that order.
bridge::Json unsupported_status();

}  // namespace tavu::win
