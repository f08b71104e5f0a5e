// The board configuration after a session is prepared, against a scripted board: which commands
// go out, how the Daisy is decided from the mode and "v" replies (also when BrainFlow fails part
// way), and the channel settings the board refuses. No QApplication, no emulator.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "hardware/board_service.h"
#include "state.h"

namespace corvane {
namespace {

// The "v" reply is split into a head and a tail so each case can put a Daisy chip line, a
// different chip line or nothing between the on-board chip line and the accelerometer line; the
// tail carries the "$$$" terminator.
const std::string V_REPLY_HEAD = "OpenBCI V3 8-16 channel\nOn Board ADS1299 Device ID: 0x3E\n";
const std::string V_REPLY_TAIL = "LIS3DH Device ID: 0x33\nFirmware: v3.1.2\n$$$";

// Answers each command from a script; a command scripted with no value fails as BrainFlow does.
class ScriptedBoard : public BoardInterface {
 public:
  // Each key of the script is the exact command text; a value is the reply to return, and
  // std::nullopt makes that command throw instead.
  explicit ScriptedBoard(std::map<std::string, std::optional<std::string>> script)
      : script_(std::move(script)) {}

  // Every command passed to config_board, in call order, including those that threw or were not
  // scripted, so tests can compare the whole sequence the configuration sent.
  std::vector<std::string> received;

  void prepare_session() override {}
  std::string config_board(const std::string& config) override {
    received.push_back(config);
    const auto it = script_.find(config);
    // A command missing from the script answers with an empty reply, so "d" and channel commands
    // not named in a case go through without a scripted answer.
    if (it == script_.end()) return "";
    // Same exit code and text as a BrainFlow write failure, so the configuration sees the failure
    // shape it would get from the library.
    if (!it->second) throw BrainFlowError(4, "config_board failed: BOARD_WRITE_ERROR (4)");
    return *it->second;
  }
  void start_stream(int) override {}
  RowMatrix get_board_data() override { return {}; }
  void stop_stream() override {}
  void release_session() override {}
  bool is_prepared() override { return true; }
  int board_id() const override { return CYTON_DAISY_BOARD; }

