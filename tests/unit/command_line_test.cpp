// The command line: the options a run is given, and the usage errors that end it before any
// display is opened.
#include <gtest/gtest.h>

#include <QStringList>
#include <string>
#include <vector>

#include "command_line.h"

namespace corvane {
namespace {

// Puts the program name first, as on a real command line, so the words given are only what follows
// it.
CommandLine parse(const std::vector<const char*>& words) {
  QStringList arguments = {QStringLiteral("corvane-eeg")};
  for (const char* word : words) arguments << QString::fromUtf8(word);
  return parse_command_line(arguments);
}

// With no words, `exit_status` stays empty (the run goes on) and the options keep their defaults.
TEST(CommandLine, OptionsAreTakenAsGiven) {
  const CommandLine none = parse({});
  EXPECT_FALSE(none.exit_status);
  EXPECT_FALSE(none.options.demo);
  EXPECT_TRUE(none.options.record_path.empty());

  // `--mode=daisy16` checks that the `=value` form is accepted, alongside the separate-word form
  // used by the other options.
  const CommandLine all =
      parse({"--demo", "--port", "/dev/ttyUSB1", "--mode=daisy16", "--record", "run_%n.bdf",
             "--duration", "2.5", "--lsl", "--settings", "lab.json"});
  // On failure, the streamed `output` shows the usage message that ended the run.
  ASSERT_FALSE(all.exit_status) << all.output;
  EXPECT_TRUE(all.options.demo);
  EXPECT_EQ(all.options.port, "/dev/ttyUSB1");
  EXPECT_EQ(all.options.mode, "daisy16");
  EXPECT_EQ(all.options.record_path, "run_%n.bdf");
  EXPECT_DOUBLE_EQ(all.options.duration_s, 2.5);
  EXPECT_TRUE(all.options.lsl);
  EXPECT_EQ(all.options.settings_path, "lab.json");

  // A word without a leading `--` is taken as a recording to review, not as an option.
  const CommandLine review = parse({"rec.csv"});
  ASSERT_FALSE(review.exit_status);
  EXPECT_EQ(review.options.recording, "rec.csv");
}

TEST(CommandLine, HelpAndVersionPrintAndEndTheRunWithStatusZero) {
  const CommandLine help = parse({"--help"});
  ASSERT_EQ(help.exit_status, 0);
  // The help text must contain each option's synopsis and the line for exit status 4.
  for (const char* part : {"--record <FILE>", "--duration <SECONDS>", "--port <PATH>", "--demo",
                           "  4  --record names a file that exists"}) {
    EXPECT_NE(help.output.find(part), std::string::npos) << part;
  }
  const CommandLine version = parse({"--version"});
  ASSERT_EQ(version.exit_status, 0);
  // The version text is matched exactly, trailing newline included.
  EXPECT_EQ(version.output, "corvane-eeg 0.1.0\n");
}

TEST(CommandLine, UsageErrorsAreOneLineNamingTheFaultAndStatusTwo) {
  struct Case {
    std::vector<const char*> words;
    std::string line;
  };
  // Some errors depend on the options together, not on one word: `--duration` without `--record`,
  // two recordings, or a recording alongside `--record`.
  const std::vector<Case> cases = {
      {{"--frobnicate"}, "corvane-eeg: Unknown option 'frobnicate'. (see corvane-eeg --help)\n"},
      {{"--mode", "cyton16"},
       "corvane-eeg: --mode must be cyton8 or daisy16, not 'cyton16' (see corvane-eeg --help)\n"},
      {{"--record"}, "corvane-eeg: Missing value after '--record'. (see corvane-eeg --help)\n"},
      {{"--record", "a.csv", "--duration", "0"},
       "corvane-eeg: --duration needs a number of seconds above 0, not '0' (see corvane-eeg "
       "--help)\n"},
      {{"--record", "a.csv", "--duration", "ten"},
       "corvane-eeg: --duration needs a number of seconds above 0, not 'ten' (see corvane-eeg "
       "--help)\n"},
      {{"--duration", "10"}, "corvane-eeg: --duration needs --record (see corvane-eeg --help)\n"},
      {{"a.csv", "b.csv"},
       "corvane-eeg: one recording at a time, not 2 (see corvane-eeg --help)\n"},
      {{"--record", "a.csv", "b.csv"},
       "corvane-eeg: a recording to review and --record exclude each other (see corvane-eeg "
       "--help)\n"},
  };
  // Every case must end with status 2, and its output must equal that single line exactly.
  for (const Case& c : cases) {
    const CommandLine parsed = parse(c.words);
    EXPECT_EQ(parsed.exit_status, 2) << c.line;
    EXPECT_EQ(parsed.output, c.line);
  }
}

}  // namespace
}  // namespace corvane
