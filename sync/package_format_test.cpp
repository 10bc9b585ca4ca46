/*
 * Pins the exact bytes of a package's two JSON documents, the names of its audio entries and the
 * reasons given when a document is refused. Most tests are tables of inputs run through one loop,
 * with the label or input streamed so that a failure names its row. Two sample builders and one
 * golden text are shared: the format tests compare them in memory, and the archive tests send the
 * same values through a real zip and expect the same text back. A change to key order, number
 * format or error wording therefore shows up here as a changed string, and a changed sample needs
 * its golden text changed with it.
 */
#include "sync/package_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "core/process.h"
#include "testing/fixtures/temp_home.h"
#include "testing/fixtures/zip_builder.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// The index is padded to at least three digits, not cut to three: 4 gives "004" and 1000 stays
// "1000". Both kinds of slash become "_", so an entry sits directly under audio/ whatever the name
// held. An empty name still yields a usable entry, "audio/007_", because the number alone keeps
// entries apart.
TEST(PackageLayout, EntryNamesNumberTheAssetAndFlattenItsFileName) {
  struct Case {
    size_t index;
    std::string file_name;
    std::string expected;
  };
  for (const auto& c : std::vector<Case>{
           {0, "hearing.mp3", "audio/000_hearing.mp3"},
           {4, "a\\b.wav", "audio/004_a_b.wav"},
           {12, "x/y\\z.trm", "audio/012_x_y_z.trm"},
           {999, "audio.bin", "audio/999_audio.bin"},
           {1000, "M\xC3\xBCnchen.wav", "audio/1000_M\xC3\xBCnchen.wav"},
           {7, "", "audio/007_"},
       })
    EXPECT_EQ(package_audio_entry_name(c.index, c.file_name), c.expected)
        << c.index << " " << c.file_name;
}

// Only "/" separates components here, so a backslash path such as "C:\rec\a.wav" is one whole name
// and is kept unchanged. Flattening backslashes is left to package_audio_entry_name.
TEST(PackageLayout, TheFileNameIsTheFinalComponentUnchangedOrAudioBin) {
  struct Case {
    std::string path;
    std::string expected;
  };
  // Trailing "/" and "/." are dropped before the last component is taken, which is why
  // "/rec/x.wav/./" still gives "x.wav". Paths that leave no real name ("/", ".", "..", empty)
  // fall back to "audio.bin", and so does a name that is not valid UTF-8, such as one with a lone
  // 0xE9 byte, since JSON text could not carry it.
  for (const auto& c : std::vector<Case>{
           {"/rec/2024/hearing.mp3", "hearing.mp3"},
           {"/rec/a\\b.wav", "a\\b.wav"},
           {"C:\\rec\\a.wav", "C:\\rec\\a.wav"},
           {"relative.wav", "relative.wav"},
           {"/rec/x.wav/", "x.wav"},
           {"/rec/x.wav/.", "x.wav"},
           {"/rec/x.wav/./", "x.wav"},
           {"/rec/M\xC3\xBCnchen.wav", "M\xC3\xBCnchen.wav"},
           {"/rec/caf\xE9.wav", "audio.bin"},
           {"/rec/..", "audio.bin"},
           {"/", "audio.bin"},
           {".", "audio.bin"},
           {"", "audio.bin"},
       })
    EXPECT_EQ(package_asset_file_name(c.path), c.expected) << c.path;
}

// Leaves kind and version at the struct's defaults, so the golden text also pins those defaults.
// Both the manifest test and the archive test use it.
KivPackageManifest sample_manifest() {
  KivPackageManifest m;
  m.created_at = "2024-03-05T14:30:09.250+00:00";
  m.primary_audio_original_path = "/rec/hearing.mp3";
  // The quotes and the space in the second asset make the JSON writer escape, and later make the
  // zip entry name carry, characters that a plain name would not exercise.
  m.assets = {{"/rec/hearing.mp3", "audio/000_hearing.mp3", "hearing.mp3"},
              {"/rec/ch \"1\".wav", "audio/001_ch \"1\".wav", "ch \"1\".wav"}};
  return m;
}

