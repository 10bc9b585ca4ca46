#pragma once
// Times as the program writes them.

#include <chrono>
#include <cstdint>
#include <string>

namespace kiv {

// RFC 3339 in UTC with the offset written "+00:00" and as many fractional
// digits as the time needs (none, 3, 6 or 9).
std::string rfc3339_utc(std::chrono::system_clock::time_point when);
std::string now_rfc3339();

// Milliseconds since the Unix epoch.
int64_t now_millis();

}  // namespace kiv
