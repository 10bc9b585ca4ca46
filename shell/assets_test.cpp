/*
 * Exercises the route from request path to served bytes in separate steps: lookup order,
 * decompression, path decoding and content type. The lookup tests run on a small table whose
 * entries overlap on purpose, so that the order of the attempts decides the result.
 */
#include "shell/assets.h"

#include <gtest/gtest.h>

#include "testing/fixtures/asset_table.h"

namespace kiv {
namespace {

class AssetLookupTest : public ::testing::Test {
 protected:
  // "/docs" and "/docs/index.html" both exist, so a lookup of "/docs" could match either one and
  // reveals which is tried first.
  void SetUp() override {
    table.add("/index.html", "<div id=\"root\"></div>")
        .add("/assets/index-abc.js", "console.log(1)")
        .add("/about.html", "about")
        .add("/docs/index.html", "docs")
        .add("/docs", "docs file");
  }
  std::string served(std::string_view path) {
    const EmbeddedAsset* asset = find_asset(table.span(), path);
    // Keys begin with "/", so "(none)" cannot be mistaken for a found entry.
    return asset ? std::string(asset->key) : "(none)";
  }
  testing::AssetTable table;
};

TEST_F(AssetLookupTest, TriesExactThenHtmlThenIndexThenThePageDocument) {
  struct Case { const char* path; const char* key; };
  for (auto [path, key] : {
           Case{"/index.html", "/index.html"},
           Case{"/assets/index-abc.js", "/assets/index-abc.js"},
           Case{"/about", "/about.html"},
           Case{"/docs", "/docs"},              // exact wins over /docs/index.html
           Case{"/docs/", "/docs/index.html"},
           Case{"/settings/user", "/index.html"},
           Case{"/transcripts/123", "/index.html"},
           Case{"/", "/index.html"},
           Case{"/assets/missing.js", "/index.html"},
       }) {
    // The path is added to the message because the loop runs many cases through this one check.
    EXPECT_EQ(served(path), key) << path;
  }
}

// The fallback is itself a table lookup, so a table without "/index.html" has to give null and not
// some other entry.
TEST_F(AssetLookupTest, WithoutAPageDocumentUnknownPathsFindNothing) {
  testing::AssetTable bare;
  bare.add("/a.js", "x");
  EXPECT_EQ(find_asset(bare.span(), "/nothing"), nullptr);
}

TEST(AssetData, DecompressesStoredBytesAndRefusesCorruptOnes) {
  // Larger than the 64 KiB output buffer, so the decoder has to go round its loop several times
  // and the pieces must join up in order.
  std::string big(300000, 'x');
  // Breaks up the run of equal characters, so that a lost or repeated piece would be noticed.
  for (size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('a' + i % 26);
  testing::AssetTable table;
  table.add("/big.js", big).add("/empty.txt", "").add_raw("/bad.js", "not brotli at all");
  EXPECT_EQ(decompress_asset(table.span()[0]), big);
  // An empty file is a valid result and must differ from nullopt, which stands for a failure.
  EXPECT_EQ(decompress_asset(table.span()[1]), "");
  EXPECT_EQ(decompress_asset(table.span()[2]), std::nullopt);
}

TEST(AssetRequestPath, DecodesEscapesAndRefusesParentSegments) {
  // A nullopt key means the path must be refused. The refused cases cover plain and escaped dots,
  // both separators, a NUL and broken escapes.
  struct Case { const char* raw; std::optional<std::string> key; };
  for (const auto& [raw, key] : std::vector<Case>{
           {"/index.html", "/index.html"},
           {"/assets/a%20b.js", "/assets/a b.js"},
           {"/settings/user?token=1#x", "/settings/user"},
           {"", "/"},
           {"index.html", "/index.html"},
           {"/../etc/passwd", std::nullopt},
           {"/assets/%2e%2e/secret", std::nullopt},
           {"/assets/%2E%2E%2Fsecret", std::nullopt},
           {"/a/..%5csecret", std::nullopt},
           {"/a/..", std::nullopt},
           {"/a/...b", "/a/...b"},
           {"/a%00b", std::nullopt},
           {"/a%zz", std::nullopt},
           {"/a%2", std::nullopt},
       }) {
    EXPECT_EQ(asset_key_from_request_path(raw), key) << raw;
  }
}

TEST(AssetMimeType, FollowsTheExtension) {
  EXPECT_EQ(mime_type_for("/index.html"), "text/html");
  EXPECT_EQ(mime_type_for("/assets/index-x.js"), "text/javascript");
  EXPECT_EQ(mime_type_for("/assets/index-x.css"), "text/css");
  EXPECT_EQ(mime_type_for("/proofreader-sample.mp3"), "audio/mpeg");
  EXPECT_EQ(mime_type_for("/fonts/body.woff"), "font/woff");
  // A name without an extension falls through to the generic binary type.
  EXPECT_EQ(mime_type_for("/LICENSE"), "application/octet-stream");
}

}  // namespace
}  // namespace kiv
