// The batch push through the dispatcher, from a database each test builds
// to what the Orbet stand-in received.

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <regex>

#include "core/json_text.h"
#include "sync/sync_json.h"
#include "testing/fixtures/orbet_sync_fixture.h"

namespace kiv::testing {
namespace {

using json = nlohmann::json;

// This token, the one after it and the address below are planted in the user row beside the two
// settings that do go out. The body is later searched for each, so each must be a text that cannot
// turn up there by chance.
constexpr const char* kReplicateToken = "r8_ReplicateSecret_99";
constexpr const char* kHfToken = "hf_HuggingSecret_11";
constexpr const char* kStoredBaseUrl = "https://stored-override.example";

// The script goes to the fixture's constructor, so a test that needs the service to behave
// differently from the start derives a class and passes its own script. The default is the one
// from with_key().
class OrbetPushTest : public OrbetSyncFixture {
 protected:
  explicit OrbetPushTest(OrbetStandInScript script = with_key()) : OrbetSyncFixture(std::move(script)) {}

  // The push, which must succeed, and the body the stand-in received.
  json pushed() {
    // This uses EXPECT and not ASSERT because gtest's ASSERT macros return without a value, which
    // a function returning json cannot do. The empty check below keeps back() off an empty list.
    auto reply = call("orbet_push_local_transcripts");
    EXPECT_TRUE(reply.ok()) << reply.error();
    const auto sent = service_requests();
    if (sent.empty()) {
      ADD_FAILURE() << "nothing was sent";
      return json::object();
    }
    // The last request is taken because requests add up within a test: one that pushes several
    // times gets the body of its latest push. A body that is not JSON makes parse throw, which
    // fails the test.
    return json::parse(sent.back().body);
  }
  // The columns are pasted into the statement as SQL text, so a case can declare types and quoted
  // names. A test that does not call this runs without the table, where read_usage_table finds no
  // such name and adds nothing.
  void usage_table(const std::string& columns) { exec("CREATE TABLE ai_usage_events (" + columns + ")"); }
};

// Times and the order of source files are not fixed: they are replaced and
// sorted before comparing.
json normalised(json body) {
  // The body is taken by value, so the caller's copy keeps its real times. A source file's
  // createdAt is left alone, since it comes from the record and not from the clock.
  body["pushedAt"] = "<now>";
  for (auto& project : body["projects"]) project["createdAt"] = project["updatedAt"] = "<now>";
  // The identifiers come from stable_sync_id, so their order cannot be seen from the paths.
  // Sorting both sides by id makes the comparison independent of it; transcripts and usage events
  // stay unsorted because their order is part of what is checked.
  std::sort(body["sourceFiles"].begin(), body["sourceFiles"].end(),
            [](const json& a, const json& b) { return a["id"] < b["id"]; });
  return body;
}

// One full record, one nearly bare record and one table event go through the whole push. The
// expected body shows which columns are renamed, trimmed, nulled or left out, and the other tests
// then take up single rules.
TEST_F(OrbetPushTest, GoldenBodyFromAFixtureDatabase) {
  store_key();
  // The prompt identifier has spaces around it and goes out as "prompt-7", since
  // read_user_settings trims it. The integer 1 becomes true. The other cells must leave no trace
  // in userSettings.
  local_user({{"debugConsole", int64_t{1}},
              {"defaultPromptId", std::string("  prompt-7 ")},
              {"replicateToken", std::string(kReplicateToken)},
              {"hfToken", std::string(kHfToken)},
              {"orbetBaseUrl", std::string(kStoredBaseUrl)},
              {"email", std::string("clerk@court.example")}});
  // Several cells test a rule each. The title keeps its spaces in caseTitle but loses them in
  // name, the blank llm_text becomes null, and channel_config, which is not JSON, gives no key.
  // The metadata's durationSec of 1 gives way to the duration column's 12.5, and completed_at
  // becomes updatedAt.
  record("hearing-b", "2026-03-02 10:00:00",
         {{"status", std::string("transcribed")},
          {"completed_at", std::string("2026-03-02 11:00:00")},
          {"duration", 12.5},
          {"word_count_initial", int64_t{2}},
          {"word_count_final", int64_t{3}},
          {"case_title", std::string(" R. v. Marsh ")},
          {"reviewer_status", std::string("in_review")},
          {"progress_percent", int64_t{40}},
          {"source_file_path", std::string("/recordings/Court 3/Marsh.TRM")},
          {"usage_events", std::string(R"([{"id":"u1","costUsd":0.5,"kind":"asr"},{"kind":"llm"}])")},
          {"total_ai_cost_usd", 0.75},
          {"total_input_tokens", int64_t{120}},
          {"total_output_tokens", int64_t{30}},
          {"last_ai_usage_at", std::string("2026-03-02T10:30:00+00:00")},
          {"total_asr_cost_usd", 0.5},
          {"total_llm_cost_usd", 0.25},
          {"cost_by_stage_json", std::string(R"(  {"asr":0.5,"llm":0.25} )")},
          {"raw_json", std::string(R"([{"word":"All","start":0.0,"end":0.4,"speaker":"SPEAKER_00"},{"end":0.9,"start":0.5,"word":"rise"}])")},
          {"rendered_text", std::string("All rise")},
          {"llm_text", std::string("   ")},
          {"full_text", std::string("All rise.")},
          {"paragraphs_json", std::string(R"([{"speaker":"SPEAKER_00","text":"All rise."}])")},
          {"case_metadata", std::string(R"({"judge":"Marsh","durationSec":1})")},
          {"scheduled_start_at", std::string("2026-03-02T09:30:00Z")},
          {"channel_files", std::string(R"({"channelPaths":["a.mp3"],"allMixPath":"mix.mp3"})")},
          {"channel_config", std::string("not json")}});
  // This older record has few columns filled, so most keys are absent, while llmText, llmScrubbed
  // and renderedText go out as null. Without completed_at its updatedAt is the creation time. Its
  // file_url serves as the source path, yet the name is the record's identifier with ".wav".
  record("hearing-a", "2026-03-01 09:00:00",
         {{"status", std::string("AUDIO_ONLY")}, {"file_url", std::string("https://media.example/a.mp3")}});
  // The note column is not among the known ones, so its value must not be sent. The table's event
  // u2 comes last in the expected list because the table is read after every record's own events.
  usage_table("id TEXT, createdAt TEXT, provider TEXT, costUsd REAL, inputTokens INTEGER, note TEXT");
  insert("ai_usage_events", {{"id", std::string("u2")}, {"createdAt", std::string("2026-03-02 10:05:00")},
                             {"provider", std::string("replicate")}, {"costUsd", 0.125},
                             {"inputTokens", int64_t{7}}, {"note", std::string("not sent")}});

  auto reply = call("orbet_push_local_transcripts");
  ASSERT_TRUE(reply.ok()) << reply.error();
  const auto sent = service_requests();
  // This has to be an ASSERT, since the next line reads sent[0].
  ASSERT_EQ(sent.size(), 1u);
  const std::string& text = sent[0].body;
  const json body = json::parse(text);
  // nlohmann's default object is a sorted map and dump() without arguments adds no white space, so
  // writing the parsed body again gives the required form. It also checks the top level, which
  // body_head and body_tail write by hand: "projects" before "pushedAt", "usageEvents" before
  // "userSettings".
  EXPECT_EQ(text, body.dump()) << "compact, every object's keys in ascending byte order";
  // The form of the time is checked here because normalised() later overwrites it. The fraction is
  // optional, but the offset must be written as +00:00 and not as Z.
  EXPECT_TRUE(std::regex_match(body["pushedAt"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?\+00:00)")))
      << body["pushedAt"];

  // SF_ and CK_ words hold the places of identifiers computed from the paths and are filled in
  // below. The lists are in the order of sending: the record of 2 March before that of 1 March,
  // and record events before table events.
  const json golden = json::parse(R"json({
  "device": "desktop",
  "projects": [{"createdAt": "<now>", "description": "Synthetic desktop project for sync batch payloads",
                "id": "desktop_default_project", "name": "Desktop Local Imports", "updatedAt": "<now>"}],
  "pushedAt": "<now>",
  "sourceFiles": [
    {"channels": null, "checksum": "CK_MARSH", "createdAt": "2026-03-02 10:00:00", "duration": null,
     "filePath": "/recordings/Court 3/Marsh.TRM", "fileSize": 0, "filename": "Marsh.TRM", "format": "trm",
     "id": "SF_MARSH", "projectId": "desktop_default_project", "sampleRate": null},
    {"channels": null, "checksum": "CK_MEDIA", "createdAt": "2026-03-01 09:00:00", "duration": null,
     "filePath": "https://media.example/a.mp3", "fileSize": 0, "filename": "a.mp3", "format": "mp3",
     "id": "SF_MEDIA", "projectId": "desktop_default_project", "sampleRate": null}
  ],
  "transcripts": [
    {"caseTitle": " R. v. Marsh ", "channelFiles": {"allMixPath": "mix.mp3", "channelPaths": ["a.mp3"]},
     "costByStageJson": {"asr": 0.5, "llm": 0.25}, "createdAt": "2026-03-02 10:00:00",
     "currentWordsJson": [{"end": 0.4, "speaker": "SPEAKER_00", "start": 0.0, "word": "All"},
                          {"end": 0.9, "start": 0.5, "word": "rise"}],
     "id": "hearing-b", "lastAiUsageAt": "2026-03-02T10:30:00+00:00", "llmScrubbed": null, "llmText": null,
     "metadata": {"durationSec": 12.5, "fullTextPreview": "All rise.", "judge": "Marsh"},
     "name": "R. v. Marsh", "notesJson": [{"speaker": "SPEAKER_00", "text": "All rise."}],
     "progressPercent": 40.0, "projectId": "desktop_default_project", "renderedText": "All rise",
     "reviewerStatus": "in_review", "scheduledStartAt": "2026-03-02T09:30:00Z", "sourceFileId": "SF_MARSH",
     "status": "HUMAN_EDITING", "totalAiCostUsd": 0.75, "totalAsrCostUsd": 0.5, "totalInputTokens": 120,
     "totalLlmCostUsd": 0.25, "totalOutputTokens": 30, "updatedAt": "2026-03-02 11:00:00", "version": 1,
     "wordCountFinal": 3, "wordCountInitial": 2},
    {"createdAt": "2026-03-01 09:00:00", "id": "hearing-a", "llmScrubbed": null, "llmText": null,
     "name": "hearing-a.wav", "projectId": "desktop_default_project", "renderedText": null,
     "sourceFileId": "SF_MEDIA", "status": "PROCESSING", "updatedAt": "2026-03-01 09:00:00", "version": 1}
  ],
  "usageEvents": [
    {"costUsd": 0.5, "id": "u1", "kind": "asr"},
    {"kind": "llm"},
    {"costUsd": 0.125, "createdAt": "2026-03-02 10:05:00", "id": "u2", "inputTokens": 7, "provider": "replicate"}
  ],
  "userSettings": [{"debugConsole": true, "defaultPromptId": "prompt-7"}]
})json");
  // The placeholders are replaced in the dumped text, which reaches every place they occur, in the
  // source files as well as in the transcripts that point to them. The values come from
  // stable_sync_id itself, so this pins which path and prefix are used, not the digits.
  std::string expected = golden.dump();
  const std::string marsh = "/recordings/Court 3/Marsh.TRM", media = "https://media.example/a.mp3";
  for (const auto& [placeholder, value] :
       {std::pair{"SF_MARSH", stable_sync_id("sf", marsh)}, std::pair{"CK_MARSH", stable_sync_id("ck", marsh)},
        std::pair{"SF_MEDIA", stable_sync_id("sf", media)}, std::pair{"CK_MEDIA", stable_sync_id("ck", media)}})
    expected = std::regex_replace(expected, std::regex(placeholder), value);
  // The filled-in text is parsed and normalised again because the real identifiers may sort
  // differently from the placeholders. Texts are compared, not values: nlohmann holds 40 and 40.0
  // to be equal, while their dumps differ, and progressPercent must go out as 40.0.
  EXPECT_EQ(normalised(body).dump(), json(normalised(json::parse(expected))).dump());
  // The three usage events are u1 and the one without an identifier from the record, and u2 from
  // the table.
  EXPECT_EQ((*reply)["accepted"], (json{{"projects", 1}, {"sourceFiles", 2}, {"transcripts", 2},
                                         {"usageEvents", 3}, {"userSettings", 1}}))
      << "the service's reply, passed through";
}

TEST_F(OrbetPushTest, TheKeyTravelsOnlyInTheAuthorizationHeaderAndNoSecretInTheBody) {
  // A key an earlier version left in the column is read from there once.
  local_user({{"orbetApiKey", std::string(kSyncApiKey)},
              {"replicateToken", std::string(kReplicateToken)},
              {"hfToken", std::string(kHfToken)},
              {"orbetBaseUrl", std::string(kStoredBaseUrl)},
              {"debugConsole", int64_t{0}}});
  record("t1", "2026-01-01 00:00:00", {{"case_metadata", std::string(R"({"judge":"Hale"})")}});
  const json body = pushed();
  const auto sent = service_requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].target, "/api/v1/sync/batch");
  EXPECT_EQ(sent[0].header_count("Authorization"), 1u);
  // With EXPECT_TRUE a failure prints only the message; EXPECT_EQ would print the header and the
  // key with it.
  EXPECT_TRUE(sent[0].header("Authorization") == std::string("Bearer ") + kSyncApiKey) << "the bearer header";
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  // The last entry is a part of the stored address, so the address is also found when it is
  // written without its scheme.
  for (const char* secret : {kSyncApiKey, kReplicateToken, kHfToken, kStoredBaseUrl, "stored-override"})
    EXPECT_EQ(sent[0].body.find(secret), std::string::npos) << "the body holds a secret or the stored address";
  EXPECT_EQ(sent[0].target.find(kSyncApiKey), std::string::npos);
  // The stored 0 becomes false, and defaultPromptId, which was not given, is left out and not sent
  // as null.
  EXPECT_EQ(body["userSettings"], json::parse(R"([{"debugConsole":false}])"));
}

TEST_F(OrbetPushTest, NeverSendsTheKeyOverPlainHttpToAnotherHost) {
  store_key();
  record("t1", "2026-01-01 00:00:00");
  // 0.0.0.0 reaches this machine's listeners, yet is no loopback name.
  setenv(kOrbetBaseUrlVariable, ("http://0.0.0.0:" + std::to_string(standin.port())).c_str(), 1);
  const std::string error = error_of("orbet_push_local_transcripts");
  // rfind with position 0 can match only at the very start, so a result of 0 means that the text
  // begins with the prefix. The tests below use the same form.
  EXPECT_EQ(error.rfind("Network error: ", 0), 0u) << error;
  EXPECT_NE(error.find("HTTPS"), std::string::npos) << error;
  EXPECT_TRUE(service_requests().empty()) << "nothing may be sent";
}

TEST_F(OrbetPushTest, WithoutAKeyNothingIsReadOrSent) {
  record("t1", "2026-01-01 00:00:00");
  // The key is looked up before read_sync_batch is called, so its absence ends the command while
  // there is still no batch to send.
  EXPECT_EQ(error_of("orbet_push_local_transcripts"), "not_connected");
  EXPECT_TRUE(service_requests().empty());
}

// Without a user row userSettings is an empty list; with a row that sets nothing it holds one
// object with debugConsole false. The project is made up for each body, so there is one even for
// an empty library.
TEST_F(OrbetPushTest, AnEmptyLibraryWithAndWithoutTheUserRow) {
  store_key();
  json body = pushed();
  EXPECT_EQ(body["projects"].size(), 1u);
  for (const char* list : {"sourceFiles", "transcripts", "usageEvents", "userSettings"})
    EXPECT_EQ(body[list], json::array()) << list;
  local_user();
  body = pushed();
  EXPECT_EQ(body["userSettings"], json::parse(R"([{"debugConsole":false}])"));
  EXPECT_EQ(body["device"], "desktop");
}

// What a stat of "/" gives: a root can be examined, it only has no name.
uint64_t size_of_root() {
  // The size of the root directory differs between machines, so the expected value is asked of the
  // system and not written down. A failed stat gives 0.
  struct stat info {};
  return ::stat("/", &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

// Each record stands for one way a source path can be given or can end. The expected rows show how
// the identifier, file name, format and size follow from it.
TEST_F(OrbetPushTest, SourceFileRows) {
  store_key();
  const std::string shared = "/court/day one/Hearing.WAV";
  const std::filesystem::path real = home.root() / "Plea.Mp3";
  // The stream is a temporary that is closed at the end of this statement, so all 1234 bytes are
  // in the file before the push looks at its size.
  std::ofstream(real) << std::string(1234, 'x');
  // This record and the next name the same file. Records are read newest first and read_batch_rows
  // keeps the first row of each identifier, so the newer one supplies createdAt.
  record("older", "2026-01-01 00:00:00", {{"source_file_path", shared}});
  record("newer", "2026-01-02 00:00:00", {{"source_file_path", shared}});
  // A path of spaces counts as no local file, and the file_url beside it is not used instead. The
  // record "real" has no source_file_path at all, and there file_url does supply the path.
  record("blank", "2026-01-03 00:00:00",
         {{"source_file_path", std::string("   ")}, {"file_url", std::string("https://media.example/b.mp3")}});
  record("none", "2026-01-04 00:00:00");
  record("real", "2026-01-05 00:00:00", {{"file_url", real.string()}});
  record("dotdot", "2026-01-06 00:00:00", {{"source_file_path", std::string("/court/archive/..")}});
  record("trailing", "2026-01-07 00:00:00", {{"source_file_path", std::string("/court/clips/./.hidden//")}});
  record("root", "2026-01-08 00:00:00", {{"source_file_path", std::string("//")}});
  record("dot-end", "2026-01-09 00:00:00", {{"source_file_path", std::string("/court/Notes.")}});
  const json body = pushed();

  std::map<std::string, json> rows;
  for (const auto& row : body["sourceFiles"]) rows[row["id"]] = row;
  std::map<std::string, std::string> source_of;
  for (const auto& transcript : body["transcripts"]) source_of[transcript["id"]] = transcript["sourceFileId"];
  // Nine records were written, and "older" and "newer" share a row, which leaves eight.
  EXPECT_EQ(rows.size(), 8u) << "one row for the two records of one file";
  EXPECT_EQ(source_of["older"], source_of["newer"]);
  EXPECT_EQ(source_of["newer"], stable_sync_id("sf", shared));
  const json& hearing = rows[source_of["newer"]];
  EXPECT_EQ(hearing["createdAt"], "2026-01-02 00:00:00") << "the newer record's";
  EXPECT_EQ(hearing["checksum"], stable_sync_id("ck", shared));
  EXPECT_EQ(hearing["format"], "wav");

  struct Case {
    const char* record;
    std::string id, file_path, filename, format;
    uint64_t size;
  };
  // Without a path the identifier is made from "tx:" and the record's own. Otherwise the path goes
  // in as it was given, with its trailing slashes, while the name is its last real part. A name
  // that only starts with a dot has format "unknown"; one that ends in a dot has an empty format.
  const std::vector<Case> cases = {
      {"blank", stable_sync_id("sf", "tx:blank"), "(no local file) blank", "blank.wav", "unknown", 0},
      {"none", stable_sync_id("sf", "tx:none"), "(no local file) none", "none.wav", "unknown", 0},
      {"real", stable_sync_id("sf", real.string()), real.string(), "Plea.Mp3", "mp3", 1234},
      {"dotdot", stable_sync_id("sf", "/court/archive/.."), "/court/archive/..", "unknown", "unknown", 0},
      {"trailing", stable_sync_id("sf", "/court/clips/./.hidden//"), "/court/clips/./.hidden//", ".hidden",
       "unknown", 0},
      {"root", stable_sync_id("sf", "//"), "//", "unknown", "unknown", size_of_root()},
      {"dot-end", stable_sync_id("sf", "/court/Notes."), "/court/Notes.", "Notes.", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    EXPECT_EQ(source_of[c.record], c.id);
    const json& row = rows[c.id];
    EXPECT_EQ(row["filePath"], c.file_path);
    EXPECT_EQ(row["filename"], c.filename);
    EXPECT_EQ(row["format"], c.format);
    EXPECT_EQ(row["fileSize"], c.size);
    // substr(2) drops the "sf" prefix: a row's checksum is its identifier with "ck" in front
    // instead.
    EXPECT_EQ(row["checksum"], "ck" + c.id.substr(2));
  }
}

// `ascii` letters, then `accented` two-byte characters.
std::string text_of(int ascii, int accented) {
  // The accented letter takes two bytes in UTF-8, so text_of(300, 300) has 600 characters in 900
  // bytes, and a limit counted in bytes gives a different cut from one counted in characters.
  std::string text(ascii, 'a');
  for (int i = 0; i < accented; ++i) text += "\u00e9";
  return text;
}

TEST_F(OrbetPushTest, MetadataVariants) {
  store_key();
  struct Case {
    const char* id;
    Cells cells;
    std::optional<json> metadata;  // nullopt: the key is left out
  };
  // Stored JSON null drops the key even with a duration present, and a list or a text goes out as
  // it is, without added keys. Text that is not JSON is itself dropped, leaving the duration and
  // preview. An old preview stays when there is no full text to replace it. The long text is cut
  // at 500 characters: 300 plain and 200 accented, 700 bytes.
  const std::vector<Case> cases = {
      {"json-null", {{"case_metadata", std::string("null")}, {"duration", 30.0}}, std::nullopt},
      {"list", {{"case_metadata", std::string(R"(["Marsh"])")}, {"duration", 30.0}}, json::parse(R"(["Marsh"])")},
      {"text", {{"case_metadata", std::string(R"("judge Marsh")")}}, json("judge Marsh")},
      {"labelled-lines",
       {{"case_metadata", std::string("Judge: Marsh\nDefendant: Ruiz")}, {"duration", 12.5},
        {"full_text", std::string("Court is in session.")}},
       json{{"durationSec", 12.5}, {"fullTextPreview", "Court is in session."}}},
      {"nothing", {}, std::nullopt},
      {"empty-object", {{"case_metadata", std::string("{}")}, {"full_text", std::string("  \n ")}}, std::nullopt},
      {"replaced-keys",
       {{"case_metadata", std::string(R"({"durationSec":"old","fullTextPreview":"old","places":["Hall"]})")},
        {"duration", int64_t{7}}},
       json{{"durationSec", 7.0}, {"fullTextPreview", "old"}, {"places", {"Hall"}}}},
      {"long-text", {{"full_text", text_of(300, 300)}}, json{{"fullTextPreview", text_of(300, 200)}}},
  };
  int day = 1;
  for (const auto& c : cases) {
    record(c.id, "2026-01-" + std::string(day < 10 ? "0" : "") + std::to_string(day), c.cells);
    ++day;
  }
  const json body = pushed();
  std::map<std::string, json> sent;
  for (const auto& transcript : body["transcripts"]) sent[transcript["id"]] = transcript;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const json& transcript = sent[c.id];
    // Absent and null are different here, so a missing key is replaced by a marker text that no
    // case expects, and the other branch asks contains().
    if (c.metadata)
      EXPECT_EQ(transcript.value("metadata", json("<absent>")), *c.metadata);
    else
      EXPECT_FALSE(transcript.contains("metadata")) << transcript["metadata"];
  }
}

TEST_F(OrbetPushTest, StatusesAsTheServiceKnowsThem) {
  store_key();
  // The case of the letters does not matter, but white space does: " COMPLETED" with its leading
  // space is treated like an unknown status and becomes PROCESSING, as does the empty text.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"error", "FAILED"}, {"transcribed", "HUMAN_EDITING"}, {" COMPLETED", "PROCESSING"},
      {"Edit_Completed", "EDIT_COMPLETED"}, {"", "PROCESSING"}, {"whisperx-transcription-chunked", "PROCESSING"},
  };
  for (size_t i = 0; i < cases.size(); ++i)
    record("s" + std::to_string(i), "2026-01-0" + std::to_string(i + 1), {{"status", cases[i].first}});
  const json body = pushed();
  // The loop below indexes the list, so its length must hold first. With six cases, s0 of 1
  // January is the oldest and is expected at index 5.
  ASSERT_EQ(body["transcripts"].size(), cases.size());
  // Newest first: the last record inserted leads.
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(body["transcripts"][cases.size() - 1 - i]["status"], cases[i].second) << "'" << cases[i].first << "'";
}

TEST_F(OrbetPushTest, UsageEventsGoOncePerIdentifier) {
  store_key();
  // This record is older than the next, so its u1 has been seen by the time it is read and is
  // dropped. Its event without an identifier and its bare number go out, because only objects with
  // a text id are compared.
  record("old", "2026-01-01", {{"usage_events", std::string(R"([{"id":"u1","from":"old"},{"kind":"x"},7])")}});
  record("new", "2026-01-02",
         {{"usage_events", std::string(R"([{"id":"u1","from":"new"},{"kind":"x"},{"id":5,"from":"number id"}])")}});
  // An object where a list is expected adds nothing, so u9 is absent below. The broken text of the
  // next record parses to a discarded value, which is no array either.
  record("not-a-list", "2026-01-03", {{"usage_events", std::string(R"({"id":"u9"})")}});
  record("broken", "2026-01-04", {{"usage_events", std::string("[{")}});
  usage_table("id TEXT, createdAt TEXT, kind TEXT");
  // The table shares the set of seen identifiers with the records, so this u1 is dropped as well.
  // The next row has a null id, which is not text: it goes out and keeps its null.
  insert("ai_usage_events", {{"id", std::string("u1")}, {"createdAt", std::string("2026-01-05")}, {"kind", std::string("table")}});
  insert("ai_usage_events", {{"id", nullptr}, {"createdAt", std::string("2026-01-06")}, {"kind", std::string("x")}});
  const json body = pushed();
  // The first line is from the record of 2 January, the second from that of 1 January and the
  // third from the table. {"kind":"x"} appears twice because nothing identifies it.
  const json expected = json::parse(R"([
    {"from":"new","id":"u1"}, {"kind":"x"}, {"from":"number id","id":5},
    {"kind":"x"}, 7,
    {"createdAt":"2026-01-06","id":null,"kind":"x"}
  ])");
  EXPECT_EQ(body["usageEvents"], expected);
  ASSERT_EQ(body["transcripts"].size(), 4u) << "records with unreadable events are still sent";
}

// SQLite matches column names without regard to case, so a query for id would also read a column
// named ID. The names are therefore compared exactly, before the query is built.
TEST_F(OrbetPushTest, OnlyExactlyNamedKnownColumnsOfTheUsageTableAreRead) {
  store_key();
  struct Case {
    const char* label;
    std::string columns;
    json events;
  };
  const std::vector<Case> cases = {
      {"no known column", R"(note TEXT, "when" TEXT)", json::array()},
      {"extra columns", R"(id TEXT, createdAt TEXT, note TEXT, costUsd REAL)",
       json::parse(R"([{"costUsd":0.25,"createdAt":"2026-01-01","id":"e1"}])")},
      // SQL would take these for known names, and a crafted name for SQL.
      {"near names and a crafted one", R"(ID TEXT, createdAt TEXT, "costusd" REAL, "kind"" FROM sqlite_master --" TEXT, provider TEXT)",
       json::parse(R"([{"createdAt":"2026-01-01","provider":"replicate"}])")},
      {"no createdAt to order by", R"(id TEXT, kind TEXT)", json::array()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // usage_table creates without IF NOT EXISTS, so the table of the case before must go first.
    exec("DROP TABLE IF EXISTS ai_usage_events");
    usage_table(c.columns);
    auto db = raw();
    auto pragma = db.prepare("PRAGMA table_info(ai_usage_events)");
    ASSERT_TRUE(pragma.ok());
    Cells row;
    // The names are read back from the table and not from the case's SQL, so the row has a value
    // for each column, also for the one whose name contains a quote and a comment sign. Columns
    // outside the four named here get a text that is itself SQL.
    for (const auto& name : table_column_names(*pragma)) {
      if (name == "createdAt") row.emplace_back(name, std::string("2026-01-01"));
      else if (name == "provider") row.emplace_back(name, std::string("replicate"));
      else if (name == "id") row.emplace_back(name, std::string("e1"));
      else if (name == "costUsd" || name == "costusd") row.emplace_back(name, 0.25);
      else row.emplace_back(name, std::string("'); DROP TABLE simple_transcripts; --"));
    }
    insert("ai_usage_events", row);
    EXPECT_EQ(pushed()["usageEvents"], c.events);
  }
}

TEST_F(OrbetPushTest, AnUnreadableRecordStopsThePushWithNothingSent) {
  store_key();
  struct Case {
    const char* label;
    Cells cells;
    std::string error;
  };
  // 2147483647 and -2147483648 are the ends of the 32-bit range, and each count lies one past its
  // end. "long" cannot become a number nor 2.5 a whole one, so SQLite stores both as they are and
  // the reading meets the wrong type. The index in each text is the column's place in the record
  // query.
  const std::vector<Case> cases = {
      {"count above 2^31", {{"word_count_initial", int64_t{2147483648}}},
       "Integer 2147483648 is out of range at index 6, name: word_count_initial"},
      {"count below -2^31", {{"total_output_tokens", int64_t{-2147483649}}},
       "Integer -2147483649 is out of range at index 16, name: total_output_tokens"},
      {"text for a real", {{"duration", std::string("long")}}, "Invalid column type Text at index: 5, name: duration"},
      {"real for a count", {{"word_count_final", 2.5}}, "Invalid column type Real at index: 7, name: word_count_final"},
      // A TEXT column turns a bound number into text; a blob stays.
      {"blob for a text", {}, "Invalid column type Blob at index: 8, name: case_title"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    exec("DELETE FROM simple_transcripts");
    record("good", "2026-01-01");
    // The bad record is the newer one and so is read first: the push must end there and not skip
    // it to send the good one.
    record("bad", "2026-01-02", c.cells);
    // A case without cells is the blob case, whose value is written as an SQL blob literal.
    if (c.cells.empty()) exec("UPDATE simple_transcripts SET case_title = X'00ff' WHERE id = 'bad'");
    EXPECT_EQ(error_of("orbet_push_local_transcripts"), c.error);
  }
  EXPECT_TRUE(service_requests().empty());
}

// The transcript list as writing each record's parsed object gives it, in
// the record query's order.
std::string transcripts_written_whole(Db db) {
  // This is the reference for the faster path in the push. It reads every column with the plain
  // record query and writes each record from parsed values, using neither RecordReader nor
  // TranscriptWriter, so an error in those cannot show up on both sides.
  auto select = db.prepare(push_rows_query()).value();
  std::string list = "[";
  while (select.step().value()) {
    const auto row = read_push_row(select).value();
    const std::string source_id = source_file_sync_json(row)["id"];
    if (list.size() > 1) list += ',';
    list += to_json_text(build_transcript_sync_json(row, kSyncProjectId, source_id));
  }
  return list + "]";
}

// The transcript list as it stands in a sent body.
std::string transcripts_sent(const std::string& body) {
  // Each mark starts with the comma that ends the list before it. The closing one is searched from
  // the end, because the transcript list lies between the two and may hold any text.
  const std::string open = R"(,"transcripts":)", close = R"(,"usageEvents":)";
  const size_t start = body.find(open), end = body.rfind(close);
  // A text that can match no list makes the comparison fail plainly, where substr with a bad start
  // would throw.
  if (start == std::string::npos || end == std::string::npos || end < start) return "(no transcript list)";
  return body.substr(start + open.size(), end - start - open.size());
}

TEST_F(OrbetPushTest, TheLongJsonColumnsGoOutByteForByteAsTheParsedRecordWouldBeWritten) {
  store_key();
  std::string nested;
  // Eighty objects lie one inside the other, each with "z" before "a" and "y" before "x", so the
  // keys have to be put in order at every depth. 0.50 must also come out as the parsed number
  // would.
  for (int i = 0; i < 80; ++i) nested += R"({"z":[1,{"y":2,"x":0.50}],"a":)";
  nested += "null" + std::string(80, '}');
  // Words past the size of the body's pieces, so that the list crosses them.
  std::string long_words = "[";
  // Each word adds up to about 70 bytes, so one column is over 2 MB. The keys are out of order in
  // every object, which makes the sorting run across the whole length.
  for (int i = 0; i < 40000; ++i)
    long_words += (i ? "," : "") + std::string(R"({"word":"w\u00e9)") + std::to_string(i) + R"(","start":)" +
                  std::to_string(i) + ".50" + R"(,"end":)" + std::to_string(i) + ".9,\"speaker\":\"S" +
                  std::to_string(i % 3) + "\"}";
  long_words += "]";
  struct Library {
    const char* label;
    std::vector<std::pair<std::string, std::string>> records;  // raw_json, paragraphs_json
  };
  // 18446744073709551616 is 2^64 and -9223372036854775809 is one below the smallest 64-bit
  // integer, so neither fits an integer type. The text with a NUL is given its length, 8, because
  // a plain literal would end at the NUL. Other cases try a byte order mark, a no-break space, a
  // number too large for a double and half a surrogate pair. What counts is that both ways of
  // writing agree.
  const std::vector<Library> libraries = {
      {"an empty library", {}},
      {"one record of words", {{R"([{"word":"All","start":0.0,"end":0.4,"speaker":"SPEAKER_00"}])", ""}}},
      {"texts beyond ASCII and escapes",
       {{"[{\"word\":\"caf\xC3\xA9\",\"w\\u00e9\":\"\\ud83d\\ude00\\n\\\"\\/\",\"\xF0\x9F\x98\x80\":1}]",
         "[{\"text\":\"\\u00c9 \xE4\xB8\xAD\\t\",\"speaker\":\"A\\u0000B\"}]"}}},
      {"numbers in every form",
       {{"[0,-0,1.0,0.50,1e2,-2.5E-3,1e-7,18446744073709551616,-9223372036854775809,123456789012345678,1e300]",
         "[3.14159265358979323846,0.0001,0.00001,100.000]"}}},
      {"repeated keys, nesting and values that are no list",
       {{R"({"b":1,"a":{"d":[],"c":{}},"b":2})", nested}, {"null", "\"just text\""}, {"  7 ", "true"}}},
      {"blank, broken and surrounded texts",
       {{"   ", "\t\n"}, {"[1,", "{\"a\":}"}, {"\xEF\xBB\xBF[1]", std::string("[2]\0rest", 8)},
        {"[1] x", "\xC2\xA0[1]"}, {"1e400", "[\"\\ud800\"]"}}},
      {"a library past one piece", {{long_words, R"([{"text":"long"}])"}, {long_words, ""}}},
  };
  for (const auto& library : libraries) {
    SCOPED_TRACE(library.label);
    exec("DELETE FROM simple_transcripts");
    for (size_t i = 0; i < library.records.size(); ++i) {
      const auto& [words, notes] = library.records[i];
      Cells cells = {{"raw_json", words}, {"paragraphs_json", notes}, {"full_text", std::string("Words.")}};
      // An empty text in the table of libraries stands for NULL. The indexes rely on raw_json and
      // paragraphs_json being the first two cells above.
      if (words.empty()) cells[0].second = nullptr;
      if (notes.empty()) cells[1].second = nullptr;
      record("rec-" + std::to_string(i), "2026-02-0" + std::to_string(i + 1), cells);
    }
    const size_t before = service_requests().size();
    auto reply = call("orbet_push_local_transcripts");
    ASSERT_TRUE(reply.ok()) << reply.error();
    const auto sent = service_requests();
    ASSERT_EQ(sent.size(), before + 1);
    // The body is handed over as packed pieces, so the announced length has to equal the sum of
    // what they unpack to.
    EXPECT_EQ(sent.back().header("Content-Length"), std::to_string(sent.back().body.size()));
    // The push does not change the records, so reading them afterwards gives the same list it was
    // built from.
    const std::string expected = transcripts_written_whole(raw());
    const std::string actual = transcripts_sent(sent.back().body);
    EXPECT_EQ(actual.size(), expected.size());
    // The lists can be several megabytes long, so a failure reports the offset of the first
    // difference and not both texts. The four-iterator mismatch stops at the end of the shorter
    // one.
    EXPECT_TRUE(actual == expected) << "first difference at byte "
                                    << std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end())
                                           .first - actual.begin();
  }
}

TEST_F(OrbetPushTest, AnUnreadableLongJsonColumnStopsThePushAsAnyColumnDoes) {
  store_key();
  struct Case {
    const char* label;
    std::string set;  // SQL assignments on the bad record
    std::string error;
  };
  // X'5b5d' is "[]" and would be valid JSON, but a blob is refused for its type. X'5b5d00ff' has
  // its bad byte after a NUL, so the check must cover the column's full length. In the last case
  // the fast statement, with NULL in the place of raw_json, trips over full_text; exact_error
  // reads all columns again in order and so names raw_json at 21.
  const std::vector<Case> cases = {
      // A TEXT column turns a number into text; a blob stays.
      {"a blob for the words", "raw_json = X'5b5d'", "Invalid column type Blob at index: 21, name: raw_json"},
      {"a blob for the paragraphs", "paragraphs_json = X'5b5d'",
       "Invalid column type Blob at index: 26, name: paragraphs_json"},
      {"words that are no UTF-8", "raw_json = CAST(X'5b22ff225d' AS TEXT)",
       "Conversion error from type Text at index: 21, name: raw_json: invalid UTF-8"},
      {"paragraphs that are no UTF-8 after valid JSON", "paragraphs_json = CAST(X'5b5d00ff' AS TEXT)",
       "Conversion error from type Text at index: 26, name: paragraphs_json: invalid UTF-8"},
      {"an earlier column first", "raw_json = X'00', case_title = X'00'",
       "Invalid column type Blob at index: 8, name: case_title"},
      {"the words before a later column", "raw_json = CAST(X'ff' AS TEXT), full_text = X'00'",
       "Conversion error from type Text at index: 21, name: raw_json: invalid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    exec("DELETE FROM simple_transcripts");
    record("good", "2026-01-01", {{"raw_json", std::string("[]")}});
    record("bad", "2026-01-02");
    // The assignments are SQL text because the values are blobs, and blobs cast to text to get
    // bytes that are not UTF-8 into a text value.
    exec("UPDATE simple_transcripts SET " + c.set + " WHERE id = 'bad'");
    EXPECT_EQ(error_of("orbet_push_local_transcripts"), c.error);
  }
  EXPECT_TRUE(service_requests().empty());
}

class OrbetPushWithoutEndpointTest : public OrbetPushTest {
 protected:
  static OrbetStandInScript older_service() {
    auto script = with_key();
    script.batch_endpoint = false;
    return script;
  }
  OrbetPushWithoutEndpointTest() : OrbetPushTest(older_service()) {}
};

TEST_F(OrbetPushWithoutEndpointTest, A404IsASkippedPush) {
  store_key();
  auto reply = call("orbet_push_local_transcripts");
  ASSERT_TRUE(reply.ok()) << reply.error();
  // A 404 is a successful result of the command, not an error, so the caller must look at "ok" or
  // "skipped" to learn that nothing was taken in.
  EXPECT_EQ(reply->dump(), R"({"ok":false,"reason":"push_endpoint_not_found","skipped":true,"status":404})");
}

TEST_F(OrbetPushTest, UnsuccessfulReplies) {
  store_key();
  struct Case {
    OrbetReply reply;
    std::string error;
  };
  // 401 gives a fixed text whatever the body says. Other failures name the status and, when the
  // body is JSON with both fields, its error and message; an empty body gets an explanation
  // instead.
  const std::vector<Case> cases = {
      {{401, R"({"error":"unauthorized"})"}, "unauthorized"},
      {{500, ""}, "Server error 500: (empty response body \u2014 deploy the latest service or inspect server/proxy logs)"},
      {{502, R"({"error":"bad_gateway","message":"upstream down"})"}, "Server error 502: bad_gateway \u2014 upstream down"},
  };
  for (const auto& c : cases) {
    standin.script(OrbetRoute::Batch, c.reply);
    EXPECT_EQ(error_of("orbet_push_local_transcripts"), c.error);
  }
  // A status of 200 is not enough: the reply must also be JSON. Only the beginning of the error is
  // compared, as the rest depends on the parser.
  standin.script(OrbetRoute::Batch, {200, "<html>ok</html>", "text/html"});
  const std::string parse = error_of("orbet_push_local_transcripts");
  EXPECT_EQ(parse.rfind("Parse error: ", 0), 0u) << parse;
  // The key the service no longer accepts.
  store_key("orb_revoked");
  EXPECT_EQ(error_of("orbet_push_local_transcripts"), "unauthorized");
  standin.stop();
  const std::string network = error_of("orbet_push_local_transcripts");
  EXPECT_EQ(network.rfind("Network error: ", 0), 0u) << network;
}

TEST_F(OrbetPushTest, AHostileServiceEndsThePushWithTheLimitItPassed) {
  store_key();
  record("t1", "2026-01-01 00:00:00");
  HostileReply trickle, silent;
  trickle.kind = HostileReply::Kind::Trickle;
  silent.kind = HostileReply::Kind::Silent;
  // The first reply is 8388609 bytes, one more than the 8 MB that kPushReply allows. The other two
  // never complete in time, one sending slowly and one sending nothing.
  const std::pair<HostileReply, std::string> cases[] = {
      {json_of_size((size_t(8) << 20) + 1, R"({"accepted":{},"errors":[],)"), "Network error: the reply exceeded 8 MB"},
      {trickle, "Network error: the request timed out after 1 s"},
      {silent, "Network error: the request timed out after 1 s"},
  };
  for (const auto& [reply, error] : cases) {
    // The expected texts say 1 s where kPushReply allows 300, so the limits for each reply must be
    // in place before the command runs.
    rebind(limits_for(reply));
    HostileServer server(reply);
    setenv(kOrbetBaseUrlVariable, server.origin().c_str(), 1);
    EXPECT_EQ(error_within("orbet_push_local_transcripts", server), error);
  }
}

TEST_F(OrbetPushTest, NeitherTheKeyNorTheLibraryGoesOverPlainHttpToAHostOtherThanThisMachine) {
  store_key();
  record("hearing-secret-matter", "2026-01-01 00:00:00");
  HostileServer other;
  const std::string o = std::to_string(other.port());
  for (const std::string& base : {"http://127.0.0.1:" + std::to_string(standin.port()) + "\\@0.0.0.0:" + o,
                                  "http://[::1]@0.0.0.0:" + o}) {
    setenv(kOrbetBaseUrlVariable, base.c_str(), 1);
    EXPECT_EQ(error_within("orbet_push_local_transcripts", other),
              "Network error: the API key is only sent over HTTPS or to this machine, not over plain HTTP")
        << base;
  }
  // Both listeners are asked, because the first address leads to one or the other depending on how
  // it is read.
  EXPECT_TRUE(other.requests().empty()) << "the push reached the other host";
  EXPECT_TRUE(service_requests().empty());
}

}  // namespace
}  // namespace kiv::testing
