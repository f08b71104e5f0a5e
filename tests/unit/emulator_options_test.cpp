// cyton-emulator command line: what each option sets, both value forms, and the errors that
// make the program exit with status 2.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "options.h"

namespace corvane::emulator {
namespace {

TEST(EmulatorOptionsTest, DefaultsAreAHealthyBoardWithDaisy) {
  // An empty argument list is not an error; every field keeps its default.
  const ParsedOptions parsed = parse_options({});
  ASSERT_EQ(parsed.error, "");
  const EmulatorConfig& config = parsed.options.emulator;
  EXPECT_TRUE(config.firmware.daisy_present);
  EXPECT_FALSE(config.firmware.board_off);
  EXPECT_DOUBLE_EQ(config.firmware.reset_delay_s, 0.3);
  EXPECT_EQ(config.signal, SignalKind::eeg);
  EXPECT_FALSE(config.stall_after_s);
  EXPECT_FALSE(config.stall_for_s);
  EXPECT_FALSE(parsed.options.exit_with_parent);
  EXPECT_EQ(config.impedance_kohm, DEFAULT_IMPEDANCE_KOHM);
  // Each default impedance lies between 5 and 40 kOhm.
  for (double kohm : config.impedance_kohm) {
    EXPECT_GE(kohm, 5.0);
    EXPECT_LE(kohm, 40.0);
  }
}

TEST(EmulatorOptionsTest, EveryOptionReachesTheConfig) {
  // This mixes the "--opt value" and "--opt=value" forms. --reset-delay is in milliseconds, and
  // --impedance and --railed take one-based channel numbers, so 3=47.5 lands at index 2 and 16 at
  // index 15. --railed can be repeated.
  const ParsedOptions parsed = parse_options({"--no-daisy",
                                              "--board-off",
                                              "--reject-commands",
                                              "--reset-delay",
                                              "120",
                                              "--seed=42",
                                              "--flat",
                                              "--impedance",
                                              "3=47.5",
                                              "--impedance=16=1",
                                              "--stall-after",
                                              "2.5",
                                              "--stall-for=4",
                                              "--exit-with-parent",
                                              "--garbage",
                                              "0.25",
                                              "--drop=1",
                                              "--packets-after-stop",
                                              "2",
                                              "--railed",
                                              "4",
                                              "--railed",
                                              "16",
                                              "--link",
                                              "/tmp/cyton",
                                              "--log=/tmp/log.txt"});
  ASSERT_EQ(parsed.error, "");
  const Options& options = parsed.options;
  const EmulatorConfig& config = options.emulator;
  EXPECT_FALSE(config.firmware.daisy_present);
  EXPECT_TRUE(config.firmware.board_off);
  EXPECT_TRUE(config.firmware.reject_commands);
  // The 120 ms given becomes 0.12 s.
  EXPECT_DOUBLE_EQ(config.firmware.reset_delay_s, 0.12);
  EXPECT_EQ(config.random_start, 42u);
  EXPECT_EQ(config.signal, SignalKind::flat);
  EXPECT_DOUBLE_EQ(config.impedance_kohm[2], 47.5);
  EXPECT_DOUBLE_EQ(config.impedance_kohm[15], 1.0);
  // A channel not named keeps its default impedance.
  EXPECT_DOUBLE_EQ(config.impedance_kohm[0], DEFAULT_IMPEDANCE_KOHM[0]);
  EXPECT_DOUBLE_EQ(config.stall_after_s.value_or(-1), 2.5);
  EXPECT_DOUBLE_EQ(config.stall_for_s.value_or(-1), 4.0);
  EXPECT_TRUE(options.exit_with_parent);
  EXPECT_DOUBLE_EQ(config.garbage_rate, 0.25);
  EXPECT_DOUBLE_EQ(config.drop_rate, 1.0);
  EXPECT_EQ(config.packets_after_stop, 2);
  EXPECT_TRUE(config.railed[3] && config.railed[15] && !config.railed[0]);
  EXPECT_EQ(options.link_path, "/tmp/cyton");
  EXPECT_EQ(options.log_path, "/tmp/log.txt");
  EXPECT_FALSE(options.help);

  // `--signal flat` has the same effect as `--flat`, and --help only sets the flag.
  EXPECT_EQ(parse_options({"--signal", "flat"}).options.emulator.signal, SignalKind::flat);
  EXPECT_TRUE(parse_options({"--help"}).options.help);
}

// The delay accepts 0 up to 10000 ms inclusive; 10001 is rejected below.
TEST(EmulatorOptionsTest, ResetDelayReachesTheRealBoardsSecondAndBeyond) {
  for (const auto& [text, seconds] : std::vector<std::pair<std::string, double>>{
           {"0", 0.0}, {"1000", 1.0}, {"1100", 1.1}, {"10000", 10.0}}) {
    const ParsedOptions parsed = parse_options({"--reset-delay", text});
    ASSERT_EQ(parsed.error, "") << text;
    EXPECT_DOUBLE_EQ(parsed.options.emulator.firmware.reset_delay_s, seconds) << text;
  }
}

TEST(EmulatorOptionsTest, TriggersAreRepeatableWithAnOptionalWidth) {
  // A trigger is PIN:period_s with an optional third field, the width in packets, which defaults
  // to 1. PROG names pin D17.
  const ParsedOptions parsed =
      parse_options({"--trigger", "D11:2.0", "--trigger=PROG:5:25", "--trigger", "D12:0.5"});
  ASSERT_EQ(parsed.error, "");
  const std::vector<TriggerSchedule>& t = parsed.options.emulator.triggers;
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0].pin, TriggerSchedule::Pin::d11);
  EXPECT_DOUBLE_EQ(t[0].period_s, 2.0);
  EXPECT_EQ(t[0].width_packets, 1);
  EXPECT_EQ(t[1].pin, TriggerSchedule::Pin::d17);
  EXPECT_DOUBLE_EQ(t[1].period_s, 5.0);
  EXPECT_EQ(t[1].width_packets, 25);
  EXPECT_EQ(t[2].pin, TriggerSchedule::Pin::d12);
}

