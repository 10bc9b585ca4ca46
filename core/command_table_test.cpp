/*
 * Checks the command table against a separate list of names and kinds, then runs calls through a
 * real Dispatcher. The fixture builds a table, binds the core commands and moves the table into
 * the dispatcher; its call helper turns the reply callback into a plain return value. The calls
 * cover unknown names, argument checks, placeholders, pending paths, a missing job manager, and
 * the thread and order of replies. The last test uses the binder alone.
 */
#include "core/command_table.h"

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <thread>

#include "core/pending_paths.h"

namespace kiv {
namespace {

// Written by hand and not derived from command_table, so a change to a name or kind has to be made
// in both places. The lambda runs once, when the constant is initialized.
const std::map<std::string, CommandKind> kExpected = [] {
  std::map<std::string, CommandKind> kinds;
  for (const char* name :
       {"jobs_cancel", "jobs_status", "get_audio_prep_job", "delete_file", "get_file_size",
        "read_text_file", "clear_local_database", "delete_transcript", "get_all_transcripts",
        "get_transcript", "update_transcript_activity_analysis", "update_transcript_audio_analysis",
        "update_transcript_case_metadata", "update_transcript_channel_config",
        "update_transcript_channel_files", "update_transcript_channel_peaks",
        "update_transcript_channel_volume_data", "update_transcript_chunk_progress",
        "update_transcript_compare_text", "update_transcript_error", "update_transcript_file_url",
        "update_transcript_match_percent", "update_transcript_overtalk_regions",
        "update_transcript_paragraphs", "update_transcript_review_metadata",
        "update_transcript_status", "update_transcript_step_results",
        "update_transcript_word_counts", "append_transcript_timing_event", "append_usage_trace_log",
        "update_transcript_usage_ledger", "get_setting", "save_setting", "get_user_settings",
        "update_user_settings", "delete_saved_recipe", "get_saved_recipe", "list_saved_recipes",
        "save_saved_recipe", "get_audio_chunks", "save_audio_chunks", "list_trm_files_in_directory",
        "get_waveform_peaks", "save_waveform_peaks", "get_kiv_data_path_for_audio",
        "orbet_clear_api_key", "orbet_get_api_key", "orbet_get_base_url",
        "orbet_get_sync_diagnostics", "orbet_open_browser", "orbet_set_base_url",
        "orbet_store_api_key", "probe_adjacent_kiv_data", "read_kiv_data_file",
        "take_pending_kiv_open_paths", "write_kiv_data_file"})
    kinds[name] = CommandKind::Sync;
  // A name that stood in both lists would end up Async, since this loop runs second, and the map
  // would then hold 94 entries and fail the size check.
  for (const char* name :
       {"open_path_in_default_app", "save_text_file_with_dialog", "select_directory", "select_files",
        "update_transcript_data", "concatenate_audio_files", "convert_m4a_to_mp3",
        "convert_trm_to_mp3", "copy_file_to_uploads", "ensure_trm_playback_assets",
        "export_channel_with_gain", "extract_audio_segment", "ffprobe_audio", "parse_fls_metadata",
        "process_audio_files", "remix_with_channel_boosts", "segment_audio_file",
        "split_audio_channels", "start_audio_prep_job", "compute_and_save_all_channel_peaks",
        "compute_and_save_waveform_peaks", "compute_stitched_waveform_peaks_for_mix_chunks",
        "compute_waveform_peaks_for_channel", "enqueue_waveform_peaks_for_transcript",
        "create_replicate_prediction", "execute_recipe", "get_recipe", "get_replicate_prediction",
        "list_recipes", "run_replicate_llm", "upload_file_to_replicate",
        "save_docx_file_with_dialog", "export_transcript_to_kiv_package",
        "open_transcript_from_kiv_package", "orbet_get_status", "orbet_link_device",
        "orbet_poll_link", "orbet_push_local_transcripts", "orbet_run_initial_sync"})
    kinds[name] = CommandKind::Async;
  return kinds;
}();

TEST(CommandTable, HasExactlyTheNinetyFiveCommandsWithTheirKinds) {
  auto table = command_table();
  std::map<std::string, CommandKind> actual;
  for (const auto& command : table) {
    // emplace reports false for a name already present, which a comparison of maps alone would
    // hide.
    EXPECT_TRUE(actual.emplace(command.name, command.kind).second) << "twice: " << command.name;
    // The bounds are exact: get_recipe has 10 characters and
    // compute_stitched_waveform_peaks_for_mix_chunks has 46.
    EXPECT_GE(command.name.size(), 10u) << command.name;
    EXPECT_LE(command.name.size(), 46u) << command.name;
  }
  EXPECT_EQ(actual, kExpected);
  EXPECT_EQ(kExpected.size(), 95u);
  size_t sync = std::count_if(table.begin(), table.end(),
                              [](const Command& c) { return c.kind == CommandKind::Sync; });
  EXPECT_EQ(sync, 56u);
}

// Provides a dispatcher over the real table with only the pending paths set up; jobs, dialogs and
// opener are null. Each test gets a new fixture, so paths taken in one test are there again in the
// next.
class CommandDispatchTest : public ::testing::Test {
 protected:
  // services keeps a reference to pending, which must therefore be declared before it.
  CommandDispatchTest() : pending({"/start/a.kiv"}), services{pending, nullptr} {
    auto table = command_table();
    CommandBinder binder(table);
    bind_core_commands(binder, services);
    // Binding has to be finished by now: the binder refers to the local table, which is emptied by
    // this move.
    dispatcher = std::make_unique<Dispatcher>(std::move(table), workers);
  }

