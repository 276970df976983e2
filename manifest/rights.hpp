// The command rights of the main window, compiled in.
#pragma once

#include <memory>

#include "framework/acl/rights.hpp"

namespace tavu::manifest {

// Scope numbers of the scoped grants.
inline constexpr unsigned OPEN_URL_SCOPE = 1;
inline constexpr unsigned FETCH_SCOPE = 2;
inline constexpr unsigned FETCH_CANCEL_SCOPE = 3;
inline constexpr unsigned FETCH_SEND_SCOPE = 4;
inline constexpr unsigned FETCH_READ_BODY_SCOPE = 5;
inline constexpr unsigned FETCH_CANCEL_BODY_SCOPE = 6;

// Built once at start-up from constants; never changed afterwards.
std::shared_ptr<const acl::CommandRights> build_command_rights();

}  // namespace tavu::manifest
