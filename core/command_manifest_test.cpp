/*
 * Compares the manifest built from the real command table with expected values written by hand.
 * The tests cover the number and kinds of the commands, the argument lists of chosen commands, the
 * event names, and a type name for each listed ArgType. They read only the JSON, so no handler
 * runs.
 */
#include "core/command_manifest.h"

#include <gtest/gtest.h>

#include "core/command_table.h"

namespace kiv {
namespace {

using ordered = nlohmann::ordered_json;

// Searches the manifest in order and returns a reference into it, so the manifest must outlive the
// result. An unknown name gives a null value that the caller has to test for.
const ordered& entry_of(const ordered& manifest, const std::string& name) {
  for (const auto& command : manifest["commands"])
    if (command["name"] == name) return command;
  // Static, because the returned reference must stay valid after the function ends.
  static const ordered none;
  return none;
}

TEST(CommandManifest, ListsEveryCommandOnceWithItsKind) {
  const auto manifest = command_manifest(command_table());
  // This total and the 56 below change whenever a command is added, removed or given another kind.
  // They leave 39 async commands.
  ASSERT_EQ(manifest["commands"].size(), 95u);
  size_t sync = 0;
  for (const auto& command : manifest["commands"]) {
    // Exactly name, kind and args; a fourth key in the manifest fails here.
    EXPECT_EQ(command.size(), 3u) << command.dump();
    if (command["kind"] == "sync") ++sync;
    else EXPECT_EQ(command["kind"], "async") << command.dump();
  }
  EXPECT_EQ(sync, 56u);
}

TEST(CommandManifest, WritesEachArgumentTypeInTheTablesNotation) {
  // Pairs a command name with its full argument list, so an extra or missing argument fails as
  // well as a wrong type.
  struct Case {
    const char* command;
    const char* args;  // the "args" list as JSON text
  };
  // Between them these rows use all fifteen argument types. FieldString and OptString both read as
  // a string that is not required, so the review metadata and usage ledger rows look alike here
  // although the table gives them different types.
  const Case cases[] = {
      {"get_all_transcripts", "[]"},
      {"update_transcript_status",
       R"([{"key":"id","type":"string","required":true},{"key":"status","type":"string","required":true}])"},
      {"update_transcript_word_counts",
       R"([{"key":"id","type":"string","required":true},{"key":"initial","type":"integer","required":true},)"
       R"({"key":"finalCount","type":"integer","required":true}])"},
      {"export_channel_with_gain",
       R"([{"key":"filePath","type":"string","required":true},{"key":"channelIndex","type":"int32","required":true},)"
       R"({"key":"gain","type":"number","required":true}])"},
      {"segment_audio_file",
       R"([{"key":"filePath","type":"string","required":true},)"
       R"({"key":"segmentSeconds","type":"uint32","required":false},)"
       R"({"key":"transcriptId","type":"string","required":false}])"},
      {"compute_and_save_waveform_peaks",
       R"([{"key":"transcriptId","type":"string","required":true},{"key":"filePath","type":"string","required":true},)"
       R"({"key":"maxBins","type":"integer","required":false}])"},
      {"extract_audio_segment",
       R"([{"key":"filePath","type":"string","required":true},{"key":"startSec","type":"number","required":true},)"
       R"({"key":"endSec","type":"number","required":true},{"key":"channelIndex","type":"int32","required":false}])"},
      {"remix_with_channel_boosts",
       R"([{"key":"filePath","type":"string","required":true},{"key":"boosts","type":"number[]","required":true}])"},
      {"start_audio_prep_job",
       R"([{"key":"filePaths","type":"string[]","required":true},{"key":"transcriptId","type":"string","required":false}])"},
      {"process_audio_files", R"([{"key":"request","type":"record","required":true}])"},
      {"save_audio_chunks",
       R"([{"key":"transcriptId","type":"string","required":true},{"key":"chunks","type":"record[]","required":true}])"},
      {"update_transcript_usage_ledger",
       R"([{"key":"id","type":"string","required":true},{"key":"usageEvents","type":"string","required":true},)"
       R"({"key":"totalAiCostUsd","type":"number","required":false},)"
       R"({"key":"totalInputTokens","type":"int32","required":false},)"
       R"({"key":"totalOutputTokens","type":"int32","required":false},)"
       R"({"key":"lastAiUsageAt","type":"string","required":false},)"
       R"({"key":"totalAsrCostUsd","type":"number","required":false},)"
       R"({"key":"totalLlmCostUsd","type":"number","required":false},)"
       R"({"key":"costByStageJson","type":"string","required":false}])"},
      {"update_transcript_review_metadata",
       R"([{"key":"id","type":"string","required":true},{"key":"caseTitle","type":"string","required":false},)"
       R"({"key":"scheduledStartAt","type":"string","required":false},)"
       R"({"key":"reviewerStatus","type":"string","required":false},)"
       R"({"key":"progressPercent","type":"number","required":false},)"
       R"({"key":"notesJson","type":"string","required":false},)"
       R"({"key":"selectionHistoryJson","type":"string","required":false},)"
       R"({"key":"checkpointsJson","type":"string","required":false}])"},
  };
  // Held in a local because entry_of returns references into it.
  const auto manifest = command_manifest(command_table());
  for (const auto& c : cases) {
    const auto& command = entry_of(manifest, c.command);
    // Stops at a misspelled or removed command, before its missing args would be read.
    ASSERT_FALSE(command.is_null()) << c.command;
    // ordered_json keeps keys in insertion order and compares them in that order, so key, type and
    // required must come in this sequence too.
    EXPECT_EQ(command["args"], ordered::parse(c.args)) << c.command;
  }
}

TEST(CommandManifest, NamesTheEventsThePageHears) {
  // Array comparison makes the order of the event names count, not just the set.
  EXPECT_EQ(command_manifest(command_table())["events"],
            ordered::parse(R"(["kiv:job:progress","kiv-packages-opened","kiv:native-drop","kiv:native-drag"])"));
}

TEST(CommandManifest, NamesEveryArgumentTypeOfTheReader) {
  // This list is kept by hand: a new ArgType is covered only once it is added here. The number in
  // the failure message is the enumerator's value.
  for (auto type : {ArgType::String, ArgType::OptString, ArgType::Integer, ArgType::OptInteger,
                    ArgType::Int32, ArgType::OptInt32, ArgType::OptUint32, ArgType::Number,
                    ArgType::OptNumber, ArgType::Strings, ArgType::Numbers, ArgType::Record,
                    ArgType::Records, ArgType::FieldString, ArgType::FieldNumber})
    EXPECT_NE(arg_type_name(type), "unknown") << static_cast<int>(type);
}

}  // namespace
}  // namespace kiv