// Keys keep the record's own order rather than the alphabet's: "kind" comes first and "assets"
// last. Reading the golden text, not the writer's output, checks the decoder independently of the
// writer.
TEST(PackageManifest, IsWrittenByteForByteAndReadsBackTheSame) {
  const std::string golden = R"({
  "kind": "kiv-package",
  "version": 1,
  "createdAt": "2024-03-05T14:30:09.250+00:00",
  "primaryAudioOriginalPath": "/rec/hearing.mp3",
  "assets": [
    {
      "originalPath": "/rec/hearing.mp3",
      "entryPath": "audio/000_hearing.mp3",
      "fileName": "hearing.mp3"
    },
    {
      "originalPath": "/rec/ch \"1\".wav",
      "entryPath": "audio/001_ch \"1\".wav",
      "fileName": "ch \"1\".wav"
    }
  ]
})";
  EXPECT_EQ(manifest_json_text(sample_manifest()), golden);
  auto read = decode_package_manifest(golden);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, sample_manifest());

  // An absent primary path is written as null and an empty asset list as [], so neither key is
  // ever left out of a written manifest. This createdAt has no fraction, which shows that the text
  // is carried as it stands.
  KivPackageManifest empty;
  empty.created_at = "2024-03-05T14:30:09+00:00";
  EXPECT_EQ(manifest_json_text(empty), R"({
  "kind": "kiv-package",
  "version": 1,
  "createdAt": "2024-03-05T14:30:09+00:00",
  "primaryAudioOriginalPath": null,
  "assets": []
})");
  EXPECT_EQ(*decode_package_manifest(manifest_json_text(empty)), empty);
}

// Must stay in step with kSampleDocument, which is this value's exact text. It mixes set, empty
// and absent optional values so that each of the three written forms appears.
KivPackageTranscriptPayload sample_document() {
  KivPackageTranscriptPayload d;
  d.version = kTranscriptDocumentVersion;
  d.audio_path = "/rec/hearing.mp3";
  // Stored with "word" first; the document sorts every object's keys.
  d.words = {
      json::parse(R"({"word":"Good","start":0.5,"end":0.9})"),
      json::parse(
          R"({"word":"morning.","start":1,"end":1.25,"speaker":"SPEAKER_00","confidence":0.98})")};
  // Paragraphs, like words, are held as free JSON, so their keys come out sorted ("end" first),
  // whatever order they are given in here.
  d.paragraphs = {
      json::parse(R"({"speaker":"SPEAKER_00","start":0.5,"end":1.25,"text":"Good morning."})")};
  d.case_metadata =
      json::parse(R"({"caseNumber":"CR-2024-001","aiMatterIntel":{"summary":"Bail hearing"}})");
  d.duration = 12.5;
  // An engaged but empty list is written as [], while a list left unset, such as the selection
  // history, is written as null. Audio chunks below follow the same rule.
  d.checkpoints = std::vector<json>{};
  d.status = "COMPLETED";
  // A typed double: 40 is written as 40.0. Compare the word's "start" of 1 above, which lives in
  // free JSON and keeps its integer form.
  d.progress_percent = 40;
  d.audio_chunks = std::vector<AudioChunkInsert>{};
  // Free JSON too, so "max" is written before "min" although this text gives "min" first. The
  // typed waveform peaks keep "min" before "max".
  d.channel_peaks =
      json::parse(R"({"0":{"bins":2,"duration":1.5,"min":[-0.5,-0.25],"max":[0.5,0.25]}})");
  return d;
}

