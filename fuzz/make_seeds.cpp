// Writes the fuzzers' seed inputs into a folder: `make_seeds zip DIR` small
// archives that reach each branch of the reader, `make_seeds json DIR` small
// package documents in both record forms.

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "review/docx.h"
#include "sync/package_format.h"
#include "testing/fixtures/zip_builder.h"

namespace {

using kiv::testing::build_zip;
using kiv::testing::BuiltEntry;

// The folder must exist already, since ofstream creates the file but not the path to it. A file of
// the same name is replaced.
void put(const std::string& dir, const std::string& name, const std::string& bytes) {
  std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
}

// Pairs of file name and content. Most seeds differ from a plain archive in one feature, so
// mutations start close to each branch.
std::vector<std::pair<std::string, std::string>> archives() {
  using namespace kiv::testing;
  const std::string text = "Q. Your name?\nA. Dana Reyes.\n";
  // Some entries contradict themselves on purpose: bad-crc.zip states a CRC of 1, and bomb.zip
  // declares 16 bytes for 4096 of content. In cp437.zip the byte 81 is the old code page's u with
  // umlaut, and unicode_path spells the same name in UTF-8.
  std::vector<std::pair<std::string, std::string>> out = {
      {"stored.zip", build_zip({{.name = "a.txt", .content = text, .method = kStored}})},
      {"deflate.zip",
       build_zip({{.name = "a.txt", .content = text}, {.name = "b", .content = ""}})},
      {"bzip2.zip", build_zip({{.name = "a.txt", .content = text, .method = kBzip2}})},
      {"zstd.zip",
       build_zip({{.name = "a.txt", .content = text + text, .method = kZstd, .zstd_frames = 2}})},
      {"encrypted.zip", build_zip({{.name = "a.txt", .content = text, .encrypted = true}})},
      {"lzma.zip", build_zip({{.name = "a.txt", .content = text, .method = kLzma}})},
      {"descriptor.zip", build_zip({{.name = "a.txt", .content = text, .data_descriptor = true}})},
      {"zip64.zip",
       build_zip({{.name = "a.txt", .content = text, .zip64_extra = true}}, {.zip64_end = true})},
      {"cp437.zip", build_zip({{.name = "M\x81nchen",
                                .content = text,
                                .utf8_flag = false,
                                .unicode_path = "M\xC3\xBCnchen"}},
                              {.comment = "comment"})},
      {"bad-crc.zip", build_zip({{.name = "a.txt", .content = text, .crc = 1}})},
      {"bomb.zip", build_zip({{.name = "a.txt", .content = std::string(4096, 'z'), .size = 16}})},
      {"empty.zip", build_zip({})},
  };
  auto output = std::make_shared<kiv::MemoryZipOutput>();
  // Three entries against a limit of 2 make the real writer emit ZIP64 end records. The stamp is
  // the current time, so the date bytes of this seed change between runs.
  kiv::ZipWriter writer(output, std::chrono::system_clock::now(), {.zip64_entries = 2});
  for (const char* name : {"audio/000_a.wav", "manifest.json", "transcript.json"}) {
    (void)writer.start_entry(name);
    (void)writer.write(text);
  }
  (void)writer.finish();
  // Taken only after finish, when the headers are patched and the directory is in place.
  out.emplace_back("ours-zip64.zip", output->bytes);
  out.emplace_back("document.docx", *kiv::build_docx_bytes_from_text(text));
  return out;
}

// The object forms come from the program's own serializers and so follow its format; the array
// forms and odd cases are written by hand.
std::vector<std::pair<std::string, std::string>> documents() {
  kiv::KivPackageManifest manifest;
  manifest.created_at = "2024-03-05T14:30:09+00:00";
  manifest.primary_audio_original_path = "/rec/a.wav";
  manifest.assets = {{"/rec/a.wav", kiv::package_audio_entry_name(0, "a.wav"), "a.wav"}};

  kiv::KivPackageTranscriptPayload document;
  document.version = 2;
  document.audio_path = "/rec/a.wav";
  document.words = {
      nlohmann::json::parse(R"({"word":"Good","start":0.5,"end":0.9,"speaker":"A"})")};
  document.paragraphs = {nlohmann::json::parse(R"({"speaker":"A","start":0.5,"end":0.9})")};
  document.case_metadata =
      nlohmann::json::parse(R"({"caseNumber":"CR-1","aiMatterIntel":{"x":[1,2.5,null]}})");
  document.duration = 12.5;
  document.status = "COMPLETED";
  document.audio_chunks =
      std::vector<kiv::AudioChunkInsert>{{-1, 0, "/rec/m.mp3", 0, 300, 300, std::nullopt}};
  // The leading 2 matches the two values in each list, just as bins is 1 for the single values in
  // the JSON below.
  document.waveform_peaks = kiv::WaveformPeaksDto{2, 1.5, {-0.5f, -0.25f}, {0.5f, 0.25f}};
  document.channel_peaks =
      nlohmann::json::parse(R"({"0":{"bins":1,"duration":1,"min":[0],"max":[0]}})");

  return {
      {"manifest.json", kiv::manifest_json_text(manifest)},
      {"manifest-array.json", R"(["kiv-package", 1, "t", null, [["/a", "audio/000_a", "a"]]])"},
      {"transcript.json", kiv::transcript_json_text(document)},
      {"transcript-empty.json", "{}"},
      {"transcript-array.json",
       R"([2, "/a.mp3", [], [], null, "2024-03-05T09:00:00+00:00", 1e-3])"},
      {"escapes.json",
       R"({"audioPath": "\u00e9\ud83c\udfa4\n\"", "status": null, "subtitlePath": [true, false]})"},
  };
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_seeds zip|json DIR\n");
    return 2;
  }
  const std::string kind = argv[1];
  // Any word other than zip selects the documents. The chosen list is a temporary that the loop
  // keeps alive until it ends.
  for (const auto& [name, bytes] : kind == "zip" ? archives() : documents())
    put(argv[2], name, bytes);
  return 0;
}
