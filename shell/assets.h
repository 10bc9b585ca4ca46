#pragma once
// The page's built files, compiled into the program Brotli-compressed and
// looked up by request path.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kiv {

struct EmbeddedAsset {
  std::string_view key;  // begins with "/"
  const unsigned char* data;
  std::size_t size;  // compressed bytes
};

// The table generated from the page build.
std::span<const EmbeddedAsset> embedded_assets();

// Finds the entry for a request path: the exact key, then key + ".html", then
// key + "/index.html", and otherwise "/index.html" (so every client-side route
// loads the page). Null only when the table has no "/index.html" either.
const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> table, std::string_view path);

// The served bytes of an entry; nullopt when its data is not valid Brotli.
std::optional<std::string> decompress_asset(const EmbeddedAsset& asset);

// Content type from the key's extension.
std::string_view mime_type_for(std::string_view key);

// Turns a request path as it arrives (percent-encoded, maybe with query or
// fragment) into an asset key; nullopt for a malformed escape or a ".."
// segment.
std::optional<std::string> asset_key_from_request_path(std::string_view raw_path);

}  // namespace kiv