// Two orders meet in this text: the record's own 18 keys stand in a fixed order, while objects
// inside free JSON values are sorted at every depth. The indent is two spaces and there is no
// newline after the last brace, so an editor that reformats the literal breaks the tests.
const char* const kSampleDocument = R"({
  "version": 2,
  "audioPath": "/rec/hearing.mp3",
  "words": [
    {
      "end": 0.9,
      "start": 0.5,
      "word": "Good"
    },
    {
      "confidence": 0.98,
      "end": 1.25,
      "speaker": "SPEAKER_00",
      "start": 1,
      "word": "morning."
    }
  ],
  "paragraphs": [
    {
      "end": 1.25,
      "speaker": "SPEAKER_00",
      "start": 0.5,
      "text": "Good morning."
    }
  ],
  "caseMetadata": {
    "aiMatterIntel": {
      "summary": "Bail hearing"
    },
    "caseNumber": "CR-2024-001"
  },
  "scheduledStartAt": null,
  "duration": 12.5,
  "selectionHistory": null,
  "checkpoints": [],
  "stepResults": null,
  "status": "COMPLETED",
  "reviewerStatus": null,
  "progressPercent": 40.0,
  "channelFiles": null,
  "activityAnalysis": null,
  "audioChunks": [],
  "waveformPeaks": null,
  "channelPeaks": {
    "0": {
      "bins": 2,
      "duration": 1.5,
      "max": [
        0.5,
        0.25
      ],
      "min": [
        -0.5,
        -0.25
      ]
    }
  }
})";

TEST(TranscriptDocument, IsWrittenByteForByteWithEveryKeyAndSortedFreeJson) {
  EXPECT_EQ(transcript_json_text(sample_document()), kSampleDocument);
  auto read = decode_transcript_payload(kSampleDocument);
  ASSERT_TRUE(read) << read.error();
  // The second write guards against drift that comparing fields could miss, such as null turning
  // into [] or an integer gaining a fraction.
  EXPECT_EQ(transcript_json_text(*read), kSampleDocument)
      << "reading and writing again changes nothing";
  EXPECT_EQ(read->words[1]["start"], 1) << "a whole number stays an integer";
}

// Chunks and waveform peaks are typed records, so their keys keep the record's order instead of
// being sorted, and whole seconds such as 300 are written as 300.0. A missing source file is
// written as null.
TEST(TranscriptDocument, WritesChunksAndPeaksWithTheirOwnRecordsRules) {
  KivPackageTranscriptPayload d;
  d.audio_chunks =
      std::vector<AudioChunkInsert>{{-1, 0, "/rec/mix_000.mp3", 0, 300, 300, std::nullopt},
                                    {2, 1, "/rec/ch2_001.mp3", 300, 412.5, 112.5, "/rec/ch2.wav"}};
  // Peaks are floats and are written with the shortest digits that identify a float. Widening
  // -0.1f to double first would give -0.10000000149011612 and swell the long lists a real
  // recording has.
  d.waveform_peaks = WaveformPeaksDto{2, 412.5, {-0.1f, -0.2f}, {0.1f, 0.3f}};
  const std::string text = transcript_json_text(d);
  // The expected fragment runs to the document's closing brace, so it also pins that the two peaks
  // keys come last, in this order.
  EXPECT_NE(text.find(R"("audioChunks": [
    {
      "channelIndex": -1,
      "chunkIndex": 0,
      "filePath": "/rec/mix_000.mp3",
      "globalStartSec": 0.0,
      "globalEndSec": 300.0,
      "durationSec": 300.0,
      "sourceFile": null
    },
    {
      "channelIndex": 2,
      "chunkIndex": 1,
      "filePath": "/rec/ch2_001.mp3",
      "globalStartSec": 300.0,
      "globalEndSec": 412.5,
      "durationSec": 112.5,
      "sourceFile": "/rec/ch2.wav"
    }
  ],
  "waveformPeaks": {
    "bins": 2,
    "duration": 412.5,
    "min": [
      -0.1,
      -0.2
    ],
    "max": [
      0.1,
      0.3
    ]
  },
  "channelPeaks": null
})"),
            std::string::npos)
      << text;
  auto read = decode_transcript_payload(text);
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->audio_chunks->size(), 2u);
  EXPECT_EQ((*read->audio_chunks)[1].source_file, "/rec/ch2.wav");
  // Exact float equality is right here: the short digits must lead back to the very same float,
  // not to a near one.
  EXPECT_EQ(read->waveform_peaks->min, (std::vector<float>{-0.1f, -0.2f}));
  EXPECT_EQ(transcript_json_text(*read), text);
}

