/*
 * Checks the file services, mostly by sending named commands with JSON payloads through the
 * dispatcher, so the answers compared are those the page would get. FilesTest gives each test a
 * temporary folder of its own, binds the commands to one services object and blocks on each call
 * until it is answered. Tests put a dialog or opener into that object after the commands are bound
 * and rely on the commands seeing it. The whole-file copies, the regular-file checks and the
 * desktop opener are called directly.
 */
#include "core/files.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "core/command_table.h"
#include "core/desktop_opener.h"
#include "core/pending_paths.h"
#include "testing/fixtures/fake_file_dialogs.h"
#include "testing/fixtures/small_disk.h"
#include "testing/fixtures/special_files.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using testing::FakeFileDialogs;

// An error category of a library rather than the system: only its text counts.
class LibraryErrors : public std::error_category {
 public:
  const char* name() const noexcept override { return "library"; }
  std::string message(int) const override { return "write failed: no space left on volume"; }
};

TEST(IoErrorMessage, AdvisesOnAFullDiskAndOtherwiseGivesTheSystemsText) {
  // An error_code holds only a pointer to its category and compares categories by address, so this
  // one object must outlive the cases built from it.
  static const LibraryErrors library;
  struct Case {
    std::error_code error;
    std::string expected;
  };
  const std::string advice(kDiskFullAdvice);
  // Code 28 is tried in the system and the generic category because they are distinct: equal
  // numbers from the two do not compare equal, yet both must give the advice.
  for (const auto& c : std::vector<Case>{
           {{28, std::system_category()}, advice},
           {{28, std::generic_category()}, advice},
           {{28, library}, advice},
           {{2, std::system_category()}, "No such file or directory (os error 2)"},
           {{13, std::system_category()}, "Permission denied (os error 13)"},
       })
    EXPECT_EQ(io_error_message(c.error), c.expected) << c.error.message();
  // The text is joined from two literals, so a space lost or doubled at the join would change this
  // count: 88 characters in the first and 70 in the second.
  EXPECT_EQ(kDiskFullAdvice.size(), 158u);
}

class FilesTest : public ::testing::Test {
 protected:
  FilesTest() : services{pending, nullptr} {
    char pattern[] = "/tmp/kiv-files-XXXXXX";
    dir = mkdtemp(pattern);
    auto table = command_table();
    CommandBinder binder(table);
    bind_core_commands(binder, services);
    // The table is moved away here, so the handlers must be bound before this line.
    dispatcher = std::make_unique<Dispatcher>(std::move(table), workers);
  }
  ~FilesTest() override { fs::remove_all(dir); }

  // Calls a command the way the page does and waits for its answer.
  CommandResult call(const std::string& name, json payload = json::object()) {
    std::promise<CommandResult> answer;
    auto settled = answer.get_future();
    // The callback refers to a promise in this frame, so the function must wait on the future
    // before it returns.
    EXPECT_TRUE(dispatcher->dispatch(name, std::move(payload),
                                     [&](CommandResult r) { answer.set_value(std::move(r)); }));
    return settled.get();
  }

  fs::path write(const std::string& name, const std::string& content) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file, so a command can read it once the path is returned.
    std::ofstream(dir / name, std::ios::binary) << content;
    return dir / name;
  }

  static std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path dir;
  // Members are destroyed in reverse order, so the dispatcher goes before the workers it was built
  // with; keep it declared after them.
  boost::asio::thread_pool workers{2};
  PendingOpenKivPaths pending{{}};
  AppServices services;
  std::unique_ptr<Dispatcher> dispatcher;
};

TEST_F(FilesTest, DeleteFileRemovesFilesOnlyAndGivesTheSystemsReason) {
  fs::path file = write("a.txt", "x");
  EXPECT_EQ(call("delete_file", {{"path", file}}).value(), nullptr);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(call("delete_file", {{"path", file}}).error(), "No such file or directory (os error 2)");
  // An empty folder is the hard case: std::filesystem::remove would delete it, so a command that
  // relied on that call alone would fail here.
  fs::create_directory(dir / "folder");
  EXPECT_EQ(call("delete_file", {{"path", dir / "folder"}}).error(), "Is a directory (os error 21)");
  EXPECT_TRUE(fs::is_directory(dir / "folder"));
}

TEST_F(FilesTest, FileSizeFollowsLinks) {
  fs::path file = write("five.bin", "12345");
  // A link's own size is the length of the path it holds, here 30 bytes, so an answer of 5 can
  // only come from the target.
  fs::create_symlink(file, dir / "link");
  EXPECT_EQ(call("get_file_size", {{"filePath", file}}).value(), 5);
  EXPECT_EQ(call("get_file_size", {{"filePath", dir / "link"}}).value(), 5);
  EXPECT_EQ(call("get_file_size", {{"filePath", dir / "missing"}}).error(),
            "Failed to stat file: No such file or directory (os error 2)");
}

