#pragma once
// A small embedded-asset table for tests, compressed the way the build does it.

#include <brotli/encode.h>

#include <deque>
#include <string>
#include <vector>

#include "shell/assets.h"

namespace kiv::testing {

class AssetTable {
 public:
  AssetTable& add(std::string key, const std::string& content) {
    size_t size = BrotliEncoderMaxCompressedSize(content.size()) + 16;
    std::string packed(size, '\0');
    BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                          content.size(), reinterpret_cast<const uint8_t*>(content.data()), &size,
                          reinterpret_cast<uint8_t*>(packed.data()));
    packed.resize(size);
    return add_raw(std::move(key), std::move(packed));
  }

  // An entry whose stored bytes are taken as they are (for corrupt data).
  AssetTable& add_raw(std::string key, std::string stored) {
    keys_.push_back(std::move(key));
    blobs_.push_back(std::move(stored));
    entries_.push_back({keys_.back(), reinterpret_cast<const unsigned char*>(blobs_.back().data()),
                        blobs_.back().size()});
    return *this;
  }

  std::span<const EmbeddedAsset> span() const { return entries_; }

 private:
  std::deque<std::string> keys_, blobs_;  // deque: stable addresses
  std::vector<EmbeddedAsset> entries_;
};

}  // namespace kiv::testing
