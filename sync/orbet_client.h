#pragma once
// The Orbet web service client: where the service is (environment, stored
// setting, built-in default), the one HTTP exchange every Orbet call goes
// through, the error text of unsuccessful replies, and device linking.
// The API key travels only as a bearer header, over HTTPS or to this
// machine, and never reaches a log line.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cancel.h"
#include "core/dialogs.h"
#include "core/http.h"
#include "core/result.h"

namespace kiv {

inline constexpr const char* kOrbetBaseUrlVariable = "ORBET_BASE_URL";

// The built-in base URL, a build setting shared with the page's default.
std::string_view default_orbet_base_url();

// The base URL: ORBET_BASE_URL when it is set, UTF-8 and not empty without
// its trailing "/"s; else the stored `orbetBaseUrl` likewise; else the
// default. Never fails: a database failure also gives the default.
std::string orbet_base();

// Stores `url` without its trailing "/"s as the override, NULL when nothing
// is left; inserts the local user's row when it is missing.
Result<void> orbet_set_base_url(const std::string& url);

// The error text of an unsuccessful reply: "Server error S: detail", the
// detail from the JSON body's `error` and `message`, or the body's first 220
// characters with line feeds as spaces, or a hint for an empty body.
std::string orbet_format_http_error_status_body(uint16_t status, std::string_view body);

// The poll URL handed to the page: a poll URL naming this machine (or no
// host) is moved onto the base's scheme, host and port; another host is
// kept, normalised; a path "/..." is resolved against the base; anything
// else gives base + "/api/auth/desktop/poll?code=" + the encoded code.
std::string normalize_orbet_poll_url(std::string_view base, std::string_view poll_url, std::string_view code);

// Whether a URL may carry the API key: HTTPS, or plain HTTP to localhost,
// 127.0.0.0/8 or [::1], judged on the host libcurl connects to.
bool orbet_key_may_travel(std::string_view url);

// RFC 3986 percent-encoding of everything but the unreserved characters.
std::string percent_encode_component(std::string_view text);

struct OrbetLinkResponse {
  std::string code;
  std::string poll_url;
  std::string expires_at;
};

struct OrbetPollResponse {
  std::string status;
  std::optional<std::string> api_key;
};

// The readers take a reply's parsed value and the top-level keys its text
// gave twice; they fail with the record reader's words.
Result<OrbetLinkResponse> read_orbet_link_response(const nlohmann::json& value,
                                                   const std::vector<std::string>& repeated_keys = {});
Result<OrbetPollResponse> read_orbet_poll_response(const nlohmann::json& value,
                                                   const std::vector<std::string>& repeated_keys = {});
nlohmann::ordered_json to_json(const OrbetLinkResponse& response);
nlohmann::ordered_json to_json(const OrbetPollResponse& response);

struct OrbetClient {
  HttpLimits limits = {};
  CancelToken cancel = {};
};

struct OrbetRequest {
  HttpRequest::Method method = HttpRequest::Method::Get;
  std::string url;
  std::optional<std::string> json_body;  // sent as application/json
  std::optional<std::string> bearer_key;  // the API key, for the sync routes
  ReplyLimits reply = {};  // the reply's cap and the call's deadline
  // Or a JSON body held in pieces (see HttpRequest::body_pieces), sent
  // without being joined or copied; they outlive the call.
  BodyPieces* json_pieces = nullptr;
};

// One exchange: the reply whatever its status, or "Network error: ..." when
// it was not delivered, came past its cap or its deadline, and before
// anything is sent when the key would travel over plain HTTP to another
// machine.
Result<HttpResponse> send_orbet_request(const OrbetClient& client, const OrbetRequest& request);

// A reply with a 2xx status read as JSON; otherwise the error text of
// `orbet_format_http_error_status_body`, or "Parse error: ..." for an
// unreadable successful reply.
Result<nlohmann::json> orbet_json_reply(const HttpResponse& response);

// Opens an http or https URL with the desktop's handler, as one argument,
// never through a shell; fails with "Could not open browser: ...".
Result<void> orbet_open_browser(PathOpener* opener, const std::string& url);

// Asks for a pairing code, opens the approval page in the browser (a
// failure there is only a warning) and returns the code with its poll URL
// normalised.
Result<OrbetLinkResponse> orbet_link_device(const OrbetClient& client, PathOpener* opener,
                                            const std::optional<std::string>& device_name);

// Polls a pairing once, at `poll_url` as given.
Result<OrbetPollResponse> orbet_poll_link(const OrbetClient& client, const std::string& poll_url);

}  // namespace kiv