TEST_F(FilesTest, ReadTextFileReadsUtf8AndRefusesEverythingElse) {
  const std::string text = "Judge: Ann Öberg\nline two\n";
  EXPECT_EQ(call("read_text_file", {{"filePath", write("ok.txt", text)}}).value(), text);
  // 0xE9 opens a three-byte UTF-8 sequence, but the file ends right after it.
  EXPECT_EQ(call("read_text_file", {{"filePath", write("bad.txt", "caf\xE9")}}).error(),
            "Failed to read file: stream did not contain valid UTF-8");
  EXPECT_EQ(call("read_text_file", {{"filePath", dir / "missing"}}).error(),
            "Failed to read file: No such file or directory (os error 2)");
  EXPECT_EQ(call("read_text_file", {{"filePath", dir}}).error(),
            "Failed to read file: Is a directory (os error 21)");
}

TEST_F(FilesTest, ReadTextFileRefusesWhatWouldNeverEndBeforeReadingIt) {
  // A plain open for reading would wait for a writer, and this test starts none, so a blocking
  // open would hang here instead of failing.
  testing::Fifo fifo(dir / "pipe.txt");
  // Sparse files: the limit is on the length, whatever the disk holds.
  const auto sized = [&](const std::string& name, uint64_t size) {
    fs::path path = write(name, "");
    fs::resize_file(path, size);
    return path.string();
  };
  // The limit is inclusive: 67108864 bytes must be read and 67108865 refused. The file's zero
  // bytes are valid UTF-8, so the text check passes them.
  const std::string at_limit = sized("limit.txt", kMaxTextFileBytes);
  const std::string over_limit = sized("over.txt", kMaxTextFileBytes + 1);
  struct Case {
    std::string path;
    std::string error;
  };
  for (const auto& c : std::vector<Case>{
           {fifo.string(), "Failed to read file: \"" + fifo.string() + "\" is a FIFO, not a regular file"},
           {testing::kEndlessDevice, "Failed to read file: \"/dev/zero\" is a character device, not a regular file"},
           {over_limit, "Failed to read file: \"" + over_limit + "\" is larger than 64 MiB"},
       })
    EXPECT_EQ(call("read_text_file", {{"filePath", c.path}}).error(), c.error) << c.path;
  auto whole = call("read_text_file", {{"filePath", at_limit}});
  ASSERT_TRUE(whole.ok()) << whole.error();
  EXPECT_EQ(whole->get_ref<const std::string&>().size(), kMaxTextFileBytes);
}

TEST_F(FilesTest, OnlyRegularFilesPassTheFileCheck) {
  testing::Fifo fifo(dir / "pipe");
  const std::string file = write("plain.wav", "x").string();
  struct Case {
    std::string path;
    std::string regular;         // what require_regular_file answers, "" when it passes
    std::string file_or_folder;  // what require_file_or_folder answers
  };
  const std::string folder = dir.string();
  for (const auto& c : std::vector<Case>{
           {file, "", ""},
           {(dir / "missing").string(), "", ""},  // left to the operation's own words
           {folder, "Cannot convert audio: \"" + folder + "\" is a folder, not a regular file", ""},
           {fifo.string(), "Cannot convert audio: \"" + fifo.string() + "\" is a FIFO, not a regular file",
            "Cannot convert audio: \"" + fifo.string() + "\" is a FIFO, not a regular file"},
           {testing::kEndlessDevice, "Cannot convert audio: \"/dev/zero\" is a character device, not a regular file",
            "Cannot convert audio: \"/dev/zero\" is a character device, not a regular file"},
       }) {
    // Both checks run on each path; the folder is the one case where their answers differ.
    auto regular = require_regular_file("Cannot convert audio", c.path);
    EXPECT_EQ(regular.ok() ? "" : regular.error(), c.regular) << c.path;
    auto readable = require_file_or_folder("Cannot convert audio", c.path);
    EXPECT_EQ(readable.ok() ? "" : readable.error(), c.file_or_folder) << c.path;
  }
}

