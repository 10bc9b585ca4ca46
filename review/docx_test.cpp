/*
 * Checks the written package from three sides: its exact bytes per part, its acceptance by unzip
 * and xmllint, and the error text of each stage when the output or a size limit refuses.
 * kSmallCases feeds the first two, and FailingOutput drives the third through failure_of. The
 * SaveDocxCommand fixture then runs the bound command through a Dispatcher with fake dialogs and
 * looks at the files left in a temporary home. The expected XML is spelled out here in full, so a
 * change to the writer's fixed strings has to be made in both places.
 */
#include "review/docx.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>

#include "core/command_table.h"
#include "core/dispatcher.h"
#include "core/pending_paths.h"
#include "core/process.h"
#include "testing/fixtures/fake_file_dialogs.h"
#include "testing/fixtures/temp_home.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

const std::string kContentTypes =
    kDeclaration + R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">
  <Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>
  <Default Extension="xml" ContentType="application/xml"/>
  <Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>
</Types>)";

const std::string kPackageRels =
    kDeclaration +
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
  <Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>
</Relationships>)";

const std::string kDocumentRels =
    kDeclaration +
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"/>)";

// The main document around `paragraphs`, as the writer lays it out.
std::string document_xml(const std::string& paragraphs) {
  return kDeclaration +
         R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">
  <w:body>
    )" + paragraphs +
         R"(
    <w:sectPr>
      <w:pgSz w:w="12240" w:h="15840"/>
      <w:pgMar w:top="1440" w:right="1440" w:bottom="1440" w:left="1440" w:header="708" w:footer="708" w:gutter="0"/>
      <w:cols w:space="708"/>
      <w:docGrid w:linePitch="360"/>
    </w:sectPr>
  </w:body>
</w:document>)";
}

// Adds no escaping: callers pass the text as it should stand in the XML, for example "A &amp; B".
std::string p(const std::string& text) {
  return "<w:p><w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r></w:p>";
}

// A file that cannot be opened reads as an empty string, with no error of its own.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

struct SmallCase {
  const char* label;
  std::string text;
  std::string paragraphs;
};

// Each row pairs an input with the paragraphs expected for it. In "a\r\r\n\nb" the first "\r" ends
// "a", then "\r\n" and "\n" each end an empty line, so two blank paragraphs stand before "b". The
// forbidden characters are split over several literals because a hex escape would take in a
// following b, c or d as another digit. NUL is appended separately, with its length given, since a
// C string would end there.
const std::vector<SmallCase> kSmallCases = {
    {"escaping", "A & B <c>", p("A &amp; B &lt;c&gt;")},
    {"every line break", "one\r\ntwo\rthree", p("one") + p("two") + p("three")},
    {"empty text", "", p(" ")},
    {"trailing line break", "a\nb\n", p("a") + p("b") + p(" ")},
    {"blank lines between", "a\r\r\n\nb", p("a") + p(" ") + p(" ") + p("b")},
    {"quotes and other characters unchanged",
     "\"q\" 'a' M\xC3\xBCnchen \xE2\x80\x94 \xF0\x9F\x8E\xA4\t/",
     p("\"q\" 'a' M\xC3\xBCnchen \xE2\x80\x94 \xF0\x9F\x8E\xA4\t/")},
    {"already escaped text is escaped again", "&amp; &lt;", p("&amp;amp; &amp;lt;")},
    {"characters XML 1.0 forbids are dropped",
     std::string("a\x01"
                 "b\x0B"
                 "c\x1F"
                 "d",
                 7) +
         std::string(1, '\0') + "e\xEF\xBF\xBE\xEF\xBF\xBF" + "f\x08",
     p("abcdef")},
    {"a line of forbidden characters only is blank", "x\n\x02\x03\ny", p("x") + p(" ") + p("y")},
    {"invalid UTF-8 becomes the replacement character", "caf\xE9", p("caf\xEF\xBF\xBD")},
};

TEST(DocxWriter, WritesTheFourPartsInOrderByteForByte) {
  for (const auto& c : kSmallCases) {
    // DOS times count in steps of two seconds, so the stamp often equals both readings and the
    // bounds below have to be inclusive. Comparing date and time as a pair puts the date first,
    // which keeps the order right across midnight.
    const auto before = dos_date_time(system_clock::now());
    auto bytes = build_docx_bytes_from_text(c.text);
    const auto after = dos_date_time(system_clock::now());
    ASSERT_TRUE(bytes) << c.label << ": " << bytes.error();
    auto reader = ZipReader::open_bytes(*bytes);
    ASSERT_TRUE(reader) << c.label << ": " << reader.error();

    std::vector<std::string> names;
    for (const auto& entry : reader->entries()) {
      names.push_back(entry.name);
      EXPECT_EQ(entry.method, 8) << c.label << ": Deflate";
      // Stamped with the time of the call, read before and after it.
      const auto stamp = std::make_pair(entry.dos_date, entry.dos_time);
      EXPECT_LE(std::make_pair(before.date, before.time), stamp) << c.label;
      EXPECT_LE(stamp, std::make_pair(after.date, after.time)) << c.label;
    }
    // A vector, not a set, so the order of the entries is checked along with their names.
    EXPECT_EQ(names,
              (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels",
                                        "word/_rels/document.xml.rels", "word/document.xml"}))
        << c.label;
    EXPECT_EQ(*reader->read_text("[Content_Types].xml", 1 << 20), kContentTypes) << c.label;
    EXPECT_EQ(*reader->read_text("_rels/.rels", 1 << 20), kPackageRels) << c.label;
    EXPECT_EQ(*reader->read_text("word/_rels/document.xml.rels", 1 << 20), kDocumentRels)
        << c.label;
    EXPECT_EQ(*reader->read_text("word/document.xml", 1 << 20), document_xml(c.paragraphs))
        << c.label;
  }
}

