// The command line of corvane-eeg: its options, their checks, --help and --version. Pure over the
// argument list (QtCore only), so that it is read before any display is opened.
#pragma once

#include <QStringList>
#include <optional>
#include <string>

namespace corvane {

// Exit statuses of a run started from the command line.
constexpr int EXIT_USAGE = 2;                  // an unknown option or a bad value
constexpr int EXIT_RECORDING_FILE_EXISTS = 4;  // --record names a file that exists

// What the command line asks for.
struct AppOptions {
  bool demo = false;          // run an emulated board and offer its port
  std::string port;           // the board's serial port; empty: the chooser's current entry
  std::string mode;           // "cyton8" or "daisy16"; empty: the remembered mode
  std::string record_path;    // connect at start and record to it (BDF+ for .bdf, else CSV)
  double duration_s = 0.0;    // with --record: end the recording after this long, then exit
  bool lsl = false;           // turn the LSL outlet on once the stream runs
  std::string settings_path;  // a settings file to apply at start, as "Load Settings…" does
  std::string recording;      // a recording to open for review
};

// The options, or the text to print and the status to exit with (0 for --help and --version, on
// standard output; EXIT_USAGE for a usage error, one line on standard error).
struct CommandLine {
  AppOptions options;
  std::optional<int> exit_status;
  std::string output;
};

// Reads the arguments (the program's name first).
CommandLine parse_command_line(const QStringList& arguments);

}  // namespace corvane
