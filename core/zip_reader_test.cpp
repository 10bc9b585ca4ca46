/*
 * Builds small zip archives in memory, breaks chosen parts of them, and checks what ZipReader
 * makes of the result. Most tests hold a table of labelled cases that goes through one loop: build
 * the archive, open it, read an entry, compare the content or the exact error text. Which step
 * fails matters as much as the message: structural damage is refused on opening, an encrypted
 * entry or unknown method at lookup, and damaged data only when that entry is read. The closing
 * tests open real files, including archives made by the external zip program. Rewording a reader
 * error means updating the strings expected here.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "core/process.h"
#include "core/zip.h"
#include "testing/fixtures/special_files.h"
#include "testing/fixtures/temp_home.h"
#include "testing/fixtures/zip_builder.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using testing::build_zip;
using testing::BuiltArchive;
using testing::BuiltEntry;
using testing::kBzip2;
using testing::kDeflate;
using testing::kLzma;
using testing::kStored;
using testing::kZstd;

// Text that compresses, with a line of its own per call.
std::string sample_text(size_t lines, const std::string& tag = "line") {
  // With the default tag a line is 36 bytes plus the digits of its number, so 4000 lines come to
  // 158,890 bytes. Tests that need several 64 KiB blocks depend on such totals.
  std::string out;
  for (size_t i = 0; i < lines; ++i)
    out += tag + " " + std::to_string(i) + ": the witness stated her name.\n";
  return out;
}

// The standard fixes the output sequence of mt19937, so one seed gives the same bytes on every
// platform and a failure can be repeated.
std::string random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(rng() & 0xFF);
  return out;
}

// The whole entry, or the reason it could not be read.
std::string read_or_reason(const ZipReader& reader, const std::string& name) {
  // The cap of 4 GiB is far above any fixture here, so it never causes the refusal. Content and
  // failure come back in one string, which lets a table compare both with a single EXPECT_EQ; an
  // entry whose content began with "error: " could not be told from a failure.
  auto bytes = reader.read_bytes(name, uint64_t(1) << 32);
  return bytes ? *bytes : "error: " + bytes.error();
}

// Folds success into the word "opened", so a case that should be refused but is not shows up as a
// readable mismatch.
std::string open_reason(const std::string& archive) {
  auto reader = ZipReader::open_bytes(archive);
  return reader ? "opened" : reader.error();
}

TEST(ZipReader, ReadsEveryMethodItKnowsInBlocksWithTheirCrcChecked) {
  // Larger than one 64 KiB block, so every decoder is fed and drained more than once.
  const std::string text = sample_text(4000);
  // Random bytes barely compress, so the deflate input is itself longer than two 64 KiB blocks,
  // whereas the repetitive text shrinks to a small input with a large output.
  const std::string noise = random_bytes(150'000, 7);
  struct Case {
    const char* label;
    BuiltEntry entry;
  };
  // Each entry has the same name so that the loop can read "a.txt" without knowing the case. The
  // empty entries check that a read with nothing to deliver still succeeds, and the last three
  // cases vary the headers around the data rather than the data.
  const std::vector<Case> cases = {
      {"stored", {.name = "a.txt", .content = text, .method = kStored}},
      {"deflate", {.name = "a.txt", .content = text, .method = kDeflate}},
      {"deflate of incompressible bytes", {.name = "a.txt", .content = noise, .method = kDeflate}},
      {"bzip2", {.name = "a.txt", .content = text, .method = kBzip2}},
      {"zstd", {.name = "a.txt", .content = text, .method = kZstd}},
      {"zstd in three frames",
       {.name = "a.txt", .content = text, .method = kZstd, .zstd_frames = 3}},
      {"empty stored", {.name = "a.txt", .content = "", .method = kStored}},
      {"empty deflate", {.name = "a.txt", .content = "", .method = kDeflate}},
      {"empty zstd", {.name = "a.txt", .content = "", .method = kZstd}},
      {"with a data descriptor",
       {.name = "a.txt", .content = text, .method = kDeflate, .data_descriptor = true}},
      {"with ZIP64 extra fields",
       {.name = "a.txt", .content = text, .method = kBzip2, .zip64_extra = true}},
      {"with a long local extra field",
       {.name = "a.txt",
        .content = text,
        .method = kDeflate,
        .local_extra = std::string(300, 'x')}},
  };
  for (const auto& c : cases) {
    auto reader = ZipReader::open_bytes(build_zip({c.entry}));
    // ASSERT rather than EXPECT, because the next steps dereference the reader. It leaves the
    // whole test, so cases after the first one that fails to open are not run.
    ASSERT_TRUE(reader) << c.label << ": " << reader.error();
    size_t blocks = 0;
    std::string got;
    // Returning an empty Result tells the reader to carry on. The size check inside has to be an
    // EXPECT: a fatal gtest assertion returns void, which does not compile in a lambda that
    // returns Result<void>.
    auto read = reader->read("a.txt", [&](std::string_view block) -> Result<void> {
      EXPECT_LE(block.size(), 64u * 1024) << c.label;
      ++blocks;
      got.append(block);
      return {};
    });
    ASSERT_TRUE(read) << c.label << ": " << read.error();
    EXPECT_EQ(got, c.entry.content) << c.label;
    // With blocks of at most 65,536 bytes, the 158,890 bytes of text need at least three calls.
    // The empty entries are left out since they have no second block to deliver.
    if (c.entry.content.size() > 64 * 1024) {
      EXPECT_GT(blocks, 1u) << c.label;
    }
  }
}

TEST(ZipReader, FindsEntriesByExactNameAmongOthersAndAfterAComment) {
  // PK\x05\x06 is the signature of the end record. A search backwards from the end of the file
  // meets the one in the comment first, so the reader must reject that candidate and go on to the
  // real record.
  auto reader = ZipReader::open_bytes(
      build_zip({{.name = "audio/000_a.wav", .content = "AAAA"},
                 {.name = "manifest.json", .content = "{}"},
                 {.name = "transcript.json", .content = "[]", .method = kStored}},
                {.comment = "made by hand, with PK\x05\x06 inside the comment"}));
  ASSERT_TRUE(reader) << reader.error();
  ASSERT_EQ(reader->entries().size(), 3u);
  EXPECT_EQ(reader->entries()[1].name, "manifest.json");
  EXPECT_EQ(read_or_reason(*reader, "transcript.json"), "[]");
  EXPECT_EQ(read_or_reason(*reader, "audio/000_a.wav"), "AAAA");
  // Near misses: a different case, a trailing space, a bare directory prefix and a leading slash
  // must not be normalised into a match.
  for (const char* absent : {"Manifest.json", "manifest.json ", "audio/", "/manifest.json", ""})
    EXPECT_EQ(read_or_reason(*reader, absent), "error: specified file not found in archive")
        << absent;
}

// One unreadable entry must not cost the user the rest of the archive, so opening succeeds and the
// refusal comes from find. Reading goes through the same refusal, as the lzma entry shows with an
// identical message behind the "error: " prefix.
TEST(ZipReader, RefusesEncryptedEntriesAndMethodsItDoesNotKnowAtLookup) {
  auto reader = ZipReader::open_bytes(build_zip({
      {.name = "secret.txt", .content = "hidden", .encrypted = true},
      {.name = "lzma.bin", .content = "xz", .method = kLzma},
      {.name = "stored-secret.txt", .content = "hidden", .method = kStored, .encrypted = true},
      {.name = "plain.txt", .content = "open"},
  }));
  ASSERT_TRUE(reader) << reader.error();
  EXPECT_EQ(reader->find("secret.txt").error(),
            "unsupported Zip archive: Password required to decrypt file");
  EXPECT_EQ(reader->find("stored-secret.txt").error(),
            "unsupported Zip archive: Password required to decrypt file");
  EXPECT_EQ(reader->find("lzma.bin").error(),
            "unsupported Zip archive: Compression method not supported");
  EXPECT_EQ(read_or_reason(*reader, "lzma.bin"),
            "error: unsupported Zip archive: Compression method not supported");
  EXPECT_EQ(read_or_reason(*reader, "plain.txt"), "open") << "the other entries stay readable";
}

TEST(ZipReader, DecodesNamesByFlagBit11TheUnicodePathFieldOrCodePage437) {
  struct Case {
    const char* label;
    BuiltEntry entry;
    std::string expected;
  };
  // In code page 437 byte 81 is ü and E1 is ß, which become C3 BC and C3 9F in UTF-8; C9 CD BB are
  // the double-line characters ╔═╗, three UTF-8 bytes each. The Unicode path field carries a CRC
  // of the header name it belongs to. When that does not match, the field is stale and the name
  // falls back to code page 437.
  const std::vector<Case> cases = {
      {"UTF-8 with bit 11",
       {.name = "audio/000_M\xC3\xBCnchen.wav"},
       "audio/000_M\xC3\xBCnchen.wav"},
      {"CP437 without bit 11",
       {.name = "M\x81nchen \xE1.wav", .utf8_flag = false},
       "M\xC3\xBCnchen \xC3\x9F.wav"},
      {"box drawing in CP437",
       {.name = "\xC9\xCD\xBB", .utf8_flag = false},
       "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97"},
      {"Unicode path field",
       {.name = "M\x81nchen.wav", .utf8_flag = false, .unicode_path = "M\xC3\xBCnchen.wav"},
       "M\xC3\xBCnchen.wav"},
      {"Unicode path field of another name is ignored",
       {.name = "M\x81nchen.wav",
        .utf8_flag = false,
        .unicode_path = "other.wav",
        .bad_unicode_path_crc = true},
       "M\xC3\xBCnchen.wav"},
  };
  for (const auto& c : cases) {
    auto reader = ZipReader::open_bytes(build_zip({c.entry}));
    ASSERT_TRUE(reader) << c.label << ": " << reader.error();
    EXPECT_EQ(reader->entries()[0].name, c.expected) << c.label;
    // Lookup goes by the decoded UTF-8 name, not by the raw bytes in the header.
    EXPECT_TRUE(reader->find(c.expected)) << c.label;
  }
}

TEST(ZipReader, StopsAtTheDeclaredSizeSoABombEndsWithAnErrorAndNeverFillsMemory) {
  // 16 MiB of zeros deflate to about 16 KiB; the headers claim 100 bytes.
  const std::string zeros(16 << 20, '\0');
  auto reader = ZipReader::open_bytes(build_zip({{.name = "bomb", .content = zeros, .size = 100}}));
  ASSERT_TRUE(reader) << reader.error();
  uint64_t delivered = 0;
  // Counts instead of storing, so the test itself stays small even if the reader were to deliver
  // all 16 MiB.
  auto read = reader->read("bomb", [&](std::string_view block) -> Result<void> {
    delivered += block.size();
    return {};
  });
  EXPECT_EQ(read.error(), "invalid Zip archive: Entry data is longer than its declared size");
  EXPECT_LE(delivered, 100u) << "nothing past the declared size reaches the sink";

  // Deflate is covered above; these methods have their own decoding paths. The text is 3,790 bytes
  // against a declared 10.
  for (uint16_t method : {kStored, kBzip2, kZstd}) {
    auto other = ZipReader::open_bytes(
        build_zip({{.name = "bomb", .content = sample_text(100), .method = method, .size = 10}}));
    ASSERT_TRUE(other) << method;
    EXPECT_EQ(read_or_reason(*other, "bomb"),
              "error: invalid Zip archive: Entry data is longer than its declared size")
        << method;
  }
}

// Each archive here opens, since its central directory is plausible by itself. The fault lies in
// the data, the local header or a declared value that only decoding can disprove, so it must
// surface from the read.
TEST(ZipReader, FaultsOfOneEntryFailItsReadWithTheirOwnReason) {
  const std::string text = sample_text(200);
  // Compressed separately so that the cases below can cut a valid stream at a chosen point and
  // know its exact length.
  const std::string deflated = testing::compress(kDeflate, text);
  const std::string zstd = testing::compress(kZstd, text);
  const std::string bzip2 = testing::compress(kBzip2, text);
  struct Case {
    const char* label;
    BuiltEntry entry;
    std::string expected;
  };
  const std::string corrupt = "error: invalid Zip archive: Corrupt ";
  // The junk inputs are picked to reach a particular decoder error. FF sets the two deflate block
  // type bits to 11, which is reserved. "BZh9" is a valid bzip2 stream header, so the failure
  // comes later, as a data error (-4) and not a bad magic (-5). In the last case the central
  // directory's view fits, but the 40 byte local extra field moves the data so that its end lies
  // 10 bytes past the start of the directory.
  const std::vector<Case> cases = {
      {"wrong CRC", {.name = "e", .content = text, .crc = 0x12345678}, "error: Invalid checksum"},
      {"wrong CRC, stored",
       {.name = "e", .content = text, .method = kStored, .crc = 1},
       "error: Invalid checksum"},
      {"wrong CRC, zstd",
       {.name = "e", .content = text, .method = kZstd, .crc = 1},
       "error: Invalid checksum"},
      {"fewer bytes than declared",
       {.name = "e", .content = text, .size = text.size() + 1},
       "error: invalid Zip archive: Entry data is shorter than its declared size"},
      {"deflate stream cut short",
       {.name = "e", .content = text, .data = deflated.substr(0, deflated.size() / 2)},
       "error: invalid Zip archive: Entry data ends before its compressed stream"},
      {"zstd frame cut short",
       {.name = "e", .content = text, .method = kZstd, .data = zstd.substr(0, zstd.size() - 3)},
       "error: invalid Zip archive: Entry data ends before its compressed stream"},
      {"bzip2 stream cut short",
       {.name = "e", .content = text, .method = kBzip2, .data = bzip2.substr(0, bzip2.size() - 8)},
       "error: invalid Zip archive: Entry data ends before its compressed stream"},
      {"not deflate at all",
       {.name = "e", .content = text, .data = std::string(64, '\xFF')},
       corrupt + "Deflate data: invalid block type"},
      {"not bzip2 at all",
       {.name = "e", .content = text, .method = kBzip2, .data = "BZh9 but not really"},
       corrupt + "bzip2 data: error -4"},
      {"not zstd at all",
       {.name = "e", .content = text, .method = kZstd, .data = "plain text"},
       corrupt + "zstd data: Unknown frame descriptor"},
      {"local header signature wrong",
       {.name = "e", .content = text, .bad_local_signature = true},
       "error: invalid Zip archive: Invalid local file header"},
      {"local extra field runs the data past the central directory",
       {.name = "e",
        .content = text,
        .compressed_size = deflated.size() + 10,
        .local_extra = std::string(40, 'x')},
       "error: invalid Zip archive: Entry offset or size out of bounds"},
  };
  for (const auto& c : cases) {
    auto reader = ZipReader::open_bytes(build_zip({c.entry}));
    ASSERT_TRUE(reader) << c.label << ": " << reader.error();
    EXPECT_EQ(read_or_reason(*reader, "e"), c.expected) << c.label;
  }
}

TEST(ZipReader, ReadsZip64EndRecordsAndTheirExtraFields) {
  const std::string text = sample_text(300);
  // Entries with and without ZIP64 fields share one archive, so the reader has to decide per entry
  // where the sizes come from, even though the end record is ZIP64.
  auto reader = ZipReader::open_bytes(
      build_zip({{.name = "first", .content = text, .zip64_extra = true},
                 {.name = "second", .content = "two", .method = kStored, .zip64_extra = true},
                 {.name = "third", .content = "three"}},
                {.zip64_end = true, .prefix = ""}));
  ASSERT_TRUE(reader) << reader.error();
  ASSERT_EQ(reader->entries().size(), 3u);
  EXPECT_EQ(reader->entries()[0].size, text.size());
  EXPECT_EQ(read_or_reason(*reader, "first"), text);
  EXPECT_EQ(read_or_reason(*reader, "second"), "two");
  EXPECT_EQ(read_or_reason(*reader, "third"), "three");
}

TEST(ZipReader, RefusesArchivesWhoseStructureIsBroken) {
  const BuiltEntry a{.name = "a", .content = sample_text(50)};
  const BuiltEntry b{.name = "b", .content = "bee"};
  std::string full = build_zip({a, b});
  std::string bad_zip64 = build_zip({a}, {.zip64_end = true});
  // The ZIP64 end record's signature, broken in place.
  bad_zip64[bad_zip64.size() - 22 - 20 - 56] = 'X';
  std::string zip64_field_short;
  zipfmt::put64(zip64_field_short, 3);  // the size alone, where three values are due
  const std::string invalid = "invalid Zip archive: ";
  struct Case {
    const char* label;
    std::string archive;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"empty file", "", invalid + "Could not find central directory end"},
      {"not an archive", std::string(1000, 'a'), invalid + "Could not find central directory end"},
      {"cut before the end record", full.substr(0, full.size() - 10),
       invalid + "Could not find central directory end"},
      {"cut inside the data", full.substr(0, 40), invalid + "Could not find central directory end"},
      {"directory offset past the end", build_zip({a}, {.directory_offset = 1u << 30}),
       invalid + "Invalid central directory size or offset"},
      {"directory size past the end", build_zip({a}, {.directory_size = 1u << 30}),
       invalid + "Invalid central directory size or offset"},
      {"more entries than the directory can hold", build_zip({a}, {.directory_size = 45}),
       invalid + "Invalid central directory size or offset"},
      {"directory signature wrong", build_zip({{.name = "a", .bad_central_signature = true}}),
       invalid + "Invalid Central Directory header"},
      {"directory offset short of the directory", build_zip({a, b}, {.directory_offset = 10}),
       invalid + "Invalid Central Directory header"},
      {"local header offset past the data",
       build_zip({{.name = "a", .content = "x", .offset = 1u << 30}}),
       invalid + "Entry offset or size out of bounds"},
      {"compressed size past the data",
       build_zip({{.name = "a", .content = "x", .compressed_size = 1u << 30}}),
       invalid + "Entry offset or size out of bounds"},
      {"ZIP64 sizes past the data",
       build_zip({{.name = "a",
                   .content = "x",
                   .zip64_extra_body =
                       std::string(8, '\xFF') + std::string(8, '\xFF') + std::string(8, '\0')}}),
       invalid + "Entry offset or size out of bounds"},
      {"two entries at one offset", build_zip({a, {.name = "b", .content = "bee", .offset = 0}}),
       invalid + "Overlapping entries"},
      {"an entry inside another's data",
       build_zip({a, {.name = "b", .content = "bee", .offset = 35}}),
       invalid + "Overlapping entries"},
      {"one name twice", build_zip({a, {.name = "a", .content = "again"}}),
       invalid + "Duplicate entry name"},
      {"ZIP64 field too short",
       build_zip({{.name = "a", .content = "x", .zip64_extra_body = zip64_field_short}}),
       invalid + "Invalid ZIP64 extra field"},
      {"ZIP64 end record missing", bad_zip64,
       invalid + "Invalid ZIP64 end of central directory record"},
      {"ZIP64 locator past the data",
       build_zip({a}, {.zip64_end = true, .zip64_end_offset = 1ull << 40}),
       invalid + "Invalid ZIP64 end of central directory record"},
      {"on two disks", build_zip({a}, {.disk = 1}),
       "unsupported Zip archive: Support for multi-disk files is not implemented"},
      {"ZIP64, on two disks", build_zip({a}, {.zip64_end = true, .disk = 1}),
       "unsupported Zip archive: Support for multi-disk files is not implemented"},
  };
  for (const auto& c : cases) EXPECT_EQ(open_reason(c.archive), c.expected) << c.label;

  EXPECT_EQ(open_reason(build_zip({})), "opened") << "an archive without entries is valid";
}

TEST(ZipReader, AnEntryWhoseLocalHeaderRunsIntoTheNextOneIsAnOverlap) {
  // The central directory's view fits; the local extra field pushes the data into "b".
  const std::string text = sample_text(20);
  std::string archive =
      build_zip({{.name = "a", .content = text, .local_extra = std::string(16, 'x')},
                 {.name = "b", .content = "bee"}});
  auto reader = ZipReader::open_bytes(archive);
  ASSERT_TRUE(reader) << reader.error();
  EXPECT_EQ(read_or_reason(*reader, "a"), text);
  // Lengthen the local extra field by hand: 16 more bytes than "a" has room for.
  archive[28] = static_cast<char>(16 + 64);
  reader = ZipReader::open_bytes(archive);
  ASSERT_TRUE(reader) << reader.error();
  EXPECT_EQ(read_or_reason(*reader, "a"), "error: invalid Zip archive: Overlapping entries");
  EXPECT_EQ(read_or_reason(*reader, "b"), "bee");
}

TEST(ZipReader, ASinkErrorStopsTheReadAndIsItsResult) {
  auto reader = ZipReader::open_bytes(build_zip({{.name = "a", .content = sample_text(5000)}}));
  ASSERT_TRUE(reader);
  int calls = 0;
  auto read = reader->read("a", [&](std::string_view) -> Result<void> {
    ++calls;
    return err("No space left on device (os error 28)");
  });
  EXPECT_EQ(read.error(), "No space left on device (os error 28)");
  EXPECT_EQ(calls, 1);
}

TEST(ZipReader, TextMustBeUtf8AndWithinTheCallersCap) {
  auto reader =
      ZipReader::open_bytes(build_zip({{.name = "ok", .content = "caf\xC3\xA9"},
                                       {.name = "latin1", .content = "caf\xE9"},
                                       {.name = "big", .content = std::string(2000, 'x')}}));
  ASSERT_TRUE(reader);
  EXPECT_EQ(*reader->read_text("ok", 100), "caf\xC3\xA9");
  EXPECT_EQ(reader->read_text("latin1", 100).error(), "stream did not contain valid UTF-8");
  EXPECT_EQ(*reader->read_bytes("latin1", 100), "caf\xE9");
  EXPECT_EQ(reader->read_text("big", 1999).error(),
            "entry \"big\" declares 2000 bytes, more than the 1999 it may have");
  EXPECT_TRUE(reader->read_text("big", 2000));
}

TEST(ZipReader, OpensFilesAndSaysWhyNot) {
  testing::TempHome home;
  const fs::path path = home.root() / "p.kiv";
  std::ofstream(path, std::ios::binary) << build_zip({{.name = "manifest.json", .content = "{}"}});
  auto reader = ZipReader::open_file(path.string());
  ASSERT_TRUE(reader) << reader.error();
  EXPECT_EQ(*reader->read_text("manifest.json", 10), "{}");

  testing::Fifo fifo(home.root() / "fifo.kiv");
  EXPECT_EQ(ZipReader::open_file((home.root() / "missing.kiv").string()).error(),
            "No such file or directory (os error 2)");
  EXPECT_EQ(ZipReader::open_file(home.root().string()).error(), "Is a directory (os error 21)");
  EXPECT_EQ(ZipReader::open_file((home.root() / "fifo.kiv").string()).error(),
            "\"" + (home.root() / "fifo.kiv").string() + "\" is not a regular file");
}

// Fixtures that Info-ZIP's `zip` makes, independent of our writer and builder.
class InfoZipFixtures : public ::testing::Test {
 protected:
  void make(const std::vector<std::string>& options, const std::string& archive) {
    std::vector<std::string> argv = {"zip", "-q", "-X"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back((home.root() / archive).string());
    argv.push_back("statement.txt");
    argv.push_back("empty.txt");
    auto run = run_captured(argv);
    ASSERT_TRUE(run && run->exit.success()) << (run ? run->err : run.error());
  }
  void SetUp() override {
    std::ofstream(home.root() / "statement.txt", std::ios::binary) << text;
    std::ofstream(home.root() / "empty.txt", std::ios::binary);
  }
  testing::TempHome home;  // the working directory, so the entry names are bare
  const std::string text = sample_text(3000, "zip");
};

TEST_F(InfoZipFixtures, Bzip2DeflateAndStoredEntriesReadBackAndPasswordsAreRefused) {
  make({"-Z", "bzip2"}, "bzip2.zip");
  make({"-Z", "deflate"}, "deflate.zip");
  make({"-0"}, "stored.zip");
  make({"-P", "hunter2"}, "encrypted.zip");
  for (const char* name : {"bzip2.zip", "deflate.zip", "stored.zip"}) {
    auto reader = ZipReader::open_file((home.root() / name).string());
    ASSERT_TRUE(reader) << name << ": " << reader.error();
    EXPECT_EQ(read_or_reason(*reader, "statement.txt"), text) << name;
    EXPECT_EQ(read_or_reason(*reader, "empty.txt"), "") << name;
  }
  auto bzip2 = ZipReader::open_file((home.root() / "bzip2.zip").string());
  EXPECT_EQ(bzip2->find("statement.txt").value()->method, kBzip2)
      << "zip -Z bzip2 really chose bzip2";

  auto encrypted = ZipReader::open_file((home.root() / "encrypted.zip").string());
  ASSERT_TRUE(encrypted) << encrypted.error();
  EXPECT_EQ(read_or_reason(*encrypted, "statement.txt"),
            "error: unsupported Zip archive: Password required to decrypt file");
}

}  // namespace
}  // namespace kiv
