/*
 * Prepares service replies for the callers: repeated keys are picked out by object for the record
 * readers, and error statuses become one line of text with the secrets masked.
 */
#include "inference/reply.h"

#include <algorithm>

#include "core/text.h"

namespace kiv {

std::vector<std::string> repeated_keys_at(const std::vector<JsonPath>& repeated, const JsonPath& parent) {
  std::vector<std::string> keys;
  // With parent {"urls"}, the path {"urls","get"} gives "get"; deeper paths and those under other
  // objects are skipped.
  for (const auto& path : repeated)
    if (path.size() == parent.size() + 1 && std::equal(parent.begin(), parent.end(), path.begin()))
      keys.push_back(path.back());
  return keys;
}

std::string error_body_text(const HttpResponse& response, const std::vector<std::string_view>& secrets) {
  if (response.body_error) return "";
  return without_secrets(utf8_lossy(response.body), secrets);
}

std::string status_error(std::string_view prefix, const HttpResponse& response,
                         const std::vector<std::string_view>& secrets) {
  return std::string(prefix) + ": " + status_text(response.status) + " - " + error_body_text(response, secrets);
}

}  // namespace kiv
