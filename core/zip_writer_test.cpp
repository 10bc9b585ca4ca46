/*
 * Checks the ZIP writer from three sides: against the project's own ZipReader, against the unzip
 * and zipinfo tools, and by looking at raw header bytes. Most archives are built in memory by
 * write_archive, while the tool and file tests write into a TempHome folder. Lowered
 * ZipWriterLimits bring the ZIP64 and size-limit branches within reach of small inputs. Random
 * data comes from generators with fixed seeds, so a failure repeats on the next run.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "core/process.h"
#include "core/text.h"
#include "core/zip.h"
#include "core/zip_format.h"
#include "testing/fixtures/temp_home.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// Builds times from calendar fields alone, so the expected stamps do not depend on the machine's
// time zone.
sys_seconds utc(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0) {
  return sys_days{year{y} / mo / d} + hours{h} + minutes{mi} + seconds{s};
}

// The archive of `entries` (name, bytes), written in memory.
std::string write_archive(const std::vector<std::pair<std::string, std::string>>& entries,
                          ZipWriterLimits limits = {},
                          system_clock::time_point when = utc(2024, 3, 5, 14, 30, 9)) {
  // Kept as a shared pointer so that the bytes can still be read here after the writer has used
  // the output.
  auto output = std::make_shared<MemoryZipOutput>();
  ZipWriter writer(output, when, limits);
  for (const auto& [name, bytes] : entries) {
    EXPECT_TRUE(writer.start_entry(name)) << name;
    EXPECT_TRUE(writer.write(bytes)) << name;
  }
  auto finished = writer.finish();
  EXPECT_TRUE(finished) << (finished ? "" : finished.error());
  return output->bytes;
}

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A tool that cannot be started fails the test here and yields an empty result, so the caller's
// checks can still run.
CapturedRun run_tool(const std::vector<std::string>& argv) {
  auto run = run_captured(argv);
  EXPECT_TRUE(run) << argv[0] << ": " << (run ? "" : run.error());
  return run ? *run : CapturedRun{};
}

std::string random_utf8_name(std::mt19937& rng) {
  // ASCII, Latin, CJK and a character past the Basic Multilingual Plane.
  static const std::vector<std::string> pieces = {"a",
                                                  "Z",
                                                  "0",
                                                  "_",
                                                  "-",
                                                  ".",
                                                  " ",
                                                  "/",
                                                  "\xC3\xBC",
                                                  "\xC3\x9F",
                                                  "\xE6\xB3\x95",
                                                  "\xE5\xBB\xB7",
                                                  "\xF0\x9F\x8E\xA4"};
  std::string name;
  // Between 1 and 24 pieces of one to four bytes each, so a name has at most 96 bytes before the
  // caller adds its suffix.
  const size_t length = 1 + rng() % 24;
  for (size_t i = 0; i < length; ++i) name += pieces[rng() % pieces.size()];
  return name;
}

// The cases sit on both sides of each end of the range: the last second of 1979 and the first of
// 1980, the last second of 2107 and the first of 2108.
TEST(DosDateTime, IsTheUtcTimeToTheEvenSecondAndClampsYearsOutside1980To2107) {
  // Month 1 and day 1 of year 0, at midnight. The true start of 1980 has this same value, so it
  // appears among the expected results without being clamped.
  const DosDateTime clamp{(1 << 5) | 1, 0};
  struct Case {
    system_clock::time_point when;
    DosDateTime expected;
  };
  // The last case adds 999 ms to second 1 of a leap day: the fraction is dropped and 1 / 2 gives
  // 0, so nothing rounds up.
  for (const auto& c : std::vector<Case>{
           {utc(2024, 3, 5, 14, 30, 9),
            {static_cast<uint16_t>((44 << 9) | (3 << 5) | 5), (14 << 11) | (30 << 5) | 4}},
           {utc(1980, 1, 1), clamp},
           {utc(2107, 12, 31, 23, 59, 59),
            {static_cast<uint16_t>((127 << 9) | (12 << 5) | 31), (23 << 11) | (59 << 5) | 29}},
           {utc(1979, 12, 31, 23, 59, 59), clamp},
           {utc(2108, 1, 1), clamp},
           {utc(1970, 1, 1), clamp},
           {utc(1900, 6, 1, 12), clamp},
           {utc(2024, 2, 29, 0, 0, 1) + milliseconds(999),
            {static_cast<uint16_t>((44 << 9) | (2 << 5) | 29), 0}},
       })
    EXPECT_EQ(dos_date_time(c.when), c.expected) << c.when.time_since_epoch().count();
}

// Compares by index as well as by name, so entries listed in another order than they were written
// fail the test.
TEST(ZipWriter, RandomNamesAndBytesRoundTripThroughOurReaderInCallOrder) {
  std::mt19937 rng(20240305);
  for (int round = 0; round < 8; ++round) {
    std::vector<std::pair<std::string, std::string>> entries;
    // From 0 to 11 entries; with 0 the archive is only its end record.
    const size_t count = rng() % 12;
    for (size_t i = 0; i < count; ++i) {
      std::string name = random_utf8_name(rng) + "#" + std::to_string(i);  // unique
      // Each third entry may reach 199,999 bytes, beyond the writer's 64 KiB buffer, and the
      // others stay under 300. Odd indexes are noise, so 3 and 9 can be long noise while 0 and 6
      // can be long text.
      std::string bytes(rng() % (i % 3 == 0 ? 200'000 : 300), '\0');
      // Noise, or text that compresses: both paths of the compressor.
      for (auto& c : bytes) c = static_cast<char>(i % 2 ? rng() & 0xFF : 'a' + rng() % 3);
      entries.emplace_back(std::move(name), std::move(bytes));
    }
    auto reader = ZipReader::open_bytes(write_archive(entries));
    ASSERT_TRUE(reader) << reader.error();
    ASSERT_EQ(reader->entries().size(), entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      const auto& entry = reader->entries()[i];
      EXPECT_EQ(entry.name, entries[i].first);
      EXPECT_EQ(entry.method, 8) << "Deflate only";
      EXPECT_EQ(entry.flags, zipfmt::kFlagUtf8) << "bit 11, nothing else";
      EXPECT_EQ(entry.dos_date, (44 << 9) | (3 << 5) | 5);
      // 1 << 20 is above the longest content made here, so the size argument does not get in the
      // way.
      auto bytes = reader->read_bytes(entry.name, 1 << 20);
      ASSERT_TRUE(bytes) << bytes.error();
      EXPECT_EQ(*bytes, entries[i].second) << entry.name;
    }
  }
}

// Reads the local headers straight from the bytes, because a reader that trusts the central
// directory would not notice if the writer had left their zeros in place.
TEST(ZipWriter, LocalHeadersCarryTheCrcAndSizesAndNoDataDescriptor) {
  // 5000 equal letters shrink a lot, so swapped compressed and plain size fields would show.
  const std::string archive = write_archive({{"a.txt", std::string(5000, 'a')}, {"b.txt", "bee"}});
  auto reader = ZipReader::open_bytes(archive);
  ASSERT_TRUE(reader);
  for (const auto& entry : reader->entries()) {
    // The offsets below follow the header's layout: flags at 6 after signature and version, CRC at
    // 14, compressed size at 18, plain size at 22.
    const char* local = archive.data() + entry.local_header_offset;
    EXPECT_EQ(zipfmt::get32(local), zipfmt::kLocalHeaderSig);
    EXPECT_EQ(zipfmt::get16(local + 6), zipfmt::kFlagUtf8) << "no data descriptor bit";
    EXPECT_EQ(zipfmt::get32(local + 14), entry.crc32) << entry.name;
    EXPECT_EQ(zipfmt::get32(local + 18), entry.compressed_size) << entry.name;
    EXPECT_EQ(zipfmt::get32(local + 22), entry.size) << entry.name;
  }
  EXPECT_EQ(archive.find("PK\x06\x06"), std::string::npos)
      << "no ZIP64 end record in a small archive";
  // The ZIP64 locator, which the writer only emits together with the end record checked above.
  EXPECT_EQ(archive.find("PK\x06\x07"), std::string::npos);
}

// Guards against the writer and ZipReader sharing the same misreading of the format, which a round
// trip between the two could not reveal.
TEST(ZipWriter, InfoZipTestsAndListsOurArchives) {
  testing::TempHome home;
  const fs::path path = home.root() / "ours.zip";
  std::mt19937 rng(11);
  std::string noise(100'000, '\0');
  for (auto& c : noise) c = static_cast<char>(rng() & 0xFF);
  // The noise first, so that the entries after it start past the lowered offset limit.
  const std::vector<std::pair<std::string, std::string>> entries = {
      {"noise.bin", noise},
      {"audio/000_M\xC3\xBCnchen hearing.wav", std::string(300'000, 'w')},
      {"manifest.json", "{\n  \"kind\": \"kiv-package\"\n}"},
      {"empty", ""},
  };

  struct Variant {
    const char* label;
    ZipWriterLimits limits;
    system_clock::time_point when;
    std::string expected_time;  // zipinfo -T: yyyymmdd.hhmmss
  };
  // Four entries reach the limit of 3 and bring in the ZIP64 end records. With the offset limit of
  // 1000, the first entry at offset 0 keeps its plain record while the later ones carry the extra
  // field, so one directory mixes both forms. Second 9 is expected as 08 because DOS time counts
  // in twos.
  for (const auto& v : std::vector<Variant>{
           {"plain", {}, utc(2024, 3, 5, 14, 30, 9), "20240305.143008"},
           {"year before 1980", {}, utc(1975, 6, 1, 8), "19800101.000000"},
           {"ZIP64 end records for many entries",
            {.zip64_entries = 3},
            utc(2107, 12, 31, 23, 59, 58),
            "21071231.235958"},
           {"ZIP64 offsets past a low limit",
            {.zip64_offset = 1000},
            utc(2024, 3, 5),
            "20240305.000000"},
       }) {
    {
      auto output = zip_file_output(path.string());
      ASSERT_TRUE(output) << output.error();
      ZipWriter writer(*output, v.when, v.limits);
      for (const auto& [name, bytes] : entries) {
        ASSERT_TRUE(writer.start_entry(name));
        ASSERT_TRUE(writer.write(bytes));
      }
      ASSERT_TRUE(writer.finish());
    }
    // unzip -t unpacks each entry and compares its CRC, so it covers data as well as headers.
    auto tested = run_tool({"unzip", "-t", path.string()});
    EXPECT_TRUE(tested.exit.success()) << v.label << ":\n" << tested.out << tested.err;
    EXPECT_NE(tested.out.find("No errors detected"), std::string::npos) << v.label << tested.out;

    auto listed = run_tool({"zipinfo", "-T", path.string()});
    EXPECT_TRUE(listed.exit.success()) << v.label << listed.err;
    for (const auto& [name, bytes] : entries) {
      // defN is how zipinfo shows Deflate at normal compression. The space before and the line
      // break after tie the match to the whole name.
      EXPECT_NE(listed.out.find(" defN " + v.expected_time + " " + name + "\n"), std::string::npos)
          << v.label << ": " << name << "\n"
          << listed.out;
    }
    EXPECT_NE(listed.out.find(std::to_string(entries.size()) + " files"), std::string::npos)
        << listed.out;

    // An independent reader agrees on the bytes.
    auto printed = run_tool({"unzip", "-p", path.string(), "noise.bin"});
    // With -p unzip prints nothing but the entry's content, so the output can be compared byte for
    // byte.
    EXPECT_EQ(printed.out, noise) << v.label;

    auto ours = ZipReader::open_file(path.string());
    ASSERT_TRUE(ours) << v.label << ": " << ours.error();
    EXPECT_EQ(*ours->read_bytes(entries[1].first, 1 << 20), entries[1].second) << v.label;
    // Noise does not compress, so the second entry starts after roughly 100,000 bytes, far past
    // the low limit.
    EXPECT_GT(ours->entries()[1].local_header_offset, 1000u)
        << "an offset in a ZIP64 field for the low limit";
    const std::string bytes = slurp(path);
    // A variant is expected to hold ZIP64 records exactly when it lowers one of the limits below
    // what the classic 16-bit and 32-bit fields can hold.
    const bool zip64 = v.limits.zip64_entries < 0xFFFF || v.limits.zip64_offset < 0xFFFFFFFF;
    EXPECT_EQ(bytes.find("PK\x06\x06") != std::string::npos, zip64) << v.label;
  }
}

TEST(ZipWriter, AnEntryPastTheSizeLimitFailsAtTheWriteAndTheArchiveStaysFailed) {
  ZipWriterLimits limits{.max_entry_size = 100};
  auto output = std::make_shared<MemoryZipOutput>();
  ZipWriter writer(output, utc(2024, 1, 1), limits);
  ASSERT_TRUE(writer.start_entry("a"));
  EXPECT_TRUE(writer.write(std::string(60, 'a')));
  EXPECT_TRUE(writer.write(std::string(40, 'a'))) << "exactly the limit is allowed";
  // The entry holds 60 + 40 = 100 bytes, so no room is left for one more. The two calls after it
  // get the same text from the stored failure.
  EXPECT_EQ(writer.write("a").error(), "Large file option has not been set");
  EXPECT_EQ(writer.start_entry("b").error(), "Large file option has not been set");
  EXPECT_EQ(writer.finish().error(), "Large file option has not been set");

  // Noise grows when deflated: its compressed size passes the limit first,
  // when the entry is ended.
  std::mt19937 rng(3);
  std::string noise(100, '\0');
  for (auto& c : noise) c = static_cast<char>(rng());
  // The plain size equals the limit, so write accepts it, and so short an input stays inside the
  // compressor until the entry ends.
  ZipWriter grown(std::make_shared<MemoryZipOutput>(), utc(2024, 1, 1), limits);
  ASSERT_TRUE(grown.start_entry("noise"));
  EXPECT_TRUE(grown.write(noise));
  // Even a stored block costs 5 bytes on top of the data, so at least 105 bytes come out against a
  // limit of 100.
  EXPECT_EQ(grown.finish().error(), "Large file option has not been set");
}

// One writer takes all the calls in turn, which also shows that a refused call leaves it usable.
TEST(ZipWriter, RefusesNamesThatCannotBeReadBackAndCallsOutOfOrder) {
  ZipWriter writer(std::make_shared<MemoryZipOutput>(), utc(2024, 1, 1));
  EXPECT_EQ(writer.write("x").error(), "no entry is started");
  // A lone E9 is a Latin-1 letter; in UTF-8 it would need two more bytes after it.
  EXPECT_EQ(writer.start_entry("caf\xE9").error(), "entry name is not valid UTF-8");
  EXPECT_EQ(writer.start_entry(std::string(70000, 'n')).error(),
            "entry name is longer than 65535 bytes");
  ASSERT_TRUE(writer.start_entry("a"));
  // This call has already ended the first "a" before the name is refused, so finish below still
  // writes a complete archive with one entry.
  EXPECT_EQ(writer.start_entry("a").error(), "duplicate entry name: a");
  ASSERT_TRUE(writer.finish());
  EXPECT_EQ(writer.start_entry("b").error(), "the archive is already finished");
}

TEST(ZipWriter, FileOutputCreatesOrReplacesAndGivesTheSystemsReason) {
  testing::TempHome home;
  const fs::path path = home.root() / "out.zip";
  // Far longer than the new archive, so leftovers would show in the file size. The temporary
  // stream is closed at the end of this statement, before the file is opened again.
  std::ofstream(path) << std::string(100'000, 'o');
  {
    auto output = zip_file_output(path.string());
    ASSERT_TRUE(output);
    ZipWriter writer(*output, utc(2024, 1, 1));
    ASSERT_TRUE(writer.start_entry("only"));
    ASSERT_TRUE(writer.write("one"));
    ASSERT_TRUE(writer.finish());
  }
  auto reader = ZipReader::open_file(path.string());
  ASSERT_TRUE(reader) << reader.error();
  EXPECT_EQ(reader->entries().size(), 1u);
  // Headers, names and end record come to 106 bytes (34 + 50 + 22), plus a few for the compressed
  // word.
  EXPECT_LT(fs::file_size(path), 200u) << "the old content is gone";
  // Opening creates the file but not its missing folder, so the system's error 2 comes back as
  // text.
  EXPECT_EQ(zip_file_output((home.root() / "no" / "x.zip").string()).error(),
            "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace kiv
