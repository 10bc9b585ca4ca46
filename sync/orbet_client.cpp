#include "sync/orbet_client.h"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <map>

#include "core/json_reader.h"
#include "core/jobs.h"
#include "core/kiv_paths.h"
#include "core/record_reader.h"
#include "core/text.h"
#include "store/db.h"
#include "store/user_settings.h"
#include "sync/sync_json.h"

#ifndef KIV_ORBET_DEFAULT_BASE_URL
#error "KIV_ORBET_DEFAULT_BASE_URL is set by the build"
#endif

namespace kiv {

namespace {

using json = nlohmann::json;
namespace urls = boost::urls;

constexpr std::string_view kLocalUser = "local_user";
constexpr std::string_view kPollPath = "/api/auth/desktop/poll?code=";

// The link and poll replies are three short texts or two; 1 MB is far past
// any of them, and a minute far past the service's answer on any line (the
// account page polls again every 2.5 s anyway).
constexpr ReplyLimits kLinkReply{size_t(1) << 20, std::chrono::seconds(60)};

std::string without_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return std::string(text);
}

// The URL Standard's special schemes and their default ports (0: none).
const std::map<std::string, uint16_t>& special_schemes() {
  static const std::map<std::string, uint16_t> kSchemes = {{"ftp", 21},  {"file", 0}, {"http", 80},
                                                           {"https", 443}, {"ws", 80},  {"wss", 443}};
  return kSchemes;
}

bool is_special(const std::string& scheme) { return special_schemes().count(scheme) > 0; }

// One part of a host as the URL Standard reads an IPv4 number: decimal,
// "0x" hexadecimal or leading-zero octal. A value too large for any part
// is held at 2^40, which every check below still refuses.
std::optional<uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  unsigned radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  uint64_t value = 0;
  for (char c : part) {
    unsigned digit;
    if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
    else return std::nullopt;
    if (digit >= radix) return std::nullopt;
    value = std::min<uint64_t>(value * radix + digit, uint64_t(1) << 40);
  }
  return value;
}

std::vector<std::string_view> dot_parts(std::string_view host) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    const size_t dot = host.find('.', start);
    parts.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// Whether the URL Standard reads a host as an IPv4 address: its last label
