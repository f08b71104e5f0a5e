// The binding against the real BrainFlow library and the board emulator on a pseudo-terminal:
// a whole session for 8 and 16 channels, with the values and sample order BrainFlow hands back.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "emulator_fixture.h"
#include "hardware/brainflow.h"

namespace corvane {
namespace {

using test_support::CytonEmulator;
using test_support::EmulatorOptions;

// One ADC count at gain 24, in µV.
constexpr double UV_PER_COUNT_GAIN_24 = 4.5e6 / 8388607.0 / 24.0;

struct StreamCase {
  const char* name;
  int board_id;
  std::vector<std::string> emulator_args;
  int eeg_count;
  // Row 0 holds the packet counter: one packet per sample on the Cyton, two on the Daisy.
  int counter_step;
};

void PrintTo(const StreamCase& c, std::ostream* out) {
  *out << c.name;
}

class BrainFlowStream : public ::testing::TestWithParam<StreamCase> {};

// Everything the stream delivers until it holds `wanted` samples. The bound only keeps a broken
// stream from hanging the test; it asserts nothing about speed.
RowMatrix collect(BoardShim& board, int wanted) {
  RowMatrix all(BoardShim::get_num_rows(board.board_id()), 0);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (all.cols() < wanted && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const RowMatrix block = board.get_board_data();
    EXPECT_EQ(block.rows(), all.rows());
    const Eigen::Index before = all.cols();
    all.conservativeResize(Eigen::NoChange, before + block.cols());
    all.rightCols(block.cols()) = block;
  }
  return all;
}

TEST_P(BrainFlowStream, SessionDeliversFlatChannelsInPacketOrder) {
  const StreamCase& c = GetParam();
  CytonEmulator emulator(EmulatorOptions{c.emulator_args, /*log_commands=*/true});
  BrainFlowInputParams params;
  params.serial_port = emulator.port();
  BoardShim board(c.board_id, params);

  board.prepare_session();
  EXPECT_TRUE(board.is_prepared());
  // Another shim with equal params is the same session: the key is serialised the same way.
  EXPECT_TRUE(BoardShim(c.board_id, params).is_prepared());
  EXPECT_EQ(board.config_board("d"), "updating channel settings to default$$$");

  const int rate = BoardShim::get_sampling_rate(c.board_id);
  board.start_stream(10 * rate);
  const RowMatrix data = collect(board, 2 * rate);
  board.stop_stream();
  board.release_session();
  EXPECT_FALSE(board.is_prepared());

  ASSERT_GE(data.cols(), 2 * rate) << "emulator output:\n" << emulator.output();
  const std::vector<int> eeg_rows = BoardShim::get_eeg_channels(c.board_id);
  ASSERT_EQ(static_cast<int>(eeg_rows.size()), c.eeg_count);
  for (int k = 1; k <= c.eeg_count; ++k) {
    const auto row = data.row(eeg_rows[k - 1]);
    EXPECT_LE((row.array() - 100.0 * k).abs().maxCoeff(), UV_PER_COUNT_GAIN_24 * 1.0001)
        << "channel " << k << " first value " << row(0);
  }
  // A wrong row stride or a lost packet shows up as a break in the packet counter.
  int breaks = 0;
  for (Eigen::Index i = 1; i < data.cols(); ++i) {
    const int step = (static_cast<int>(data(0, i)) - static_cast<int>(data(0, i - 1)) + 256) % 256;
    if (step != c.counter_step) ++breaks;
  }
  EXPECT_EQ(breaks, 0);

  ASSERT_TRUE(emulator.wait_until_logged("s"));
  const std::vector<std::string> session = {"v", "d", "d", "b", "s"};
  EXPECT_EQ(emulator.command_texts(), session);
}

INSTANTIATE_TEST_SUITE_P(
    Boards, BrainFlowStream,
    ::testing::Values(
        StreamCase{
            "cyton8", BoardIds::CYTON_BOARD, {"--flat", "--no-daisy", "--reset-delay", "50"}, 8, 1},
        StreamCase{
            "daisy16", BoardIds::CYTON_DAISY_BOARD, {"--flat", "--reset-delay", "50"}, 16, 2}),
    [](const ::testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvane
