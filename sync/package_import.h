#pragma once
// Opening a `.kiv` package as a new transcript: its audio is extracted into a
// hidden folder beside the package, the transcript is created from the main
// audio by the import, and the document's text, review data, peaks and chunks
// are written onto the new record.

#include <filesystem>
#include <string>

#include "core/command_table.h"
#include "core/result.h"

namespace kiv {

// The folder beside the package that receives its audio: "." + the stem +
// "_kiv_assets" (/data/hearing.kiv gives /data/.hearing_kiv_assets). The stem
// is "import" when the name has none that is UTF-8; a bare name gives a
// relative folder. Fails with "Invalid .kiv path" when the path has no folder.
Result<std::filesystem::path> package_extraction_folder(const std::string& kiv_path);

// Returns the new transcript's identifier. Anything at `kiv_path` but a
// regular file (a FIFO, a device) is refused before it is read. Asset files
// are written only inside the extraction folder: a folder that is a symbolic
// link, a file name that is empty, absolute, climbs out with "..", or holds
// NUL is refused, and no link inside the folder is followed. Two assets of
// one package never share a file: a later asset whose name is taken gets
// " (2)", " (3)", ... before its extension, and two assets naming one entry
// are refused. Before a byte is written the declared sizes must stay within
// what a package may hold and fit the disk with room to spare; the entries
// may then produce no more than they declare. Each asset goes to a hidden
// file of its own, and all are renamed over their targets once every one is
// whole: an existing file (another import's, a hard link) is replaced, never
// written through, and a failure leaves no file behind. Entry bytes pass to
// the file in blocks.
Result<std::string> open_transcript_from_kiv_package(AppServices& services, const std::string& kiv_path);

}  // namespace kiv
