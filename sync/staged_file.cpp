/*
 * Writes new contents under a hidden name and puts them in the target's place with one rename. A
 * caller gets the file from create(), writes through fd() and calls commit(), which runs finish()
 * before it renames; an object destroyed before that unlinks its hidden file. Create, rename and
 * unlink all go through the shared folder descriptor, so the folder's path is resolved once, when
 * it is opened. staged_names() takes the same name pattern apart to find such files again.
 */
#include "sync/staged_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <system_error>
#include <utility>

namespace kiv {

namespace {

constexpr std::string_view kNameLetters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// Six of them, as mkstemp draws them, so that its names pass for ours.
constexpr size_t kRandomLetters = 6;
// The longest name a folder entry may have on Linux's file systems.
constexpr size_t kLongestName = 255;
// How many taken names in a row creating tries before it gives up; among
// 62^6 names even a second try is rare.
constexpr int kNameTries = 100;

std::string random_letters() {
  thread_local std::mt19937_64 draw{std::random_device{}()};
  std::uniform_int_distribution<size_t> pick(0, kNameLetters.size() - 1);
  std::string out;
  for (size_t i = 0; i < kRandomLetters; ++i) out += kNameLetters[pick(draw)];
  return out;
}

bool random_part(std::string_view s) {
  if (s.size() != kRandomLetters) return false;
  for (char c : s)
    if (kNameLetters.find(c) == std::string_view::npos) return false;
  return true;
}

}  // namespace

Result<FolderHandle> open_staging_folder(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return err(os_error_text(errno));
  return FolderHandle(std::make_shared<const Descriptor>(fd));
}

StagedFile::StagedFile(FolderHandle folder, std::string target, std::string name, int fd)
    : folder_(std::move(folder)), target_(std::move(target)), name_(std::move(name)), fd_(fd) {}

// The source is left with no descriptor and marked committed, so its destructor neither closes nor
// unlinks what now belongs to this object.
StagedFile::StagedFile(StagedFile&& other) noexcept
    : folder_(std::move(other.folder_)),
      target_(std::move(other.target_)),
      name_(std::move(other.name_)),
      fd_(std::exchange(other.fd_, -1)),
      committed_(std::exchange(other.committed_, true)) {}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
  if (this != &other) {
    discard();
    folder_ = std::move(other.folder_);
    target_ = std::move(other.target_);
    name_ = std::move(other.name_);
    fd_ = std::exchange(other.fd_, -1);
    committed_ = std::exchange(other.committed_, true);
  }
  return *this;
}

StagedFile::~StagedFile() { discard(); }

// Setting `committed_` at the end makes a second call do nothing, so operator= and the destructor
// can both call this at any stage.
void StagedFile::discard() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (!committed_ && folder_) ::unlinkat(folder_->get(), name_.c_str(), 0);
  committed_ = true;
}

Result<StagedFile> StagedFile::create(FolderHandle folder, const std::string& target,
                                      std::string_view infix) {
  // A target whose name is near the longest a folder takes lends its end
  // only, where a package keeps its extension.
  const size_t room = kLongestName - 1 - infix.size() - kRandomLetters;
  // Counted in bytes: with an infix of 6, room is 255 - 1 - 6 - 6 = 242, so a 250-byte target
  // gives its last 242 and the name is 255 long. The infix must not exceed 248 bytes, or the
  // unsigned `room` wraps round.
  const std::string part = target.size() > room ? target.substr(target.size() - room) : target;
  for (int attempt = 0; attempt < kNameTries; ++attempt) {
    std::string name = "." + part + std::string(infix) + random_letters();
    const int fd = ::openat(folder->get(), name.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    // The object keeps the full target for the rename, even where the hidden name holds only its
    // end. `folder` is moved from only here, so the retries still have it.
    if (fd >= 0) return StagedFile(std::move(folder), target, std::move(name), fd);
    if (errno != EEXIST) return err(os_error_text(errno));
  }
  return err(os_error_text(EEXIST));
}

void StagedFile::lock() {
  // Where the file system keeps no locks, the clean-up's other tests remain.
  if (fd_ >= 0) ::flock(fd_, LOCK_EX | LOCK_NB);
}

Result<void> StagedFile::finish() {
  // Nothing is left to sync once closed, which lets commit() follow an explicit finish().
  if (fd_ < 0) return {};
  const bool synced = ::fsync(fd_) == 0;
  // Saved before close(), which may overwrite errno; a sync error is reported ahead of a closing
  // one.
  const std::error_code sync_error =
      synced ? std::error_code() : std::error_code(errno, std::system_category());
  const int closing = std::exchange(fd_, -1);
  if (::close(closing) != 0 && synced)
    return err(io_error_message({errno, std::system_category()}));
  if (!synced) return err(io_error_message(sync_error));
  return {};
}

Result<void> StagedFile::commit() {
  if (auto finished = finish(); !finished) return finished;
  // If this fails, `committed_` stays false and the destructor removes the hidden file.
  if (::renameat(folder_->get(), name_.c_str(), folder_->get(), target_.c_str()) != 0)
    return err(os_error_text(errno));
  committed_ = true;
  return {};
}

std::vector<StagedName> staged_names(int folder, std::string_view infix) {
  std::vector<StagedName> found;
  // Opened anew because fdopendir() takes the descriptor over and closedir() closes it; the
  // caller's `folder` stays open.
  const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return found;
  DIR* dir = ::fdopendir(listing);
  if (!dir) {
    ::close(listing);
    return found;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    // "." + target + infix + six letters, the target not empty.
    if (name.size() < 2 + infix.size() + kRandomLetters || name.front() != '.') continue;
    // With the infix ".tmp.", the name ".a.pdf.tmp.x7Qb2Z" splits into the letters "x7Qb2Z" and
    // ".a.pdf.tmp."; dropping the dot and the infix leaves 11 - 1 - 5 = 5 bytes, "a.pdf".
    const std::string_view letters = name.substr(name.size() - kRandomLetters);
    const std::string_view before = name.substr(0, name.size() - kRandomLetters);
    if (!random_part(letters) || !before.ends_with(infix)) continue;
    found.push_back(
        {std::string(name), std::string(before.substr(1, before.size() - 1 - infix.size()))});
  }
  ::closedir(dir);
  return found;
}

}  // namespace kiv
