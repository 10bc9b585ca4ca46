// The peak cache through get_waveform_peaks and save_waveform_peaks, and the
// peaks record's JSON forms.

#include "waveform/peaks_table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <latch>
#include <limits>
#include <thread>

#include "testing/fixtures/waveform_fixture.h"

namespace kiv {
namespace {

using ::testing::StartsWith;

// Drives the cache through its commands and compares the answers as text: a successful save
// answers "null", and a refusal starts with "error: ".
class PeaksTableTest : public testing::WaveformFixture {
 protected:
  std::string save(const std::string& id, int64_t bins, const std::string& min, const std::string& max,
                   double duration = 1.5) {
    return answer_text("save_waveform_peaks", {{"transcriptId", id},
                                               {"bins", bins},
                                               {"duration", duration},
                                               {"peaksMin", min},
                                               {"peaksMax", max}});
  }
  std::string get(const std::string& id) { return answer_text("get_waveform_peaks", {{"transcriptId", id}}); }
};

// The read itself must create the table, since nothing has been saved before it.
TEST_F(PeaksTableTest, ReadingBeforeAnySaveGivesNullAndCreatesTheTable) {
  EXPECT_EQ(get("t1"), "null");
  // SQLite keeps the statement as run, without "IF NOT EXISTS" and the ";".
  EXPECT_EQ(query("SELECT sql FROM sqlite_master WHERE name = 'waveform_peaks'"),
            "CREATE TABLE waveform_peaks (\n            transcript_id TEXT PRIMARY KEY,\n"
            "            bins INTEGER NOT NULL,\n            duration REAL NOT NULL,\n"
            "            peaks_min TEXT NOT NULL,\n            peaks_max TEXT NOT NULL,\n"
            "            created_at TEXT DEFAULT CURRENT_TIMESTAMP,\n"
            "            updated_at TEXT DEFAULT CURRENT_TIMESTAMP\n        )");
}

TEST_F(PeaksTableTest, ASaveStoresTheCallersTextsAndAReadReturnsTheRecord) {
  // The uneven spacing is deliberate: it survives in the stored text, which shows that the text is
  // not rewritten from the parsed floats.
  EXPECT_EQ(save("t1", 3, "[0.1, -0.5,  0]", "[0.25,1,1e-7]"), "null");
  EXPECT_EQ(query("SELECT peaks_min FROM waveform_peaks WHERE transcript_id = 't1'"), "[0.1, -0.5,  0]");
  EXPECT_EQ(query("SELECT bins FROM waveform_peaks"), 3);
  // Keys in declared order; each value the shortest text of its 32-bit float.
  EXPECT_EQ(get("t1"), R"({"bins":3,"duration":1.5,"min":[0.1,-0.5,0.0],"max":[0.25,1.0,1e-07]})");
  // A row for t1 must not answer for another transcript.
  EXPECT_EQ(get("t2"), "null");
}

TEST_F(PeaksTableTest, ASecondSaveReplacesTheRowAndKeepsItsCreationTime) {
  ASSERT_EQ(save("t1", 3, "[1,2,3]", "[1,2,3]"), "null");
  // CURRENT_TIMESTAMP counts whole seconds, so two saves in quick succession could carry the same
  // time. Moving both times to a fixed past moment makes a changed updated_at visible.
  exec("UPDATE waveform_peaks SET created_at = '2020-01-01 00:00:00', updated_at = '2020-01-01 00:00:00'");
  // The second save differs in bin count, lists and duration, so a column left out of the update
  // would show in the final read.
  ASSERT_EQ(save("t1", 5, "[1,2,3,4,5]", "[5,4,3,2,1]", 2.5), "null");
  EXPECT_EQ(query("SELECT COUNT(*) FROM waveform_peaks"), 1);
  EXPECT_EQ(query("SELECT created_at FROM waveform_peaks"), "2020-01-01 00:00:00");
  EXPECT_NE(query("SELECT updated_at FROM waveform_peaks"), "2020-01-01 00:00:00");
  EXPECT_EQ(get("t1"), R"({"bins":5,"duration":2.5,"min":[1.0,2.0,3.0,4.0,5.0],"max":[5.0,4.0,3.0,2.0,1.0]})");
}

TEST_F(PeaksTableTest, FirstSavesRacingForOneTranscriptAllSucceed) {
  constexpr int kWriters = 8;
  // Holds every writer until the last has arrived, so that the saves overlap instead of running
  // one by one as the threads are created.
  std::latch start(kWriters);
  // Sized before the threads start and never resized while they run; each thread writes only its
  // own element, so no lock is needed.
  std::vector<std::string> answers(kWriters);
  std::vector<std::thread> writers;
  for (int i = 0; i < kWriters; ++i)
    writers.emplace_back([&, i] {
      start.arrive_and_wait();
      answers[i] = save("race", 1, "[" + std::to_string(i) + "]", "[1]");
    });
  // Joining comes before the answers are read, since the threads still write them until then.
  for (auto& w : writers) w.join();
  for (const auto& answer : answers) EXPECT_EQ(answer, "null");
  // Which writer's value remains depends on timing, so only the number of rows is checked.
  EXPECT_EQ(query("SELECT COUNT(*) FROM waveform_peaks"), 1);
}

// The checks run in a fixed order: the min text, then the max text, then the lengths. A case with
// a bad list therefore reports the list, whatever its length.
TEST_F(PeaksTableTest, SavesThatDoNotFitAreRefusedAndWriteNothing) {
  struct Case {
    int64_t bins;
    const char* min;
    const char* max;
    std::string error;
  } cases[] = {
      {3, "[1,2,3]", "[1,2]", "error: Peaks length mismatch: bins 3 min 3 max 2"},
      {-1, "[]", "[]", "error: Peaks length mismatch: bins -1 min 0 max 0"},
      {2, "[1,2,3]", "[1,2,3]", "error: Peaks length mismatch: bins 2 min 3 max 3"},
      {2, "[1,null]", "[1,2]", "error: Invalid peaks_min JSON: invalid type: null, expected f32"},
      {2, "[1,2]", "{\"a\":1}", "error: Invalid peaks_max JSON: invalid type: map, expected a sequence"},
      {2, "[1,\"2\"]", "[1,2]", "error: Invalid peaks_min JSON: invalid type: string \"2\", expected f32"},
  };
  for (const auto& c : cases) EXPECT_EQ(save("t1", c.bins, c.min, c.max), c.error);
  // Only the beginning is compared, because the words after the position come from the JSON
  // library.
  EXPECT_THAT(save("t1", 1, "[1", "[1]"), StartsWith("error: Invalid peaks_min JSON: parse error at line 1, column 3: "));
  // Every refused save used the same id, so an empty table shows that none of them wrote.
  EXPECT_EQ(query("SELECT COUNT(*) FROM waveform_peaks"), 0);

  EXPECT_EQ(save("t1", 0, "[]", "[]"), "null");  // zero bins with two empty lists fit
  EXPECT_EQ(get("t1"), R"({"bins":0,"duration":1.5,"min":[],"max":[]})");
}

// The rows are damaged with direct SQL, because save_waveform_peaks would refuse such values.
TEST_F(PeaksTableTest, StoredRowsReadBackAsFarAsTheyCan) {
  ASSERT_EQ(save("t1", 2, "[0.5,0.5]", "[1,1]"), "null");
  exec("UPDATE waveform_peaks SET peaks_max = '[1, oops' WHERE transcript_id = 't1'");
  // A damaged list comes back empty while the stored bin count stays.
  EXPECT_EQ(get("t1"), R"({"bins":2,"duration":1.5,"min":[0.5,0.5],"max":[]})");

  // A REAL column turns the whole number 3 into 3.0, which is also how it is printed.
  exec("UPDATE waveform_peaks SET duration = 3");
  EXPECT_THAT(get("t1"), StartsWith(R"({"bins":2,"duration":3.0,)"));
  // 2.5 cannot become an integer without loss, so SQLite keeps it as a real even in an INTEGER
  // column.
  exec("UPDATE waveform_peaks SET bins = 2.5");
  EXPECT_EQ(get("t1"), "error: Invalid column type Real at index: 0, name: bins");
  // bins is repaired first because its type is checked first. A blob keeps its type in a TEXT
  // column, so it is refused before any parsing, unlike damaged text.
  exec("UPDATE waveform_peaks SET bins = 2, peaks_min = X'5B315D'");
  EXPECT_EQ(get("t1"), "error: Invalid column type Blob at index: 2, name: peaks_min");
  // Text that does not look like a number stays text in a REAL column.
  exec("UPDATE waveform_peaks SET peaks_min = '[]', duration = 'long'");
  EXPECT_EQ(get("t1"), "error: Invalid column type Text at index: 1, name: duration");
}

TEST_F(PeaksTableTest, TheRecordsJsonFormWritesFloatsShortAndNonFiniteAsNull) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // The members are bins, duration, min and max. The last value is the largest finite float, which
  // must be written as a number while the infinity beside it becomes null.
  WaveformPeaksDto peaks{2, std::nan(""), {0.1f, nan}, {inf, 3.4028235e38f}};
  EXPECT_EQ(to_json_text(to_value(peaks)), R"({"bins":2,"duration":null,"min":[0.1,null],"max":[null,3.4028235e+38]})");
  EXPECT_EQ(float_list_json_text({0.1f, -2.0f, 1e-7f}), "[0.1,-2.0,1e-07]");
}

TEST_F(PeaksTableTest, TheRecordReaderTakesAnObjectOrAFourValueArray) {
  using nlohmann::json;
  // The keys stand in another order than declared and one is unknown; neither matters in the
  // object form.
  auto object = read_waveform_peaks_dto(json::parse(R"({"max":[2],"min":[1],"duration":1,"bins":1,"extra":0})"));
  ASSERT_TRUE(object.ok()) << object.error();
  EXPECT_EQ(object->bins, 1);
  EXPECT_EQ(object->max, std::vector<float>{2});
  // In the array form the position alone decides the field.
  auto array = read_waveform_peaks_dto(json::parse(R"([1, 0.5, [0.25], [0.75]])"));
  ASSERT_TRUE(array.ok());
  EXPECT_EQ(array->duration, 0.5);

  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"bins":1,"duration":1,"min":[1]})", "missing field `max`"},
      {R"([1, 1, [1]])", "invalid length 3, expected struct WaveformPeaksDto with 4 elements"},
      {R"("peaks")", "invalid type: string \"peaks\", expected struct WaveformPeaksDto"},
      {R"({"bins":1.5,"duration":1,"min":[],"max":[]})", "invalid type: floating point `1.5`, expected i64"},
      {R"({"bins":18446744073709551615,"duration":1,"min":[],"max":[]})",
       "invalid value: integer `18446744073709551615`, expected i64"},
      {R"({"bins":1,"duration":"1","min":[],"max":[]})", "invalid type: string \"1\", expected f64"},
      {R"({"bins":1,"duration":1,"min":[null],"max":[]})", "invalid type: null, expected f32"},
  };
  // Each text is valid JSON, so the error comes from the record reader and not from the parser.
  for (const auto& c : cases) {
    auto read = read_waveform_peaks_dto(json::parse(c.text));
    ASSERT_FALSE(read.ok()) << c.text;
    EXPECT_EQ(read.error(), c.error);
  }
}

}  // namespace
}  // namespace kiv
