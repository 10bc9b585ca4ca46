#pragma once
// How far a piece of code raises the process's peak resident size. The
// kernel's high-water mark is first reset to the present size
// (/proc/self/clear_refs), so that earlier peaks of the test process do not
// hide what the code itself takes.

#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

namespace kiv::testing {

// A "Vm...:" line of /proc/self/status in kilobytes, -1 when absent.
inline long self_status_kb(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field, 0) != 0) continue;
    std::istringstream value(line.substr(field.size()));
    long kb = -1;
    value >> kb;
    return kb;
  }
  return -1;
}

// Whether the program runs under AddressSanitizer. Asked of the program, not
// of this file's build: the sanitizer build compiles the test code itself
// without instrumentation and links the sanitizer's runtime.
extern "C" void __asan_init() __attribute__((weak));
inline bool under_address_sanitizer() { return __asan_init != nullptr; }

// The rise of the peak resident size while `body` runs, in kilobytes;
// nullopt (after running `body`) where the kernel does not let the mark be
// reset, or under AddressSanitizer, whose shadow memory and quarantine of
// freed blocks say nothing about what the code keeps.
inline std::optional<long> peak_resident_growth_kb(const std::function<void()>& body) {
  if (under_address_sanitizer()) {
    body();
    return std::nullopt;
  }
  {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    if (!clear.flush()) return std::nullopt;
  }
  const long before = self_status_kb("VmRSS:");
  const long mark = self_status_kb("VmHWM:");
  // A mark left well above the present size was not reset.
  if (before < 0 || mark < 0 || mark > before + 1024) return std::nullopt;
  body();
  return self_status_kb("VmHWM:") - before;
}

}  // namespace kiv::testing
