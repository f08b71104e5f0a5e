// The real BrainFlow library against the board emulator when the reading process freezes (its
// serial line overflows and loses packets) and when a stream is stopped and started again with a
// packet of the old stream still in the line: what the acquisition worker hands over.
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "emulator_fixture.h"
#include "hardware/acquisition.h"
#include "hardware/brainflow.h"

namespace corvane {
namespace {

using test_support::CytonEmulator;
using test_support::EmulatorOptions;

// Stops this whole process (every thread, BrainFlow's reader among them) for `seconds`: a child
// sends the SIGCONT, calling only async-signal-safe functions.
void freeze_this_process(double seconds) {
  const pid_t self = getpid();
  const pid_t child = fork();
  if (child == 0) {
    const timespec wait{static_cast<time_t>(seconds),
                        static_cast<long>(std::fmod(seconds, 1.0) * 1e9)};
    nanosleep(&wait, nullptr);
    kill(self, SIGCONT);
    _exit(0);
  }
  ASSERT_GT(child, 0);
  kill(self, SIGSTOP);
  waitpid(child, nullptr, 0);
}

// A Cyton session streaming into a worker that keeps rows 0 (the package number) and 1.
class GapStream {
 public:
  explicit GapStream(const CytonEmulator& emulator) {
    BrainFlowInputParams params;
    params.serial_port = emulator.port();
    board_ = std::make_shared<BoardShim>(CYTON_BOARD, params);
    board_->prepare_session();
  }
  ~GapStream() {
    if (board_->is_prepared()) board_->release_session();
  }
  void start() {
    board_->start_stream(250 * 60);
    worker_ = std::make_unique<AcquisitionThread>(board_, std::vector<int>{0, 1}, &queue_, 5, 0, 1,
                                                  BoardShim::get_timestamp_channel(CYTON_BOARD));
    worker_->start();
  }
  // Stops the worker, then the stream, and returns what the worker handed over.
  DrainResult stop() {
    worker_->stop();
    worker_->wait();
    board_->stop_stream();
    return join_blocks(queue_.take_all());
  }
  const AcquisitionThread& worker() const { return *worker_; }

 private:
  std::shared_ptr<BoardShim> board_;
  SampleQueue queue_;
  std::unique_ptr<AcquisitionThread> worker_;
};

// Columns whose package number is not their place in the stream (received columns only).
long long rows_out_of_place(const DrainResult& drained) {
  long long wrong = 0;
  for (Eigen::Index c = 0; c < drained.block->cols(); ++c) {
    const bool lost = !drained.status.empty() &&
                      drained.status[static_cast<std::size_t>(c)] == SampleStatus::lost;
    if (!lost && (*drained.block)(0, c) != static_cast<double>(c % 256)) ++wrong;
  }
  return wrong;
}

TEST(StreamGaps, AFrozenReaderLosesWhatTheLineCannotHoldAndKeepsEveryRowInItsPlace) {
  int argc = 0;
  QCoreApplication app(argc, nullptr);
  CytonEmulator emulator(EmulatorOptions{{"--flat", "--no-daisy"}, true});
  GapStream stream(emulator);
  stream.start();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  // The line holds about 2.5 s of packets; 4 s loses more than one turn of the counter.
  freeze_this_process(4.0);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const DrainResult drained = stream.stop();
  ASSERT_TRUE(emulator.wait_for_stream_lines(2));
  const long long sent = static_cast<long long>(emulator.stream_lines().back().sent);
  const std::vector<test_support::EmulatorLineLoss> losses = emulator.line_losses();
  ASSERT_EQ(losses.size(), 1u) << "one overflow of the line";
  ASSERT_GT(losses[0].count, 256);
  ASSERT_TRUE(drained.block);

  // One run of NaN columns where the emulator's packets found the line full; a packet cut short
  // by the full line costs BrainFlow the one after it too.
  long long first_lost = -1, lost = 0;
  for (std::size_t c = 0; c < drained.status.size(); ++c) {
    if (drained.status[c] != SampleStatus::lost) continue;
    if (first_lost < 0) first_lost = static_cast<long long>(c);
    ++lost;
  }
  EXPECT_NEAR(static_cast<double>(first_lost), static_cast<double>(losses[0].packet), 2.0);
  EXPECT_NEAR(static_cast<double>(lost), static_cast<double>(losses[0].count), 2.0);
  for (long long c = first_lost; c < first_lost + lost; ++c)
    EXPECT_EQ(drained.status[static_cast<std::size_t>(c)], SampleStatus::lost) << c;
  // Every period the board sent is a column, up to the worker's last poll: the packets the
  // board sends until the stop command reaches it are a few milliseconds' worth.
  EXPECT_LE(drained.samples, sent);
  EXPECT_GE(drained.samples, sent - 10);
  EXPECT_EQ(rows_out_of_place(drained), 0);
  EXPECT_EQ(stream.worker().samples_lost(), lost);
}

TEST(StreamGaps, APacketLeftOverFromTheLastStreamIsNotInTheNextStreamsFirstBlock) {
  int argc = 0;
  QCoreApplication app(argc, nullptr);
  // The board sends one packet after the stop command, which BrainFlow writes only once it has
  // stopped reading: that packet waits in the line for the next stream.
  CytonEmulator emulator(
      EmulatorOptions{{"--flat", "--no-daisy", "--packets-after-stop", "1"}, true});
  GapStream stream(emulator);
  stream.start();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(stream.stop().block);
  ASSERT_TRUE(emulator.wait_for_stream_lines(2)) << "the stop comes after the late packet";

  stream.start();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const DrainResult second = stream.stop();
  ASSERT_TRUE(second.block);
  EXPECT_EQ((*second.block)(0, 0), 0.0) << "the first row is the new stream's packet 0";
  EXPECT_TRUE(second.status.empty()) << "nothing lost";
  EXPECT_EQ(rows_out_of_place(second), 0);
  EXPECT_EQ(stream.worker().packets_lost(), 0);
}

}  // namespace
}  // namespace corvane
