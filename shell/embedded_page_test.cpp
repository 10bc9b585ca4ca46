#include <gtest/gtest.h>

#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>

#include "core/process.h"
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

// The library's sample transcript plays this file; without its own entry the
// lookup would hand back the page document instead.
TEST(EmbeddedPage, ShipsTheProofreaderSampleAsFiveSecondsOfMp3) {
  const EmbeddedAsset* sample = find_asset(embedded_assets(), "/proofreader-sample.mp3");
  ASSERT_NE(sample, nullptr);
  ASSERT_EQ(sample->key, "/proofreader-sample.mp3");
  EXPECT_EQ(mime_type_for(sample->key), "audio/mpeg");
  auto bytes = decompress_asset(*sample);
  ASSERT_TRUE(bytes);

  const auto file = std::filesystem::temp_directory_path() /
                    ("kiv-sample-" + std::to_string(::getpid()) + ".mp3");
  std::ofstream(file, std::ios::binary) << *bytes;
  auto probe = run_captured({"ffprobe", "-v", "error", "-show_entries",
                             "format=format_name,duration:stream=codec_name,channels", "-of", "json",
                             file.string()});
  std::filesystem::remove(file);
  ASSERT_TRUE(probe) << probe.error();
  ASSERT_TRUE(probe->exit.success()) << probe->err;
  auto facts = nlohmann::json::parse(probe->out);
  EXPECT_EQ(facts["format"]["format_name"], "mp3");
  ASSERT_EQ(facts["streams"].size(), 1u);
  EXPECT_EQ(facts["streams"][0]["codec_name"], "mp3");
  const auto duration = facts["format"]["duration"].get<std::string>();
  double seconds = 0;
  std::from_chars(duration.data(), duration.data() + duration.size(), seconds);
  EXPECT_GT(seconds, 4.9);
  EXPECT_LT(seconds, 5.2);
}

}  // namespace
}  // namespace kiv
