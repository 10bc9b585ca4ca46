/*
 * Checks the .fls parser from the inside out: the record's JSON, the parse of a text in memory,
 * the extraction of one tag, and the reading of a file. Expected records are mostly built by
 * record(), which starts from the empty record, so a field that a case does not name must stay
 * null or, for the charges, an empty list. Malformed text is no error and just leaves fields
 * absent; the failures tested here come from parse_fls_file, which refuses a path or its bytes
 * before any parsing. The megabyte shapes guard the running time: a search that rescans from every
 * opening would show up as a test that hardly ends.
 */
#include "audio/fls_parser.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "testing/fixtures/special_files.h"
#include "testing/fixtures/temp_home.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

// The record of a file with nothing in it, with `fields` set over it.
ojson record(const ojson& fields = ojson::object()) {
  ojson out = fls_metadata_json(FLSMetadata{});
  // The key is checked first because a misspelt one would be appended instead of replacing an
  // empty value. Replacing keeps the key's place, which matters since ordered_json objects compare
  // in order.
  for (const auto& [key, value] : fields.items()) {
    EXPECT_TRUE(out.contains(key)) << key << " is not a key of the record";
    out[key] = value;
  }
  return out;
}

TEST(FlsMetadata, ItsJsonHasTheDeclaredKeysInOrderWithNullsAndAList) {
  EXPECT_EQ(
      fls_metadata_json(FLSMetadata{}).dump(),
      R"({"case_number":null,"magistrate":null,"prosecutor":null,"clerk":null,"monitor":null,)"
      R"("location":null,"session_date":null,"matter":null,"charges":[],"recorded_at":null})");
  // The fields are set by position, so reordering FLSMetadata changes what this line fills. Each
  // text is different, so a value that lands under the wrong key shows up in the dump.
  FLSMetadata full{"c", "m", "p", "k", "o", "l", "d", "t", {"x", "y"}, "r"};
  EXPECT_EQ(
      fls_metadata_json(full).dump(),
      R"({"case_number":"c","magistrate":"m","prosecutor":"p","clerk":"k","monitor":"o","location":"l",)"
      R"("session_date":"d","matter":"t","charges":["x","y"],"recorded_at":"r"})");
}