TEST(EmulatorOptionsTest, BadArgumentsAreErrors) {
  // Flag options reject an =value, and options needing a value fail when it is missing. --seed
  // must be a non-negative integer with no trailing text. --impedance needs channel=kOhm with a
  // channel from 1 to 16 and a non-negative value. Rates above 1 fail. --stall-for needs
  // --stall-after and a positive length. Railed channel 0 is out of the one-based range. A trigger
  // pin must be D11, D12 or PROG, with a positive period and width and no trailing text.
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus"},
      {"extra"},
      {"--flat=yes"},
      {"--reset-delay", "10001"},
      {"--reset-delay", "-1"},
      {"--reset-delay"},
      {"--seed", "-3"},
      {"--seed", "12x"},
      {"--signal", "sine"},
      {"--impedance", "17=10"},
      {"--impedance", "3"},
      {"--impedance", "3=-1"},
      {"--garbage", "1.5"},
      {"--drop", "abc"},
      {"--stall-after", "-2"},
      {"--stall-for", "3"},  // a stall that never starts cannot end
      {"--stall-after", "1", "--stall-for", "0"},
      {"--exit-with-parent=1"},
      {"--railed", "0"},
      {"--link"},
      {"--trigger", "D13:2"},
      {"--trigger", "D11"},
      {"--trigger", "D11:0"},
      {"--trigger", "PROG:1:0"},
      {"--trigger", "D12:1x"},
  };
  for (const auto& args : cases) {
    // args[0] only labels a failing case.
    EXPECT_NE(parse_options(args).error, "") << args[0];
  }
}

}  // namespace
}  // namespace corvane::emulator
