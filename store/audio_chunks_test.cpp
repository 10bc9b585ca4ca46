/*
 * Exercises the chunk commands from end to end: each test sends JSON arguments by command name and
 * inspects the answer or the error text. Small files in a temporary home stand for the audio,
 * since loading a list checks that its files exist. Some tests also go to the table with SQL,
 * either to count rows or to plant values that the save command would refuse.
 */
#include "store/audio_chunks.h"

#include <fstream>

#include "testing/fixtures/store_fixture.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;

// Builds valid input so that each test needs to spell out only what it changes.
class AudioChunks : public testing::StoreFixture {
 protected:
  // The content is never decoded; the file only has to exist for the load to keep its row.
  std::string file(const std::string& name) {
    fs::path p = home.root() / "chunks" / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "mp3";
    return p.string();
  }
  // Each chunk covers 900 seconds, so index 1 runs from 900 to 1800. sourceFile is left out
  // entirely when null, which also exercises the optional field.
  json chunk(int channel, int index, const std::string& path, json source = nullptr) {
    json c = {{"channelIndex", channel}, {"chunkIndex", index}, {"filePath", path},
              {"globalStartSec", index * 900.0}, {"globalEndSec", index * 900.0 + 900},
              {"durationSec", 900}};
    if (!source.is_null()) c["sourceFile"] = source;
    return c;
  }
  // Loading can delete: if a file of this transcript is gone, this call removes its rows. A failed
  // load is recorded as a test failure and gives a null value.
  json rows(const std::string& transcript) {
    auto result = call("get_audio_chunks", json{{"transcriptId", transcript}});
    EXPECT_TRUE(result.ok()) << result.error();
    return result.ok() ? json(result.value()) : json();
  }
};

TEST_F(AudioChunks, ReadsBackByTrackThenPositionWithTheMixFirst) {
  EXPECT_EQ(rows("t1"), json::array());
  // The list is deliberately out of order, so the sorted result must come from the query and not
  // from insertion order.
  json list = json::array({chunk(1, 1, file("c1-1.mp3")), chunk(0, 0, file("c0-0.mp3"), "/rec/h.trm"),
                           chunk(-1, 1, file("m1.mp3")), chunk(-1, 0, file("m0.mp3"))});
  list.push_back(json::array({1, 0, file("c1-0.mp3"), 0.0, 900.0, 900.0, nullptr}));  // the array form
  ASSERT_TRUE(call("save_audio_chunks", json{{"transcriptId", "t1"}, {"chunks", list}}).ok());
  json got = rows("t1");
  ASSERT_EQ(got.size(), 5u);
  std::vector<std::pair<int, int>> order;
  for (const auto& r : got) order.emplace_back(r["channelIndex"], r["chunkIndex"]);
  EXPECT_EQ(order, (std::vector<std::pair<int, int>>{{-1, 0}, {-1, 1}, {0, 0}, {1, 0}, {1, 1}}));
  EXPECT_EQ(got[2]["sourceFile"], "/rec/h.trm");
  EXPECT_TRUE(got[0]["sourceFile"].is_null());
  // Taken from the command's answer directly, because key order is under test here and rows()
  // converts the answer to another JSON type.
  const Value record = call("get_audio_chunks", json{{"transcriptId", "t1"}}).value()[0];
  std::vector<std::string> keys;
  for (auto it = record.begin(); it != record.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "transcriptId", "channelIndex", "chunkIndex", "filePath",
                                            "globalStartSec", "globalEndSec", "durationSec", "sourceFile",
                                            "createdAt"}));
  EXPECT_TRUE(rows("other").empty());
}

