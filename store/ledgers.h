#pragma once
// What happened to a transcript and what it cost: its timing events, its
// usage ledger, and the plain-text usage trace files.

#include <optional>
#include <string>

#include "core/result.h"

namespace kiv {

// Appends one event (JSON text) to the row's timing events, rewriting the
// list compactly with every object's keys in ascending order.
Result<void> append_transcript_timing_event(const std::string& id, const std::string& event_json);

struct UsageLedger {
  std::string usage_events;
  std::optional<double> total_ai_cost_usd;
  std::optional<int64_t> total_input_tokens;
  std::optional<int64_t> total_output_tokens;
  std::optional<std::string> last_ai_usage_at;
  std::optional<double> total_asr_cost_usd;
  std::optional<double> total_llm_cost_usd;
  std::optional<std::string> cost_by_stage_json;
};

// Replaces the eight ledger columns together.
Result<void> update_transcript_usage_ledger(const std::string& id, const UsageLedger& ledger);

// Appends "[time] line" to the shared trace file and, for a transcript, to
// its own trace file (failures there are ignored).
Result<void> append_usage_trace_log(const std::string& line, const std::optional<std::string>& transcript_id);

// A cost as the usage log line writes it: None, or Some(2.0).
std::string debug_cost(const std::optional<double>& cost);

}  // namespace kiv
