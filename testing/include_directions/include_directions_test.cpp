// The include-direction check on small trees made here: what each folder may
// include passes, an upward include fails naming file, line and folder, and
// the program fails on such a tree with that text.

#include "testing/include_directions/include_directions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <fstream>

#include "testing/fixtures/temp_home.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Each test gets its own tree under a temporary home and writes only the files it needs. `root` is
// built from `home`, so `home` must stay declared first.
class IncludeDirectionsTest : public ::testing::Test {
 protected:
  void write(const std::string& file, const std::string& text) {
    fs::create_directories((root / file).parent_path());
    // The temporary stream closes at the end of the statement, so the text is on disk before a
    // check reads it.
    std::ofstream(root / file) << text;
  }
  std::vector<testing::IncludeViolation> check() const { return testing::check_include_directions(root); }

  testing::TempHome home;
  fs::path root = home.root() / "tree";
};

TEST_F(IncludeDirectionsTest, PassesWhatEachFolderMayIncludeAndNamesEachUpwardInclude) {
  write("core/zip.cpp", "#include \"core/zip.h\"\n#include <vector>\n#include \"nlohmann/json.hpp\"\n");
  write("store/db.cpp", "#include \"core/files.h\"\n");
  write("sync/push.cpp", "#include \"waveform/peaks.h\"\n#include \"audio/probe.h\"\n");
  write("shell/app.cpp", "#include \"inference/commands.h\"\n#include \"sync/push.h\"\n#include \"review/docx.h\"\n");
  write("audio/probe_test.cpp", "#include \"testing/fixtures/temp_home.h\"\n");
  // bench/ has a nullopt row, so even shell/ and testing/ are open to a file that is no
  // `*_test.cpp`.
  write("bench/bench_x.cpp", "#include \"shell/app.h\"\n#include \"testing/fixtures/temp_home.h\"\n");
  write("testing/fixtures/f.h", "#include \"sync/push.h\"\n");
  // The walk starts at `root/core`, so a core/ nested under ui/ is not taken for the project
  // folder.
  write("ui/core/x.ts", "#include \"shell/app.h\"\n");
  EXPECT_THAT(check(), ::testing::IsEmpty());

  struct Case {
    const char* file;
    const char* text;
    size_t line;
    const char* folder;
    const char* why;
  };
  const Case cases[] = {
      {"core/http.cpp", "#include \"core/http.h\"\n\n  #  include \"inference/service.h\"\n", 3, "inference",
       "core/ includes nothing else of the project"},
      {"waveform/peaks.h", "#include \"sync/orbet.h\"\n", 1, "sync", "waveform/ includes only audio/, core/, store/"},
      {"review/docx.cpp", "#include \"store/db.h\"\n", 1, "store", "review/ includes only core/"},
      {"inference/upload.cpp", "#include \"waveform/peaks.h\"\n", 1, "waveform",
       "inference/ includes only core/, store/"},
      {"store/settings.h", "#include \"shell/app.h\"\n", 1, "shell", "store/ includes only core/"},
      {"sync/fixture.h", "#include \"testing/fixtures/temp_home.h\"\n", 1, "testing",
       "testing/ is for the tests (*_test.cpp) only"},
  };
  for (const auto& c : cases) {
    write(c.file, c.text);
    const auto found = check();
    // The permitted files from above are still in the tree, so a count of one also shows that they
    // stay clean beside the bad file. The ASSERT stops the test before `found[0]` is read from an
    // empty result.
    ASSERT_EQ(found.size(), 1u) << c.file;
    EXPECT_EQ(found[0].file, c.file);
    EXPECT_EQ(found[0].line, c.line);
    EXPECT_EQ(found[0].folder, c.folder);
    const std::string where = std::string(c.file) + ":" + std::to_string(c.line) + ": ";
    EXPECT_THAT(found[0].text, ::testing::StartsWith(where));
    EXPECT_THAT(found[0].text, HasSubstr(std::string("may not include ") + c.folder + "/ (" + c.why + ")"));
    // Without the removal the next case would find two violations.
    fs::remove(root / c.file);
  }
}

TEST_F(IncludeDirectionsTest, TheProgramFailsOnAnUpwardIncludeAndSaysWhere) {
  write("store/db.cpp", "#include \"core/files.h\"\n");
  write("audio/split.cpp", "// splits\n#include \"waveform/peaks.h\"\n");
  // The program prints violations to stderr while `popen` reads only stdout, hence `2>&1`. The
  // quotes keep a root with spaces as one argument; a split one would give the usage error.
  const std::string command = std::string(KIV_INCLUDE_DIRECTIONS) + " '" + root.string() + "' 2>&1";
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::array<char, 512> buffer;
  while (fgets(buffer.data(), buffer.size(), pipe)) output += buffer.data();
  const int status = pclose(pipe);
  // `pclose` returns a wait status, whose exit code is meaningful only after a normal exit.
  ASSERT_TRUE(WIFEXITED(status)) << output;
  // Status 1 means violations were found; a usage error or an exception gives 2, so a program that
  // failed to scan does not pass for one that found something.
  EXPECT_EQ(WEXITSTATUS(status), 1) << output;
  EXPECT_THAT(output, HasSubstr("audio/split.cpp:2: audio/ may not include waveform/ (audio/ includes only core/, "
                                "store/): #include \"waveform/peaks.h\"\n"));
}

}  // namespace
}  // namespace kiv
