/*
 * Formats clock readings as UTC text and counts milliseconds, with rfc3339_utc doing the calendar
 * work for now_rfc3339.
 */
#include "core/clock.h"

#include <ctime>

namespace kiv {

std::string rfc3339_utc(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  auto since = when.time_since_epoch();
  auto secs = duration_cast<seconds>(since);
  auto nanos = duration_cast<nanoseconds>(since - secs).count();
  // duration_cast truncates toward zero, so a time before 1970 leaves a negative remainder. At
  // -0.25 s, secs is 0 and nanos -250,000,000; borrowing a second gives -1 and 750,000,000,
  // written 1969-12-31T23:59:59.750+00:00.
  if (nanos < 0) {
    nanos += 1'000'000'000;
    secs -= seconds(1);
  }
  std::time_t t = secs.count();
  std::tm tm{};
  gmtime_r(&t, &tm);
  char base[32];
  std::strftime(base, sizeof base, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = base;
  char fraction[16] = "";
  // A whole second leaves the fraction empty, so no dot is written.
  if (nanos == 0) {
  } else if (nanos % 1'000'000 == 0) {
    std::snprintf(fraction, sizeof fraction, ".%03lld", static_cast<long long>(nanos / 1'000'000));
  } else if (nanos % 1'000 == 0) {
    std::snprintf(fraction, sizeof fraction, ".%06lld", static_cast<long long>(nanos / 1'000));
  } else {
    std::snprintf(fraction, sizeof fraction, ".%09lld", static_cast<long long>(nanos));
  }
  return out + fraction + "+00:00";
}

std::string now_rfc3339() { return rfc3339_utc(std::chrono::system_clock::now()); }

int64_t now_millis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace kiv