// Covers the switch between plain and exponent form. 123456789012345.0 has 15 digits and stays
// plain while 1e15 becomes "1e+15"; at the small end 0.0001 stays plain and 1e-5 becomes "1e-05".
// Plain whole numbers gain ".0", so they read back as floating point, and minus zero keeps its
// sign.
TEST(TranscriptDocument, DoublesTakeTheShortestDigitsThatReadBackTheSame) {
  struct Case {
    double value;
    const char* written;
  };
  for (const auto& c : std::vector<Case>{
           {12.5, "12.5"},
           {100, "100.0"},
           {0, "0.0"},
           {-0.0, "-0.0"},
           {0.1 + 0.2, "0.30000000000000004"},
           {1.0 / 3, "0.3333333333333333"},
           {1e21, "1e+21"},
           {1e15, "1e+15"},
           {123456789012345.0, "123456789012345.0"},
           {0.0001, "0.0001"},
           {1e-5, "1e-05"},
           {std::nan(""), "null"},
           {INFINITY, "null"},
       }) {
    KivPackageTranscriptPayload d;
    d.duration = c.value;
    const std::string text = transcript_json_text(d);
    // The trailing comma and newline close the number; without them "12.5" would also match a
    // longer value such as 12.55. With both kinds of peaks absent, "duration" occurs only once in
    // the text.
    EXPECT_NE(text.find(std::string("\"duration\": ") + c.written + ",\n"), std::string::npos)
        << c.written;
    auto read = decode_transcript_payload(text);
    ASSERT_TRUE(read) << read.error();
    if (std::isfinite(c.value)) {
      EXPECT_EQ(read->duration, c.value) << c.written;
    } else {
      EXPECT_FALSE(read->duration) << "not finite is written as null, which reads as absent";
    }
  }
}

// No key of the transcript document is required, unlike the manifest's. A missing version reads as
// 0, not as kTranscriptDocumentVersion, so a reader can tell that none was given.
TEST(TranscriptDocument, AnEmptyObjectIsAValidDocumentWithEverythingAbsent) {
  auto d = decode_transcript_payload("{}");
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->version, 0u);
  EXPECT_EQ(d->audio_path, "");
  EXPECT_TRUE(d->words.empty());
  EXPECT_TRUE(d->paragraphs.empty());
  EXPECT_FALSE(d->case_metadata || d->scheduled_start_at || d->duration || d->selection_history ||
               d->checkpoints || d->step_results || d->status || d->reviewer_status ||
               d->progress_percent || d->channel_files || d->activity_analysis || d->audio_chunks ||
               d->waveform_peaks || d->channel_peaks);
}

// Null counts as absent only for optional values; the refusal table below shows null failing for
// audioPath, version and words. An unknown key's value is skipped whole, however deep, and may
// even occur twice, since duplicates are checked only for keys of the record.
TEST(TranscriptDocument, NullIsAbsentWhereAllowedAndUnknownKeysAreSkipped) {
  auto d = decode_transcript_payload(
      R"({"status": null, "subtitlePath": "/rec/a.srt", "recipeId": {"deep": [1, {"x": null}]},
          "caseMetadata": null, "audioChunks": null, "waveformPeaks": null, "words": [{"word": "x"}],
          "subtitlePath": "twice, but not a key of the record"})");
  ASSERT_TRUE(d) << d.error();
  EXPECT_FALSE(d->status);
  EXPECT_FALSE(d->case_metadata);
  EXPECT_FALSE(d->audio_chunks);
  EXPECT_FALSE(d->waveform_peaks);
  EXPECT_EQ(d->words.size(), 1u);
}

// A record may also come as a list whose positions follow the written key order: the sixth value
// here is scheduledStartAt. Moving a field in the record therefore changes what such a list means.
TEST(TranscriptDocument, TheArrayFormGivesTheValuesInKeyOrder) {
  auto d = decode_transcript_payload(
      R"([2, "/rec/a.mp3", [], [{"speaker": "A"}], null, "2024-03-05T09:00:00+00:00"])");
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->version, 2u);
  EXPECT_EQ(d->audio_path, "/rec/a.mp3");
  EXPECT_EQ(d->paragraphs.size(), 1u);
  EXPECT_EQ(d->scheduled_start_at, "2024-03-05T09:00:00+00:00");
  EXPECT_FALSE(d->duration) << "trailing optional values may be left out";

  // The array form nests, so each asset may be a list too. Kind and version are decoded but not
  // compared with the expected ones; a caller that cares has to check them itself.
  auto m = decode_package_manifest(R"(["other-kind", 7, "2024-03-05T09:00:00+00:00", null,
                                       [["/a.wav", "audio/000_a.wav", "a.wav"]]])");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->kind, "other-kind") << "any kind and version are accepted";
  EXPECT_EQ(m->version, 7u);
  EXPECT_EQ(m->assets, (std::vector<KivPackageAsset>{{"/a.wav", "audio/000_a.wav", "a.wav"}}));
}

