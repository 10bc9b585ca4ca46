#pragma once
// Where the window may go: only its own page. Web links open in the system
// browser; every other navigation is refused, so no foreign page can ever
// reach the invoke bridge.

#include <string_view>

namespace kiv {

inline constexpr std::string_view kPageOrigin = "kiv://app";

enum class Navigation { Allow, OpenExternally, Refuse };

Navigation decide_navigation(std::string_view uri);

// True when the URI belongs to the page's own origin.
bool is_page_uri(std::string_view uri);

}  // namespace kiv
