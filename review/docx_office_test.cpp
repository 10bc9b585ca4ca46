/*
 * Checks the export against a real word processor: it writes a document, has LibreOffice convert
 * it to plain text in a headless run, and compares the result with the input line by line. It
 * needs soffice to be runnable on the machine.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/process.h"
#include "review/docx.h"
#include "testing/fixtures/temp_home.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;

TEST(DocxInLibreOffice, AWrittenDocumentConvertsToTextWithTheInputsLines) {
  testing::TempHome home;
  // Covers the escaped characters, unescaped quotes, a blank line, and UTF-8 sequences of two and
  // three bytes.
  const std::vector<std::string> lines = {"Q. Please state your name for the record.",
                                          "A. Dana Reyes & \"Associates\" <counsel>", "",
                                          "THE COURT: M\xC3\xBCnchen, 10:42 \xE2\x80\x94 recess."};
  std::string text;
  // Breaks go between lines and not after the last, since a trailing one would add a paragraph.
  for (size_t i = 0; i < lines.size(); ++i) text += lines[i] + (i + 1 < lines.size() ? "\r\n" : "");
  const fs::path docx = home.root() / "hearing.docx";
  std::ofstream(docx, std::ios::binary) << *build_docx_bytes_from_text(text);

  // A profile of its own, so that no running office and no earlier run is involved.
  auto run = run_captured({"soffice", "--headless", "--norestore", "--nologo",
                           "-env:UserInstallation=file://" + (home.root() / "profile").string(),
                           "--convert-to", "txt:Text (encoded):UTF8", "--outdir",
                           (home.root() / "out").string(), docx.string()});
  ASSERT_TRUE(run) << run.error();
  ASSERT_TRUE(run->exit.success()) << run->out << run->err;

  std::ifstream in(home.root() / "out" / "hearing.txt", std::ios::binary);
  ASSERT_TRUE(in) << run->out << run->err;
  std::ostringstream converted;
  converted << in.rdbuf();
  std::string got = converted.str();
  // Drops a leading UTF-8 byte order mark, which would otherwise make the first line differ.
  if (got.starts_with("\xEF\xBB\xBF")) got.erase(0, 3);
  std::vector<std::string> got_lines;
  std::istringstream stream(got);
  for (std::string line; std::getline(stream, line);) {
    // getline splits at "\n" only, so the "\r" of a "\r\n" ending is still on the line.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    got_lines.push_back(line);
  }
  // The blank line is a paragraph holding one space.
  std::vector<std::string> expected = lines;
  expected[2] = " ";
  EXPECT_EQ(got_lines, expected) << got;
}

}  // namespace
}  // namespace kiv