// Both transcripts refer to kept.mp3, which shows that the drop goes by transcript and not by
// file.
TEST_F(AudioChunks, OneMissingFileDropsTheWholeListOfThatTranscript) {
  const std::string kept = file("kept.mp3"), lost = file("lost.mp3");
  ASSERT_TRUE(call("save_audio_chunks", json{{"transcriptId", "t1"},
                                              {"chunks", {chunk(-1, 0, kept), chunk(-1, 1, lost)}}}).ok());
  ASSERT_TRUE(call("save_audio_chunks", json{{"transcriptId", "t2"}, {"chunks", {chunk(-1, 0, kept)}}}).ok());
  fs::remove(lost);
  EXPECT_EQ(rows("t1"), json::array());
  // Counted in the table itself, to show that the rows were deleted and not just left out of the
  // answer.
  EXPECT_EQ(query("SELECT COUNT(*) FROM audio_chunks WHERE transcriptId = 't1'"), 0);
  EXPECT_EQ(rows("t2").size(), 1u) << "other transcripts keep theirs";
}

TEST_F(AudioChunks, SavingReplacesTheListAllOrNothing) {
  const std::string a = file("a.mp3"), b = file("b.mp3");
  ASSERT_TRUE(call("save_audio_chunks", json{{"transcriptId", "t1"}, {"chunks", {chunk(-1, 0, a), chunk(-1, 1, b)}}}).ok());
  // Kept to show that saving an identical list still replaces the rows.
  const json first_id = rows("t1")[0]["id"];
  ASSERT_TRUE(call("save_audio_chunks", json{{"transcriptId", "t1"}, {"chunks", {chunk(-1, 0, a), chunk(-1, 1, b)}}}).ok());
  EXPECT_EQ(rows("t1").size(), 2u);
  EXPECT_NE(rows("t1")[0]["id"], first_id) << "new rows, new ids";

  // The same position twice: the unique constraint fails the save, and the
  // previous list stays.
  auto clash = call("save_audio_chunks", json{{"transcriptId", "t1"}, {"chunks", {chunk(0, 0, a), chunk(0, 0, b)}}});
  ASSERT_FALSE(clash.ok());
  EXPECT_NE(clash.error().find("UNIQUE"), std::string::npos) << clash.error();
  // By the time the second (0, 0) fails, the old rows have already been deleted inside the
  // transaction. Finding two rows, the first on track -1, shows that the rollback restored them.
  json after = rows("t1");
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0]["channelIndex"], -1);

  // An empty list is a valid save and is the way to clear a transcript.
  ASSERT_TRUE(call("save_audio_chunks", json{{"transcriptId", "t1"}, {"chunks", json::array()}}).ok());
  EXPECT_TRUE(rows("t1").empty());
}

TEST_F(AudioChunks, RefusesMalformedChunksBeforeDeletingAnything) {
  const std::string a = file("a.mp3");
  ASSERT_TRUE(call("save_audio_chunks", json{{"transcriptId", "t1"}, {"chunks", {chunk(-1, 0, a)}}}).ok());
  json no_path = chunk(-1, 1, a);
  no_path.erase("filePath");
  // An unknown key is not an error. This chunk is kept out of the failing cases and must save at
  // the end.
  json extra = chunk(-1, 1, a);
  extra["colour"] = "blue";
  json fractional = chunk(-1, 1, a);
  fractional["chunkIndex"] = 1.5;
  // The cases cover a missing field, a fraction where an integer is needed, an array of three
  // values where seven are expected, and an element that is neither object nor array.
  for (const auto& [element, error] : std::vector<std::pair<json, std::string>>{
           {no_path, "missing field `filePath`"},
           {fractional, "invalid type: floating point `1.5`, expected i32"},
           {json::array({-1, 1, a}), "invalid length 3, expected struct AudioChunkInsert with 7 elements"},
           {json(7), "invalid type: integer `7`, expected struct AudioChunkInsert"}}) {
    auto result = call("save_audio_chunks", json{{"transcriptId", "t1"}, {"chunks", {element}}});
    ASSERT_FALSE(result.ok()) << element;
    EXPECT_EQ(result.error(), "invalid args `chunks` for command `save_audio_chunks`: " + error);
  }
  // The row saved at the start is still there because every chunk is parsed before the store is
  // touched.
  EXPECT_EQ(rows("t1").size(), 1u);
  ASSERT_TRUE(call("save_audio_chunks", json{{"transcriptId", "t1"}, {"chunks", {extra}}}).ok());
  EXPECT_EQ(rows("t1")[0]["chunkIndex"], 1);
}