TEST(DocxWriter, EveryPartIsWellFormedXmlAndTheArchivePassesInfoZip) {
  testing::TempHome home;
  for (size_t i = 0; i < kSmallCases.size(); ++i) {
    const auto& c = kSmallCases[i];
    const fs::path docx = home.root() / ("case" + std::to_string(i) + ".docx");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before unzip reads it.
    std::ofstream(docx, std::ios::binary) << *build_docx_bytes_from_text(c.text);
    auto tested = run_captured({"unzip", "-t", docx.string()});
    ASSERT_TRUE(tested);
    EXPECT_TRUE(tested->exit.success()) << c.label << tested->out;

    auto reader = ZipReader::open_file(docx.string());
    ASSERT_TRUE(reader);
    for (const auto& entry : reader->entries()) {
      // Named by case and not by entry, so the four parts of a case overwrite one another; each is
      // linted before the next is written.
      const fs::path part = home.root() / ("part" + std::to_string(i) + ".xml");
      std::ofstream(part, std::ios::binary) << *reader->read_bytes(entry.name, 1 << 20);
      auto linted = run_captured({"xmllint", "--noout", part.string()});
      ASSERT_TRUE(linted);
      EXPECT_TRUE(linted->exit.success()) << c.label << ": " << entry.name << "\n" << linted->err;
    }
  }
}

// An archive output that refuses its `fail_at`-th append, or its close.
class FailingOutput : public ZipOutput {
 public:
  FailingOutput(int fail_at, bool fail_close) : fail_at_(fail_at), fail_close_(fail_close) {}
  Result<void> append(std::string_view more) override {
    // Counts before comparing, so fail_at 1 refuses the first append and 0 refuses none. A refused
    // append adds nothing to bytes_.
    if (++appends_ == fail_at_) return err("No space left on device (os error 28)");
    bytes_.append(more);
    return {};
  }
  // Not counted and never refused, so the number of a failing append does not depend on
  // overwrites. The offset has to lie within the bytes already appended, or replace throws.
  Result<void> overwrite(uint64_t offset, std::string_view more) override {
    bytes_.replace(offset, more.size(), more);
    return {};
  }
  Result<void> close() override {
    if (fail_close_) return err("Input/output error (os error 5)");
    return {};
  }

 private:
  int fail_at_;
  bool fail_close_;
  int appends_ = 0;
  std::string bytes_;
};

// Returns the error text, or an empty string when the package was written. Pass fail_at 0 to let
// every append through and test the close or the limits instead.
std::string failure_of(int fail_at, bool fail_close, ZipWriterLimits limits,
                       const std::string& text = "Line") {
  ZipWriter writer(std::make_shared<FailingOutput>(fail_at, fail_close), system_clock::now(),
                   limits);
  auto written = write_docx_package(writer, text);
  return written ? "" : written.error();
}

TEST(DocxWriter, EachStageThatFailsSaysWhichInItsOwnWords) {
  // Failing every append in turn meets the stages in the order they write.
  std::vector<std::string> stages;
  // An empty reason means fail_at has passed the last append, so every one has had its turn; 50 is
  // only a bound on the loop.
  for (int fail_at = 1; fail_at < 50; ++fail_at) {
    const std::string reason = failure_of(fail_at, false, {});
    if (reason.empty()) break;
    const std::string suffix = "No space left on device (os error 28)";
    ASSERT_TRUE(reason.ends_with(suffix)) << reason;
    const std::string stage = reason.substr(0, reason.size() - suffix.size());
    // Several appends can belong to one stage, so a repeat of the previous stage is skipped and
    // the list keeps one name per stage.
    if (stages.empty() || stages.back() != stage) stages.push_back(stage);
  }
  // Only the messages for starting an entry and for finishing appear: a refused append is expected
  // to surface at those calls, not at write. The messages for write are reached through the size
  // limits below.
  EXPECT_EQ(stages,
            (std::vector<std::string>{
                "Failed to write [Content_Types].xml: ", "Failed to write _rels/.rels: ",
                "Failed to write document relationships: ", "Failed to write word/document.xml: ",
                "Failed to finalize docx archive: "}));

  EXPECT_EQ(failure_of(0, true, {}),
            "Failed to finalize docx archive: Input/output error (os error 5)");
  // The declaration's 56 bytes fit in 100, but with the content types behind it the first entry
  // does not.
  EXPECT_EQ(failure_of(0, false, {.max_entry_size = 100}),
            "Failed to write content types: Large file option has not been set");
  // The three fixed parts fit in 1000 bytes, so the first entry to go over is the document, with
  // its 2000 characters of text.
  EXPECT_EQ(failure_of(0, false, {.max_entry_size = 1000}, std::string(2000, 'x')),
            "Failed to write document payload: Large file option has not been set");
}

