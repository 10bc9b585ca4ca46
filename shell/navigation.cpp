/*
 * Decides where a link may go: the page's own addresses load in place, http and https open
 * outside, and the rest is refused.
 */
#include "shell/navigation.h"

#include <cctype>
#include <string>

namespace kiv {

namespace {

// Text without a colon gives an empty scheme, which is refused.
std::string lower_scheme(std::string_view uri) {
  std::string scheme;
  for (char c : uri) {
    if (c == ':') return scheme;
    scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return {};
}

}  // namespace

bool is_page_uri(std::string_view uri) {
  if (!uri.starts_with(kPageOrigin)) return false;
  std::string_view rest = uri.substr(kPageOrigin.size());
  // Keeps out longer hosts that merely begin with the origin.
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

Navigation decide_navigation(std::string_view uri) {
  if (is_page_uri(uri)) return Navigation::Allow;
  const std::string scheme = lower_scheme(uri);
  if (scheme == "http" || scheme == "https") return Navigation::OpenExternally;
  return Navigation::Refuse;
}

}  // namespace kiv
