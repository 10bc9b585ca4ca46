/*
 * Turns the manifest and transcript records into pretty JSON and back, and derives the names of
 * audio entries. Writing appends to one string that the object writer and the value callbacks
 * share, so each key must be followed at once by its value. Reading goes from archive entry to
 * text under a byte cap, then through a cursor bounded in depth and value count, where one small
 * reader per key fills a local record. The first reader that fails ends the decode, so a
 * half-filled record is not returned.
 */
#include "sync/package_format.h"

#include <limits>

#include "core/args.h"
#include "core/json_text.h"
#include "core/text.h"
#include "sync/json_cursor.h"
#include "sync/pretty_json.h"

namespace kiv {

namespace {

using json = nlohmann::json;

// ---- Writing ----

void indent(std::string& out, int level) { out.append(static_cast<size_t>(level) * 2, ' '); }

// An array whose elements `write` appends one by one, each on its own line at `level` + 1.
template <typename Items, typename Write>
void append_list(std::string& out, const Items& items, int level, Write write) {
  // Returning here keeps an empty list as "[]" on one line instead of two brackets on separate
  // lines.
  if (items.empty()) {
    out += "[]";
    return;
  }
  out += '[';
  bool first = true;
  for (const auto& item : items) {
    // The comma goes before every element but the first, as JSON allows none after the last.
    if (!first) out += ',';
    first = false;
    out += '\n';
    // At level 1 the elements start after four spaces and the closing bracket after two. `write`
    // must append to this same `out`, and indent its own inner lines from `level` + 1.
    indent(out, level + 1);
    write(item);
  }
  out += '\n';
  indent(out, level);
  out += ']';
}

void append_json_list(std::string& out, const std::vector<json>& items, int level) {
  append_list(out, items, level,
              [&](const json& item) { append_pretty_json(out, item, level + 1); });
}

// `out` must be the string that `object` writes to, because `write` puts the value right behind
// the key just written. An absent value still gets its key, with null.
template <typename T, typename Write>
void member_or_null(PrettyObjectWriter& object, std::string& out, std::string_view key,
                    const std::optional<T>& value, Write write) {
  object.key(key);
  if (value)
    write(*value);
  else
    out += "null";
}

// ---- Reading ----

// The value that comes next, which must be a string.
Result<void> read_text(JsonCursor& c, std::string& into) {
  auto v = c.value();
  if (!v) return Error{v.error()};
  if (!v->is_string()) return c.error_here(type_mismatch(*v, "a string").message);
  // The type check above has to come first, since get_ref throws on another type. Moving is fine
  // because the parsed value is a local that ends here.
  into = std::move(v->get_ref<std::string&>());
  return {};
}

Result<void> read_optional_text(JsonCursor& c, std::optional<std::string>& into) {
  auto v = c.value();
  if (!v) return Error{v.error()};
  if (v->is_null())
    into.reset();
  else if (v->is_string())
    into = std::move(v->get_ref<std::string&>());
  else
    return c.error_here(type_mismatch(*v, "a string").message);
  return {};
}

// Accepts 0 to 4294967295. The comparison is made in 64 bits, so 4294967296 is refused rather than
// wrapped to 0.
Result<void> read_u32(JsonCursor& c, uint32_t& into) {
  auto v = c.value();
  if (!v) return Error{v.error()};
  if (v->is_number_unsigned() && v->get<uint64_t>() <= std::numeric_limits<uint32_t>::max()) {
    into = static_cast<uint32_t>(v->get<uint64_t>());
    return {};
  }
  // is_number_integer also holds for unsigned values, so negative and too large integers both end
  // here as "invalid value". Fractions and non-numbers go on to the type error.
  if (v->is_number_integer())
    return c.error_here("invalid value: " + describe_json_value(*v) + ", expected u32");
  return c.error_here(type_mismatch(*v, "u32").message);
}

// Integers are accepted too and converted, so 90 becomes 90.0.
Result<void> read_optional_number(JsonCursor& c, std::optional<double>& into) {
  auto v = c.value();
  if (!v) return Error{v.error()};
  if (v->is_null())
    into.reset();
  else if (v->is_number())
    into = v->get<double>();
  else
    return c.error_here(type_mismatch(*v, "f64").message);
  return {};
}

// Elements are kept as they come, whatever their JSON type; only the outer array is checked.
Result<void> read_list(JsonCursor& c, std::vector<json>& into) {
  auto v = c.value();
  if (!v) return Error{v.error()};
  if (!v->is_array()) return c.error_here(type_mismatch(*v, "a sequence").message);
  into = std::move(v->get_ref<json::array_t&>());
  return {};
}

Result<void> read_optional_list(JsonCursor& c, std::optional<std::vector<json>>& into) {
  // null is the only JSON value that starts with "n", so one character decides. The value is still
  // read, which moves the cursor past it and reports a misspelt literal.
  if (c.peek() == 'n') {
    into.reset();
    auto v = c.value();
    return v ? Result<void>() : Error{v.error()};
  }
  // The list must exist before read_list can fill it. After a failure it stays present but empty,
  // which does not matter as the whole record is dropped.
  into.emplace();
  return read_list(c, *into);
}

// A JSON null becomes an empty optional, not an optional holding null, so callers have one form of
// absence to test.
Result<void> read_optional_value(JsonCursor& c, std::optional<json>& into) {
  auto v = c.value();
  if (!v) return Error{v.error()};
  if (v->is_null())
    into.reset();
  else
    into = std::move(*v);
  return {};
}

Result<void> read_audio_chunks(JsonCursor& c, std::optional<std::vector<AudioChunkInsert>>& into) {
  if (c.peek() == 'n') {
    into.reset();
    auto v = c.value();
    return v ? Result<void>() : Error{v.error()};
  }
  into.emplace();
  return read_cursor_array(c, [&](JsonCursor& element) -> Result<void> {
    // A parsed object keeps one value per key, so repeated keys are collected separately and
    // handed to the chunk reader along with the value.
    std::vector<std::string> repeated;
    auto v = element.value(&repeated);
    if (!v) return Error{v.error()};
    auto chunk = read_audio_chunk_insert(*v, repeated);
    if (!chunk) return element.error_here(chunk.error());
    into->push_back(std::move(*chunk));
    return {};
  });
}

Result<void> read_peaks(JsonCursor& c, std::optional<WaveformPeaksDto>& into) {
  std::vector<std::string> repeated;
  auto v = c.value(&repeated);
  if (!v) return Error{v.error()};
  if (v->is_null()) {
    into.reset();
    return {};
  }
  // The peaks record's own reader knows nothing of repeated keys.
  if (v->is_object()) {
    // Only these four keys are refused when repeated; a repeat of another key passes.
    for (const auto& key : repeated)
      if (key == "bins" || key == "duration" || key == "min" || key == "max")
        return c.error_here("duplicate field `" + key + "`");
  }
  auto peaks = read_waveform_peaks_dto(*v);
  if (!peaks) return c.error_here(peaks.error());
  into = std::move(*peaks);
  return {};
}

// The words one by one, so that a list past the cap is refused at the word
// that passes it, before it is built.
Result<void> read_words(JsonCursor& c, std::vector<json>& into) {
  into.clear();
  return read_cursor_array(c, [&](JsonCursor& element) -> Result<void> {
    // Checked before the element is read: with 359,999 words held the next is still accepted, and
    // with 360,000 held the next is refused unparsed.
    if (into.size() >= kMaxTranscriptWords)
      return element.error_at_next("more than " + std::to_string(kMaxTranscriptWords) + " words");
    auto v = element.value();
    if (!v) return Error{v.error()};
    into.push_back(std::move(*v));
    return {};
  });
}

// What one document may hold: its text, and the values read from it.
struct DocumentLimits {
  // `bytes` is compared with the text's length before parsing; `values` is counted by the cursor
  // while it parses.
  uint64_t bytes;
  uint64_t values;
};
constexpr DocumentLimits kManifestLimits{kMaxManifestBytes, kMaxManifestValues};
constexpr DocumentLimits kTranscriptLimits{kMaxTranscriptDocumentBytes,
                                           kMaxTranscriptDocumentValues};

// The return type is spelled out because the error returns and the record have different types,
// which plain auto could not reconcile.
template <typename Decode>
auto decode_document(std::string_view text, DocumentLimits limits, Decode decode)
    -> decltype(decode(std::declval<JsonCursor&>())) {
  JsonCursor cursor(text, kMaxJsonDepth, limits.values);
  const uint64_t cap = limits.bytes;
  // The cursor already exists here because it works out the position for the error; nothing has
  // been decoded yet. A text of exactly `cap` bytes passes.
  if (text.size() > cap)
    return cursor.error_after(cap, "JSON text longer than " + std::to_string(cap) + " bytes");
  auto record = decode(cursor);
  if (!record) return record;
  // A complete record is not enough: whatever the cursor still objects to after it turns the
  // result into an error.
  if (auto end = cursor.end(); !end) return Error{end.error()};
  return record;
}

// `Record` is deduced from the decoder passed in. Failures before decoding carry no line and
// column, as there is no text to point into yet.
template <typename Record>
Result<Record> read_document(const ZipReader& package, std::string_view entry, uint64_t cap,
                             Result<Record> (*decode)(std::string_view)) {
  auto found = package.find(entry);
  if (!found) return Error{found.error()};
  // The declared size is tested before the entry is read. A manifest declaring 9437184 bytes is
  // refused as more than 8 MiB; the shift gives whole MiB, so caps should be multiples of one MiB.
  if ((*found)->size > cap)
    return err(std::string(entry) + " declares " + std::to_string((*found)->size) +
               " bytes, more than the " + std::to_string(cap >> 20) + " MiB it may have");
  auto text = package.read_text(entry, cap);
  if (!text) return Error{text.error()};
  return decode(*text);
}

}  // namespace

std::string package_audio_entry_name(size_t index, std::string_view file_name) {
  std::string number = std::to_string(index);
  // The size test also guards the subtraction, which is unsigned and would wrap for four digits.
  // Index 7 gives "007", while 1000 stays "1000".
  if (number.size() < 3) number.insert(0, 3 - number.size(), '0');
  std::string name = "audio/" + number + "_";
  // With index 7, "a/b.wav" gives "audio/007_a_b.wav", so the name adds no further directory
  // level. The index keeps assets with equal file names apart.
  for (char c : file_name) name += (c == '/' || c == '\\') ? '_' : c;
  return name;
}

std::string package_asset_file_name(std::string_view path) {
  // Trailing separators and "." components name no file of their own.
  while (true) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    // Only the dot is removed here; the next pass takes the slash. "x/b.wav/./" shrinks to
    // "x/b.wav/.", then "x/b.wav/", then "x/b.wav".
    if (path.size() >= 2 && path.ends_with("/.")) {
      path.remove_suffix(1);
      continue;
    }
    break;
  }
  const size_t slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // "/" leaves nothing, "." is too short for the loop above, and "x/.." ends in a parent
  // reference, so all three get the fallback name.
  if (last.empty() || last == "." || last == ".." || !is_valid_utf8(last)) return "audio.bin";
  return std::string(last);
}

