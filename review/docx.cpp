/*
 * Turns plain text into a four-entry zip package: docx_document_xml builds the one part that
 * depends on the text, and the other three are fixed strings. write_docx_package passes each
 * through write_part to a ZipWriter and then finishes the archive. build_docx_bytes_from_text runs
 * that against memory, and the save command writes the bytes to the path the user picked. The
 * first step to fail ends the run, and its text travels up as the Result's error.
 */
#include "review/docx.h"


#include "core/command_table.h"
#include "core/files.h"
#include "core/text.h"

namespace kiv {

namespace {

constexpr std::string_view kDeclaration =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

// The xml Default alone would type the main document as generic XML, so the Override names it by
// its path, which has to agree with kDocxDocumentEntry.
constexpr std::string_view kContentTypesXml =
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">\n"
    "  <Default Extension=\"rels\" "
    "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>\n"
    "  <Default Extension=\"xml\" ContentType=\"application/xml\"/>\n"
    "  <Override PartName=\"/word/document.xml\" "
    "ContentType=\"application/"
    "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>\n"
    "</Types>";

constexpr std::string_view kPackageRelsXml =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">\n"
    "  <Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
    "Target=\"word/document.xml\"/>\n"
    "</Relationships>";

constexpr std::string_view kDocumentRelsXml =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"/>";

// Ends with the indent of the first paragraph; the paragraphs after it follow with no white space
// between them.
constexpr std::string_view kDocumentStart =
    "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">\n"
    "  <w:body>\n"
    "    ";

// Lengths are in twentieths of a point, 1440 to the inch: 12240 by 15840 is 8.5 by 11 inches, with
// margins of one inch.
constexpr std::string_view kDocumentEnd =
    "\n"
    "    <w:sectPr>\n"
    "      <w:pgSz w:w=\"12240\" w:h=\"15840\"/>\n"
    "      <w:pgMar w:top=\"1440\" w:right=\"1440\" w:bottom=\"1440\" w:left=\"1440\" "
    "w:header=\"708\" "
    "w:footer=\"708\" w:gutter=\"0\"/>\n"
    "      <w:cols w:space=\"708\"/>\n"
    "      <w:docGrid w:linePitch=\"360\"/>\n"
    "    </w:sectPr>\n"
    "  </w:body>\n"
    "</w:document>";

// XML 1.0's Char production without the line breaks, which never reach a
// paragraph: tab, and everything from U+0020 but U+FFFE and U+FFFF.
// (Surrogates cannot occur in valid UTF-8.)
bool allowed_in_xml(char32_t cp) {
  return cp == 0x09 || (cp >= 0x20 && cp != 0xFFFE && cp != 0xFFFF);
}

// One line's text as the content of a w:t element.
void append_escaped(std::string& out, std::string_view line) {
  // Converted first, so the loop below walks valid UTF-8: a stray byte 0xE9 arrives here as U+FFFD
  // and is kept.
  const std::string text = utf8_lossy(line);
  for (size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const size_t n = utf8_sequence(text, i, &cp);
    if (!allowed_in_xml(cp)) {
      i += n;
      continue;
    }
    // Looking at the first byte is enough, since in UTF-8 the bytes of a longer sequence are all
    // 0x80 or above. Quotes need no escape in element content.
    switch (text[i]) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out.append(text, i, n);
    }
    i += n;
  }
}

// Starts `entry` and writes `part` behind the XML declaration, with the
// stage texts of each step.
Result<void> write_part(ZipWriter& writer, std::string_view entry, std::string_view part,
                        const char* start_failed, const char* write_failed) {
  if (auto started = writer.start_entry(entry); !started)
    return err(start_failed + started.error());
  if (auto written = writer.write(kDeclaration); !written)
    return err(write_failed + written.error());
  if (auto written = writer.write(part); !written) return err(write_failed + written.error());
  return {};
}

}  // namespace

