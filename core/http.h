#pragma once
// The one HTTP client of the web services (the inference service and Orbet):
// a libcurl handle per call, TLS verification on, never verbose (it would
// print the Authorization header), no "Expect: 100-continue", no redirects
// followed. A connect time-out, a low-speed limit, and per call a cap on the
// reply's size and an overall deadline that grows with the request body, so
// that a hostile or broken service can neither fill the memory nor hold a
// call for ever while a long upload on a slow line still finishes.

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
  // When set, no call takes longer than this whatever its own deadline:
  // tests lower it to reach a deadline without waiting it out.
  std::optional<std::chrono::seconds> longest_call = std::nullopt;
};

// What one kind of call may cost: the size of its reply, and the time the
// exchange may take besides sending the request's body (which adds
// `kSlowestSendBytesPerSecond` worth of time). The defaults fit a small JSON
// reply.
struct ReplyLimits {
  size_t max_bytes = size_t(1) << 20;
  std::chrono::seconds deadline{60};
};

// The slowest upstream a call still plans for, 128 kbit/s (an old ADSL line
// or a weak mobile signal): a 900-s chunk of 16 kHz mono WAV (about 29 MB)
// then has about half an hour to go out.
inline constexpr uint64_t kSlowestSendBytesPerSecond = 16 * 1024;

// A file sent as the one part of a multipart form, read from disk while the
// request goes out, so that its size costs no memory.
struct FilePart {
  std::string name;
  std::string file_name;
  std::string content_type;
  int fd = -1;  // open for reading; the caller closes it
  uint64_t size = 0;  // bytes from offset 0, fixed before sending
};

// A POST body of a size fixed before sending, held in pieces that the
// client asks for one at a time while the request goes out: a large body
// is never joined, and its pieces may be kept packed until their turn.
class BodyPieces {
 public:
  virtual ~BodyPieces() = default;
  virtual size_t count() const = 0;
  virtual uint64_t size_of(size_t piece) const = 0;
  // The piece's bytes, valid until the next call; an error ends the
  // transfer with its text.
  virtual Result<std::string_view> bytes(size_t piece) = 0;
};

struct HttpRequest {
  enum class Method { Get, Post } method = Method::Get;
  std::string url;
  std::vector<std::string> headers;  // each "Name: value"
  std::optional<std::string> body;  // a POST body with its Content-Type among `headers`
  // Or a POST body held in pieces, sent one after another as one body of
  // their total size, so that a large body is neither joined nor copied.
  // The pieces outlive the call.
  BodyPieces* body_pieces = nullptr;
  const FilePart* part = nullptr;  // or a POST of a multipart form with this one part
  ReplyLimits reply = {};
  // Set when a header carries a token or key: the request then goes only
  // over HTTPS or plain HTTP to a loopback host, judged on the very URL
  // libcurl connects to, and never through a proxy in plain HTTP.
  bool carries_secret = false;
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
    Transfer,  // no usable reply: connection, TLS, name resolution, time-out, a reply past its cap, cancellation
    FileRead,  // the part's file, or a piece of the body, failed while it was read
    Refused,  // a secret would have gone over plain HTTP to another machine; nothing was sent
  } stage;
  std::string text;  // the client's or the system's words
};

using HttpOutcome = std::variant<HttpResponse, HttpFailure>;

// Sends one request on a handle of its own and waits for the whole reply.
// Cancelling `cancel` aborts the transfer (within a second or so). A reply
// past `request.reply.max_bytes` fails with "the reply exceeded N MB", a call
// past its deadline with "the request timed out after N s", whatever part of
// the reply had come.
HttpOutcome send_http_request(const HttpRequest& request, const HttpLimits& limits, const CancelToken& cancel);

// The deadline of a call: its kind's deadline plus the time the body takes
// at `kSlowestSendBytesPerSecond`, no longer than `limits.longest_call`, and
// at least a second.
std::chrono::seconds exchange_deadline(const ReplyLimits& reply, uint64_t body_bytes, const HttpLimits& limits);

// Whether a request carrying a secret may go to `url` as libcurl reads it:
// HTTPS, or plain HTTP to localhost, 127.0.0.0/8 or [::1].
bool secret_may_travel(std::string_view url);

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
