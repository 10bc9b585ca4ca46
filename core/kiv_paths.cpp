#include "core/kiv_paths.h"

#include <boost/url/parse.hpp>
#include <boost/url/pct_string_view.hpp>
#include <boost/url/url_view.hpp>

#include <algorithm>
#include <array>
#include <cctype>

#include "core/text.h"

namespace kiv {

namespace {

constexpr std::string_view kSpecialSchemes[] = {"ftp", "file", "http", "https", "ws", "wss"};

bool is_special(std::string_view scheme) {
  return std::find(std::begin(kSpecialSchemes), std::end(kSpecialSchemes), scheme) !=
         std::end(kSpecialSchemes);
}

// A URL as the URL Standard reads it, turned into text RFC 3986 accepts:
// leading and trailing controls and blanks trimmed, tabs and line breaks
// removed, characters outside RFC 3986 percent-encoded, and for the special
// schemes backslashes read as slashes and the authority's slashes made
// regular. Returns the scheme (lower case) and the rewritten text.
std::optional<std::pair<std::string, std::string>> normalise(std::string_view input) {
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  std::string text;
  for (char c : input)
    if (c != '\t' && c != '\n' && c != '\r') text += c;

  size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0])))
    return std::nullopt;
  for (size_t i = 1; i < colon; ++i) {
    char c = text[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
      return std::nullopt;
  }
  const std::string scheme = ascii_lower(std::string_view(text).substr(0, colon));
  std::string rest = text.substr(colon + 1);

  if (is_special(scheme)) {
    std::replace(rest.begin(), rest.end(), '\\', '/');
    size_t slashes = rest.find_first_not_of('/');
    if (slashes == std::string::npos) slashes = rest.size();
    if (scheme == "file") {
      // file:/x and file:x have an empty host; file://h/x names host h.
      if (slashes < 2) rest = "//" + std::string(slashes == 0 ? "/" : "") + rest;
    } else {
      rest = "//" + rest.substr(slashes);
    }
  }

  static constexpr std::string_view kAllowed =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~:/?#[]@!$&'()*+,;=";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded = scheme + ":";
  for (size_t i = 0; i < rest.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(rest[i]);
    bool escape_ok = c == '%' && i + 2 < rest.size() && std::isxdigit(static_cast<unsigned char>(rest[i + 1])) &&
                     std::isxdigit(static_cast<unsigned char>(rest[i + 2]));
    if (escape_ok || (c != '%' && kAllowed.find(static_cast<char>(c)) != std::string_view::npos)) {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 0xF];
    }
  }
  return std::make_pair(scheme, encoded);
}

// Under the URL Standard a special host whose last label is a number is an
// IPv4 address (or invalid); either way it is not "localhost".
bool looks_like_ipv4(std::string_view host) {
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  size_t dot = host.rfind('.');
  std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
  if (last.empty()) return false;
  if (std::all_of(last.begin(), last.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
    return true;
  if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X'))
    return std::all_of(last.begin() + 2, last.end(),
                       [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
  return false;
}

bool is_single_dot(std::string_view s) { return s == "." || ascii_lower(s) == "%2e"; }

bool is_double_dot(std::string_view s) {
  std::string l = ascii_lower(s);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

}  // namespace

std::optional<std::pair<std::string, std::string>> url_standard_text(std::string_view url) { return normalise(url); }

bool ends_with_kiv(std::string_view text) {
  // Only four code points can lower-case into ".kiv": '.', 'i', 'v' as such
  // or in upper case, and 'k' also from the Kelvin sign U+212A.
  std::array<char32_t, 4> tail{};
  size_t count = 0, end = text.size();
  while (count < 4 && end > 0) {
    size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    char32_t cp;
    if (utf8_sequence(text, start, &cp) != end - start) return false;
    tail[3 - count++] = cp;
    end = start;
  }
  if (count < 4) return false;
  auto lower = [](char32_t c) -> char32_t {
    if (c == 0x212A) return 'k';
    return c < 0x80 ? static_cast<char32_t>(std::tolower(static_cast<int>(c))) : c;
  };
  return lower(tail[0]) == '.' && lower(tail[1]) == 'k' && lower(tail[2]) == 'i' &&
         lower(tail[3]) == 'v';
}

std::optional<std::string> file_path_from_url(std::string_view input) {
  auto normalised = normalise(input);
  if (!normalised) return std::nullopt;
  const auto& [scheme, text] = *normalised;
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed) return std::nullopt;
  const boost::urls::url_view url = *parsed;
  const bool special = is_special(scheme);

  if (url.has_authority()) {
    if (url.host_type() != boost::urls::host_type::name) return std::nullopt;  // an IP address
    std::string host = url.host();
    if (special) {
      host = ascii_lower(host);
      if (looks_like_ipv4(host)) return std::nullopt;
      if (scheme == "file" && host == "localhost") host.clear();
      if (host.empty() && scheme != "file") return std::nullopt;
    }
    if (!host.empty() && host != "localhost") return std::nullopt;
  } else if (!url.is_path_absolute()) {
    return std::nullopt;  // an opaque path has no segments
  }

  // Dot segments resolve as the URL Standard resolves them, %2e included.
  std::vector<std::string> segments;
  std::string_view path = url.encoded_path();
  if (path.empty()) path = "/";
  path.remove_prefix(1);
  size_t start = 0;
  while (true) {
    size_t slash = path.find('/', start);
    std::string_view segment = path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
    const bool last = slash == std::string_view::npos;
    if (is_double_dot(segment)) {
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (is_single_dot(segment)) {
      if (last) segments.emplace_back();
    } else {
      segments.emplace_back(segment);
    }
    if (last) break;
    start = slash + 1;
  }

  std::string file_path;
  for (const auto& segment : segments) {
    auto escaped = boost::urls::make_pct_string_view(segment);
    if (!escaped) return std::nullopt;
    file_path += '/';
    file_path += escaped->decode();
  }
  return utf8_lossy(file_path);
}

std::vector<std::string> kiv_paths_from_open_urls(const std::vector<std::string>& urls) {
  std::vector<std::string> taken;
  for (const auto& url : urls) {
    auto path = file_path_from_url(url);
    if (!path || !ends_with_kiv(*path)) continue;
    if (std::find(taken.begin(), taken.end(), *path) == taken.end()) taken.push_back(*path);
  }
  return taken;
}

std::vector<std::string> kiv_paths_from_args(const std::vector<std::string>& argv) {
  std::vector<std::string> taken;
  for (size_t i = 1; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    // Arguments that are not text are dropped like any other unusable one.
    if (arg.empty() || arg.front() == '-' || !is_valid_utf8(arg)) continue;
    std::optional<std::string> candidate;
    if (ends_with_kiv(arg)) {
      candidate = arg;
    } else if (auto path = file_path_from_url(arg); path && ends_with_kiv(*path)) {
      candidate = std::move(path);
    }
    if (candidate && std::find(taken.begin(), taken.end(), *candidate) == taken.end())
      taken.push_back(std::move(*candidate));
  }
  return taken;
}

}  // namespace kiv
