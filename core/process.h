#pragma once
// Child processes (ffmpeg, ffprobe, the desktop opener): an argument vector
// looked up on PATH, never a shell; standard input always /dev/null, standard
// output and error captured or /dev/null (never the application's own), and
// no descriptor past the standard three inherited. A result tells "could not
// start" (an error text) from "killed because cancelled", from "ended by a
// signal" and from the exit code.

#include <optional>
#include <string>
#include <vector>

#include "core/cancel.h"
#include "core/result.h"

namespace kiv {

struct ProcessExit {
  std::optional<int> code;    // none when a signal ended the process
  std::optional<int> signal;  // the signal that ended it, sent by someone else
  // The run's token was cancelled: the child was terminated for it (SIGTERM,
  // then SIGKILL after a short grace) or never started. Code and signal are
  // then both unset, so a cancelled run never reads as an exit status.
  bool cancelled = false;
  bool success() const { return code && *code == 0; }
  // "Some(1)" or "None", as the tools' error texts write it.
  std::string code_text() const;
};

struct CapturedRun {
  ProcessExit exit;
  std::string out;
  std::string err;
};

// How long a cancelled child has between SIGTERM and SIGKILL.
inline constexpr int kTerminateGraceMs = 300;

// Both output pipes are drained together, so neither can fill and stall the
// child. Fails with the system's text ("... (os error 2)") when it cannot start.
Result<CapturedRun> run_captured(const std::vector<std::string>& argv,
                                 const CancelToken& cancel = CancelToken());

// Standard output and error go to /dev/null; only the exit status is
// looked at.
Result<ProcessExit> run_status(const std::vector<std::string>& argv,
                               const CancelToken& cancel = CancelToken());

// Starts a program that runs on its own (the desktop's opener), its output
// to /dev/null as in a status run: returns once it has started; a thread of
// its own reaps it. The application never terminates it, not even when it
// closes.
Result<void> start_detached(const std::vector<std::string>& argv);

// A path as a program argument that is always read as a file: absolute
// paths unchanged, relative ones prefixed with "./" (so "http:x" or "-y"
// can never be taken for a URL or an option).
std::string file_argument(const std::string& path);

}  // namespace kiv
