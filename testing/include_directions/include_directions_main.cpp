// The include-direction check as a program, run by `make test` on the
// source tree: each include against the table on a line of its own, and a
// failing exit status when there is any.
//
//   include_directions SOURCE_ROOT

#include <cstdio>
#include <exception>

#include "testing/include_directions/include_directions.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: include_directions SOURCE_ROOT\n");
    return 2;
  }
  try {
    const auto found = kiv::testing::check_include_directions(argv[1]);
    for (const auto& violation : found) std::fprintf(stderr, "%s\n", violation.text.c_str());
    if (!found.empty()) {
      std::fprintf(stderr, "include_directions: a folder includes one it may not (see above)\n");
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "include_directions: %s\n", e.what());
    return 2;
  }
  return 0;
}