std::string manifest_json_text(const KivPackageManifest& m) {
  std::string out;
  PrettyObjectWriter object(out, 0);
  object.member("kind", json(m.kind));
  object.member("version", json(m.version));
  object.member("createdAt", json(m.created_at));
  member_or_null(object, out, "primaryAudioOriginalPath", m.primary_audio_original_path,
                 [&](const std::string& path) { append_json_string(out, path); });
  object.key("assets");
  // The list sits at level 1, so each asset object is written at level 2. The two numbers must
  // change together.
  append_list(out, m.assets, 1, [&](const KivPackageAsset& asset) {
    PrettyObjectWriter fields(out, 2);
    fields.member("originalPath", json(asset.original_path));
    fields.member("entryPath", json(asset.entry_path));
    fields.member("fileName", json(asset.file_name));
    fields.close();
  });
  object.close();
  return out;
}

std::string transcript_json_text(const KivPackageTranscriptPayload& d) {
  std::string out;
  PrettyObjectWriter object(out, 0);
  // These four callbacks append to `out` for members of the top-level object, hence level 1
  // throughout.
  auto value = [&](const json& v) { append_pretty_json(out, v, 1); };
  auto list = [&](const std::vector<json>& items) { append_json_list(out, items, 1); };
  auto text = [&](const std::string& s) { append_json_string(out, s); };
  auto number = [&](double n) { append_json_number(out, n); };

  object.member("version", json(d.version));
  object.member("audioPath", json(d.audio_path));
  // Words and paragraphs are not optional, so an empty list is written as "[]" and never as null.
  object.key("words");
  list(d.words);
  object.key("paragraphs");
  list(d.paragraphs);
  member_or_null(object, out, "caseMetadata", d.case_metadata, value);
  member_or_null(object, out, "scheduledStartAt", d.scheduled_start_at, text);
  member_or_null(object, out, "duration", d.duration, number);
  // Here null and "[]" differ: an absent list gives null, a present but empty one "[]", and
  // read_optional_list keeps that difference on the way back.
  member_or_null(object, out, "selectionHistory", d.selection_history, list);
  member_or_null(object, out, "checkpoints", d.checkpoints, list);
  member_or_null(object, out, "stepResults", d.step_results, list);
  member_or_null(object, out, "status", d.status, text);
  member_or_null(object, out, "reviewerStatus", d.reviewer_status, text);
  member_or_null(object, out, "progressPercent", d.progress_percent, number);
  member_or_null(object, out, "channelFiles", d.channel_files, value);
  member_or_null(object, out, "activityAnalysis", d.activity_analysis, value);
  member_or_null(object, out, "audioChunks", d.audio_chunks,
                 [&](const std::vector<AudioChunkInsert>& chunks) {
                   append_list(out, chunks, 1, [&](const AudioChunkInsert& chunk) {
                     append_pretty_json(out, to_json(chunk), 2);
                   });
                 });
  member_or_null(
      object, out, "waveformPeaks", d.waveform_peaks,
      [&](const WaveformPeaksDto& peaks) { append_pretty_json(out, to_value(peaks), 1); });
  member_or_null(object, out, "channelPeaks", d.channel_peaks, value);
  object.close();
  return out;
}

