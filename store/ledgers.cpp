/*
 * Records timing and AI usage for transcripts, in columns of simple_transcripts and in plain log
 * files. The two database functions each open their own connection and make sure the table is
 * ready before touching it: one extends a stored JSON list by an event, the other overwrites the
 * usage columns as a set. The trace log goes to a shared file and, where possible, to a second one
 * in the transcript's folder.
 */
#include "store/ledgers.h"

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include <charconv>
#include <fstream>

#include "core/clock.h"
#include "core/files.h"
#include "core/folders.h"
#include "core/json_reader.h"
#include "store/db.h"
#include "store/transcripts_table.h"

namespace kiv {

namespace fs = std::filesystem;

namespace {

// Empty text counts as blank too, since the search finds nothing in it.
bool blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

Result<void> append_entry(const fs::path& file, const std::string& entry) {
  std::ofstream out(file, std::ios::app | std::ios::binary);
  if (!out) return err(os_error_text(std::error_code(errno, std::generic_category())));
  out << entry;
  // The stream buffers its output, so a failed write may show only after the flush; testing before
  // it could report success too early.
  out.flush();
  if (!out) return err(os_error_text(std::error_code(errno, std::generic_category())));
  return {};
}

}  // namespace

Result<void> append_transcript_timing_event(const std::string& id, const std::string& event_json) {
  auto db = open_db();
  if (!db) return Error{db.error()};
  if (auto ready = ensure_transcripts_table(*db); !ready) return ready;

  // `json` keeps object keys in ascending order at every depth, and a key
  // given twice keeps its last value, which is the form the list is kept in.
  nlohmann::json events = nlohmann::json::array();
  {
    auto read = db->prepare("SELECT timing_events_json FROM simple_transcripts WHERE id = ?1");
    if (!read) return Error{read.error()};
    read->bind(1, std::string_view(id));
    auto row = read->step();
    if (!row) return Error{row.error()};
    // No such record, a value that is not text, and blank text all leave the list empty.
    if (*row && read->column_type(0) == SQLITE_TEXT && !blank(read->column_text(0))) {
      // The list is one level deeper than the events it holds.
      auto stored = read_json(read->column_text(0), kMaxJsonDepth + 1);
      // A stored [a] with new event b becomes [a,b]; a stored object or unreadable text gives just
      // [b].
      if (stored && stored->value.is_array()) events = std::move(stored->value);  // anything else starts over
    }
  }
  auto event = read_json(event_json);
  // A malformed event ends the call before anything is written, so the stored list stays as it
  // was.
  if (!event) return err(event.error());
  events.push_back(std::move(event->value));

  auto write = db->prepare("UPDATE simple_transcripts SET timing_events_json = ?1 WHERE id = ?2");
  if (!write) return Error{write.error()};
  // Writes compact JSON. Bytes that are not valid UTF-8 become the replacement character, where
  // the default handler would throw.
  const std::string text = events.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  write->bind(1, std::string_view(text));
  write->bind(2, std::string_view(id));
  // An unknown id matches no row, and that still counts as success.
  return write->run();
}

// Shows whether a cost is missing and always marks the number as a real: 2.0 prints first as "2"
// and becomes "Some(2.0)", 0.25 gives "Some(0.25)", and no value gives "None".
std::string debug_cost(const std::optional<double>& cost) {
  if (!cost) return "None";
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, *cost);
  std::string number(buffer, ec == std::errc() ? end : buffer);
  if (number.find_first_of(".eEn") == std::string::npos) number += ".0";  // "n": inf, nan
  return "Some(" + number + ")";
}

Result<void> update_transcript_usage_ledger(const std::string& id, const UsageLedger& ledger) {
  // The events are stored as they come, within the nesting that whatever
  // reads them back can walk.
  if (auto deep = json_nesting_fault(ledger.usage_events)) return err(*deep);
  auto db = open_db();
  if (!db) return Error{db.error()};
  if (auto ready = ensure_transcripts_table(*db); !ready) return ready;
  auto stmt = db->prepare(
      "UPDATE simple_transcripts SET usage_events = ?1, total_ai_cost_usd = ?2, total_input_tokens = ?3, "
      "total_output_tokens = ?4, last_ai_usage_at = ?5, total_asr_cost_usd = ?6, total_llm_cost_usd = ?7, "
      "cost_by_stage_json = ?8 WHERE id = ?9");
  if (!stmt) return Error{stmt.error()};
  stmt->bind(1, std::string_view(ledger.usage_events));
  stmt->bind(2, ledger.total_ai_cost_usd);
  // bind has no overload for an optional integer, so the NULL case is spelled out. A missing value
  // overwrites what the column held before rather than leaving it.
  if (ledger.total_input_tokens) stmt->bind(3, *ledger.total_input_tokens); else stmt->bind_null(3);
  if (ledger.total_output_tokens) stmt->bind(4, *ledger.total_output_tokens); else stmt->bind_null(4);
  stmt->bind(5, ledger.last_ai_usage_at);
  stmt->bind(6, ledger.total_asr_cost_usd);
  stmt->bind(7, ledger.total_llm_cost_usd);
  stmt->bind(8, ledger.cost_by_stage_json);
  stmt->bind(9, std::string_view(id));
  // A failed update returns here, so the log line below stands only for a statement that ran.
  if (auto done = stmt->run(); !done) return done;
  spdlog::info(
      "[kiv:usage] update_transcript_usage_ledger transcript_id={} events_json_bytes={} "
      "total_ai_cost_usd={} total_asr_cost_usd={} total_llm_cost_usd={}",
      id, ledger.usage_events.size(), debug_cost(ledger.total_ai_cost_usd),
      debug_cost(ledger.total_asr_cost_usd), debug_cost(ledger.total_llm_cost_usd));
  return {};
}

Result<void> append_usage_trace_log(const std::string& line, const std::optional<std::string>& transcript_id) {
  auto data = kiv_app_data_dir();
  if (!data) return Error{data.error()};
  const fs::path logs = *data / "logs";
  std::error_code ec;
  fs::create_directories(logs, ec);
  if (ec) return err(os_error_text(ec));
  const std::string entry = "[" + now_rfc3339() + "] " + line + "\n";
  // Only the shared log decides the result. The transcript's own copy is an extra: a missing
  // folder or failed write there is passed over.
  if (auto written = append_entry(logs / "usage-trace.log", entry); !written) return written;
  if (transcript_id && !transcript_id->empty()) {
    if (auto dir = get_transcript_dir(*transcript_id))
      (void)append_entry(*dir / "usage-trace.log", entry);
  }
  // The line is passed as an argument, not as the format, so braces in it are printed as they are.
  spdlog::info("{}", line);
  return {};
}

}  // namespace kiv