 private:
  std::map<std::string, std::optional<std::string>> script_;
};

// detected expects a status of true, not_verified expects std::nullopt without an exception, and
// missing expects DaisyBoardNotDetectedError.
enum class Outcome { detected, not_verified, missing };

struct DaisyCase {
  const char* name;
  std::map<std::string, std::optional<std::string>> script;
  std::vector<std::string> sent;
  Outcome outcome;
};

// Lets gtest print a failing parameter by its case name instead of dumping the whole struct.
void PrintTo(const DaisyCase& c, std::ostream* out) {
  *out << c.name;
}

class DaisyDecision : public ::testing::TestWithParam<DaisyCase> {
 protected:
  // Writes the shared global state: default channels with Ch2 switched off, so exactly one custom
  // command "x2160000X" follows "d", and daisy16 mode, so configuration starts with "C".
  void SetUp() override {
    State& s = state();
    s.channel_config_state = make_default_channel_configs();
    s.channel_config_state[1].enabled = false;  // Ch2 OFF: one custom command at the end
    s.BOARD_MODE = "daisy16";
  }
  // Later tests share state(), so the board is dropped and the channels restored here even when a
  // case failed.
  void TearDown() override {
    state().board.reset();
    state().channel_config_state = make_default_channel_configs();
  }
};

TEST_P(DaisyDecision, CommandsAndStatus) {
  const DaisyCase& c = GetParam();
  auto board = std::make_shared<ScriptedBoard>(c.script);
  state().board = board;

  std::optional<bool> status;
  bool missing = false;
  // Output is captured and then discarded at the matching GetCapturedStdout, which must run
  // whether or not the call threw, or the capture would leak into the next test.
  testing::internal::CaptureStdout();
  try {
    // When the Daisy is judged missing the call throws, status stays std::nullopt, and the missing
    // outcome is checked only through the flag.
    status = configure_board_for_selected_mode();
  } catch (const DaisyBoardNotDetectedError& error) {
    missing = true;
    EXPECT_EQ(std::string(error.what()),
              "16ch Cyton + Daisy mode was selected, but the Daisy board was not detected. Check "
              "the Daisy connection/orientation/power, or select 8ch Cyton only.");
  }
  testing::internal::GetCapturedStdout();

  // In the missing cases the list ends at the reply that decided it, so neither "d" nor any
  // channel command reaches a board without its Daisy.
  EXPECT_EQ(board->received, c.sent);
  switch (c.outcome) {
    case Outcome::detected:
      EXPECT_FALSE(missing);
      EXPECT_EQ(status, std::optional<bool>(true));
      break;
    case Outcome::not_verified:
      EXPECT_FALSE(missing);
      EXPECT_EQ(status, std::nullopt);
      break;
    case Outcome::missing:
      EXPECT_TRUE(missing);
      break;
  }
}

const std::string DAISY_ID = "On Daisy ADS1299 Device ID: 0x3E\n";

// "16$$$" as the reply to "C" says nothing about the Daisy, so "v" follows; a "v" reply with
// DAISY_ID yields true and configuration goes on with "d" and "x2160000X". A decisive mode reply
// skips "v". A throwing command is treated like a silent one: a failed "C" still leads to "v", and
// failures on both leave the status unverified without stopping the connect.
INSTANTIATE_TEST_SUITE_P(
    Paths, DaisyDecision,
    ::testing::Values(
        DaisyCase{"mode reply says attached, no v",
                  {{"C", "daisy attached16$$$"}},
                  {"C", "d", "x2160000X"},
                  Outcome::detected},
        DaisyCase{"mode reply says missing, nothing after it",
                  {{"C", "no daisy to attach!8$$$"}},
                  {"C"},
                  Outcome::missing},
        DaisyCase{"v confirms the Daisy chip",
                  {{"C", "16$$$"}, {"v", V_REPLY_HEAD + DAISY_ID + V_REPLY_TAIL}},
                  {"C", "v", "d", "x2160000X"},
                  Outcome::detected},
        DaisyCase{"v reads a chip id of all ones",
                  {{"C", "16$$$"},
                   {"v", V_REPLY_HEAD + "On Daisy ADS1299 Device ID: 0xFF\n" + V_REPLY_TAIL}},
                  {"C", "v"},
                  Outcome::missing},
        DaisyCase{"v reply without a Daisy line leaves it undecided",
                  {{"C", "16$$$"}, {"v", V_REPLY_HEAD + V_REPLY_TAIL}},
                  {"C", "v", "d", "x2160000X"},
                  Outcome::not_verified},
        DaisyCase{"v reply lost to the read timeout",
                  {{"C", "16$$$"}, {"v", ""}},
                  {"C", "v", "d", "x2160000X"},
                  Outcome::not_verified},
        DaisyCase{"BrainFlow fails on v, the connect goes on",
                  {{"C", "16$$$"}, {"v", std::nullopt}},
                  {"C", "v", "d", "x2160000X"},
                  Outcome::not_verified},
        DaisyCase{"BrainFlow fails on the mode command, v decides",
                  {{"C", std::nullopt}, {"v", V_REPLY_HEAD + DAISY_ID + V_REPLY_TAIL}},
                  {"C", "v", "d", "x2160000X"},
                  Outcome::detected},
        DaisyCase{"BrainFlow fails on both",
                  {{"C", std::nullopt}, {"v", std::nullopt}},
                  {"C", "v", "d", "x2160000X"},
                  Outcome::not_verified}));

// In cyton8 mode only "c" and "d" go out: no "v" even though the reply mentions the Daisy, the
// status stays std::nullopt, and all channels are default, so no channel commands follow.
TEST(BoardConfiguration, EightChannelModeNeverAsksForTheDaisy) {
  State& s = state();
  s.channel_config_state = make_default_channel_configs();
  s.BOARD_MODE = "cyton8";
  auto board = std::make_shared<ScriptedBoard>(
      std::map<std::string, std::optional<std::string>>{{"c", "daisy removed$$$"}});
  s.board = board;
  testing::internal::CaptureStdout();
  EXPECT_EQ(configure_board_for_selected_mode(), std::nullopt);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(board->received, (std::vector<std::string>{"c", "d"}));
  s.board.reset();
}

// Ch2 off, Ch3 gain "3" and Ch5 SRB1 "1" give the commands x2160000X, x3030110X and x5060111X; Ch2
// and Ch5 get a failure reply, Ch3 a success.
TEST(BoardConfiguration, RefusedChannelSettingsAreReportedOnePerLine) {
  State& s = state();
  s.channel_config_state = make_default_channel_configs();
  s.channel_config_state[1].enabled = false;
  s.channel_config_state[2].gain = "3";
  s.channel_config_state[4].srb1 = "1";
  s.BOARD_MODE = "cyton8";
  const std::string failure = "Failure: Communications timeout - Device failed to poll Host$$$";
  auto board = std::make_shared<ScriptedBoard>(std::map<std::string, std::optional<std::string>>{
      {"x2160000X", failure},
      {"x3030110X", "Success: Channel set for 3$$$"},
      {"x5060111X", failure}});
  s.board = board;

  // One result per custom channel command in channel order, whatever its reply, so results[1] is
  // the accepted Ch3 and results[2] is Ch5.
  std::vector<ChannelCommandResult> results;
  testing::internal::CaptureStdout();
  configure_board_for_selected_mode(&results);
  const std::string out = testing::internal::GetCapturedStdout();
  // State is restored before the assertions, since a failing ASSERT_EQ returns early and would
  // otherwise leave the board in the shared state.
  s.board.reset();
  s.channel_config_state = make_default_channel_configs();

  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].channel, 2);
  EXPECT_EQ(results[0].reply, failure);
  EXPECT_EQ(results[2].channel, 5);
  // A refused line names the command, the channel summary and the quoted reply; the accepted Ch3
  // command must produce no such line.
  const std::string refused_2 =
      "Board refused channel setting 'x2160000X' (Ch2: OFF, Gain=24x, Input=NORMAL, "
      "BIAS=include, SRB2=connect, SRB1=disconnect): "
      "'Failure: Communications timeout - Device failed to poll Host$$$'\n";
  EXPECT_NE(out.find(refused_2), std::string::npos) << out;
  EXPECT_NE(out.find("Board refused channel setting 'x5060111X'"), std::string::npos) << out;
  EXPECT_EQ(out.find("Board refused channel setting 'x3030110X'"), std::string::npos) << out;
}

}  // namespace
}  // namespace corvane
