// Board emulator commands: the firmware's reply texts when idle and while streaming, multi-byte
// framing errors and timeout, the Daisy attach/detach states, the reset by `v` with its delay,
// the board-off and rejecting faults, and the command log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_parser.h"
#include "emulator.h"

namespace corvane::emulator {
namespace {

struct Fed {
  std::string replies;
  std::vector<StreamChange> changes;
};

// Feeds the bytes one at a time, all at the single timestamp `now`, and keeps only what completed
// commands return; bytes of an unfinished multi-byte command add nothing here and stay buffered in
// the parser for the next call.
Fed feed(CommandParser& parser, const std::string& bytes, double now = 0.0) {
  Fed fed;
  for (char byte : bytes) {
    if (auto command = parser.feed(byte, now)) {
      fed.replies += command->reply;
      fed.changes.push_back(command->stream);
    }
  }
  return fed;
}

// Shorthand that feeds at time 0 and drops the stream changes.
std::string replies(CommandParser& parser, const std::string& bytes) {
  return feed(parser, bytes).replies;
}

// Reset banner with the Daisy present; the one below differs only by lacking the "On Daisy" line,
// and both end in $$$ like every other reply.
const std::string RESET_WITH_DAISY =
    "OpenBCI V3 8-16 channel\nOn Board ADS1299 Device ID: 0x3E\n"
    "On Daisy ADS1299 Device ID: 0x3E\nLIS3DH Device ID: 0x33\nFirmware: v3.1.2\n$$$";
const std::string RESET_WITHOUT_DAISY =
    "OpenBCI V3 8-16 channel\nOn Board ADS1299 Device ID: 0x3E\n"
    "LIS3DH Device ID: 0x33\nFirmware: v3.1.2\n$$$";

// Each case runs on a fresh default parser, so a `v` or `c` in one case cannot change the reply of
// another.
TEST(EmulatorCommandsTest, IdleRepliesAreTheFirmwareTexts) {
  struct Case {
    const char* command;
    const char* reply;
  };
  // In `x` commands the channel character may be a letter, as `I` gives channel 16, and in `z`
  // commands `Q` gives channel 9. `x106X` ends on its X too early, while `x10601100` fills nine
  // bytes without the X, hence two different framing failures. `~~` and `//` query the current
  // value, and a digit out of range fails differently from a non-digit.
  const Case cases[] = {
      {"v", RESET_WITH_DAISY.c_str()},
      {"V", "v3.1.5$$$"},
      {"d", "updating channel settings to default$$$"},
      {"D", "060110$$$"},
      {"x1060110X", "Success: Channel set for 1$$$"},
      {"xI160110X", "Success: Channel set for 16$$$"},
      {"x106X", "Failure: too few chars$$$"},
      {"x10601100", "Failure: Err: 9th char not X$$$"},
      {"z110Z", "Success: Lead off set for 1$$$"},
      {"zQ01Z", "Success: Lead off set for 9$$$"},
      {"z1Z", "Failure: too few chars$$$"},
      {"z1100", "Failure: Err: 5th char not Z$$$"},
      {"~~", "Success: Sample rate is 250Hz$$$"},
      {"~5", "Success: Sample rate is 500Hz$$$"},
      {"~9", "Failure: sample value out of bounds$$$"},
      {"~a", "Failure: invalid sample value$$$"},
      {"//", "Success: default$$$"},
      {"/2", "Success: analog$$$"},
      {"/7", "Failure: board mode value out of bounds.$$$"},
      {"/q", "Failure: invalid board mode value.$$$"},
      {"0", "Success: Configured internal test signal.$$$"},
      {"]", "Success: Configured internal test signal.$$$"},
      {"<", "Time stamp ON$$$"},
      {">", "Time stamp OFF$$$"},
      // No reply at all: stream control, channel on/off, unknown bytes.
      {"b", ""},
      {"s", ""},
      {"1", ""},
      {"!", ""},
      {"k", ""},
      {"\n", ""},
  };
  for (const Case& c : cases) {
    CommandParser parser(FirmwareConfig{});
    EXPECT_EQ(replies(parser, c.command), c.reply) << "command " << c.command;
  }
}

// rfind at position 0 checks a prefix: the two confirmations must come first, then the register
// header.
TEST(EmulatorCommandsTest, RegisterDumpReflectsChannelSettings) {
  CommandParser parser(FirmwareConfig{});
  // x2131000X sets channel 2 to powered down, gain code 3 and shorted input, and z310Z turns on
  // lead-off P for channel 3.
  const std::string dump = replies(parser, "x2131000Xz310Z?");
  EXPECT_EQ(
      dump.rfind(
          "Success: Channel set for 2$$$Success: Lead off set for 3$$$\nBoard ADS Registers\n", 0),
      0u);
  // CH2SET: powered down, gain code 3, SRB2 off, input shorted.
  EXPECT_NE(dump.find("CH2SET, 0x06, 0xB1, 1, 0, 1, 1, 0, 0, 0, 1\n"), std::string::npos);
  // The 0x04 in LOFF_SENSP is the lead-off P bit set for channel 3 by z310Z.
  EXPECT_NE(dump.find("LOFF_SENSP, 0x0F, 0x04,"), std::string::npos);
  // The dump also covers the Daisy chip, as the default config has it attached.
  EXPECT_NE(dump.find("Daisy ADS Registers\n"), std::string::npos);
  EXPECT_EQ(dump.substr(dump.size() - 3), "$$$");
}

// Every case starts the stream with `b` on a fresh parser, and each command must yield exactly one
// stream change, even if that change is none.
TEST(EmulatorCommandsTest, StreamingSuppressesTheRepliesTheFirmwareSuppresses) {
  struct Case {
    const char* command;
    const char* reply;
    StreamChange change;
  };
  // Settings that alter the data are silent and restart the stream. Failures (x106X), the register
  // dump and the detach `c` are silent without a restart. Queries such as V, D, C, `~~` and `/3`
  // still reply.
  const Case cases[] = {
      {"d", "", StreamChange::restart},
      {"x1040110X", "", StreamChange::restart},
      {"x106X", "", StreamChange::none},
      {"z110Z", "", StreamChange::restart},
      {"3", "", StreamChange::restart},
      {"-", "", StreamChange::restart},
      {"~5", "", StreamChange::restart},
      {"?", "", StreamChange::none},
      {"c", "", StreamChange::none},
      {"V", "v3.1.5$$$", StreamChange::none},
      {"D", "060110$$$", StreamChange::none},
      {"C", "16$$$", StreamChange::none},
      {"~~", "Success: Sample rate is 250Hz$$$", StreamChange::none},
      {"/3", "Success: digital$$$", StreamChange::none},
      {"s", "", StreamChange::stop},
      {"b", "", StreamChange::start},
  };
  for (const Case& c : cases) {
    CommandParser parser(FirmwareConfig{});
    feed(parser, "b");
    const Fed fed = feed(parser, c.command);
    EXPECT_EQ(fed.replies, c.reply) << "command " << c.command;
    // ASSERT, because the index [0] below needs the element.
    ASSERT_EQ(fed.changes.size(), 1u) << c.command;
    EXPECT_EQ(fed.changes[0], c.change) << "command " << c.command;
  }
}

TEST(EmulatorCommandsTest, DaisyAttachAndDetach) {
  CommandParser parser(FirmwareConfig{});
  // The default config has the Daisy, so 16 channels.
  EXPECT_EQ(parser.state().channel_count(), 16);
  EXPECT_EQ(replies(parser, "C"), "16$$$");
  EXPECT_EQ(replies(parser, "c"), "daisy removed$$$");
  EXPECT_EQ(parser.state().channel_count(), 8);
  // Detaching with nothing attached replies nothing at all.
  EXPECT_EQ(replies(parser, "c"), "");  // nothing attached: not even $$$
  EXPECT_EQ(replies(parser, "C"), "daisy attached16$$$");
  EXPECT_EQ(replies(parser, "C"), "16$$$");
  // `v` re-detects the Daisy that `c` detached, so the reset banner includes it.
  EXPECT_EQ(replies(parser, "cv"), "daisy removed$$$" + RESET_WITH_DAISY);  // reset finds it
  EXPECT_TRUE(parser.state().daisy_attached);

  FirmwareConfig no_daisy;
  no_daisy.daisy_present = false;
  CommandParser alone(no_daisy);
  EXPECT_EQ(alone.state().channel_count(), 8);
  EXPECT_EQ(replies(alone, "c"), "");
  // Without a Daisy the attach attempt fails and still reports the channel count, 8.
  EXPECT_EQ(replies(alone, "C"), "no daisy to attach!8$$$");
  EXPECT_EQ(replies(alone, "v"), RESET_WITHOUT_DAISY);
}

TEST(EmulatorCommandsTest, ResetRestoresDefaultsAndStopsTheStream) {
  FirmwareConfig config;
  config.reset_delay_s = 0.25;
  CommandParser parser(config);
  // The setup sets lead-off on channel 3, the `[` test signal, analog mode, 500 Hz, detaches the
  // Daisy, powers off channel 3 with `3` and starts streaming. channels is zero-based, so
  // channels[2] below is channel 3.
  feed(parser, "x2131000Xz311Z[/2~5c3b");
  ASSERT_TRUE(parser.state().streaming);
  ASSERT_TRUE(parser.state().channels[2].powered_down);

  // Fed directly, so the ParsedCommand shows the stop and the reply delay taken from the config.
  std::optional<ParsedCommand> reset = parser.feed('v', 0.0);
  ASSERT_TRUE(reset);
  EXPECT_EQ(reset->stream, StreamChange::stop);
  EXPECT_DOUBLE_EQ(reset->reply_delay_s, 0.25);
  const BoardState& state = parser.state();
  EXPECT_FALSE(state.streaming);
  EXPECT_TRUE(state.daisy_attached);
  EXPECT_EQ(state.board_mode, 0);
  // Back to code 6 from the 5 that `~5` set.
  EXPECT_EQ(state.sample_rate_code, 6);
  EXPECT_FALSE(state.test_signal.double_amplitude);
  for (const ChannelSettings& ch : state.channels) {
    EXPECT_FALSE(ch.powered_down);
    // Checked through gain_for_code, so the test does not depend on which raw code stands for gain
    // 24.
    EXPECT_EQ(gain_for_code(ch.gain_code), 24);
    EXPECT_EQ(ch.input, InputType::normal);
    EXPECT_FALSE(ch.lead_off_p || ch.lead_off_n);
  }
}

TEST(EmulatorCommandsTest, DefaultsCommandClearsChannelsAndLeadOff) {
  CommandParser parser(FirmwareConfig{});
  // This changes channel 1 to gain code 0 with bias and SRB2 off, sets both lead-offs on channel
  // 1, and powers off channel 5, all for `d` to undo.
  feed(parser, "x1000000Xz111Z5");
  feed(parser, "d");
  for (const ChannelSettings& ch : parser.state().channels) {
    EXPECT_FALSE(ch.powered_down);
    EXPECT_EQ(ch.gain_code, 6);
    EXPECT_TRUE(ch.bias && ch.srb2 && !ch.srb1);
    EXPECT_FALSE(ch.lead_off_p || ch.lead_off_n);
  }
}

TEST(EmulatorCommandsTest, UnfinishedMultiByteCommandTimesOutAfterOneSecond) {
  CommandParser parser(FirmwareConfig{});
  // At t = 2.0 the parser is left in the middle of `x10`; the deadline is that time plus one
  // second.
  EXPECT_EQ(feed(parser, "x10", 2.0).replies, "");
  ASSERT_TRUE(parser.multi_byte_deadline());
  EXPECT_DOUBLE_EQ(*parser.multi_byte_deadline(), 3.0);
  EXPECT_FALSE(parser.expire(2.9));
  // expire fires at the deadline itself (3.0, not only after it) and returns the partial text with
  // the timeout reply.
  const auto expired = parser.expire(3.0);
  ASSERT_TRUE(expired);
  EXPECT_EQ(expired->text, "x10");
  EXPECT_EQ(expired->reply,
            "Timeout processing multi byte message - please send all commands at once as of v2$$$");
  // After the timeout the parser reads single-byte commands again, and the dropped `x10` changed
  // nothing.
  EXPECT_EQ(replies(parser, "V"), "v3.1.5$$$");  // a single-byte command again
  EXPECT_FALSE(parser.state().channels[0].powered_down);
}

TEST(EmulatorCommandsTest, BoardOffFailsEveryCommandOnceAndNeverStreams) {
  FirmwareConfig config;
  config.board_off = true;
  CommandParser parser(config);
  const std::string failure(BOARD_OFF_REPLY);
  EXPECT_EQ(failure, "Failure: Communications timeout - Device failed to poll Host$$$");
  // `k` (unknown) and `b` get the failure too, exactly once each, and `b` never starts the stream.
  for (const char* command : {"v", "d", "x1060110X", "z110Z", "~~", "k", "b"}) {
    EXPECT_EQ(replies(parser, command), failure) << command;
  }
  EXPECT_FALSE(parser.state().streaming);
}

// With reject_commands only completed channel and lead-off commands get the failure text, and they
// leave the state untouched.
TEST(EmulatorCommandsTest, RejectingBoardFailsChannelAndLeadOffCommandsOnly) {
  FirmwareConfig config;
  config.reject_commands = true;
  CommandParser parser(config);
  EXPECT_EQ(replies(parser, "x1160110X"), BOARD_OFF_REPLY);
  EXPECT_EQ(replies(parser, "z110Z"), BOARD_OFF_REPLY);
  EXPECT_FALSE(parser.state().channels[0].powered_down);
  EXPECT_FALSE(parser.state().channels[0].lead_off_p);
  EXPECT_EQ(replies(parser, "d"), "updating channel settings to default$$$");
  // A malformed `x` still gets its framing error rather than the rejection.
  EXPECT_EQ(replies(parser, "x106X"), "Failure: too few chars$$$");
}

// The reply to `v` at 1.0 is due at 1.0 + 0.3 = 1.3. The `D` received at 1.1 is answered at the
// same moment, right after the banner, so no reply passes the reset.
TEST(EmulatorCommandsTest, ResetReplyWaitsForTheDelayAndHoldsLaterBytesBack) {
  EmulatorConfig config;
  config.firmware.reset_delay_s = 0.3;
  Emulator emulator(config);
  emulator.receive("v", 1.0);
  emulator.receive("D", 1.1);  // waits in the board's input buffer during the reset
  EXPECT_TRUE(emulator.take_output(1.2).empty());
  EXPECT_DOUBLE_EQ(emulator.next_deadline(), 1.3);
  EXPECT_EQ(emulator.take_output(1.3), (std::vector<std::string>{RESET_WITH_DAISY, "060110$$$"}));
  // With nothing left to send there is no deadline: infinity.
  EXPECT_TRUE(std::isinf(emulator.next_deadline()));
}

TEST(EmulatorCommandsTest, ResetStopsTheStreamBeforeItsReply) {
  EmulatorConfig config;
  config.firmware.reset_delay_s = 0.3;
  Emulator emulator(config);
  emulator.receive("b", 0.0);
  // At one packet per 4 ms, the packets from t = 0 to 0.096 make 25 by 0.101.
  EXPECT_EQ(emulator.take_output(0.101).size(), 25u);
  emulator.receive("v", 0.101);
  // `v` stops the stream at once, so no packet is sent during the 0.3 s delay, only the banner.
  EXPECT_EQ(emulator.take_output(1.0), std::vector<std::string>{RESET_WITH_DAISY});
}

TEST(EmulatorCommandsTest, CommandLogHasEachCommandAtItsLastByte) {
  Emulator emulator(EmulatorConfig{});
  // A command split across two receive calls is logged once, stamped with the time of its last
  // byte (0.8).
  emulator.receive("x1060", 0.5);
  emulator.receive("110X", 0.8);
  emulator.receive("Dk", 0.9);
  emulator.take_output(0.9);
  const auto log = emulator.take_log();
  ASSERT_EQ(log.size(), 3u);
  // Only command entries appear, since nothing started a stream; the unknown `k` is logged even
  // though it has no reply.
  for (const auto& entry : log) ASSERT_TRUE(entry.command && !entry.stream);
  EXPECT_EQ(log[0].command->text, "x1060110X");
  EXPECT_DOUBLE_EQ(log[0].command->time_s, 0.8);
  EXPECT_EQ(log[1].command->text, "D");
  EXPECT_EQ(log[2].command->text, "k");
  // take_log drains the log.
  EXPECT_TRUE(emulator.take_log().empty());
}

}  // namespace
}  // namespace corvane::emulator
