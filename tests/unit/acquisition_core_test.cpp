// The pure rules of the acquisition road: joining queued blocks, keeping the selected rows,
// counting lost packets, paced playback, the display ring and the no-data watchdog.
#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <vector>

#include "hardware/acquisition.h"

namespace corvane {
namespace {

// A block of `rows` x `cols` whose sample k (counting from `first`) reads k in every row, plus
// 1000 x row, so that order and row both show in each value.
RowMatrix numbered(int rows, int cols, int first = 1) {
  RowMatrix block(rows, cols);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) block(r, c) = 1000.0 * r + first + c;
  return block;
}

TEST(JoinBlocks, ThreeBlocksJoinInArrivalOrder) {
  std::deque<SampleBlock> blocks{
      {numbered(2, 10, 1), {}}, {numbered(2, 12, 11), {}}, {numbered(2, 11, 23), {}}};
  const DrainResult result = join_blocks(std::move(blocks));
  ASSERT_TRUE(result.block);
  EXPECT_EQ(result.blocks, 3);
  EXPECT_EQ(result.samples, 33);
  EXPECT_EQ(*result.block, numbered(2, 33, 1));
}

TEST(JoinBlocks, NothingWaitingGivesNoBlock) {
  const DrainResult result = join_blocks({});
  EXPECT_FALSE(result.block);
  EXPECT_EQ(result.blocks, 0);
  EXPECT_EQ(result.samples, 0);
}

TEST(SelectRows, KeepsTheWorkersRowsInItsOrder) {
  const RowMatrix batch = numbered(5, 3);
  const RowMatrix block = select_rows(batch, {3, 1});
  RowMatrix expected(2, 3);
  expected << 3001, 3002, 3003, 1001, 1002, 1003;
  EXPECT_EQ(block, expected);
  EXPECT_THROW(select_rows(batch, {5}), std::out_of_range);
}

TEST(PacketLossCounter, CountsGapsModulo256) {
  struct Case {
    int step;
    std::vector<double> numbers;
    long long lost;  // samples with any value missing
    long long packets_lost;
    long long packets_received;
  };
  const std::vector<Case> cases = {
      {1, {0, 1, 2, 3}, 0, 0, 4},
      {1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 14}, 2, 2, 13},
      {1, {2, 3, 4}, 2, 2, 3},  // the stream starts at 0: 0 and 1 never came
      // With the Daisy a sample is two packets; a run of n lost samples counts 2n - 1 packets.
      {2, {0, 2, 4, 8}, 1, 1, 9},
      {2, {4, 6, 8}, 2, 3, 7},
      {2, {0, 2, 10, 12}, 3, 5, 9},
      // A lost Daisy even packet repeats the number: one packet of that sample is missing.
      {2, {0, 2, 2, 6}, 1, 1, 7},
  };
  for (const Case& c : cases) {
    PacketLossCounter counter(c.step);
    for (double n : c.numbers) counter.add(n);
    const std::string name = "step " + std::to_string(c.step) + " first " +
                             std::to_string(c.numbers[0]) + " size " +
                             std::to_string(c.numbers.size());
    EXPECT_EQ(counter.lost(), c.lost) << name;
    EXPECT_EQ(counter.received(), static_cast<long long>(c.numbers.size())) << name;
    EXPECT_EQ(counter.packets_lost(), c.packets_lost) << name;
    EXPECT_EQ(counter.packets_received(), c.packets_received) << name;
  }
  // Across the wrap: 251..255 and 0..2 are missing, the wrap itself is no loss.
  PacketLossCounter wrap(1);
  for (int n = 0; n <= 250; ++n) wrap.add(n);
  for (double n : {3.0, 4.0, 5.0}) wrap.add(n);
  EXPECT_EQ(wrap.lost(), 8);
  PacketLossCounter clean(1);
  for (int n = 0; n < 600; ++n) clean.add(n % 256);
  EXPECT_EQ(clean.lost(), 0);
}

TEST(PacketLossText, PercentOfWhatTheBoardSent) {
  EXPECT_EQ(packet_loss_text(0, 0), "Packets lost: 0 (0.0 %)");
  EXPECT_EQ(packet_loss_text(990, 10), "Packets lost: 10 (1.0 %)");
  EXPECT_EQ(packet_loss_text(2, 1), "Packets lost: 1 (33.3 %)");
  // 16 channels, 3,875 samples (7,750 packets) with 78 Daisy packets and 77 board packets lost:
  // 155 packets, 2.0 % of those sent (not of the samples received).
  PacketLossCounter daisy(2);
  for (int sample = 0; sample < 3875; ++sample) {
    if (sample % 50 == 30) continue;  // its board packet lost: BrainFlow drops the sample
    const int number = sample % 50 == 10 ? 2 * (sample - 1) : 2 * sample;  // Daisy packet lost
    daisy.add(number % 256);
  }
  EXPECT_EQ(daisy.packets_lost(), 155);
  EXPECT_EQ(daisy.packets_received(), 7595);
  EXPECT_EQ(packet_loss_text(daisy.packets_received(), daisy.packets_lost()),
            "Packets lost: 155 (2.0 %)");
}

