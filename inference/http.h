#pragma once
// The one HTTP client of the inference service: a libcurl handle per call,
// TLS verification on, never verbose (it would print the Authorization
// header), no "Expect: 100-continue", no redirects followed. A connect
// time-out and a low-speed limit, but no overall limit: a dead network ends a
// call, a long upload still finishes.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/cancel.h"
#include "core/result.h"

namespace kiv {

struct HttpLimits {
  std::chrono::seconds connect{30};
  // A transfer below `low_speed_bytes` per second for `low_speed_time` is given up.
  long low_speed_bytes = 1;
  std::chrono::seconds low_speed_time{120};
};

// A file sent as the one part of a multipart form, read from disk while the
// request goes out, so that its size costs no memory.
struct FilePart {
  std::string name;
  std::string file_name;
  std::string content_type;
  int fd = -1;  // open for reading; the caller closes it
  uint64_t size = 0;  // bytes from offset 0, fixed before sending
};

struct HttpRequest {
  enum class Method { Get, Post } method = Method::Get;
  std::string url;
  std::vector<std::string> headers;  // each "Name: value"
  std::optional<std::string> body;  // a POST body with its Content-Type among `headers`
  const FilePart* part = nullptr;  // or a POST of a multipart form with this one part
};

struct HttpResponse {
  long status = 0;
  std::string body;
  // Set when the head came whole but the body broke off (or stalled); `body`
  // then holds what arrived.
  std::optional<std::string> body_error;
  // The x-request-id header when it passes `header_text`.
  std::optional<std::string> request_id;
};

struct HttpFailure {
  enum class Stage {
    Multipart,  // the form could not be built
    Transfer,  // no reply: connection, TLS, name resolution, time-out, cancellation
    FileRead,  // the part's file failed while it was read
  } stage;
  std::string text;  // the client's or the system's words
};

using HttpOutcome = std::variant<HttpResponse, HttpFailure>;

// Sends one request on a handle of its own and waits for the whole reply.
// Cancelling `cancel` aborts the transfer (within a second or so).
HttpOutcome send_http_request(const HttpRequest& request, const HttpLimits& limits, const CancelToken& cancel);

// "Authorization: Token " + token; refused when the token holds a control
// character, which would end the header early. The error never shows the token.
Result<std::string> token_authorization_header(std::string_view token);

// The status code and its standard reason phrase ("401 Unauthorized"); the
// code alone when it has none.
std::string status_text(long status);

// A header value as text when it consists of visible ASCII (space included)
// and tabs only; nullopt for any other byte.
std::optional<std::string> header_text(std::string_view raw);

// Every occurrence of each non-empty secret in `text` replaced, so that a
// reply that echoes a token never carries it into an error text.
std::string without_secrets(std::string text, const std::vector<std::string_view>& secrets);

}  // namespace kiv