std::string docx_document_xml(std::string_view text) {
  std::string out(kDocumentStart);
  size_t start = 0;
  // Runs once more than there are line breaks. For "a\nb\n" the last round has start at 4, the
  // text's size, where substr still gives an empty view, so a third paragraph is written; empty
  // text gives one.
  while (true) {
    // "\r\n", then a lone "\r", end a line as "\n" does.
    size_t end = text.find_first_of("\r\n", start);
    const std::string_view line =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    out += "<w:p><w:r><w:t xml:space=\"preserve\">";
    const size_t before = out.size();
    append_escaped(out, line);
    // Compares sizes instead of testing the line, so a line whose characters were all dropped gets
    // the space too.
    if (out.size() == before) out += ' ';
    out += "</w:t></w:r></w:p>";
    if (end == std::string_view::npos) break;
    // compare stops at the end of the text, so a final "\r" is measured against "\r\n" as one
    // character, differs, and is stepped over by 1.
    start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
  out += kDocumentEnd;
  return out;
}

Result<void> write_docx_package(ZipWriter& writer, std::string_view text) {
  if (auto done =
          write_part(writer, kDocxContentTypesEntry, kContentTypesXml,
                     "Failed to write [Content_Types].xml: ", "Failed to write content types: ");
      !done)
    return done;
  if (auto done =
          write_part(writer, kDocxPackageRelsEntry, kPackageRelsXml,
                     "Failed to write _rels/.rels: ", "Failed to write package relationships: ");
      !done)
    return done;
  if (auto done = write_part(
          writer, kDocxDocumentRelsEntry, kDocumentRelsXml,
          "Failed to write document relationships: ", "Failed to write document rels payload: ");
      !done)
    return done;
  if (auto done =
          write_part(writer, kDocxDocumentEntry, docx_document_xml(text),
                     "Failed to write word/document.xml: ", "Failed to write document payload: ");
      !done)
    return done;
  // Comes after the last part, and its error has to be passed on: an output that fails on close is
  // reported here.
  if (auto finished = writer.finish(); !finished)
    return err("Failed to finalize docx archive: " + finished.error());
  return {};
}

Result<std::string> build_docx_bytes_from_text(std::string_view text) {
  // Shared with the writer, so the bytes can be moved out here once the package is finished.
  auto output = std::make_shared<MemoryZipOutput>();
  ZipWriter writer(output, std::chrono::system_clock::now());
  if (auto written = write_docx_package(writer, text); !written) return Error{written.error()};
  return std::move(output->bytes);
}

Result<std::optional<std::string>> save_docx_file_with_dialog(
    FileDialogs& dialogs, const std::string& content, const std::string& default_file_name) {
  auto chosen = wait_for_dialog_answer<std::optional<std::string>>([&](auto done) {
    dialogs.save_file(default_file_name, {FileFilter{"DOCX", {"docx"}}}, std::move(done));
  });
  // Cancelling is a success holding no path, which keeps it apart from an error. The document is
  // not built until a path is known.
  if (!chosen) return std::optional<std::string>();
  auto bytes = build_docx_bytes_from_text(content);
  if (!bytes) return Error{bytes.error()};
  if (auto written = write_text_file(*chosen, *bytes); !written)
    return err("Failed to save .docx file: " + written.error());
  // The file is written under the path as chosen; the conversion applies to the returned copy
  // alone.
  return std::optional<std::string>(utf8_lossy(*chosen));
}

void bind_review_commands(CommandBinder& binder, AppServices& services) {
  // Holds services by reference and reads dialogs at each call, so dialogs may be set after
  // binding, but services has to outlive the bound command.
  binder.bind("save_docx_file_with_dialog", [&services](const Args& args) -> CommandResult {
    // The browser bridge has no dialogs; it says so rather than leave the page waiting.
    if (!services.dialogs) return err("File dialogs are not available in the browser bridge");
    auto saved = save_docx_file_with_dialog(*services.dialogs, args.str("content"),
                                            args.str("defaultFileName"));
    if (!saved) return Error{saved.error()};
    return *saved ? Value(**saved) : Value(nullptr);
  });
}

}  // namespace kiv