// `kind` and `version` are stored as read and not compared with the header's constants. Only
// primaryAudioOriginalPath may be missing.
Result<KivPackageManifest> decode_package_manifest(std::string_view text) {
  return decode_document(text, kManifestLimits, [](JsonCursor& c) -> Result<KivPackageManifest> {
    KivPackageManifest m;
    auto asset = [&](JsonCursor& e) -> Result<void> {
      // Each element gets a fresh record, which joins the manifest only after all its fields have
      // been read.
      KivPackageAsset a;
      auto read = read_cursor_record(
          e, "KivPackageAsset",
          {{"originalPath", true, [&](JsonCursor& f) { return read_text(f, a.original_path); }},
           {"entryPath", true, [&](JsonCursor& f) { return read_text(f, a.entry_path); }},
           {"fileName", true, [&](JsonCursor& f) { return read_text(f, a.file_name); }}});
      if (!read) return read;
      m.assets.push_back(std::move(a));
      return {};
    };
    auto read = read_cursor_record(
        c, "KivPackageManifest",
        {{"kind", true, [&](JsonCursor& f) { return read_text(f, m.kind); }},
         {"version", true, [&](JsonCursor& f) { return read_u32(f, m.version); }},
         {"createdAt", true, [&](JsonCursor& f) { return read_text(f, m.created_at); }},
         {"primaryAudioOriginalPath", false,
          [&](JsonCursor& f) { return read_optional_text(f, m.primary_audio_original_path); }},
         {"assets", true, [&](JsonCursor& f) {
            m.assets.clear();
            return read_cursor_array(f, asset);
          }}});
    // The reader's result carries no value, so its error is wrapped anew for this function's
    // result type.
    if (!read) return Error{read.error()};
    return m;
  });
}

