// Scripts added at document start to local pages of the main window, after the
// bridge's own script.
#pragma once

#include <string_view>

namespace tavu::page {

// Link clicks that the system opens (opener).
std::string_view opener_script();
// The page's Notification API over the notification plugin.
std::string_view notification_script();
// Moving and maximizing the window from marked drag regions.
std::string_view drag_region_script();

}  // namespace tavu::page
