// Build tool: writes the command table as JSON for the page's contract test.
//   write_command_manifest OUT_JSON

#include <fstream>
#include <iostream>

#include "core/command_manifest.h"
#include "core/command_table.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: write_command_manifest OUT_JSON\n";
    return 2;
  }
  std::ofstream out(argv[1]);
  out << kiv::command_manifest(kiv::command_table()).dump(2) << '\n';
  out.close();
  if (!out) {
    std::cerr << "write_command_manifest: cannot write " << argv[1] << '\n';
    return 1;
  }
  return 0;
}
