/*
 * Turns peak records into JSON and back, and keeps one row of peaks per transcript in SQLite. Both
 * database operations get their connection from one helper that also creates the table, so neither
 * needs a setup call before it. A save parses the two list texts only to check them and stores the
 * texts themselves; a read checks the type of each stored column and parses the texts back into
 * floats. The same list parser serves both directions, and failures travel as Result errors.
 */
#include "waveform/peaks_table.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "core/args.h"
#include "core/json_text.h"
#include "core/record_reader.h"

namespace kiv {

namespace {

using json = nlohmann::json;

// The double whose shortest text is the float's shortest text, so that the
// JSON writer prints 0.1 for the float nearest 0.1.
Value float_value(float f) {
  // JSON has no text for NaN or infinity, so they become null before to_chars could write "nan" or
  // "inf".
  if (!std::isfinite(f)) return nullptr;
  char text[32];
  // Without a precision, to_chars writes the fewest digits that identify this float. Reading them
  // back as a double gives 0.1 for 0.1f, where a plain widening would give 0.10000000149011612.
  // The shortest text of a float fits well within 32 characters.
  auto written = std::to_chars(text, text + sizeof text, f);
  double d = 0;
  std::from_chars(text, written.ptr, d);
  return d;
}

// Fills the underlying array directly, because reserve is a member of that array and not of the
// JSON value.
Value float_list(const std::vector<float>& values) {
  Value list = Value::array();
  auto& items = list.get_ref<Value::array_t&>();
  items.reserve(values.size());
  for (float f : values) items.push_back(float_value(f));
  return list;
}

// Whole numbers and fractions are both taken, read as double and narrowed to 32 bits. The first
// element that is not a number, null included, ends the reading with an error, so no partial list
// is returned.
Result<std::vector<float>> float_list_from(const json& value) {
  if (!value.is_array()) return type_mismatch(value, "a sequence");
  std::vector<float> out;
  out.reserve(value.size());
  for (const auto& element : value) {
    if (!element.is_number()) return type_mismatch(element, "f32");
    out.push_back(static_cast<float>(element.get<double>()));
  }
  return out;
}

// The parser's message without the library's "[json.exception...] " tag.
std::string parse_message(const json::parse_error& e) {
  std::string what = e.what();
  if (auto end = what.find("] "); what.starts_with("[json.exception") && end != std::string::npos)
    what.erase(0, end + 2);
  return what;
}

// Bad syntax arrives as an exception and a wrong shape as a Result; both leave here as a Result
// error.
Result<std::vector<float>> parse_float_list(const std::string& text) {
  try {
    return float_list_from(json::parse(text));
  } catch (const json::parse_error& e) {
    return err(parse_message(e));
  }
}

// The index counts from 0 in the order of the SELECT list, so a fraction in bins reads "Invalid
// column type Real at index: 0, name: bins".
Error column_type(const Statement& row, int i, const char* name) {
  return err("Invalid column type " + std::string(sqlite_type_name(row.column_type(i))) +
             " at index: " + std::to_string(i) + ", name: " + name);
}

// Creating the table on each open is harmless once it exists, and lets a read that comes before
// any save find an empty table instead of an SQL error.
Result<Db> open_with_table() {
  auto db = open_db();
  if (!db) return Error{db.error()};
  if (auto ready = ensure_waveform_peaks_table(*db); !ready) return Error{ready.error()};
  return db;
}

}  // namespace

Value to_value(const WaveformPeaksDto& peaks) {
  Value out = Value::object();
  out["bins"] = peaks.bins;
  out["duration"] = std::isfinite(peaks.duration) ? Value(peaks.duration) : Value(nullptr);
  out["min"] = float_list(peaks.min);
  out["max"] = float_list(peaks.max);
  return out;
}

std::string float_list_json_text(const std::vector<float>& values) {
  return to_json_text(float_list(values));
}

// The field numbers used below follow the order of the names passed to RecordFields::read, so the
// two must change together.
Result<WaveformPeaksDto> read_waveform_peaks_dto(const json& value) {
  auto record = RecordFields::read(value, "WaveformPeaksDto",
                                   {{"bins", true}, {"duration", true}, {"min", true}, {"max", true}});
  if (!record) return Error{record.error()};
  const json* fields[4] = {record->value(0), record->value(1), record->value(2), record->value(3)};

  WaveformPeaksDto peaks;
  const json& bins = *fields[0];
  // The library keeps integers above the int64 range as unsigned and still calls them integers, so
  // this test must come first: 18446744073709551615 would otherwise turn into -1.
  if (bins.is_number_unsigned() && bins.get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max()))
    return err("invalid value: " + describe_json_value(bins) + ", expected i64");
  // A number written with a fraction is refused even when it is whole, such as 1.0.
  if (!bins.is_number_integer()) return type_mismatch(bins, "i64");
  peaks.bins = bins.get<int64_t>();
  if (!fields[1]->is_number()) return type_mismatch(*fields[1], "f64");
  peaks.duration = fields[1]->get<double>();
  auto min = float_list_from(*fields[2]);
  if (!min) return Error{min.error()};
  auto max = float_list_from(*fields[3]);
  if (!max) return Error{max.error()};
  peaks.min = std::move(*min);
  peaks.max = std::move(*max);
  return peaks;
}

