/*
 * Each page script accessor returns, unchanged, the view given by the matching function declared
 * in tavu::generated.
 */
#include "framework/page/scripts.hpp"

namespace tavu::generated {
// Declared here rather than through a header, so their definitions must match these signatures
// exactly or linking fails.
std::string_view opener_page_script();
std::string_view notification_page_script();
std::string_view drag_region_page_script();
}  // namespace tavu::generated

namespace tavu::page {

std::string_view opener_script() { return generated::opener_page_script(); }
std::string_view notification_script() { return generated::notification_page_script(); }
std::string_view drag_region_script() { return generated::drag_region_page_script(); }

}  // namespace tavu::page
