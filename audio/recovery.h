#pragma once
// Work that a killed process left half done: a mark file per transcript
// while its audio is being prepared, and the clean-up at start-up of what no
// running process owns any more.

#include <filesystem>
#include <string>

namespace kiv {

// While it lives, the transcript's folder holds ".preparing" with this
// process's id; a start-up that finds the file of a process that is gone
// knows the preparation was cut short.
class PreparationMark {
 public:
  explicit PreparationMark(const std::string& transcript_id);
  ~PreparationMark();
  PreparationMark(const PreparationMark&) = delete;
  PreparationMark& operator=(const PreparationMark&) = delete;

 private:
  std::filesystem::path file_;
};

// The text a record gets when its preparation was cut short.
inline constexpr const char* kPreparationCutShort =
    "Preparing the audio was cut short when the application stopped; import the recording again";

// The name part that tells which process owns a temporary file:
// "<pid>_", put right after the file's kind prefix ("kiv_seg_", ...).
std::string owner_tag();

struct RecoveryReport {
  int records_marked = 0;
  int leftovers_removed = 0;
};

// Removes the temporary files of processes that are gone (split WAVs,
// concat lists, partial library copies) and marks with
// "ERROR" each record whose preparation such a process left unfinished.
// Work of a process still running is left alone.
RecoveryReport recover_interrupted_work();

}  // namespace kiv
