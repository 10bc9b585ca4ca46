#include <gtest/gtest.h>

#include <regex>

#include "shell/assets.h"

namespace kiv {
namespace {

// The page build compiled into the program: its document and every file it
// refers to must be there and decompress.
TEST(EmbeddedPage, HoldsTheDocumentAndEverythingItLoads) {
  const EmbeddedAsset* index = find_asset(embedded_assets(), "/index.html");
  ASSERT_NE(index, nullptr);
  ASSERT_EQ(index->key, "/index.html");
  auto html = decompress_asset(*index);
  ASSERT_TRUE(html);
  EXPECT_NE(html->find("<title>Kivaro</title>"), std::string::npos);
  EXPECT_NE(html->find("id=\"root\""), std::string::npos);

  std::regex reference(R"re((?:src|href)="\.?(/?assets/[^"]+)")re");
  int referenced = 0;
  for (std::sregex_iterator it(html->begin(), html->end(), reference), end; it != end; ++it) {
    std::string key = (*it)[1].str();
    if (key.front() != '/') key.insert(key.begin(), '/');
    const EmbeddedAsset* asset = find_asset(embedded_assets(), key);
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(asset->key, key);
    EXPECT_TRUE(decompress_asset(*asset)) << key;
    ++referenced;
  }
  EXPECT_GT(referenced, 0) << *html;
}

}  // namespace
}  // namespace kiv