// Runs the command as the program does, by name and with a JSON payload. Order of the members
// matters: services is built from pending, and dispatcher is declared last so that it is destroyed
// before the workers and services it uses.
class SaveDocxCommand : public ::testing::Test {
 protected:
  SaveDocxCommand() : services{pending, nullptr, nullptr, nullptr, {}, {}, {}, {}} {
    // The command is bound before the table moves into the dispatcher. The binding refers to
    // services, so a test can set services.dialogs afterwards and the next call sees it.
    auto table = command_table();
    CommandBinder binder(table);
    bind_review_commands(binder, services);
    dispatcher = std::make_unique<Dispatcher>(std::move(table), workers);
  }

  // The callback refers to the local promise, which works because get() holds this call until the
  // answer has been set, whichever thread sets it.
  CommandResult call(json payload) {
    std::promise<CommandResult> answer;
    auto settled = answer.get_future();
    EXPECT_TRUE(dispatcher->dispatch("save_docx_file_with_dialog", std::move(payload),
                                     [&](CommandResult r) { answer.set_value(std::move(r)); }));
    return settled.get();
  }

  // A set, because the order of directory iteration is unspecified. Subdirectories are listed but
  // not entered.
  std::set<fs::path> files() const {
    return {fs::directory_iterator(home.root()), fs::directory_iterator()};
  }

  testing::TempHome home;
  PendingOpenKivPaths pending;
  AppServices services;
  boost::asio::thread_pool workers{2};
  std::unique_ptr<Dispatcher> dispatcher;
};

TEST_F(SaveDocxCommand, WritesWhereTheUserChoseAndNothingWhenCancelled) {
  auto dialogs = std::make_shared<testing::FakeFileDialogs>();
  services.dialogs = dialogs;
  const fs::path target = home.root() / "Hearing 12.docx";
  std::ofstream(target) << "an older, longer file that the save replaces entirely";

  // No value stands for a cancelled dialog, which the command answers with null and not with an
  // error.
  dialogs->will_answer(std::nullopt);
  EXPECT_EQ(call({{"content", "unsaved"}, {"defaultFileName", "Hearing 12.docx"}}).value(),
            nullptr);
  EXPECT_EQ(files(), std::set<fs::path>{target}) << "a cancelled save writes nothing";
  EXPECT_EQ(slurp(target), "an older, longer file that the save replaces entirely");

  dialogs->will_answer(std::vector<std::string>{target.string()});
  EXPECT_EQ(
      call({{"content", "Q. Your name?\nA. Dana Reyes."}, {"defaultFileName", "Hearing 12.docx"}})
          .value(),
      target.string());
  // Opening the target as an archive and reading the exact document back shows that the old text
  // is gone.
  auto reader = ZipReader::open_file(target.string());
  ASSERT_TRUE(reader) << reader.error();
  EXPECT_EQ(*reader->read_text("word/document.xml", 1 << 20),
            document_xml(p("Q. Your name?") + p("A. Dana Reyes.")));

  // The folder "gone" does not exist, so the dialog succeeds and the write fails. The last check
  // of files() shows that the folder was not created either.
  dialogs->will_answer(std::vector<std::string>{(home.root() / "gone" / "x.docx").string()});
  EXPECT_EQ(call({{"content", "x"}, {"defaultFileName", "x.docx"}}).error(),
            "Failed to save .docx file: No such file or directory (os error 2)");

  const auto requests = dialogs->requests();
  // One request per call, so the cancelled and the failed save each asked once and were not
  // retried.
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& request : requests) {
    EXPECT_EQ(request.dialog, "save_file");
    EXPECT_EQ(request.filters, (std::vector<FileFilter>{{"DOCX", {"docx"}}}));
  }
  EXPECT_EQ(requests[0].proposed_name, "Hearing 12.docx") << "proposed unchanged";
  EXPECT_EQ(files(), std::set<fs::path>{target});
}

// The fixture starts with no dialogs and this test sets none, so the command has to answer before
// it tries to ask.
TEST_F(SaveDocxCommand, WithoutAWindowItSaysSoInsteadOfWaiting) {
  EXPECT_EQ(call({{"content", "x"}, {"defaultFileName", "x.docx"}}).error(),
            "File dialogs are not available in the browser bridge");
  EXPECT_TRUE(files().empty());
}

}  // namespace
}  // namespace kiv