// No key is required, so "{}" decodes to version 0, empty texts and lists, and absent optionals. A
// null for version, audioPath or paragraphs is still a type error.
Result<KivPackageTranscriptPayload> decode_transcript_payload(std::string_view text) {
  return decode_document(
      text, kTranscriptLimits, [](JsonCursor& c) -> Result<KivPackageTranscriptPayload> {
        KivPackageTranscriptPayload d;
        // These key names must match those in transcript_json_text; a new member needs an entry in
        // both places to survive a round trip.
        auto read = read_cursor_record(
            c, "KivPackageTranscriptPayload",
            {{"version", false, [&](JsonCursor& f) { return read_u32(f, d.version); }},
             {"audioPath", false, [&](JsonCursor& f) { return read_text(f, d.audio_path); }},
             {"words", false, [&](JsonCursor& f) { return read_words(f, d.words); }},
             {"paragraphs", false, [&](JsonCursor& f) { return read_list(f, d.paragraphs); }},
             {"caseMetadata", false,
              [&](JsonCursor& f) { return read_optional_value(f, d.case_metadata); }},
             {"scheduledStartAt", false,
              [&](JsonCursor& f) { return read_optional_text(f, d.scheduled_start_at); }},
             {"duration", false,
              [&](JsonCursor& f) { return read_optional_number(f, d.duration); }},
             {"selectionHistory", false,
              [&](JsonCursor& f) { return read_optional_list(f, d.selection_history); }},
             {"checkpoints", false,
              [&](JsonCursor& f) { return read_optional_list(f, d.checkpoints); }},
             {"stepResults", false,
              [&](JsonCursor& f) { return read_optional_list(f, d.step_results); }},
             {"status", false, [&](JsonCursor& f) { return read_optional_text(f, d.status); }},
             {"reviewerStatus", false,
              [&](JsonCursor& f) { return read_optional_text(f, d.reviewer_status); }},
             {"progressPercent", false,
              [&](JsonCursor& f) { return read_optional_number(f, d.progress_percent); }},
             {"channelFiles", false,
              [&](JsonCursor& f) { return read_optional_value(f, d.channel_files); }},
             {"activityAnalysis", false,
              [&](JsonCursor& f) { return read_optional_value(f, d.activity_analysis); }},
             {"audioChunks", false,
              [&](JsonCursor& f) { return read_audio_chunks(f, d.audio_chunks); }},
             {"waveformPeaks", false,
              [&](JsonCursor& f) { return read_peaks(f, d.waveform_peaks); }},
             {"channelPeaks", false,
              [&](JsonCursor& f) { return read_optional_value(f, d.channel_peaks); }}});
        if (!read) return Error{read.error()};
        return d;
      });
}

Result<KivPackageManifest> read_package_manifest(const ZipReader& package) {
  return read_document(package, kPackageManifestEntry, kMaxManifestBytes, &decode_package_manifest);
}

// The cap given here is the same constant as in kTranscriptLimits, so the entry's size and the
// decoded text are held to one limit.
Result<KivPackageTranscriptPayload> read_package_transcript(const ZipReader& package) {
  return read_document(package, kPackageTranscriptEntry, kMaxTranscriptDocumentBytes,
                       &decode_transcript_payload);
}

}  // namespace kiv