// (a trailing dot aside) is a number.
bool ends_in_a_number(std::string_view host) {
  auto parts = dot_parts(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return ipv4_number(last).has_value();
}

// The address of such a host, or nullopt when it is invalid (a part that is
// no number, more than four parts, a part too large).
std::optional<uint32_t> ipv4_host(std::string_view host) {
  auto parts = dot_parts(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<uint64_t> numbers;
  for (std::string_view part : parts) {
    auto number = ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  const uint64_t last_limit = uint64_t(1) << (8 * (5 - numbers.size()));
  if (numbers.back() >= last_limit) return std::nullopt;
  uint64_t address = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<uint32_t>(address);
}

// The host of a special URL in the URL Standard's form: a name lower-cased,
// a number in any IPv4 form as its dotted address. False for a host the
// Standard refuses: one holding a forbidden code point, such as a space
// (written as a percent-escape by url_standard_text), or an invalid
// number. Names beyond ASCII are kept as they are.
bool standardise_host(urls::url& url) {
  if (url.host_type() != urls::host_type::name) return true;
  const std::string host = url.host();
  constexpr std::string_view kForbidden = " #%/:<>?@[\\]^|";
  for (unsigned char c : host) {
    if (c >= 0x80) return true;
    if (c <= 0x20 || c == 0x7f || kForbidden.find(static_cast<char>(c)) != std::string_view::npos) return false;
  }
  const std::string lower = ascii_lower(host);
  if (ends_in_a_number(lower)) {
    const auto address = ipv4_host(lower);
    if (!address) return false;
    url.set_host_ipv4(urls::ipv4_address(*address));
  } else {
    url.set_host(lower);
  }
  return true;
}

// An absolute URL as the URL Standard accepts it: a scheme, and for the
// special schemes but "file" a valid, non-empty host in its standard form.
std::optional<urls::url> absolute_url(std::string_view text) {
  auto standard = url_standard_text(text);
  if (!standard) return std::nullopt;
  auto parsed = urls::parse_uri(standard->second);
  if (!parsed) return std::nullopt;
  urls::url url(*parsed);
  if (is_special(standard->first) && standard->first != "file") {
    if (url.encoded_host().empty() || !standardise_host(url)) return std::nullopt;
  }
  return url;
}

// The URL's text in the URL Standard's form: scheme and host in lower case,
// dot segments resolved, a default port left out, "/" for an empty path of
// a special scheme.
std::string standard_text(urls::url url) {
  url.normalize();
  const std::string scheme(url.scheme());
  if (auto it = special_schemes().find(scheme); it != special_schemes().end()) {
    if (url.has_port() && (url.port().empty() || url.port_number() == it->second)) url.remove_port();
    // Not set_encoded_path("/"), which writes "/./" after an authority.
    if (url.encoded_path().empty()) url.set_path_absolute(true);
  }
  return std::string(url.buffer());
}

// localhost, 127.0.0.1, 0.0.0.0 or [::1]: the addresses a service on this
// machine names itself by.
bool names_this_machine(const urls::url& url) {
  switch (url.host_type()) {
    case urls::host_type::name:
      return ascii_lower(url.host()) == "localhost";
    case urls::host_type::ipv4:
      return url.host_ipv4_address() == urls::ipv4_address::any() ||
             url.host_ipv4_address() == urls::ipv4_address::loopback();
    case urls::host_type::ipv6:
      return url.host_ipv6_address() == urls::ipv6_address::loopback();
    default:
      return false;
  }
}

// The first `count` code points of valid UTF-8.
std::string first_characters(const std::string& text, size_t count) {
  size_t end = 0, taken = 0;
  while (end < text.size() && taken < count) {
    ++end;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    ++taken;
  }
  return text.substr(0, end);
}

// Starts the desktop's handler for an http or https URL; the system's
// reason when that is refused or fails.
Result<void> open_url(PathOpener* opener, const std::string& url) {
  auto parsed = absolute_url(url);
  if (!parsed || (parsed->scheme() != "http" && parsed->scheme() != "https"))
    return err("only http and https addresses are opened");
  if (!opener) return err("no handler for web addresses is available");
  return opener->open(url);
}

Result<ReadJson> read_reply(const HttpResponse& response) {
  if (response.status < 200 || response.status > 299)
    return err(orbet_format_http_error_status_body(static_cast<uint16_t>(response.status),
                                                   response.body_error ? std::string_view() : response.body));
  if (response.body_error) return err("Parse error: " + *response.body_error);
  auto read = read_json(response.body);
  if (!read) return err("Parse error: " + read.error());
  return read;
}

std::vector<std::string> top_level(const std::vector<JsonPath>& repeated) {
  std::vector<std::string> keys;
  for (const auto& path : repeated)
    if (path.size() == 1) keys.push_back(path.front());
  return keys;
}

}  // namespace

std::string_view default_orbet_base_url() { return KIV_ORBET_DEFAULT_BASE_URL; }

std::string orbet_base() {
  if (const char* variable = std::getenv(kOrbetBaseUrlVariable); variable && is_valid_utf8(variable)) {
    std::string base = without_trailing_slashes(variable);
    if (!base.empty()) return base;
  }
  if (auto db = open_db(); db && ensure_user_settings_table(*db)) {
    if (auto select = db->prepare("SELECT orbetBaseUrl FROM user_settings WHERE userId = ?1 ORDER BY rowid LIMIT 1")) {
      select->bind(1, kLocalUser);
      if (auto row = select->step(); row && *row && select->column_type(0) == SQLITE_TEXT) {
        std::string base = without_trailing_slashes(select->column_text(0));
        if (!base.empty()) return base;
      }
    }
  }
  return std::string(default_orbet_base_url());
}

Result<void> orbet_set_base_url(const std::string& url) {
  auto db = open_db();
  if (!db) return Error{db.error()};
  if (auto ready = ensure_user_settings_table(*db); !ready) return ready;
  const std::string value = without_trailing_slashes(url);
  const std::optional<std::string> stored = value.empty() ? std::nullopt : std::optional(value);
  auto count = db->count("SELECT COUNT(*) FROM user_settings WHERE userId = ?1", kLocalUser);
  if (!count) return Error{count.error()};
  if (*count == 0) {
    auto insert = db->prepare(
        "INSERT INTO user_settings (id, userId, orbetBaseUrl, createdAt, updatedAt) "
        "VALUES (?1, ?2, ?3, CURRENT_TIMESTAMP, CURRENT_TIMESTAMP)");
    if (!insert) return Error{insert.error()};
    insert->bind(1, std::string_view(random_uuid_v4()));
    insert->bind(2, kLocalUser);
    insert->bind(3, stored);
    return insert->run();
  }
  auto update = db->prepare("UPDATE user_settings SET orbetBaseUrl = ?1, updatedAt = CURRENT_TIMESTAMP WHERE userId = ?2");
  if (!update) return Error{update.error()};
  update->bind(1, stored);
  update->bind(2, kLocalUser);
  return update->run();
}

std::string orbet_format_http_error_status_body(uint16_t status, std::string_view body) {
  const std::string text = utf8_lossy(body);
  const std::string trimmed(trim_white_space(text));
  const std::string prefix = "Server error " + std::to_string(status) + ": ";
  if (!trimmed.empty() && trimmed.front() == '{') {
    const json parsed = json::parse(trimmed, nullptr, false);
    if (parsed.is_object()) {
      const auto text_of = [&](const char* key) {
        auto it = parsed.find(key);
        return it != parsed.end() && it->is_string() ? it->get<std::string>() : std::string();
      };
      const std::string error = text_of("error"), message = text_of("message");
      if (!error.empty()) return prefix + (message.empty() ? error : error + " \u2014 " + message);
      if (!message.empty()) return prefix + message;
    }
  }
  std::string flat = trimmed;
  for (char& c : flat)
    if (c == '\n') c = ' ';
  flat = first_characters(flat, 220);
  if (flat.empty())
    return prefix + "(empty response body \u2014 deploy the latest service or inspect server/proxy logs)";
  return prefix + flat;
}

std::string percent_encode_component(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::string normalize_orbet_poll_url(std::string_view base, std::string_view poll_url, std::string_view code) {
  const std::string fallback = std::string(base) + std::string(kPollPath) + percent_encode_component(code);
  const auto base_url = absolute_url(base);
  if (!base_url) return fallback;

  if (auto url = absolute_url(poll_url)) {
    if (url->encoded_host().empty() || names_this_machine(*url)) {
      if (base_url->encoded_host().empty()) return fallback;
      const std::string scheme(base_url->scheme());
      // The URL Standard keeps a special scheme special and the others not.
      if (is_special(std::string(url->scheme())) == is_special(scheme)) url->set_scheme(scheme);
      url->set_encoded_host(base_url->encoded_host());
      const urls::url base_form = urls::parse_uri(standard_text(*base_url)).value();
      if (base_form.has_port())
        url->set_port(base_form.port());
      else
        url->remove_port();
    }
    return standard_text(*url);
  }

  if (poll_url.empty() || poll_url.front() != '/') return fallback;
  auto reference = urls::parse_relative_ref(poll_url);
  if (!reference) return fallback;
  urls::url resolved;
  if (!urls::resolve(*base_url, *reference, resolved)) return fallback;
  return standard_text(resolved);
}

bool orbet_key_may_travel(std::string_view url) { return secret_may_travel(url); }

Result<OrbetLinkResponse> read_orbet_link_response(const json& value, const std::vector<std::string>& repeated_keys) {
  auto fields = RecordFields::read(value, "OrbetLinkResponse",
                                   {{"code", true}, {"pollUrl", true}, {"expiresAt", true}}, repeated_keys);
  if (!fields) return Error{fields.error()};
  auto code = fields->text(0);
  if (!code) return Error{code.error()};
  auto poll_url = fields->text(1);
  if (!poll_url) return Error{poll_url.error()};
  auto expires_at = fields->text(2);
  if (!expires_at) return Error{expires_at.error()};
  return OrbetLinkResponse{*code, *poll_url, *expires_at};
}

Result<OrbetPollResponse> read_orbet_poll_response(const json& value, const std::vector<std::string>& repeated_keys) {
  auto fields = RecordFields::read(value, "OrbetPollResponse", {{"status", true}, {"apiKey", false}}, repeated_keys);
  if (!fields) return Error{fields.error()};
  auto status = fields->text(0);
  if (!status) return Error{status.error()};
  auto api_key = fields->optional_text(1);
  if (!api_key) return Error{api_key.error()};
  return OrbetPollResponse{*status, *api_key};
}

nlohmann::ordered_json to_json(const OrbetLinkResponse& response) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["code"] = response.code;
  out["pollUrl"] = response.poll_url;
  out["expiresAt"] = response.expires_at;
  return out;
}

nlohmann::ordered_json to_json(const OrbetPollResponse& response) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["status"] = response.status;
  out["apiKey"] = response.api_key ? nlohmann::ordered_json(*response.api_key) : nlohmann::ordered_json();
  return out;
}

Result<HttpResponse> send_orbet_request(const OrbetClient& client, const OrbetRequest& request) {
  HttpRequest http;
  http.method = request.method;
  http.url = request.url;
  http.reply = request.reply;
  http.headers.push_back("Accept: application/json");
  if (request.json_pieces) {
    http.headers.push_back("Content-Type: application/json");
    http.body_pieces = request.json_pieces;
  } else if (request.json_body) {
    http.headers.push_back("Content-Type: application/json");
    http.body = request.json_body;
  }
  std::vector<std::string_view> secrets;
  if (request.bearer_key) {
    // The client checks the URL before any connection: the key leaves this
    // machine only encrypted.
    http.carries_secret = true;
    for (unsigned char c : *request.bearer_key)
      if ((c < 0x20 && c != '\t') || c == 0x7f)
        return err("Network error: the API key holds a control character, which an HTTP header cannot carry");
    http.headers.push_back("Authorization: Bearer " + *request.bearer_key);
    secrets.push_back(*request.bearer_key);
  }
  auto outcome = send_http_request(http, client.limits, client.cancel);
  if (auto* failure = std::get_if<HttpFailure>(&outcome)) {
    if (failure->stage == HttpFailure::Stage::Refused)
      return err("Network error: the API key is only sent over HTTPS or to this machine, not over plain HTTP");
    return err("Network error: " + without_secrets(failure->text, secrets));
  }
  return std::get<HttpResponse>(std::move(outcome));
}

Result<json> orbet_json_reply(const HttpResponse& response) {
  auto read = read_reply(response);
  if (!read) return Error{read.error()};
  return std::move(read->value);
}

Result<void> orbet_open_browser(PathOpener* opener, const std::string& url) {
  if (auto opened = open_url(opener, url); !opened) return err("Could not open browser: " + opened.error());
  return {};
}

Result<OrbetLinkResponse> orbet_link_device(const OrbetClient& client, PathOpener* opener,
                                            const std::optional<std::string>& device_name) {
  const std::string base = orbet_base();
  const json body = device_name ? json{{"deviceName", *device_name}} : json::object();
  auto reply = send_orbet_request(
      client, {HttpRequest::Method::Post, base + "/api/auth/desktop/link", body.dump(), {}, kLinkReply});
  if (!reply) return Error{reply.error()};
  auto read = read_reply(*reply);
  if (!read) return Error{read.error()};
  auto link = read_orbet_link_response(read->value, top_level(read->repeated_keys));
  if (!link) return err("Parse error: " + link.error());
  link->poll_url = normalize_orbet_poll_url(base, link->poll_url, link->code);

  // Encoded, so that a code cannot add parameters or a path to the page.
  const std::string page = base + "/settings/devices?code=" + percent_encode_component(link->code);
  if (auto opened = open_url(opener, page); !opened)
    spdlog::warn("[orbet] Could not open system browser: {}. User will need to visit {} manually.", opened.error(),
                 page);
  return link;
}

Result<OrbetPollResponse> orbet_poll_link(const OrbetClient& client, const std::string& poll_url) {
  auto reply = send_orbet_request(client, {HttpRequest::Method::Get, poll_url, {}, {}, kLinkReply});
  if (!reply) return Error{reply.error()};
  auto read = read_reply(*reply);
  if (!read) return Error{read.error()};
  auto poll = read_orbet_poll_response(read->value, top_level(read->repeated_keys));
  if (!poll) return err("Parse error: " + poll.error());
  return poll;
}

}  // namespace kiv