struct Playback {
  std::optional<PlaybackBacklog> buffer;
  bool started = false;
  std::optional<double> last_time;
  double fraction = 0.0;
  PlaybackFields fields() { return {buffer, started, last_time, fraction}; }
};

TEST(Playback, InitialFillThenRealTimeAtTheTarget) {
  Playback p;
  playback_reset(p.fields(), 1);
  playback_append(p.fields(), numbered(1, 39), 250);
  EXPECT_FALSE(playback_pop(p.fields(), 10.0, 250));
  EXPECT_FALSE(p.started);
  playback_append(p.fields(), numbered(1, 21, 40), 250);
  // 60 samples: playback starts, but the first samples come at the next refresh.
  EXPECT_FALSE(playback_pop(p.fields(), 10.04, 250));
  EXPECT_TRUE(p.started);
  const auto chunk = playback_pop(p.fields(), 10.08, 250);
  ASSERT_TRUE(chunk);
  // 0.24 s backlog: real time, 10 samples per 40 ms, oldest first.
  EXPECT_EQ(*chunk, numbered(1, 10, 1));
}

TEST(Playback, BacklogSpeedsUpWithCarriedFraction) {
  Playback p;
  playback_reset(p.fields(), 1);
  playback_append(p.fields(), numbered(1, 75), 250);
  p.started = true;
  p.last_time = 0.0;
  // 0.30 s backlog: speed 1.1857, exact 11.857: 11 now, 0.857 carried.
  const auto chunk = playback_pop(p.fields(), 0.04, 250);
  ASSERT_TRUE(chunk);
  EXPECT_EQ(chunk->cols(), 11);
  EXPECT_NEAR(p.fraction, 0.857142857, 1e-6);
}

TEST(Playback, StallCreditsAtMostTheMaximumChunkAndBurstKeepsTheNewest) {
  Playback p;
  playback_reset(p.fields(), 2);
  playback_append(p.fields(), numbered(2, 500), 250);
  ASSERT_EQ(p.buffer->cols(), 300);
  EXPECT_EQ(p.buffer->view().col(0), numbered(2, 1, 201).col(0));
  p.started = true;
  p.last_time = 0.0;
  // A 1 s stall is credited 0.16 s, at the full 1.65 speed: 66 samples.
  const auto chunk = playback_pop(p.fields(), 1.0, 250);
  ASSERT_TRUE(chunk);
  EXPECT_EQ(chunk->cols(), 66);
  EXPECT_EQ(p.buffer->cols(), 234);
}

TEST(Playback, NeverReleasesMoreThanBufferedAndForgetsTheRest) {
  Playback p;
  playback_reset(p.fields(), 1);
  playback_append(p.fields(), numbered(1, 5), 250);
  p.started = true;
  p.last_time = 0.0;
  const auto chunk = playback_pop(p.fields(), 0.1, 250);
  ASSERT_TRUE(chunk);
  EXPECT_EQ(chunk->cols(), 5);
  EXPECT_LT(p.fraction, 1.0);
  EXPECT_FALSE(playback_pop(p.fields(), 0.14, 250));
}

TEST(Playback, ARowCountChangeStartsAFreshBuffer) {
  Playback p;
  playback_reset(p.fields(), 2);
  playback_append(p.fields(), numbered(2, 50), 250);
  playback_append(p.fields(), numbered(3, 4), 250);
  EXPECT_EQ(p.buffer->rows(), 3);
  EXPECT_EQ(p.buffer->cols(), 4);
}

// Blocks in and chunks out of uneven sizes, past the limit now and then: the backlog keeps the
// newest samples in arrival order while its storage fills, moves its samples to the front and
// grows; a block longer than the limit keeps its newest samples.
TEST(Playback, BacklogKeepsTheNewestSamplesInOrderAcrossAppendsAndTakes) {
  PlaybackBacklog backlog(2);
  int next_in = 1;  // the number of the next sample to come
  int held = 0;
  for (int step = 0; step < 300; ++step) {
    const int in = step == 150 ? 95 : 1 + (step * 7) % 23;
    backlog.append(numbered(2, in, next_in), 40);
    next_in += in;
    held = std::min(held + in, 40);
    ASSERT_EQ(backlog.cols(), held) << step;
    ASSERT_EQ(RowMatrix(backlog.view()), numbered(2, held, next_in - held)) << step;

    const int out = std::min((step * 5) % 17, held);
    ASSERT_EQ(backlog.take((step * 5) % 17), numbered(2, out, next_in - held)) << step;
    held -= out;
  }
  EXPECT_EQ(backlog.take(1000).cols(), held);
  EXPECT_EQ(backlog.cols(), 0);
}