// Both the wording and the position are part of the expected text. A wrong scalar is reported at
// its last byte: in {"kind": "k", "version": -1} the digit 1 is column 27. A missing field is
// reported at the object's closing brace, so "{}" gives column 2.
TEST(PackageDocuments, RefuseWhatBreaksTheRulesWithTheReasonAndItsPosition) {
  struct Case {
    const char* label;
    bool manifest;  // else the transcript document
    std::string text;
    // Empty when the text must decode, as in the row whose primary path is missing.
    std::string reason;
  };
  const std::string asset =
      R"({"originalPath": "/a", "entryPath": "audio/000_a", "fileName": "a"})";
  // These 56 bytes hold the required keys up to "assets", so a row that appends to them starts at
  // column 57. Changing the text shifts the column of every row built on it.
  const std::string good_manifest_start =
      R"({"kind": "kiv-package", "version": 1, "createdAt": "t", )";
  // Duplicates are reported in two places. A repeated key of the document or manifest fails at
  // that key's closing quote ("words" at column 21), but one inside a chunk or the waveform peaks
  // fails at that inner object's closing brace (columns 147 and 79). In the deep row the first
  // bracket is at column 18 and the outer object is level 1, so the 512th bracket, at 18 + 511 =
  // 529, is level 513 and is refused.
  for (
      const auto& c : std::vector<Case>{
          {"manifest without keys", true, "{}", "missing field `kind` at line 1 column 2"},
          {"manifest without assets", true, R"({"kind": "k", "version": 1, "createdAt": "t"})",
           "missing field `assets` at line 1 column 45"},
          {"primary path may be missing", true, good_manifest_start + R"("assets": []})", ""},
          {"asset without its file name", true,
           good_manifest_start + R"("assets": [{"originalPath": "/a", "entryPath": "e"}]})",
           "missing field `fileName` at line 1 column 107"},
          {"kind twice", true, R"({"kind": "a", "kind": "b"})",
           "duplicate field `kind` at line 1 column 20"},
          {"manifest not an object", true, "5",
           "invalid type: integer `5`, expected struct KivPackageManifest at line 1 column 1"},
          {"asset not an object", true, good_manifest_start + R"("assets": ["a"]})",
           "invalid type: string \"a\", expected struct KivPackageAsset at line 1 column 70"},
          {"assets not a list", true, good_manifest_start + R"("assets": {}})",
           "invalid type: map, expected a sequence at line 1 column 68"},
          {"version negative", true, R"({"kind": "k", "version": -1})",
           "invalid value: integer `-1`, expected u32 at line 1 column 27"},
          {"version too large", true, R"({"kind": "k", "version": 4294967296})",
           "invalid value: integer `4294967296`, expected u32 at line 1 column 35"},
          {"version a fraction", true, R"({"kind": "k", "version": 1.5})",
           "invalid type: floating point `1.5`, expected u32 at line 1 column 28"},
          {"version a text", true, R"({"kind": "k", "version": "1"})",
           "invalid type: string \"1\", expected u32 at line 1 column 28"},
          {"array form too short", true, R"(["k", 1, "t", null])",
           "invalid length 4, expected struct KivPackageManifest with 5 elements at line 1 column "
           "19"},
          {"array form too long", true, R"(["k", 1, "t", null, [], 6])",
           "invalid length 6, expected fewer elements in array at line 1 column 26"},
          {"asset path a number", true,
           good_manifest_start + R"("assets": [)" + asset + R"(, {"originalPath": 3}]})",
           "invalid type: integer `3`, expected a string at line 1 column 154"},
          {"document a list of strings", false, R"(["x"])",
           "invalid type: string \"x\", expected u32 at line 1 column 4"},
          {"document not an object", false, "null",
           "invalid type: null, expected struct KivPackageTranscriptPayload at line 1 column 4"},
          {"audioPath null", false, R"({"audioPath": null})",
           "invalid type: null, expected a string at line 1 column 18"},
          {"version null", false, R"({"version": null})",
           "invalid type: null, expected u32 at line 1 column 16"},
          {"words null", false, "{\n  \"words\": null\n}",
           "invalid type: null, expected a sequence at line 2 column 15"},
          {"paragraphs a map", false, R"({"paragraphs": {}})",
           "invalid type: map, expected a sequence at line 1 column 17"},
          {"duration a text", false, R"({"duration": "12"})",
           "invalid type: string \"12\", expected f64 at line 1 column 17"},
          {"status a number", false, R"({"status": 1})",
           "invalid type: integer `1`, expected a string at line 1 column 12"},
          {"checkpoints a text", false, R"({"checkpoints": "x"})",
           "invalid type: string \"x\", expected a sequence at line 1 column 19"},
          {"words twice", false, R"({"words": [], "words": []})",
           "duplicate field `words` at line 1 column 21"},
          {"chunk without its file", false,
           "{\"audioChunks\": [\n  {\"channelIndex\": 0, \"chunkIndex\": 0}\n]}",
           "missing field `filePath` at line 2 column 38"},
          {"chunk with a key twice", false,
           R"({"audioChunks": [{"channelIndex": 0, "channelIndex": 1, "chunkIndex": 0, "filePath": "f", "globalStartSec": 0, "globalEndSec": 1, "durationSec": 1}]})",
           "duplicate field `channelIndex` at line 1 column 147"},
          {"chunk not a record", false, R"({"audioChunks": [1]})",
           "invalid type: integer `1`, expected struct AudioChunkInsert at line 1 column 18"},
          {"peaks without max", false,
           R"({"waveformPeaks": {"bins": 1, "duration": 1, "min": [0]}})",
           "missing field `max` at line 1 column 56"},
          {"peaks with bins twice", false,
           R"({"waveformPeaks": {"bins": 1, "bins": 2, "duration": 1, "min": [0], "max": [0]}})",
           "duplicate field `bins` at line 1 column 79"},
          {"syntax fault", false, "{\n  \"words\": [1,,2]\n}",
           "expected value at line 2 column 15"},
          {"trailing text", false, "{} x", "trailing characters at line 1 column 4"},
          {"empty text", false, "", "EOF while parsing a value at line 1 column 0"},
          {"deep free JSON", false,
           "{\"caseMetadata\": " + std::string(600, '[') + std::string(600, ']') + "}",
           "nesting deeper than 512 levels at line 1 column 529"},
      }) {
    // The decoder that a row does not use is replaced by a default success, so only the chosen one
    // can supply a reason and the line that picks it needs no further case.
    const auto got = c.manifest ? decode_package_manifest(c.text)
                                : Result<KivPackageManifest>(KivPackageManifest{});
    const auto doc = c.manifest ? Result<KivPackageTranscriptPayload>(KivPackageTranscriptPayload{})
                                : decode_transcript_payload(c.text);
    const std::string reason = !got ? got.error() : !doc ? doc.error() : "";
    EXPECT_EQ(reason, c.reason) << c.label;
  }
}

