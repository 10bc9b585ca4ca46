/*
 * Turns database rows of transcripts and AI usage events into the JSON objects that a sync sends.
 * For transcripts one column list both builds the SELECT and drives read_push_row(), whose record
 * then feeds source_file_sync_json() and build_transcript_sync_json(). For usage events the
 * table's own column names are read first, cut down to the known ones, put into a query, and
 * passed again to usage_event_row_to_json(). Both paths match values to names by position, so a
 * row must come from the query built from the same list. A wrongly typed transcript column is an
 * error, while an unreadable usage value becomes an empty text or null.
 */
#include "sync/sync_json.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cwctype>
#include <locale>
#include <variant>

#include "audio/siphash.h"
#include "core/text.h"

namespace kiv {

namespace {

using json = nlohmann::json;
using Row = OrbetTranscriptPushRow;
using Text = std::string Row::*;
using OptText = std::optional<std::string> Row::*;
using OptReal = std::optional<double> Row::*;
using OptInt = std::optional<int32_t> Row::*;

// The kind of member pointer chooses how the column is read: `Text` is a required text, the three
// optional kinds accept NULL. A new column needs a member of one of these types and an entry in
// the list below; the query and the reader then both follow.
struct PushColumn {
  const char* name;
  std::variant<Text, OptText, OptReal, OptInt> member;
};

// The record's columns in the order the query selects them.
const std::vector<PushColumn>& push_columns() {
  static const std::vector<PushColumn> columns = {
      {"id", &Row::id},
      {"filename", &Row::filename},
      {"status", &Row::status},
      {"created_at", &Row::created_at},
      {"completed_at", &Row::completed_at},
      {"duration", &Row::duration},
      {"word_count_initial", &Row::word_count_initial},
      {"word_count_final", &Row::word_count_final},
      {"case_title", &Row::case_title},
      {"reviewer_status", &Row::reviewer_status},
      {"progress_percent", &Row::progress_percent},
      {"source_file_path", &Row::source_file_path},
      {"file_url", &Row::file_url},
      {"usage_events", &Row::usage_events},
      {"total_ai_cost_usd", &Row::total_ai_cost_usd},
      {"total_input_tokens", &Row::total_input_tokens},
      {"total_output_tokens", &Row::total_output_tokens},
      {"last_ai_usage_at", &Row::last_ai_usage_at},
      {"total_asr_cost_usd", &Row::total_asr_cost_usd},
      {"total_llm_cost_usd", &Row::total_llm_cost_usd},
      {"cost_by_stage_json", &Row::cost_by_stage_json},
      {"raw_json", &Row::raw_json},
      {"rendered_text", &Row::rendered_text},
      {"llm_text", &Row::llm_text},
      {"llm_scrubbed", &Row::llm_scrubbed},
      {"full_text", &Row::full_text},
      {"paragraphs_json", &Row::paragraphs_json},
      {"case_metadata", &Row::case_metadata},
      {"scheduled_start_at", &Row::scheduled_start_at},
      {"channel_files", &Row::channel_files},
      {"channel_config", &Row::channel_config},
  };
  return columns;
}

// NULL is a success that holds an empty optional, so callers can tell it from an error. Numbers
// are not converted to text. The UTF-8 check matters because the JSON library's writer by default
// throws on invalid bytes.
Result<std::optional<std::string>> text_at(const Statement& row, int i, const char* name) {
  const int type = row.column_type(i);
  if (type == SQLITE_NULL) return std::optional<std::string>();
  if (type != SQLITE_TEXT) return column_type_error(row, i, name);
  const std::string_view text = row.column_text(i);
  if (!is_valid_utf8(text))
    return err("Conversion error from type Text at index: " + std::to_string(i) + ", name: " + name +
               ": invalid UTF-8");
  return std::optional<std::string>(text);
}

Result<std::optional<double>> real_at(const Statement& row, int i, const char* name) {
  switch (row.column_type(i)) {
    case SQLITE_NULL: return std::optional<double>();
    case SQLITE_FLOAT: return std::optional<double>(row.column_double(i));
    // SQLite may hold a whole number as an integer, so a stored 3 is read as 3.0; beyond 2^53 the
    // conversion may round.
    case SQLITE_INTEGER: return std::optional<double>(static_cast<double>(row.column_int(i)));
    default: return column_type_error(row, i, name);
  }
}

Result<std::optional<int32_t>> int_at(const Statement& row, int i, const char* name) {
  const int type = row.column_type(i);
  if (type == SQLITE_NULL) return std::optional<int32_t>();
  // A real is refused even when it is whole, such as 5.0.
  if (type != SQLITE_INTEGER) return column_type_error(row, i, name);
  const int64_t n = row.column_int(i);
  // Checked before the cast: 2147483648 gives an error, not a wrapped negative number.
  if (n < INT32_MIN || n > INT32_MAX)
    return err("Integer " + std::to_string(n) + " is out of range at index " + std::to_string(i) + ", name: " + name);
  return std::optional<int32_t>(static_cast<int32_t>(n));
}

// A real as JSON: a number, or null when it is not finite.
json number(double value) { return std::isfinite(value) ? json(value) : json(nullptr); }

// The parsed value of a JSON column that holds more than white space.
std::optional<json> parsed(const std::optional<std::string>& text) {
  // Blank and malformed texts both give nullopt, the latter because parsing without exceptions
  // returns a discarded value. The text "null" is valid JSON, though, and gives a present null, so
  // its key is sent where a blank column's key is left out.
  if (!text || is_blank(*text)) return std::nullopt;
  json value = json::parse(*text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

// Only tests for blankness: a text that is kept keeps its surrounding white space.
std::optional<std::string> unless_blank(const std::optional<std::string>& text) {
  if (!text || is_blank(*text)) return std::nullopt;
  return text;
}

// The last component of a path after "." components and trailing
// separators are dropped; nullopt for ".." or a path of roots alone.
std::optional<std::string> last_component(std::string_view path) {
  std::optional<std::string_view> last;
  size_t start = 0;
  // "/a/b/./" gives the parts "", "a", "b", "." and "", so "b" remains; "a/.." ends in ".." and
  // gives nullopt. After the last part `start` is one past the size, which ends the loop.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") last = part;
    start = end + 1;
  }
  if (!last || *last == "..") return std::nullopt;
  return std::string(*last);
}

// Lower case by the Unicode tables of the C library's UTF-8 locale, one
// code point at a time; ASCII alone when that locale is missing.
std::string lower_case(std::string_view text) {
  static const std::locale* utf8 = [] () -> const std::locale* {
    try {
      // Made once and never freed, so the facet taken from it below stays valid for every later
      // call. The constructor throws when the system lacks the locale.
      return new std::locale("C.UTF-8");
    } catch (const std::exception&) {
      return nullptr;
    }
  }();
  if (!utf8) return ascii_lower(text);
  const auto& ctype = std::use_facet<std::ctype<wchar_t>>(*utf8);
  std::string out;
  for (size_t i = 0; i < text.size();) {
    char32_t c = 0;
    const size_t n = utf8_sequence(text, i, &c);
    // No sequence could be read here: the byte is copied as it is, and stepping over it keeps the
    // loop moving.
    if (n == 0) {
      out += text[i++];
      continue;
    }
    const char32_t lower = static_cast<char32_t>(ctype.tolower(static_cast<wchar_t>(c)));
    if (lower < 0x80) {
      out += static_cast<char>(lower);
    } else if (lower < 0x800) {
      // Two bytes, as for U+00E9, the lower case of U+00C9: 0xC0 | 3 gives 0xC3 and 0x80 | 0x29
      // gives 0xA9. The branches below spread the bits over three and four bytes in the same way.
      out += static_cast<char>(0xC0 | (lower >> 6));
      out += static_cast<char>(0x80 | (lower & 0x3F));
    } else if (lower < 0x10000) {
      out += static_cast<char>(0xE0 | (lower >> 12));
      out += static_cast<char>(0x80 | ((lower >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (lower & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (lower >> 18));
      out += static_cast<char>(0x80 | ((lower >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((lower >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (lower & 0x3F));
    }
    // Steps by the length read, not the length written, since the two can differ: the Kelvin sign
    // U+212A takes three bytes and its lower case "k" one.
    i += n;
  }
  return out;
}

// The first `count` code points of valid UTF-8.
std::string first_code_points(const std::string& text, size_t count) {
  size_t end = 0;
  for (size_t taken = 0; end < text.size() && taken < count; ++taken) {
    ++end;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
  }
  return text.substr(0, end);
}

// The size of the file a path names, following links; 0 when it cannot
// be examined (a URL, a missing file).
uint64_t file_size_at(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return static_cast<uint64_t>(info.st_size);
}

}  // namespace

// Result column i is entry i of push_columns(), which read_push_row() relies on.
const std::string& push_rows_query() {
  static const std::string sql = [] {
    std::string list = "SELECT ";
    for (size_t i = 0; i < push_columns().size(); ++i) list += (i ? ", " : "") + std::string(push_columns()[i].name);
    return list + " FROM simple_transcripts ORDER BY created_at DESC";
  }();
  return sql;
}

// The statement must stand on a row of push_rows_query(). The first column that cannot be read
// ends the whole record with its error.
Result<OrbetTranscriptPushRow> read_push_row(const Statement& row) {
  OrbetTranscriptPushRow out;
  for (int i = 0; i < static_cast<int>(push_columns().size()); ++i) {
    const PushColumn& column = push_columns()[i];
    if (auto* text = std::get_if<Text>(&column.member)) {
      auto value = text_at(row, i, column.name);
      if (!value) return Error{value.error()};
      // text_at() lets NULL through, but a required column has no way to hold it, so it is
      // reported as a wrong type here.
      if (!*value) return column_type_error(row, i, column.name);
      // `text` points at the member pointer inside the variant, so this reads as out.*(*text); on
      // the right, one star opens the Result and the other the optional.
      out.**text = std::move(**value);
    } else if (auto* opt_text = std::get_if<OptText>(&column.member)) {
      auto value = text_at(row, i, column.name);
      if (!value) return Error{value.error()};
      out.**opt_text = std::move(*value);
    } else if (auto* opt_real = std::get_if<OptReal>(&column.member)) {
      auto value = real_at(row, i, column.name);
      if (!value) return Error{value.error()};
      out.**opt_real = *value;
    } else if (auto* opt_int = std::get_if<OptInt>(&column.member)) {
      auto value = int_at(row, i, column.name);
      if (!value) return Error{value.error()};
      out.**opt_int = *value;
    }
  }
  return out;
}

std::string stable_sync_id(std::string_view prefix, std::string_view text) {
  return std::string(prefix) + "_" + std::to_string(split_folder_hash(text));
}

std::string sync_status(std::string_view stored) {
  static const std::vector<std::pair<std::string_view, std::string_view>> kStatuses = {
      {"COMPLETED", "COMPLETED"},         {"EDIT_COMPLETED", "EDIT_COMPLETED"}, {"HUMAN_EDITING", "HUMAN_EDITING"},
      {"TRANSCRIBED", "HUMAN_EDITING"},   {"ERROR", "FAILED"},                  {"FAILED", "FAILED"},
      {"CANCELLED", "CANCELLED"},         {"PENDING", "PENDING"},
  };
  // Only ASCII case is levelled and nothing is trimmed: "transcribed" becomes HUMAN_EDITING, while
  // " ERROR" with its space, an empty text or an unlisted status becomes PROCESSING.
  std::string upper(stored);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  for (const auto& [from, to] : kStatuses)
    if (upper == from) return std::string(to);
  return "PROCESSING";
}

json source_file_sync_json(const OrbetTranscriptPushRow& row) {
  // A blank source_file_path does not fall back to file_url.
  const std::optional<std::string>& chosen = row.source_file_path ? row.source_file_path : row.file_url;
  // The library makes an object of this list because every element is a pair that starts with a
  // string. The three null fields are not filled in further down.
  json out = {{"projectId", kSyncProjectId}, {"duration", nullptr}, {"channels", nullptr},
              {"sampleRate", nullptr},       {"createdAt", row.created_at}};
  if (!chosen || is_blank(*chosen)) {
    // Without a path the transcript's own id stands in, so transcripts without a file do not share
    // one key. The "tx:" prefix sets these keys apart from a path that happens to equal an id.
    const std::string key = "tx:" + row.id;
    out["id"] = stable_sync_id("sf", key);
    out["checksum"] = stable_sync_id("ck", key);
    out["filename"] = row.filename;
    out["filePath"] = "(no local file) " + row.id;
    out["fileSize"] = 0;
    out["format"] = "unknown";
    return out;
  }
  const std::string& path = *chosen;
  const std::optional<std::string> name = last_component(path);
  std::string format = "unknown";
  if (name) {
    const size_t dot = name->rfind('.');
    // A dot in first place marks a hidden file, not an extension: ".notes" stays "unknown",
    // "day.one.MP3" gives "mp3", and a name that ends in a dot gives an empty format.
    if (dot != std::string::npos && dot > 0) format = lower_case(std::string_view(*name).substr(dot + 1));
  }
  // Id and checksum both come from the path as stored, not from the file's bytes, so transcripts
  // with the same path name the same source file, and a changed file keeps its checksum.
  out["id"] = stable_sync_id("sf", path);
  out["checksum"] = stable_sync_id("ck", path);
  out["filename"] = name.value_or("unknown");
  out["filePath"] = path;
  out["fileSize"] = file_size_at(path);
  out["format"] = format;
  return out;
}

json build_transcript_sync_json(const OrbetTranscriptPushRow& row, std::string_view project_id,
                                std::string_view source_file_id) {
  json out = json::object();
  out["id"] = row.id;
  out["projectId"] = project_id;
  out["sourceFileId"] = source_file_id;
  out["version"] = 1;
  // A view into `row`, which outlives it. The trimmed title serves as the name, with the file name
  // in its place when blank; "caseTitle" below carries the title untrimmed.
  const std::string_view title = row.case_title ? trim_white_space(*row.case_title) : std::string_view();
  out["name"] = title.empty() ? row.filename : std::string(title);
  out["status"] = sync_status(row.status);
  out["createdAt"] = row.created_at;
  out["updatedAt"] = unless_blank(row.completed_at).value_or(row.created_at);
  if (auto title_text = unless_blank(row.case_title)) out["caseTitle"] = *title_text;
  if (auto reviewer = unless_blank(row.reviewer_status)) out["reviewerStatus"] = *reviewer;
  // From here a NULL column leaves its key out, while a stored value that is not finite sends the
  // key with null.
  if (row.progress_percent) out["progressPercent"] = number(*row.progress_percent);
  if (row.word_count_initial) out["wordCountInitial"] = *row.word_count_initial;
  if (row.word_count_final) out["wordCountFinal"] = *row.word_count_final;
  if (row.total_ai_cost_usd) out["totalAiCostUsd"] = number(*row.total_ai_cost_usd);
  if (row.total_input_tokens) out["totalInputTokens"] = *row.total_input_tokens;
  if (row.total_output_tokens) out["totalOutputTokens"] = *row.total_output_tokens;
  if (auto at = unless_blank(row.last_ai_usage_at)) out["lastAiUsageAt"] = *at;
  if (row.total_asr_cost_usd) out["totalAsrCostUsd"] = number(*row.total_asr_cost_usd);
  if (row.total_llm_cost_usd) out["totalLlmCostUsd"] = number(*row.total_llm_cost_usd);
  if (row.cost_by_stage_json) {
    if (auto cost = parsed(std::string(trim_white_space(*row.cost_by_stage_json)))) out["costByStageJson"] = *cost;
  }
  if (auto at = unless_blank(row.scheduled_start_at)) out["scheduledStartAt"] = *at;
  if (auto words = parsed(row.raw_json)) out["currentWordsJson"] = std::move(*words);
  // Unlike the optional keys above, these three texts are always present, as null when NULL or
  // blank.
  const auto text_or_null = [](const std::optional<std::string>& text) {
    auto kept = unless_blank(text);
    return kept ? json(*kept) : json(nullptr);
  };
  out["renderedText"] = text_or_null(row.rendered_text);
  out["llmText"] = text_or_null(row.llm_text);
  out["llmScrubbed"] = text_or_null(row.llm_scrubbed);

  // Labelled-line case facts are not JSON: they start an empty object.
  json metadata = parsed(row.case_metadata).value_or(json::object());
  // Only an object can take the two extra fields; other JSON, such as an array, is sent as stored.
  // A stored "durationSec" or "fullTextPreview" is overwritten when the row has its own value.
  if (metadata.is_object()) {
    if (row.duration) metadata["durationSec"] = number(*row.duration);
    if (row.full_text && !is_blank(*row.full_text)) metadata["fullTextPreview"] = first_code_points(*row.full_text, 500);
  }
  // A null or an object that is still empty is left out, but an empty array is sent.
  if (!metadata.is_null() && !(metadata.is_object() && metadata.empty())) out["metadata"] = std::move(metadata);

  if (auto notes = parsed(row.paragraphs_json)) out["notesJson"] = std::move(*notes);
  if (auto files = parsed(row.channel_files)) out["channelFiles"] = std::move(*files);
  if (auto config = parsed(row.channel_config)) out["channelConfig"] = std::move(*config);
  return out;
}

// Acts as the list of columns allowed into the usage query; a table column missing from it is not
// sent.
const std::vector<std::string>& known_usage_event_columns() {
  static const std::vector<std::string> names = {
      "id",          "clientEventId",      "createdAt",        "transcriptId",      "executionId",
      "stepResultId", "recipeIdSnapshot",  "stepIdSnapshot",   "stepOrder",         "kind",
      "provider",    "model",              "inputTokens",      "outputTokens",      "totalTokens",
      "audioSecondsBilled", "costUsd",     "externalRequestId", "providerStatus",   "providerCreatedAt",
      "providerStartedAt", "providerCompletedAt", "metadata",  "idempotencyKey",    "sourceDevice",
      "usageStage",
  };
  return names;
}

std::vector<std::string> table_column_names(Statement& pragma) {
  std::vector<std::string> names;
  while (true) {
    auto row = pragma.step();
    // An error ends the list just as the last row does, so the names read up to then are returned.
    if (!row || !*row) break;
    if (pragma.column_type(1) != SQLITE_TEXT) continue;
    const std::string_view name = pragma.column_text(1);
    if (is_valid_utf8(name)) names.emplace_back(name);
  }
  return names;
}

std::vector<std::string> known_usage_columns_of(const std::vector<std::string>& table_columns) {
  // Byte for byte: SQL would also take "ID" or "CostUsd" for a known name.
  const auto& known = known_usage_event_columns();
  // Keeps the table's order, not that of the known list, and may end up empty.
  std::vector<std::string> kept;
  for (const auto& name : table_columns)
    if (std::find(known.begin(), known.end(), name) != known.end()) kept.push_back(name);
  return kept;
}

// Needs at least one column, since an empty list leaves nothing between SELECT and FROM. Names are
// quoted without escaping, so they must hold no double quote, which is true of the known ones. A
// createdAt that datetime() cannot read becomes NULL and sorts last.
std::string usage_rows_query(const std::vector<std::string>& columns) {
  std::string sql = "SELECT ";
  for (size_t i = 0; i < columns.size(); ++i) sql += (i ? ", \"" : "\"") + columns[i] + "\"";
  // Unquoted: a quoted name that matches no column would read as a text.
  return sql + " FROM ai_usage_events ORDER BY datetime(createdAt) DESC";
}

// `columns` must be the list given to usage_rows_query(), in the same order, as names are paired
// with values by index.
json usage_event_row_to_json(const Statement& row, const std::vector<std::string>& columns) {
  json out = json::object();
  for (int i = 0; i < static_cast<int>(columns.size()); ++i) {
    json& value = out[columns[i]];
    switch (row.column_type(i)) {
      case SQLITE_INTEGER: value = row.column_int(i); break;
      case SQLITE_FLOAT: value = number(row.column_double(i)); break;
      case SQLITE_TEXT: {
        const std::string_view text = row.column_text(i);
        // Invalid UTF-8 becomes an empty text here, so one bad value does not cost the whole row,
        // where text_at() would report an error.
        value = is_valid_utf8(text) ? std::string(text) : std::string();
        break;
      }
      // Takes NULL and blobs alike; the key stays in the object either way.
      default: value = nullptr;
    }
  }
  return out;
}

}  // namespace kiv