// One text and the record it must give. The name becomes part of the test's name, so it must be
// unique and made of letters and digits. An `expected` of {} is a JSON null, over which record()
// finds no items.
struct TextCase {
  const char* name;
  std::string text;
  ojson expected;  // the fields that differ from an empty file's
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in TextCase's namespace;
// without it a failure would print the struct's raw bytes.
void PrintTo(const TextCase& c, std::ostream* out) { *out << c.name; }

class FlsText : public ::testing::TestWithParam<TextCase> {};

TEST_P(FlsText, GivesItsRecord) {
  const auto metadata = parse_fls_text(GetParam().text);
  EXPECT_EQ(fls_metadata_json(metadata), record(GetParam().expected)) << GetParam().text;
  EXPECT_FALSE(metadata.case_number) << "no element fills the case number";
}

// The magistrate's line ends in "\r\n": the split at "\n" leaves the "\r", which the trim removes.
// The blank line in the description is skipped. Notes two and four mention a charge and are both
// listed; notes three and four mention a matter, and the later one replaces the earlier. The time
// comes from the first note, though that note fills nothing else.
const std::string kHearing =
    "<session>\n"
    "  <location>Courtroom 4B</location>\n"
    "  <date>2024-03-18</date>\n"
    "  <description>\n"
    "    Magistrate Okafor\r\n"
    "    Pros Lindqvist\n"
    "\n"
    "    CO Ferreira\n"
    "    MON Tanaka\n"
    "  </description>\n"
    "  <notes>\n"
    "    <note><time>09:02:11</time><text>Court in session</text></note>\n"
    "    <note><time>09:04:30</time><text>Seq 1 - charge of theft read</text></note>\n"
    "    <note><time>09:10:00</time><text>Matter: State v Mbeki</text></note>\n"
    "    <note><time>09:15:00</time><text>further charge added in this matter</text></note>\n"
    "  </notes>\n"
    "</session>\n";

// Three rows show the less obvious rules. In MarkersInsideLongerWordsLeaveTheRest the "CO" rule is
// tried before "MON", so it takes the "COURT MONITOR" line for the clerk and cutting its marker
// leaves "URT MONITOR". In DateCreatedIsTakenForDate the opening "<date" also fits
// "<dateCreated>", and the text then runs on to the first exact "</date>". In Malformed the
// location, date, note and description all lack their exact closing tag, so even the word "charge"
// inside the note is not found.
INSTANTIATE_TEST_SUITE_P(
    Cases, FlsText,
    ::testing::Values(
        TextCase{"EmptyFile", "", {}},
        TextCase{"NoElements", "Recorder 2\njust words, no markup\n", {}},
        TextCase{
            "Malformed",
            "<location>Room 4</locat> <date>2023</date <note><time>1</time><text>charge</text>\n"
            "<description>Magistrate Kay",
            {}},
        TextCase{
            "AWholeHearing",
            kHearing,
            {{"magistrate", "Okafor"},
             {"prosecutor", "Lindqvist"},
             {"clerk", "Ferreira"},
             {"monitor", "Tanaka"},
             {"location", "Courtroom 4B"},
             {"session_date", "2024-03-18"},
             {"matter", "further charge added in this matter"},
             {"charges", {"Seq 1 - charge of theft read", "further charge added in this matter"}},
             {"recorded_at", "09:02:11"}}},
        // Elements: the first one counts; inner text verbatim, trimmed.
        TextCase{"FirstElementWins",
                 "<location>A</location><location>B</location>",
                 {{"location", "A"}}},
        TextCase{"AttributesAndLinesInsideAnElement",
                 "<location room=\"3\">\n  Hall 3\n  East wing \n</location>",
                 {{"location", "Hall 3\n  East wing"}}},
        TextCase{"EntitiesAndNestedMarkupStay",
                 "<location> Court &amp; <b>Annex</b> </location>",
                 {{"location", "Court &amp; <b>Annex</b>"}}},
        TextCase{"NestedElementsOfOneName",
                 "<location><location>A</location></location>",
                 {{"location", "<location>A"}}},
        TextCase{"TagNamesAreCaseSensitive", "<Location>X</Location><DATE>1</DATE>", {}},
        TextCase{"UnicodeWhiteSpaceIsTrimmed",
                 "<location>\u00A0\u3000Salle 2\u2003\n</location>",
                 {{"location", "Salle 2"}}},
        TextCase{"AnEmptyElementIsAnEmptyText", "<date>  </date>", {{"session_date", ""}}},
        TextCase{"DateCreatedIsTakenForDate",
                 "<dateCreated>2024-01-05T08:00</dateCreated>\n<date>2024-01-06</date>",
                 {{"session_date", "2024-01-05T08:00</dateCreated>\n<date>2024-01-06"}}},
        TextCase{"DateCreatedWithoutADateClosingTag", "<dateCreated>2024-01-05</dateCreated>", {}},
        TextCase{"TheDateIsNotParsed",
                 "<date>next Tuesday?</date>",
                 {{"session_date", "next Tuesday?"}}},
        // Description lines.
        TextCase{"TheLaterOfTwoClerkLinesWins",
                 "<description>CO Brown\nCO Green</description>",
                 {{"clerk", "Green"}}},
        TextCase{"RoleWordsInLowerCaseKeepTheLineWhole",
                 "<description>magistrate Smith\nassistant prosecutor Ng\nCourt clerk: Lee\nsound "
                 "monitor Ito"
                 "</description>",
                 {{"magistrate", "magistrate Smith"},
                  {"prosecutor", "assistant prosecutor Ng"},
                  {"clerk", "Court clerk: Lee"},
                  {"monitor", "sound monitor Ito"}}},
        TextCase{"RoleWordsInAnyCase",
                 "<description>Senior MAGISTRATE Obi\nCLERK Ade</description>",
                 {{"magistrate", "Senior MAGISTRATE Obi"}, {"clerk", "CLERK Ade"}}},
        TextCase{"TheKelvinSignLowersToK",
                 "<description>CLER\u212A Wu</description>",
                 {{"clerk", "CLER\u212A Wu"}}},
        TextCase{"TheFirstRuleThatAppliesTakesTheLine",
                 "<description>Magistrate and clerk Jones</description>",
                 {{"magistrate", "and clerk Jones"}}},
        TextCase{"EveryMarkerIsRemoved",
                 "<description>Pros Pros Abe Pros\nMagistrate</description>",
                 {{"prosecutor", "Abe"}, {"magistrate", ""}}},
        TextCase{"MarkersInsideLongerWordsLeaveTheRest",
                 "<description>Prosecutor Adams\nCOURT MONITOR Kay</description>",
                 {{"prosecutor", "ecutor Adams"}, {"clerk", "URT MONITOR Kay"}}},
        TextCase{
            "LinesOfNoRoleAreIgnored", "<description>\n\n  Hearing on bail \n</description>", {}},
        // Notes.
        TextCase{"ANoteMentioningChargeAndMatterCountsForBoth",
                 "<note><time>10:00</time><text>the charge in this matter</text></note>",
                 {{"matter", "the charge in this matter"},
                  {"charges", {"the charge in this matter"}},
                  {"recorded_at", "10:00"}}},
        TextCase{"ATwoLineNoteIsNotFound",
                 "<note><time>09:00</time><text>first line\nsecond charge</text></note>\n"
                 "<note><time>09:01</time><text>Seq 2</text></note>",
                 {{"charges", {"Seq 2"}}, {"recorded_at", "09:01"}}},
        TextCase{"NotesOnOneLineAreEachFound",
                 "<note><text>Seq 1</text></note><note><text>Seq 2</text></note> <note><text>Seq "
                 "3</text></note>",
                 {{"charges", {"Seq 1", "Seq 2", "Seq 3"}}}},
        TextCase{"TheOpeningNoteTagTakesNoAttributes",
                 "<note id=\"1\"><time>1</time><text>charge</text></note>",
                 {}},
        TextCase{"AFirstNoteWithoutTextStillGivesTheTime",
                 "<note><time>08:59</time></note>\n<note><time>09:00</time><text>charge "
                 "read</text></note>",
                 {{"charges", {"charge read"}}, {"recorded_at", "08:59"}}},
        TextCase{"AFirstNoteWithoutTimeGivesNoTime",
                 "<note><text>opening</text></note>\n<note><time>09:00</time><text>x</text></note>",
                 {}},
        TextCase{"TheLastMatterWins",
                 "<note><text>Matter: one</text></note>\n<note><text>other matter</text></note>\n"
                 "<note><text>no more</text></note>",
                 {{"matter", "other matter"}}},
        TextCase{"NoteWordsAreCaseSensitive",
                 "<note><text>Charge one</text></note><note><text>SEQ 2</text></note>"
                 "<note><text>Matter two</text></note><note><text>MATTER: three</text></note>",
                 {}},
        TextCase{"NoteTimesAndTextsAreTrimmedElements",
                 "<note> <time lang=\"x\"> 7 </time> <text>\tSeq 9 </text> </note>",
                 {{"charges", {"Seq 9"}}, {"recorded_at", "7"}}},
        TextCase{"CarriageReturnsEndNoLine",
                 "<note><time>1</time><text>Seq\r1</text></note>\r\n",
                 {{"charges", {"Seq\r1"}}, {"recorded_at", "1"}}}),
    [](const ::testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

// The tag stands twice in the expression, in the opening and in the closing tag. "time|x"
// therefore splits the whole expression into alternatives, and the first, "<time", matches without
// the group, which gives none. An empty tag gives "<[^>]*>(.*?)</>", which fits "<b>bold</>". With
// "date" the opening may continue, as in "<dates>", but the closing may not.
TEST(ExtractXmlTag, TheTagIsPartOfTheExpressionUnescaped) {
  struct Case {
    std::string text;
    std::string tag;
    std::optional<std::string> expected;
  };
  // The same shape as "<aaa>x</a>" below, which does match, with 5000 letters instead of 3. The
  // expected none thus comes from the depth limit and not from an expression that cannot fit.
  const std::string deep = "<" + std::string(5000, 'a') + ">x</a>";
  // For "(a|aa)+c", 40 letters can be split into ones and twos in 165,580,141 ways, and no "c"
  // follows to end the search early.
  const std::vector<Case> cases = {
      {"<location>Z</location>", "loc.tion", "Z"},
      {"<time>1</time>", "time|x", std::nullopt},  // the group does not take part
      {"<time>1</time>", "(", std::nullopt},       // does not compile
      {"<time>1</time>", "\\C", std::nullopt},     // refused: it could split a character
      {"<b>bold</>", "", "bold"},
      {"<dates>7</date>", "date", "7"},
      {"<date>7</dates>", "date", std::nullopt},
      // Nested repeats over a long run give up at the match limit instead of
      // backtracking without end; a deep nest gives up at the depth limit.
      {"<" + std::string(40, 'a'), "(a|aa)+c", std::nullopt},
      {deep, "(?:a|b)*", std::nullopt},
      {"<aaa>x</a>", "(?:a|b)*", "x"},
      {"\xff<time>1</time>", "time", std::nullopt},  // not UTF-8
  };
  for (const auto& c : cases)
    EXPECT_EQ(extract_xml_tag(c.text, c.tag), c.expected) << c.tag << " in " << c.text;
}

// A megabyte of text in shapes that make a backtracking search scan again
// from every opening; each must come back, with what a single scan finds.
TEST(FlsText, AMegabyteFileFinishesInAnyShape) {
  constexpr size_t kMegabyte = 1 << 20;
  // Appends whole pieces, so no tag is cut in the middle and the result may run slightly past a
  // megabyte.
  const auto repeat = [&](const std::string& piece) {
    std::string out;
    while (out.size() < kMegabyte) out += piece;
    return out;
  };
  // One note in ten says "Seq" and counts as a charge. The others say "said", which fills no
  // field, so the matter stays null.
  std::string notes;
  for (int i = 0; notes.size() < kMegabyte; ++i)
    notes += "<note><time>t" + std::to_string(i) + "</time><text>" +
             (i % 10 == 0 ? "Seq " : "said ") + std::to_string(i) + "</text></note>\n";
  // The role stands on the very last line, so it is found only if the whole description is read.
  std::string long_description = "<description>\n" +
                                 repeat("a line of the hearing's description\n") +
                                 "Magistrate Last\n</description>";
  struct Case {
    const char* shape;
    std::string text;
    ojson expected;
  };
  // A null "charges" means that the loop below counts them instead of comparing a list. In the
  // shape without a '>', the first '>' is the one that ends "</date>", so no closing tag follows
  // the opening and nothing matches. In the shape with one closing note a note is found, but it
  // holds neither a time nor a text and leaves the record empty.
  const std::vector<Case> cases = {
      {"many notes",
       "<location>L</location>" + notes,
       {{"location", "L"}, {"recorded_at", "t0"}, {"charges", nullptr}}},
      {"unclosed openings", repeat("<location>") + repeat("<date>") + repeat("<description>"), {}},
      {"openings without a '>' before one closing", repeat("<date") + "</date>", {}},
      {"one line of unclosed notes, then a note",
       repeat("<note>") + "\n<note><text>Seq 1</text></note>",
       {{"charges", {"Seq 1"}}}},
      {"one line of openings and one closing note", repeat("<note>") + "</note>", {}},
      {"one long description", long_description, {{"magistrate", "Last"}}},
      {"one long line of notes", repeat("<note><text>Seq</text></note>"), {{"charges", nullptr}}},
      {"no markup", repeat("plain text without any tag "), {}},
  };
  for (const auto& c : cases) {
    ASSERT_GE(c.text.size(), kMegabyte);
    ojson got = fls_metadata_json(parse_fls_text(c.text));
    ojson expected = record(c.expected);
    if (c.expected.contains("charges") && c.expected["charges"].is_null()) {
      // Counted rather than listed: every note of the shape that says "Seq".
      size_t seq = 0;
      for (size_t at = c.text.find("<text>Seq"); at != std::string::npos;
           at = c.text.find("<text>Seq", at + 1))
        ++seq;
      EXPECT_EQ(got["charges"].size(), seq) << c.shape;
      // Keeps the count from passing as 0 equal to 0. The many notes come to about 19,000, of
      // which some 1,900 say "Seq"; the single long line holds about 36,000.
      EXPECT_GT(seq, 1000u) << c.shape;
      // Taken out of both sides, since `expected` holds only the null mark here; the other fields
      // are still compared.
      got.erase("charges");
      expected.erase("charges");
    }
    EXPECT_EQ(got, expected) << c.shape;
  }
}

TEST(ParseFlsFile, ReadsAFileOrSaysWhyNot) {
  testing::TempHome home;
  const auto write = [&](const std::string& name, const std::string& bytes) {
    // The stream is a temporary that closes at the end of this statement, so the bytes are on file
    // before the path is returned.
    std::ofstream(home.root() / name, std::ios::binary) << bytes;
    return home.root() / name;
  };
  const fs::path good =
      write("hearing.fls", "<location>Court 1</location>\n<date>2024-05-01</date>\n");
  auto read = parse_fls_file(good.string());
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(fls_metadata_json(*read),
            record({{"location", "Court 1"}, {"session_date", "2024-05-01"}}));

  // The byte E9 opens a three-byte UTF-8 sequence, but an "n" follows it. In the next file E2 82
  // is such a sequence cut after two bytes. Both sit inside a complete element, so only the check
  // of the encoding can refuse them.
  const fs::path invalid = write("latin1.fls", "<location>Sal\xE9n</location>");
  const fs::path truncated = write("cut.fls", "<location>Ok\xE2\x82</location>");
  fs::create_directories(home.root() / "folder.fls");
  testing::Fifo fifo(home.root() / "pipe.fls");
  const fs::path endless_link = home.root() / "endless.fls";
  // The expected error names the link but calls it a character device, so the type must be taken
  // from the link's target.
  fs::create_symlink(testing::kEndlessDevice, endless_link);
  // Sparse files: the limit is on the length, whatever the disk holds, and
  // a file past it is refused before anything is read.
  const fs::path just_too_large = write("large.fls", "");
  fs::resize_file(just_too_large, kMaxFlsFileBytes + 1);
  const fs::path huge = write("huge.fls", "");
  fs::resize_file(huge, uint64_t(3) << 29);  // 1.5 GiB
  const std::string failed = "Failed to read FLS file: ";
  const std::pair<fs::path, std::string> cases[] = {
      {home.root() / "missing.fls", failed + "No such file or directory (os error 2)"},
      {invalid, failed + "stream did not contain valid UTF-8"},
      {truncated, failed + "stream did not contain valid UTF-8"},
      {home.root() / "folder.fls", failed + "Is a directory (os error 21)"},
      {fifo.path(), failed + "\"" + fifo.string() + "\" is a FIFO, not a regular file"},
      {testing::kEndlessDevice, failed + "\"/dev/zero\" is a character device, not a regular file"},
      {endless_link, failed + "\"" + endless_link.string() + "\" is a character device, not a regular file"},
      {just_too_large, failed + "\"" + just_too_large.string() + "\" is larger than 16 MiB"},
      {huge, failed + "\"" + huge.string() + "\" is larger than 16 MiB"},
  };
  for (const auto& [path, expected] : cases) {
    auto answer = parse_fls_file(path.string());
    ASSERT_FALSE(answer.ok()) << path;
    EXPECT_EQ(answer.error(), expected);
  }
  const fs::path at_limit = write("limit.fls", "<location>Court 2</location>");
  // The limit is inclusive: exactly 16 MiB is read, while one byte more is refused above. Growing
  // the file pads it with zero bytes, which are valid UTF-8, so the encoding check passes and the
  // element at the start is still found.
  fs::resize_file(at_limit, kMaxFlsFileBytes);
  auto whole = parse_fls_file(at_limit.string());
  ASSERT_TRUE(whole.ok()) << whole.error();
  EXPECT_EQ(whole->location, "Court 2");
}

}  // namespace
}  // namespace kiv