struct Ring {
  RowMatrix ring;
  int write_pos = 0;
  int valid = 0;
  explicit Ring(int rows, int capacity) : ring(RowMatrix::Zero(rows, capacity)) {}
  RingFields fields() { return {ring, write_pos, valid}; }
  RowMatrix ordered() const { return ring_ordered_view(ring, write_pos, valid); }
};

TEST(DisplayRing, ChunksOf100IntoCapacity1250GiveSamples51To1300) {
  Ring r(2, 1250);
  for (int first = 1; first <= 1300; first += 100) ring_append(r.fields(), numbered(2, 100, first));
  EXPECT_EQ(r.valid, 1250);
  EXPECT_EQ(r.ordered(), numbered(2, 1250, 51));
}

TEST(DisplayRing, FillingRingShowsOnlyValidColumns) {
  Ring r(3, 1250);
  EXPECT_EQ(r.ordered().rows(), 3);
  EXPECT_EQ(r.ordered().cols(), 0);
  ring_append(r.fields(), numbered(3, 7));
  EXPECT_EQ(r.ordered(), numbered(3, 7));
}

TEST(DisplayRing, ChunkLongerThanTheRingKeepsItsNewestSamples) {
  Ring r(1, 10);
  ring_append(r.fields(), numbered(1, 3));
  ring_append(r.fields(), numbered(1, 25, 100));
  EXPECT_EQ(r.write_pos, 0);
  EXPECT_EQ(r.ordered(), numbered(1, 10, 115));
}

TEST(DisplayRing, WrapAtTheExactEnd) {
  Ring r(1, 10);
  ring_append(r.fields(), numbered(1, 6));
  ring_append(r.fields(), numbered(1, 4, 7));
  EXPECT_EQ(r.write_pos, 0);
  EXPECT_EQ(r.ordered(), numbered(1, 10));
  ring_append(r.fields(), numbered(1, 3, 11));
  EXPECT_EQ(r.ordered(), numbered(1, 10, 4));
}

struct Watchdog {
  std::optional<double> last;
  bool warning = false;
  bool modal = false;
  WatchdogVerdict step(double now, long long samples) {
    return watchdog_step(now, samples, last, warning, modal);
  }
};

TEST(Watchdog, WarningThenErrorThenOneDialog) {
  Watchdog w;
  w.last = 0.0;
  EXPECT_EQ(w.step(2.96, 0).action, WatchdogVerdict::Action::None);
  WatchdogVerdict v = w.step(3.0, 0);
  EXPECT_EQ(v.action, WatchdogVerdict::Action::Warn);
  EXPECT_FALSE(v.error_level);
  EXPECT_EQ(no_data_warning_message(v.silence, v.error_level),
            "WARNING: No EEG data received for 3.0s\nPossible lost connection. Check board "
            "power, dongle, COM port, and radio link.");
  v = w.step(8.0, 0);
  EXPECT_TRUE(v.error_level);
  EXPECT_FALSE(v.show_dialog);
  EXPECT_TRUE(w.step(10.04, 0).show_dialog);
  EXPECT_EQ(no_data_dialog_text(10.04),
            "Streaming is active, but no EEG samples have been received for 10.0 seconds.\n\n"
            "Possible lost connection. Check OpenBCI board power, dongle, COM port, radio "
            "pairing/channel, and USB connection.");
  EXPECT_FALSE(w.step(10.08, 0).show_dialog);
  // Samples again: resumed once, and a later stall may show the dialog again.
  EXPECT_EQ(w.step(11.0, 5).action, WatchdogVerdict::Action::Resumed);
  EXPECT_EQ(w.step(11.04, 5).action, WatchdogVerdict::Action::None);
  EXPECT_TRUE(w.step(21.04, 0).show_dialog);
}

TEST(Watchdog, NoReferenceTimeTakesNowFirst) {
  Watchdog w;
  EXPECT_EQ(w.step(100.0, 0).action, WatchdogVerdict::Action::None);
  EXPECT_EQ(w.last, 100.0);
}

}  // namespace
}  // namespace corvane