// The size check comes before parsing: the reason is about length, with the position of the first
// byte past the cap.
TEST(PackageDocuments, TextsLongerThanTheirCapsAreRefusedAtTheFirstByteBeyond) {
  std::string manifest = "{\"kind\": \"" + std::string(kMaxManifestBytes, 'k') + "\"}";
  EXPECT_EQ(decode_package_manifest(manifest).error(),
            "JSON text longer than 8388608 bytes at line 1 column 8388609");
  std::string document =
      "{\n\"audioPath\": \"" + std::string(kMaxTranscriptDocumentBytes, 'a') + "\"}";
  EXPECT_EQ(decode_transcript_payload(document).error(),
            "JSON text longer than 134217728 bytes at line 2 column 134217727");
}

TEST(PackageDocuments, DocumentsHoldNoMoreThanADayOfSpeechCanBe) {
  // A list of `count` copies of `item`: a few bytes of text each, many times
  // that once read.
  auto list = [](uint64_t count, const std::string& item) {
    std::string text;
    // Each copy takes its own bytes and one comma, plus the two brackets. Reserving this up front
    // avoids regrowing a text of many megabytes.
    text.reserve(count * (item.size() + 1) + 2);
    text += '[';
    for (uint64_t i = 0; i < count; ++i) {
      if (i) text += ',';
      text += item;
    }
    text += ']';
    return text;
  };
  struct Case {
    const char* label;
    std::string key;
    std::string item;
    uint64_t count;
    std::string reason;  // empty when read
  };
  // Words are refused at the first one past the cap, values once the one
  // past the cap is read (the cursor's own test shows the budget's edge);
  // columns count from 1.
  const std::string words_column =
      std::to_string(std::string(R"({"words": [)").size() + 3 * kMaxTranscriptWords + 1);
  // The list itself is a value too.
  const uint64_t values = kMaxTranscriptDocumentValues;
  // With the list counted as one value, its element number `values` is the first over the budget.
  // The elements before it take 2 bytes each ("0,") after the 16-byte prefix, and adding 1 gives
  // the column of that last 0.
  const std::string values_column =
      std::to_string(std::string(R"({"paragraphs": [)").size() + 2 * (values - 1) + 1);
  // The first row holds exactly the cap and must decode, so the pair of word rows fixes the limit
  // as inclusive.
  for (const auto& c : std::vector<Case>{
           {"words of a day", "words", "{}", kMaxTranscriptWords, ""},
           {"one word more", "words", "{}", kMaxTranscriptWords + 1,
            "more than " + std::to_string(kMaxTranscriptWords) + " words at line 1 column " +
                words_column},
           {"one value more", "paragraphs", "0", values,
            "more than " + std::to_string(values) + " JSON values at line 1 column " +
                values_column},
       }) {
    auto document = decode_transcript_payload("{\"" + c.key + "\": " + list(c.count, c.item) + "}");
    EXPECT_EQ(document ? "" : document.error(), c.reason) << c.label;
  }
}