TEST_F(FilesTest, AWholeCopyKeepsThePermissionBitsAndLeavesNothingOnFailure) {
  const fs::path source = write("take 1.wav", std::string(300000, 'a'));
  // Mode 0640 differs from the 0600 of a mkstemp file and from the usual 0644, so equal bits below
  // show that they were copied.
  fs::permissions(source, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const fs::path copy = dir / "copies" / "take 1.wav";
  EXPECT_EQ(copy_file_whole(source, copy), std::errc::no_such_file_or_directory) << "no folder to copy into";
  fs::create_directory(dir / "copies");
  ASSERT_FALSE(copy_file_whole(source, copy));
  EXPECT_EQ(slurp(copy), slurp(source));
  EXPECT_EQ(fs::status(copy).permissions(), fs::status(source).permissions());
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "copies"), fs::directory_iterator()), 1)
      << "no temporary left beside the copy";
}

TEST_F(FilesTest, AWholeCopyOntoAFullDiskSaysSoAndLeavesNoHalfCopy) {
  testing::SmallDisk disk(dir / "disk", 2);
  if (!disk.mounted()) GTEST_SKIP() << disk.skip_reason();
  disk.fill(512 * 1024);
  const fs::path source = write("long.wav", std::string(1 << 20, 'a'));
  const auto error = copy_file_whole(source, dir / "disk" / "long.wav");
  EXPECT_EQ(error, std::errc::no_space_on_device) << error.message();
  // The code must survive the removal of the temporary, since the advice is chosen from it; a
  // generic I/O error would reach the user as the system's text.
  EXPECT_EQ(io_error_message(error), kDiskFullAdvice);
  for (const auto& entry : fs::directory_iterator(dir / "disk"))
    EXPECT_TRUE(entry.path().filename().string().starts_with("filler")) << entry.path();
}

TEST(SaveFilter, IsNamedAfterTheTrimmedLowerCasedExtension) {
  struct Case {
    std::optional<std::string> extension;
    std::optional<FileFilter> expected;
  };
  // The name is built from the cleaned extension: "\tVtT\n" is trimmed and lower-cased to "vtt",
  // then its upper-case form gives "VTT.vtt". Blank text counts as no extension.
  for (const auto& c : std::vector<Case>{
           {" SRT ", FileFilter{"SRT.srt", {"srt"}}},
           {"txt", FileFilter{"TXT.txt", {"txt"}}},
           {"\tVtT\n", FileFilter{"VTT.vtt", {"vtt"}}},
           {std::nullopt, std::nullopt},
           {"   ", std::nullopt},
           {"", std::nullopt},
       })
    EXPECT_EQ(save_filter_for_extension(c.extension), c.expected) << c.extension.value_or("(null)");
}

class DialogCommandsTest : public FilesTest {
 protected:
  // The base constructor has already bound the commands, so this works only because they look up
  // the dialogs when they are called.
  DialogCommandsTest() { services.dialogs = dialogs; }
  std::shared_ptr<FakeFileDialogs> dialogs = std::make_shared<FakeFileDialogs>();
};

TEST_F(DialogCommandsTest, SelectFilesOffersTheFiveFiltersAndReturnsTheChosenPathsInOrder) {
  // The paths are neither sorted nor in one letter case, so reordering or rewriting them would
  // show.
  dialogs->will_answer(std::vector<std::string>{"/b/second.TRM", "/a/first.mp3"});
  dialogs->will_answer(std::nullopt);
  EXPECT_EQ(call("select_files").value(), json({"/b/second.TRM", "/a/first.mp3"}));
  EXPECT_EQ(call("select_files").value().dump(), "[]") << "cancelled is an empty list, never null";

  auto requests = dialogs->requests();
  ASSERT_EQ(requests.size(), 2u);
  std::vector<std::string> names;
  for (const auto& f : requests[0].filters) names.push_back(f.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Audio Files", "KIV Packages", "Subtitle Files",
                                             "Audio + Subtitles", "Document Files"}));
  // Index 3 is "Audio + Subtitles" in the names above, so moving that filter breaks both checks.
  EXPECT_EQ(requests[0].filters[3].extensions,
            (std::vector<std::string>{"trm", "mp3", "m4a", "wav", "srt", "vtt", "kiv"}));
}

TEST_F(DialogCommandsTest, SelectDirectoryReturnsThePathOrNull) {
  dialogs->will_answer(std::vector<std::string>{"/recordings"});
  dialogs->will_answer(std::nullopt);
  EXPECT_EQ(call("select_directory").value(), "/recordings");
  EXPECT_EQ(call("select_directory").value(), nullptr);
  EXPECT_EQ(dialogs->requests()[0].dialog, "choose_folder");
}

