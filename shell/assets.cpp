/*
 * Maps request paths to embedded files and unpacks them for serving. A raw path first goes through
 * asset_key_from_request_path, which decodes it and refuses parent segments; find_asset then picks
 * an entry, decompress_asset restores its bytes and mime_type_for labels them. The functions keep
 * no state between calls, and a failure is reported as an empty optional or a null pointer.
 */
#include "shell/assets.h"

#include <brotli/decode.h>

#include <array>
#include <utility>

namespace kiv {

namespace {

const EmbeddedAsset* exact(std::span<const EmbeddedAsset> table, std::string_view key) {
  for (const auto& asset : table)
    if (asset.key == key) return &asset;
  return nullptr;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> table, std::string_view path) {
  std::string key(path);
  if (key.empty() || key.front() != '/') key.insert(key.begin(), '/');
  if (const auto* asset = exact(table, key)) return asset;
  if (const auto* asset = exact(table, key + ".html")) return asset;
  // Avoids a double slash: both "/docs" and "/docs/" lead to "/docs/index.html".
  std::string with_index = key.back() == '/' ? key + "index.html" : key + "/index.html";
  if (const auto* asset = exact(table, with_index)) return asset;
  return exact(table, "/index.html");
}

std::optional<std::string> decompress_asset(const EmbeddedAsset& asset) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::string out;
  std::array<uint8_t, 64 * 1024> buffer;
  const uint8_t* next_in = asset.data;
  size_t available_in = asset.size;
  BrotliDecoderResult result;
  do {
    uint8_t* next_out = buffer.data();
    size_t available_out = buffer.size();
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                           &next_out, nullptr);
    // available_out is the space left over, so the difference is what this round wrote. The last
    // round usually fills only part of the buffer.
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(state);
  // All input was offered at once, so a request for more means truncated data. Bytes left after a
  // complete stream are refused too.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
  return out;
}

std::string_view mime_type_for(std::string_view key) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html"},        {".js", "text/javascript"},
      {".mjs", "text/javascript"},   {".css", "text/css"},
      {".json", "application/json"}, {".svg", "image/svg+xml"},
      {".png", "image/png"},         {".ico", "image/x-icon"},
      {".mp3", "audio/mpeg"},        {".woff", "font/woff"},
      {".woff2", "font/woff2"},      {".otf", "font/otf"},
      {".ttf", "font/ttf"},          {".wasm", "application/wasm"},
      {".txt", "text/plain"},
  };
  // Compares the end of the key, case-sensitively, so "/A.PNG" gets the fallback type.
  for (auto [ext, type] : kTypes)
    if (key.size() >= ext.size() && key.substr(key.size() - ext.size()) == ext) return type;
  return "application/octet-stream";
}

std::optional<std::string> asset_key_from_request_path(std::string_view raw_path) {
  // Cut before decoding, so that an escaped "%3F" stays part of the name instead of starting a
  // query.
  raw_path = raw_path.substr(0, raw_path.find_first_of("?#"));
  std::string decoded;
  decoded.reserve(raw_path.size());
  for (size_t i = 0; i < raw_path.size(); ++i) {
    if (raw_path[i] != '%') {
      decoded += raw_path[i];
      continue;
    }
    // Both hex digits must be present: in "/a%2" the '%' is at index 2 and the length is 4, so 2 +
    // 2 >= 4 refuses it.
    if (i + 2 >= raw_path.size()) return std::nullopt;
    int hi = hex_value(raw_path[i + 1]), lo = hex_value(raw_path[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    char c = static_cast<char>(hi * 16 + lo);
    if (c == '\0') return std::nullopt;
    decoded += c;
    i += 2;
  }
  if (decoded.empty() || decoded.front() != '/') decoded.insert(decoded.begin(), '/');
  // Refuse any ".." segment, whichever separator the decoding produced.
  size_t start = 0;
  // The <= lets the empty segment after a trailing separator be visited; the step past the end
  // then stops the loop.
  while (start <= decoded.size()) {
    size_t end = decoded.find_first_of("/\\", start);
    if (end == std::string::npos) end = decoded.size();
    // Compares the whole segment, so "/a/...b" passes while "/a/.." is refused.
    if (decoded.compare(start, end - start, "..") == 0) return std::nullopt;
    start = end + 1;
  }
  return decoded;
}

}  // namespace kiv