  // Blocks until the reply arrives, from whichever thread it comes. That wait is also what lets
  // the callback capture the local promise by reference.
  CommandResult call(const std::string& name, json payload = json::object()) {
    std::promise<CommandResult> answer;
    auto settled = answer.get_future();
    // A refused name returns the marker text at once, without waiting on the future.
    if (!dispatcher->dispatch(name, std::move(payload),
                              [&](CommandResult r) { answer.set_value(std::move(r)); }))
      return err("(not in the table)");
    return settled.get();
  }

  // Members are destroyed in reverse order, so the dispatcher goes before the services and paths
  // that its handlers refer to, and the pool goes last.
  boost::asio::thread_pool workers{2};
  PendingOpenKivPaths pending;
  AppServices services;
  std::unique_ptr<Dispatcher> dispatcher;
};

TEST_F(CommandDispatchTest, ADeeplyNestedRecordArgumentIsReadWithoutCopyingIt) {
  // The library's parser keeps its own stack; a copy of the value would
  // recurse 200,000 calls deep on the worker's stack.
  const size_t depth = 200000;
  // The parsed value is a temporary that call moves onward, so the test itself makes no copy
  // either.
  auto answer = call("execute_recipe", json::parse(R"({"request":{"steps":)" + std::string(depth, '[') +
                                                   std::string(depth, ']') + "}}"));
  ASSERT_FALSE(answer.ok());
  // The placeholder's error shows that the arguments were accepted and the handler was reached.
  EXPECT_EQ(answer.error(), not_available("execute_recipe").error());
}

TEST_F(CommandDispatchTest, NamesOutsideTheTableAreNotDispatched) {
  // Matching is exact: another letter case or a trailing space is enough to miss get_transcript.
  for (const char* name : {"get_adhoc_steps", "update_adhoc_steps", "Get_Transcript",
                           "get_transcript ", "plugin:fs|read_file"})
    EXPECT_EQ(call(name).error(), "(not in the table)") << name;
}

TEST_F(CommandDispatchTest, ArgumentsAreCheckedBeforeACommandAnswersAtAll) {
  // The id is present, so the error must name status, the first key that is missing.
  EXPECT_EQ(call("update_transcript_status", json{{"id", "t"}}).error(),
            "invalid args `status` for command `update_transcript_status`: command "
            "update_transcript_status missing required key status");
  // A floating point 3.0 is refused for an integer argument although its value is whole.
  EXPECT_EQ(call("update_transcript_word_counts", json{{"id", "t"}, {"initial", 3.0}, {"finalCount", 3}})
                .error(),
            "invalid args `initial` for command `update_transcript_word_counts`: invalid type: "
            "floating point `3.0`, expected i64");
  // 2147483648 is one more than the largest int32, 2147483647.
  EXPECT_NE(call("export_channel_with_gain",
                 json{{"filePath", "/a"}, {"channelIndex", 2147483648LL}, {"gain", 1}})
                .error()
                .find("`channelIndex`"),
            std::string::npos);
  // An optional argument may be left out or null, but a value that is present must fit its type,
  // and -1 is no uint32.
  EXPECT_NE(call("segment_audio_file", json{{"filePath", "/a"}, {"segmentSeconds", -1}})
                .error()
                .find("`segmentSeconds`"),
            std::string::npos);
  // Well-formed calls of commands whose owner is not built yet say so.
  EXPECT_EQ(call("segment_audio_file", json{{"filePath", "/a"}, {"segmentSeconds", nullptr}}).error(),
            "Command segment_audio_file is not available yet");
  // This command takes no arguments, so even a payload that is not an object gets through.
  EXPECT_EQ(call("get_user_settings", json("any payload")).error(),
            "Command get_user_settings is not available yet");
}

TEST_F(CommandDispatchTest, PendingPathsAreTakenOnceAndJobsNeedTheManager) {
  // Keys the command does not declare are ignored. This call empties the list, which is why the
  // next one answers an empty array.
  EXPECT_EQ(call("take_pending_kiv_open_paths", json{{"ignored", 1}}).value(), json({"/start/a.kiv"}));
  EXPECT_EQ(call("take_pending_kiv_open_paths").value(), json::array());
  // The fixture leaves services.jobs null, so the argument check passes and with_jobs answers with
  // its error.
  auto status = call("jobs_status", json{{"transcriptId", "t"}});
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.error().find("JobManager"), std::string::npos);
}

TEST_F(CommandDispatchTest, SyncCallsAnswerInCallOrderAndAsyncOnesOffTheCallingThread) {
  // Filled without a lock and read right after the loop, which works only because a sync command
  // replies before dispatch returns.
  std::vector<int> order;
  for (int i = 0; i < 5; ++i)
    dispatcher->dispatch("take_pending_kiv_open_paths", json::object(),
                         [&order, i](CommandResult) { order.push_back(i); });
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));

  std::promise<std::thread::id> where;
  auto answered_on = where.get_future();
  // Asserted, because a refused dispatch would leave the wait below without an answer.
  ASSERT_TRUE(dispatcher->dispatch("list_recipes", json::object(), [&](CommandResult) {
    where.set_value(std::this_thread::get_id());
  }));
  EXPECT_NE(answered_on.get(), std::this_thread::get_id());
}

TEST(CommandBinder, RefusesANameOutsideTheTable) {
  auto table = command_table();
  CommandBinder binder(table);
  // The handler's result does not matter: bind throws before anything could call it.
  EXPECT_THROW(binder.bind("get_adhoc_steps", [](const Args&) { return CommandResult(json()); }),
               std::logic_error);
}

}  // namespace
}  // namespace kiv