TEST_F(DialogCommandsTest, SaveWritesTheContentWhereTheUserChoseAndNothingWhenCancelled) {
  // The old text has 39 bytes and the new one 38, so a write over it without truncation would
  // leave the final "w" behind.
  fs::path target = write("existing.srt", "old content that is longer than the new");
  dialogs->will_answer(std::vector<std::string>{target.string()});
  EXPECT_EQ(call("save_text_file_with_dialog",
                 {{"content", "1\n00:00:01,000 --> 00:00:02,000\nHello\n"},
                  {"defaultFileName", "Hearing 12.srt"},
                  {"fileExtension", " SRT "}})
                .value(),
            target.string());
  EXPECT_EQ(slurp(target), "1\n00:00:01,000 --> 00:00:02,000\nHello\n");

  dialogs->will_answer(std::nullopt);
  EXPECT_EQ(call("save_text_file_with_dialog",
                 {{"content", "unsaved"}, {"defaultFileName", "notes.txt"}, {"fileExtension", nullptr}})
                .value(),
            nullptr);

  dialogs->will_answer(std::vector<std::string>{(dir / "no-such-folder" / "x.txt").string()});
  EXPECT_EQ(call("save_text_file_with_dialog", {{"content", "x"}, {"defaultFileName", "x.txt"}}).error(),
            "Failed to save file: No such file or directory (os error 2)");

  auto requests = dialogs->requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].proposed_name, "Hearing 12.srt");
  EXPECT_EQ(requests[0].filters, (std::vector<FileFilter>{{"SRT.srt", {"srt"}}}));
  EXPECT_TRUE(requests[1].filters.empty());
  // Comparing the whole listing also catches a temporary file left by the saves or a folder made
  // for the failed one.
  EXPECT_EQ(std::set<fs::path>(fs::directory_iterator(dir), fs::directory_iterator()),
            std::set<fs::path>{target})
      << "a cancelled save writes nothing";
}

TEST_F(FilesTest, WithoutAWindowTheDialogCommandsSaySoInsteadOfWaiting) {
  for (const char* name : {"select_files", "select_directory"})
    EXPECT_EQ(call(name).error(), "File dialogs are not available in the browser bridge") << name;
  EXPECT_EQ(call("save_text_file_with_dialog", {{"content", "x"}, {"defaultFileName", "x.txt"}}).error(),
            "File dialogs are not available in the browser bridge");
}

// Records what it was asked to open.
class RecordingOpener : public PathOpener {
 public:
  Result<void> open(const std::string& path) override {
    opened.push_back(path);
    return {};
  }
  std::vector<std::string> opened;
};

TEST_F(FilesTest, OpeningRefusesABlankPathAndPassesAnyOtherUntrimmed) {
  auto opener = std::make_shared<RecordingOpener>();
  services.opener = opener;
  for (const char* blank : {"", "   ", "\t\n"})
    EXPECT_EQ(call("open_path_in_default_app", {{"path", blank}}).error(), "Path is empty");
  // A file name may begin or end with spaces, so only the blank test ignores them. Nor does a
  // missing file matter here: the path goes to the opener as it is.
  EXPECT_EQ(call("open_path_in_default_app", {{"path", " /no/such/file.pdf "}}).value(), nullptr);
  EXPECT_EQ(opener->opened, std::vector<std::string>{" /no/such/file.pdf "});
}

TEST_F(FilesTest, TheDesktopOpenerStartsItsProgramWithThePathAsTheOnlyArgument) {
  // The stand-in opener writes its arguments into a FIFO; reading it blocks
  // until the program has run, without any waiting of our own.
  const fs::path fifo = dir / "args";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The script prints its argument count, then each argument on its own line; a path split at its
  // spaces would raise the count above 1.
  const fs::path program = write("opener.sh", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" +
                                                  fifo.string() + "'\n");
  fs::permissions(program, fs::perms::owner_all);

  const std::string pwned = (dir / "pwned").string();
  // The path holds a command substitution, a semicolon and both kinds of quote; a shell reading it
  // as code would create the pwned file.
  const std::string path = dir.string() + "/missing $(touch " + pwned + "); touch " + pwned + " 'q\".pdf";
  DesktopOpener opener(program.string());
  ASSERT_TRUE(open_path_in_default_app(opener, path).ok());
  // This read must come before the check for the pwned file: it ends only when the script has
  // closed the FIFO, so the script has done its work by then.
  EXPECT_EQ(slurp(fifo), "1\n" + path + "\n");
  EXPECT_FALSE(fs::exists(pwned)) << "no shell saw the path";

  // A program that cannot be started is still reported, although the call does not wait for one
  // that can.
  DesktopOpener absent((dir / "no-such-program").string());
  EXPECT_EQ(open_path_in_default_app(absent, "/tmp").error(),
            "Failed to open path: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace kiv