// A row written by something else with a value of the wrong type fails the
// read with the column's name instead of reading as zero or empty.
TEST_F(AudioChunks, AStoredValueOfTheWrongTypeFailsTheReadNamingItsColumn) {
  const std::string a = file("a.mp3");
  struct Case {
    const char* set;
    const char* error;
  };
  // Each value keeps its wrong type in the table: 'one' and 'x' do not look like numbers, 1.5 has
  // no exact integer form, and SQLite does not convert blobs to suit a column. The index in each
  // message is the column's zero-based place in the SELECT.
  for (const auto& c : {Case{"channelIndex = 'one'", "Invalid column type Text at index: 2, name: channelIndex"},
                        Case{"chunkIndex = 1.5", "Invalid column type Real at index: 3, name: chunkIndex"},
                        Case{"globalStartSec = 'x'", "Invalid column type Text at index: 5, name: globalStartSec"},
                        Case{"sourceFile = x'07'", "Invalid column type Blob at index: 8, name: sourceFile"},
                        Case{"id = x'00'", "Invalid column type Blob at index: 0, name: id"}}) {
    SCOPED_TRACE(c.set);
    // Saving again replaces the row broken by the previous case. Otherwise the bad channelIndex at
    // position 2 would be reported before the chunkIndex at position 3.
    ASSERT_TRUE(call("save_audio_chunks", json{{"transcriptId", "t1"}, {"chunks", {chunk(-1, 0, a)}}}).ok());
    exec(std::string("UPDATE audio_chunks SET ") + c.set);
    auto result = call("get_audio_chunks", json{{"transcriptId", "t1"}});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.error);
  }
  // Repairs every column the cases touched, since the last case leaves a blob in id.
  exec("UPDATE audio_chunks SET id = 'i', channelIndex = -1, chunkIndex = 0, globalStartSec = 0, sourceFile = NULL");
  EXPECT_EQ(rows("t1")[0]["globalStartSec"], 0.0) << "an integer in a REAL column reads as its value";
}

TEST_F(AudioChunks, AFieldGivenTwiceInAnyChunkOfTheCallsTextIsRefused) {
  const std::string a = file("a.mp3");
  ASSERT_TRUE(call("save_audio_chunks", json{{"transcriptId", "t1"}, {"chunks", {chunk(-1, 0, a)}}}).ok());
  // A JSON object in memory holds each key once, so repeats have to be written as text. The cases
  // cut the closing brace off a dumped chunk and append the extra key.
  const std::string first = chunk(-1, 0, a).dump();
  const std::string second = chunk(-1, 1, a).dump();
  // The first case repeats a key in the second chunk, so later elements are checked too. The
  // second also lacks required fields, yet the repeat is what gets reported. In the third, a null
  // still counts as giving the field.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[" + first + "," + second.substr(0, second.size() - 1) + R"(,"filePath":"b"}])", "duplicate field `filePath`"},
      {R"([{"chunkIndex":0,"chunkIndex":1,"channelIndex":-1,"channelIndex":-1}])", "duplicate field `chunkIndex`"},
      {"[" + first.substr(0, first.size() - 1) + R"(,"sourceFile":null,"sourceFile":"s"}])",
       "duplicate field `sourceFile`"},
  };
  for (const auto& [chunks, error] : cases) {
    auto result = call_text("save_audio_chunks", R"({"transcriptId":"t1","chunks":)" + chunks + "}");
    ASSERT_FALSE(result.ok()) << chunks;
    EXPECT_EQ(result.error(), "invalid args `chunks` for command `save_audio_chunks`: " + error);
  }
  EXPECT_EQ(rows("t1").size(), 1u) << "refused before anything is deleted";
  // Repeating a key that is not a field is accepted, just as a single unknown key is.
  auto other_keys = call_text("save_audio_chunks", R"({"transcriptId":"t1","chunks":[)" +
                                                       first.substr(0, first.size() - 1) + R"(,"x":1,"x":2}]})");
  ASSERT_TRUE(other_keys.ok()) << other_keys.error();
}

}  // namespace
}  // namespace kiv
