// Command line of cyton-emulator, parsed into the emulator's settings. Pure, so the accepted
// forms and the error messages are tested without starting a process.
#pragma once

#include <string>
#include <vector>

#include "emulator.h"

namespace corvane::emulator {

struct Options {
  EmulatorConfig emulator;
  std::string link_path;          // empty: no symlink
  std::string log_path;           // empty: no command log
  bool exit_with_parent = false;  // end when the process that started the emulator ends
  bool help = false;
};

struct ParsedOptions {
  Options options;
  std::string error;  // non-empty: print it and exit with status 2
};

// `args` excludes the program name. Values may follow as the next argument or after `=`.
ParsedOptions parse_options(const std::vector<std::string>& args);
std::string usage_text();

}  // namespace corvane::emulator
