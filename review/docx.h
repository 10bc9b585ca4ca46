#pragma once
// The DOCX export: plain text as a minimal Office Open XML word-processing
// package (ECMA-376), one paragraph per line, no styles, with a US Letter
// page. Characters XML 1.0 forbids are dropped, so every document written
// opens in a word processor.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/dialogs.h"
#include "core/result.h"
#include "core/zip.h"

namespace kiv {

class CommandBinder;
struct AppServices;

// The four entries, in the order they are written.
inline constexpr std::string_view kDocxContentTypesEntry = "[Content_Types].xml";
inline constexpr std::string_view kDocxPackageRelsEntry = "_rels/.rels";
inline constexpr std::string_view kDocxDocumentRelsEntry = "word/_rels/document.xml.rels";
inline constexpr std::string_view kDocxDocumentEntry = "word/document.xml";

// The main document's XML for `text`: lines split at "\r\n", "\r" and "\n"
// (a trailing empty line kept), each escaped and made one paragraph.
std::string docx_document_xml(std::string_view text);

// The package's bytes, its entries stamped with the current UTC time; or the
// failing stage's text ("Failed to write content types: ..." and so on).
Result<std::string> build_docx_bytes_from_text(std::string_view text);
// The same into any archive writer, for a given time and output.
Result<void> write_docx_package(ZipWriter& writer, std::string_view text);

// Asks where to save (the proposed name unchanged, one filter "DOCX"), then
// builds and writes the document there; none when the user cancels, and
// then nothing is written. A build error comes back unchanged; a failed
// write as "Failed to save .docx file: " and the system's reason.
Result<std::optional<std::string>> save_docx_file_with_dialog(FileDialogs& dialogs,
                                                              const std::string& content,
                                                              const std::string& default_file_name);

// Binds save_docx_file_with_dialog to the window's dialogs.
void bind_review_commands(CommandBinder& binder, AppServices& services);

}  // namespace kiv