// A package as the export lays it out, written with the project's writer.
std::string write_package(const KivPackageManifest& manifest,
                          const KivPackageTranscriptPayload& document,
                          const std::vector<std::string>& audio) {
  // Shared with the writer, which fills it; the bytes are taken from this side once the archive is
  // complete.
  auto output = std::make_shared<MemoryZipOutput>();
  ZipWriter writer(output, std::chrono::system_clock::now());
  // Pairs audio and assets by position, so `audio` must not be longer than the manifest's asset
  // list. The checks use EXPECT because ASSERT needs a function that returns void.
  for (size_t i = 0; i < audio.size(); ++i) {
    EXPECT_TRUE(writer.start_entry(manifest.assets[i].entry_path));
    EXPECT_TRUE(writer.write(audio[i]));
  }
  // The documents follow the audio, which the archive test pins through the entry order.
  EXPECT_TRUE(writer.start_entry(kPackageManifestEntry));
  EXPECT_TRUE(writer.write(manifest_json_text(manifest)));
  EXPECT_TRUE(writer.start_entry(kPackageTranscriptEntry));
  EXPECT_TRUE(writer.write(transcript_json_text(document)));
  // Finishing writes the zip's central directory, without which no reader can find the entries, so
  // it has to come before the bytes are returned.
  EXPECT_TRUE(writer.finish());
  return output->bytes;
}

