#pragma once
// The peaks record every peak command returns, its JSON form, and the cache
// table waveform_peaks that keeps each transcript's mix peaks.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/dispatcher.h"
#include "core/result.h"
#include "store/db.h"

namespace kiv {

struct WaveformPeaksDto {
  int64_t bins = 0;            // number of min/max pairs
  double duration = 0;         // seconds the peaks cover
  std::vector<float> min;      // smallest sample of each bin, in time order
  std::vector<float> max;      // largest sample of each bin
};

// The record as the page receives it: keys bins, duration, min, max in that
// order; each list value written as the shortest text that reads back to the
// same 32-bit float (0.1, not 0.10000000149011612); non-finite values null.
Value to_value(const WaveformPeaksDto& peaks);

// A list of floats as the compact JSON array text of the same form, as
// save_waveform_peaks takes it.
std::string float_list_json_text(const std::vector<float>& values);

// Reads the JSON form: an object with all four keys (others ignored) or an
// array of the four values in order; the error names the key or the shape.
Result<WaveformPeaksDto> read_waveform_peaks_dto(const nlohmann::json& value);

// The statement that creates waveform_peaks; run before every read and write
// here, and by whoever recreates the database.
const char* waveform_peaks_table_sql();
Result<void> ensure_waveform_peaks_table(Db& db);

// The cached peaks of a transcript, nullopt when it has no row. A stored list
// text that does not parse reads back as an empty list.
Result<std::optional<WaveformPeaksDto>> get_waveform_peaks(const std::string& transcript_id);

// Checks both texts (JSON arrays of numbers, each `bins` long) and stores
// them exactly as given, inserting or replacing the transcript's row.
Result<void> save_waveform_peaks(const std::string& transcript_id, int64_t bins, double duration,
                                 const std::string& peaks_min, const std::string& peaks_max);

}  // namespace kiv
