#pragma once
// Which program arguments and open requests name `.kiv` packages, and the
// local file path each one stands for.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kiv {

// The package paths among the program's arguments (argv[0] included, and
// skipped): hyphen and empty arguments are dropped; an argument ending in
// ".kiv" (lower-cased) is taken verbatim, even a URL; any other argument that
// is an absolute URL with path segments and no host, or the host
// "localhost", is converted to its file path and taken when that path ends
// in ".kiv". Exact duplicates are dropped, order is kept.
std::vector<std::string> kiv_paths_from_args(const std::vector<std::string>& argv);

// The package paths of one open request's URLs, in order, without exact
// duplicates: the converted file paths that end in ".kiv" (lower-cased).
std::vector<std::string> kiv_paths_from_open_urls(const std::vector<std::string>& urls);

// The local file path of an absolute URL: the URL must have path segments and
// no host, or the domain "localhost" (any scheme). Each segment is
// percent-decoded and preceded by "/"; bytes that are not UTF-8 become U+FFFD.
std::optional<std::string> file_path_from_url(std::string_view url);

// A URL as the URL Standard reads it, rewritten into text that RFC 3986
// parsers accept (blanks trimmed, tabs and line breaks dropped, other
// characters percent-encoded, backslashes and authority slashes of the
// special schemes made regular): the lower-case scheme and that text, or
// nullopt without a scheme.
std::optional<std::pair<std::string, std::string>> url_standard_text(std::string_view url);

// Whether the text, lower-cased the Unicode way, ends with ".kiv".
bool ends_with_kiv(std::string_view text);

}  // namespace kiv
