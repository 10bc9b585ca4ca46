#pragma once
// A file written under a hidden name of its own beside its target and
// renamed over the target once whole. The target is never opened, so a hard
// link or another name planted there keeps its bytes, a reader that holds
// the old file (a transcript playing it) keeps reading it, and a process
// killed midway leaves the target as it was: only the hidden file, which
// the next writer into that folder can tell by its name.

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/files.h"
#include "core/result.h"

namespace kiv {

// An open folder, shared by the files staged in it.
using FolderHandle = std::shared_ptr<const Descriptor>;

// Opens a folder for staging; fails with the system's reason.
Result<FolderHandle> open_staging_folder(const std::string& path);

class StagedFile {
 public:
  // Creates "." + `target` + `infix` + six random letters and digits in
  // `folder` (of a long target only its end), exclusively (never an
  // existing file or link), with the permissions of a new file (0666 less
  // the umask), open for writing. Fails with the system's reason.
  static Result<StagedFile> create(FolderHandle folder, const std::string& target,
                                   std::string_view infix);

  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&& other) noexcept;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  // Removes the file unless it was renamed over its target.
  ~StagedFile();

  // The open descriptor, -1 once closed.
  int fd() const { return fd_; }
  const std::string& name() const { return name_; }

  // Takes an exclusive lock (flock) that lasts while the descriptor is
  // open, so that a clean-up in any process sees the file is being written.
  void lock();
  // Makes the bytes durable and closes the descriptor; a full disk may only
  // show here. Fails with `io_error_message`.
  Result<void> finish();
  // Renames the file over its target in the folder; fails with the
  // system's reason.
  Result<void> commit();

 private:
  StagedFile(FolderHandle folder, std::string target, std::string name, int fd);
  void discard();

  FolderHandle folder_;
  std::string target_;
  std::string name_;
  int fd_ = -1;
  bool committed_ = false;
};

// The names in the folder that `StagedFile::create` could have made with
// `infix`, each with the target part of its name.
struct StagedName {
  std::string name;
  std::string target;
};
std::vector<StagedName> staged_names(int folder, std::string_view infix);

}  // namespace kiv
