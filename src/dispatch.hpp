// The command dispatcher: matches a call's name against the system's commands
// and answers it with a fixed answer, runs its body here, or starts its body as
// a task on the runtime.
#pragma once

#include <span>
#include <string_view>

#include "framework/bridge/call.hpp"

namespace tavu::program {

// True when the name is one of ours and the call has been taken (answered, or
// owned by a task that will answer). False leaves the call to the framework,
// which rejects it as not found.
bool invoke_dispatcher(bridge::CommandCall call);

// The command names, for tests and tools.
std::span<const std::string_view> command_names();

}  // namespace tavu::program