TEST(PackageArchive, DocumentsReadBackFromAWrittenPackageThatInfoZipAccepts) {
  testing::TempHome home;
  KivPackageManifest manifest = sample_manifest();
  const std::string package =
      write_package(manifest, sample_document(), {"ID3 mp3 bytes", "RIFF wav bytes"});
  const fs::path path = home.root() / "hearing.kiv";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the reader and unzip open the file.
  std::ofstream(path, std::ios::binary) << package;

  auto reader = ZipReader::open_file(path.string());
  ASSERT_TRUE(reader) << reader.error();
  std::vector<std::string> names;
  for (const auto& e : reader->entries()) names.push_back(e.name);
  // Entries are listed in the order they were written, and the quoted name comes back unchanged.
  EXPECT_EQ(names, (std::vector<std::string>{"audio/000_hearing.mp3", "audio/001_ch \"1\".wav",
                                             "manifest.json", "transcript.json"}));
  EXPECT_EQ(*read_package_manifest(*reader), manifest);
  EXPECT_EQ(transcript_json_text(*read_package_transcript(*reader)), kSampleDocument);
  EXPECT_EQ(*reader->read_bytes("audio/001_ch \"1\".wav", 100), "RIFF wav bytes");

  // A second, independent reader checks the structure and every entry's checksum, so a mistake
  // that the project's writer and reader share would still show. The test needs the unzip program
  // on the machine.
  auto tested = run_captured({"unzip", "-t", path.string()});
  ASSERT_TRUE(tested);
  EXPECT_TRUE(tested->exit.success()) << tested->out << tested->err;

  // A package whose manifest lists no assets holds just the two documents.
  KivPackageManifest bare;
  bare.created_at = "2024-03-05T14:30:09+00:00";
  auto only_documents = ZipReader::open_bytes(write_package(bare, {}, {}));
  ASSERT_TRUE(only_documents);
  EXPECT_EQ(only_documents->entries().size(), 2u);
  EXPECT_TRUE(read_package_manifest(*only_documents)->assets.empty());
}

// Each failure here comes from the archive layer, so its reason carries no line and column; a
// decoder's reason would.
TEST(PackageArchive, DocumentsThatAreMissingTooLargeOrNotUtf8FailBeforeDecoding) {
  using testing::build_zip;
  struct Case {
    const char* label;
    std::string archive;
    std::string manifest_reason;
    std::string document_reason;
  };
  // In the second row the content is two bytes and only the declared size is too large, so the
  // refusal must rest on the declaration, before anything is unpacked. The last row gives the two
  // documents different faults: an encrypted manifest, and a transcript whose stored checksum of 1
  // does not match its content.
  for (const auto& c : std::vector<Case>{
           {"neither document", build_zip({{.name = "audio/000_a.wav", .content = "RIFF"}}),
            "specified file not found in archive", "specified file not found in archive"},
           {"declared past the caps",
            build_zip({{.name = "manifest.json", .content = "{}", .size = kMaxManifestBytes + 1},
                       {.name = "transcript.json",
                       .content = "{}",
                       .size = kMaxTranscriptDocumentBytes + 1}}),
            "manifest.json declares 8388609 bytes, more than the 8 MiB it may have",
            "transcript.json declares 134217729 bytes, more than the 128 MiB it may have"},
           {"Latin-1 text",
            build_zip({{.name = "manifest.json", .content = "{\"kind\": \"caf\xE9\"}"},
                       {.name = "transcript.json", .content = "{\"audioPath\": \"\xE9\"}"}}),
            "stream did not contain valid UTF-8", "stream did not contain valid UTF-8"},
           {"encrypted",
            build_zip({{.name = "manifest.json", .content = "{}", .encrypted = true},
                       {.name = "transcript.json", .content = "{}", .crc = 1}}),
            "unsupported Zip archive: Password required to decrypt file", "Invalid checksum"},
       }) {
    auto reader = ZipReader::open_bytes(c.archive);
    // Every one of these archives must open, even the encrypted one: the faults belong to single
    // entries and surface only when that entry is read.
    ASSERT_TRUE(reader) << c.label << ": " << reader.error();
    auto manifest = read_package_manifest(*reader);
    auto document = read_package_transcript(*reader);
    // A document that reads without error gives "read", which equals none of the expected reasons,
    // so an unexpected success fails the row too.
    EXPECT_EQ(manifest ? "read" : manifest.error(), c.manifest_reason) << c.label;
    EXPECT_EQ(document ? "read" : document.error(), c.document_reason) << c.label;
  }
}

}  // namespace
}  // namespace kiv