const char* waveform_peaks_table_sql() {
  // An existing table is left as it is, so a column changed here does not reach databases that
  // already have the table. The primary key is also what the upsert in save_waveform_peaks relies
  // on to detect a conflict.
  return "CREATE TABLE IF NOT EXISTS waveform_peaks (\n"
         "            transcript_id TEXT PRIMARY KEY,\n"
         "            bins INTEGER NOT NULL,\n"
         "            duration REAL NOT NULL,\n"
         "            peaks_min TEXT NOT NULL,\n"
         "            peaks_max TEXT NOT NULL,\n"
         "            created_at TEXT DEFAULT CURRENT_TIMESTAMP,\n"
         "            updated_at TEXT DEFAULT CURRENT_TIMESTAMP\n"
         "        );";
}

Result<void> ensure_waveform_peaks_table(Db& db) { return db.exec(waveform_peaks_table_sql()); }

Result<std::optional<WaveformPeaksDto>> get_waveform_peaks(const std::string& transcript_id) {
  auto db = open_with_table();
  if (!db) return Error{db.error()};
  auto row = db->prepare(
      "SELECT bins, duration, peaks_min, peaks_max FROM waveform_peaks WHERE transcript_id = ?1 LIMIT 1");
  if (!row) return Error{row.error()};
  row->bind(1, std::string_view(transcript_id));
  auto found = row->step();
  if (!found) return Error{found.error()};
  // A transcript without a row is a normal answer, distinct from an error.
  if (!*found) return std::optional<WaveformPeaksDto>();

  WaveformPeaksDto peaks;
  // SQLite column types are only preferences and a cell can hold another type, so each is checked
  // before it is read; the column readers would otherwise convert silently.
  if (row->column_type(0) != SQLITE_INTEGER) return column_type(*row, 0, "bins");
  peaks.bins = row->column_int(0);
  if (row->column_type(1) != SQLITE_FLOAT && row->column_type(1) != SQLITE_INTEGER)
    return column_type(*row, 1, "duration");
  peaks.duration = row->column_double(1);
  if (row->column_type(2) != SQLITE_TEXT) return column_type(*row, 2, "peaks_min");
  if (row->column_type(3) != SQLITE_TEXT) return column_type(*row, 3, "peaks_max");
  // A damaged list is drawn as no peaks rather than failing the whole read.
  if (auto min = parse_float_list(std::string(row->column_text(2)))) peaks.min = std::move(*min);
  // Each list is judged on its own, so one can be empty while the other list and bins keep their
  // stored values. Callers must not index the lists by bins.
  if (auto max = parse_float_list(std::string(row->column_text(3)))) peaks.max = std::move(*max);
  return std::optional<WaveformPeaksDto>(std::move(peaks));
}

Result<void> save_waveform_peaks(const std::string& transcript_id, int64_t bins, double duration,
                                 const std::string& peaks_min, const std::string& peaks_max) {
  auto db = open_with_table();
  if (!db) return Error{db.error()};
  auto min = parse_float_list(peaks_min);
  if (!min) return err("Invalid peaks_min JSON: " + min.error());
  auto max = parse_float_list(peaks_max);
  if (!max) return err("Invalid peaks_max JSON: " + max.error());
  // The sign is tested before the cast, which would turn -1 into a huge unsigned number. Zero bins
  // with two empty lists pass.
  if (bins < 0 || min->size() != max->size() || min->size() != static_cast<uint64_t>(bins))
    return err("Peaks length mismatch: bins " + std::to_string(bins) + " min " +
               std::to_string(min->size()) + " max " + std::to_string(max->size()));

  // One statement: two first saves for a transcript cannot both decide to
  // insert, and the row is never half written.
  auto write = db->prepare(
      "INSERT INTO waveform_peaks (transcript_id, bins, duration, peaks_min, peaks_max) "
      "VALUES (?1, ?2, ?3, ?4, ?5) "
      "ON CONFLICT(transcript_id) DO UPDATE SET bins = excluded.bins, duration = excluded.duration, "
      "peaks_min = excluded.peaks_min, peaks_max = excluded.peaks_max, updated_at = CURRENT_TIMESTAMP");
  // created_at is missing from the update list, so it keeps the time of the first save; updated_at
  // is set there because a column default applies only to inserts.
  if (!write) return Error{write.error()};
  write->bind(1, std::string_view(transcript_id));
  write->bind(2, bins);
  write->bind(3, duration);
  write->bind(4, std::string_view(peaks_min));
  write->bind(5, std::string_view(peaks_max));
  return write->run();
}

}  // namespace kiv
