#pragma once
// What the calls of this folder share in reading the service's replies.

#include <string>
#include <string_view>
#include <vector>

#include "core/http.h"
#include "core/json_reader.h"

namespace kiv {

// The keys given twice in the object at `parent` (the root when empty), for
// a record reader's "duplicate field" check.
std::vector<std::string> repeated_keys_at(const std::vector<JsonPath>& repeated, const JsonPath& parent = {});

// The body of an error reply as text for the error message: empty when it
// broke off, invalid UTF-8 replaced, the call's secrets masked.
std::string error_body_text(const HttpResponse& response, const std::vector<std::string_view>& secrets);

// "{prefix}: {status with reason} - {body}", the text of every error status.
std::string status_error(std::string_view prefix, const HttpResponse& response,
                         const std::vector<std::string_view>& secrets);

}  // namespace kiv
