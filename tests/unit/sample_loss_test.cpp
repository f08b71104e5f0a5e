// Lost samples from the package numbers and stamps: where gaps are, which Daisy halves are stale,
// gaps longer than the counter shows, and the hand-off block that stands NaN columns in for them.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "hardware/acquisition.h"
#include "hardware/brainflow.h"
#include "hardware/sample_loss.h"

namespace corvane {
namespace {

struct PlanCase {
  const char* what;
  int step;
  std::vector<double> numbers;
  std::vector<long long> lost_before;
  std::vector<bool> stale;
};

TEST(SampleLossPlan, GapsAndStaleDaisyHalvesFromThePackageNumbers) {
  const std::vector<PlanCase> cases = {
      {"cyton, nothing lost", 1, {0, 1, 2, 3}, {0, 0, 0, 0}, {0, 0, 0, 0}},
      {"cyton, 2 and 3 lost", 1, {0, 1, 4}, {0, 0, 2}, {0, 0, 0}},
      {"cyton, the stream starts at 0", 1, {2, 3, 4}, {2, 0, 0}, {0, 0, 0}},
      {"cyton, a repeated packet is no loss", 1, {0, 1, 1, 2}, {0, 0, 0, 0}, {0, 0, 0, 0}},
      {"daisy, nothing lost", 2, {0, 2, 4, 6}, {0, 0, 0, 0}, {0, 0, 0, 0}},
      {"daisy, one sample lost", 2, {0, 2, 4, 8}, {0, 0, 0, 1}, {0, 0, 0, 0}},
      {"daisy, the stream starts at 0", 2, {4, 6, 8}, {2, 0, 0}, {0, 0, 0}},
      // Even packet 4 lost: odd 5 completes a sample with channels 9-16 of packet 2; the next
      // row (even 6, odd 7) follows without a gap although its number stepped by 4.
      {"daisy, a lost even packet", 2, {0, 2, 2, 6}, {0, 0, 0, 0}, {0, 0, 1, 0}},
      {"daisy, two even packets lost", 2, {0, 2, 2, 2, 8}, {0, 0, 0, 0, 0}, {0, 0, 1, 1, 0}},
      // Even 4 lost (stale row from odd 5), then packets 6 to 9 lost: samples 3 and 4 missing.
      {"daisy, a stale half then a gap", 2, {0, 2, 2, 10}, {0, 0, 0, 2}, {0, 0, 1, 0}},
      {"daisy, an odd packet lost", 2, {0, 2, 6}, {0, 0, 1}, {0, 0, 0}},
  };
  for (const PlanCase& c : cases) {
    PackageTrack track(c.step);
    const LossPlan plan = plan_sample_losses(track, c.numbers, {});
    EXPECT_EQ(plan.lost_before, c.lost_before) << c.what;
    EXPECT_EQ(plan.daisy_stale, c.stale) << c.what;
  }
}

TEST(SampleLossPlan, TheTrackCarriesAcrossBatchesAndTheWrap) {
  PackageTrack track(1);
  std::vector<double> first;
  for (int n = 0; n <= 250; ++n) first.push_back(n);
  EXPECT_EQ(plan_sample_losses(track, first, {}).lost, 0);
  // 251..255 and 0..2 never came; the wrap itself is no loss.
  const LossPlan plan = plan_sample_losses(track, {3, 4}, {});
  EXPECT_EQ(plan.lost_before, (std::vector<long long>{8, 0}));
  EXPECT_EQ(track.period, 260);
}

// Stamps of packets sent one every 4 ms from `first` (in packets), arriving without delay.
std::vector<double> on_time(const std::vector<long long>& packets) {
  std::vector<double> stamps;
  for (long long p : packets) stamps.push_back(1000.0 + p / 250.0);
  return stamps;
}

TEST(SampleLossPlan, TheStampsCountCounterWrapsTheNumbersCannotShow) {
  // Cyton: packets 2 to 258 lost; 259 reads 3, one step on from 2.
  PackageTrack cyton(1);
  LossPlan plan = plan_sample_losses(cyton, {0, 1, 3}, on_time({0, 1, 259}));
  EXPECT_EQ(plan.lost_before, (std::vector<long long>{0, 0, 257}));
  // Two wraps and a few more, with 30 ms of arrival jitter.
  PackageTrack jitter(1);
  std::vector<double> stamps = on_time({0, 1, 1 + 512 + 5});
  stamps[2] += 0.030;
  EXPECT_EQ(plan_sample_losses(jitter, {0, 1, 6}, stamps).lost_before.back(), 516);
  // Daisy: after the row of packets 2 and 3, packets 4 to 257 are lost; even 258 reads 2 again,
  // which without the stamps would be a stale Daisy half.
  PackageTrack daisy(2);
  plan = plan_sample_losses(daisy, {0, 2, 2}, on_time({1, 3, 259}));
  EXPECT_EQ(plan.lost_before, (std::vector<long long>{0, 0, 127}));
  EXPECT_EQ(plan.daisy_stale, (std::vector<bool>{0, 0, 0}));
}

TEST(SampleLossPlan, APauseOrABurstOfHeldUpPacketsIsNoLoss) {
  // The counter goes on after 4.5 s of silence: 1125 packets of time is far from 1 + 4 x 256.
  PackageTrack pause(1);
  EXPECT_EQ(plan_sample_losses(pause, {0, 1, 2}, {1000.0, 1000.004, 1004.504}).lost, 0);
  // The host stalled for 1 s: the packets waited on the link and were stamped together when it
  // read them again. The first alone looks like 256 packets lost; those after it show the burst.
  PackageTrack burst(1);
  std::vector<double> numbers, stamps;
  for (int p = 0; p < 300; ++p) {
    numbers.push_back(p % 256);
    stamps.push_back(p >= 5 && p < 256 ? 1001.02 : 1000.0 + p / 250.0);
  }
  EXPECT_EQ(plan_sample_losses(burst, numbers, stamps).lost, 0);
}

// A stream read by a process that froze. Row k (a sample; two packets with the Daisy) is sent at
// 1000 s + k periods, the reader polls every 5 ms, and freezes as row `freeze_at` is sent. The
// serial buffer keeps the next `buffered` rows, which the reader takes first when it resumes, in a
// burst of 5 us a row; the `lost` rows after them overflowed the line; the reader resumes 2 ms
// before the first row after the gap is sent. Live rows arrive 0.5 ms after they are sent, or in
// the 16 ms bunches of a USB serial chip.
struct FreezeCase {
  const char* what;
  int step;
  long long freeze_at;
  long long buffered;
  long long lost;
  long long after;
  bool bunched;
};

// What the reader handed over, one entry per column: the row's k, or -1 for a lost sample.
struct FrozenRead {
  std::vector<long long> columns;
  int polls_holding_rows = 0;  // polls in steady flow that kept rows waiting
};

FrozenRead read_through_a_freeze(const FreezeCase& c) {
  const double period = c.step / BOARD_PACKETS_PER_SECOND;
  const long long gap_from = c.freeze_at + c.buffered;
  const long long rows = gap_from + c.lost + c.after;
  auto sent = [&](long long k) { return 1000.0 + static_cast<double>(k) * period; };
  const double frozen = sent(c.freeze_at);
  const double resumed = sent(gap_from + c.lost) - 0.002;
  std::vector<long long> ks;
  std::vector<double> arrivals;
  for (long long k = 0; k < rows; ++k) {
    if (k >= gap_from && k < gap_from + c.lost) continue;
    double at =
        c.bunched ? 1000.001 + 0.016 * std::ceil((sent(k) - 1000.0) / 0.016) : sent(k) + 0.0005;
    if (k >= c.freeze_at && k < gap_from)
      at = resumed + 5e-6 * static_cast<double>(k - c.freeze_at);
    ks.push_back(k);
    arrivals.push_back(arrivals.empty() ? at : std::max(at, arrivals.back()));
  }
  std::vector<double> polls;
  for (double t = 1000.0; t < frozen; t += 0.005) polls.push_back(t);
  for (double t = resumed + 0.001; t < arrivals.back() + 0.3; t += 0.005) polls.push_back(t);

  PacketLossCounter counter(c.step);
  FrozenRead read;
  std::vector<long long> waiting;
  std::size_t next = 0;
  for (double now : polls) {
    std::vector<double> numbers, times;
    for (; next < ks.size() && arrivals[next] <= now; ++next) {
      numbers.push_back(static_cast<double>((c.step * ks[next]) % 256));
      times.push_back(arrivals[next]);
      waiting.push_back(ks[next]);
    }
    const LossPlan plan = counter.add(numbers, times, now, now == polls.back());
    for (std::size_t i = 0; i < plan.planned(); ++i) {
      read.columns.insert(read.columns.end(), static_cast<std::size_t>(plan.lost_before[i]), -1);
      read.columns.push_back(waiting[plan.skipped + i]);
    }
    waiting.erase(waiting.begin(),
                  waiting.begin() + static_cast<std::ptrdiff_t>(plan.skipped + plan.planned()));
    EXPECT_EQ(waiting.size(), counter.waiting());
    const bool steady = now < frozen || (now > resumed + 0.3 && now < polls.back());
    if (steady && counter.waiting() > 0) ++read.polls_holding_rows;
  }
  return read;
}

TEST(SampleLossPlan, AFrozenReaderKeepsEveryRowInItsPlaceWithTheGapAfterTheBufferedRows) {
  const std::vector<FreezeCase> cases = {
      // 890 packets lost were once counted as 123, or their NaN run put before the 611 rows.
      {"a 3.56 s gap after 611 buffered rows", 1, 500, 611, 890, 300, false},
      {"the same through a USB serial chip", 1, 500, 611, 890, 300, true},
      {"a gap shorter than a wrap", 1, 500, 611, 100, 300, false},
      {"a gap of exactly three wraps, which the counter cannot show", 1, 500, 611, 768, 300, false},
      {"a one-minute freeze", 1, 500, 611, 15000 - 611, 300, false},
      {"a one-minute freeze through a USB serial chip", 1, 500, 611, 15000 - 611, 300, true},
      {"a freeze the buffer holds whole", 1, 500, 400, 0, 300, false},
      {"daisy, a 3.56 s gap after 305 buffered samples", 2, 250, 305, 445, 150, false},
      {"daisy, a one-minute freeze", 2, 250, 305, 7500 - 305, 150, true},
  };
  for (const FreezeCase& c : cases) {
    SCOPED_TRACE(c.what);
    const FrozenRead read = read_through_a_freeze(c);
    const long long gap_from = c.freeze_at + c.buffered;
    const long long rows = gap_from + c.lost + c.after;
    ASSERT_EQ(static_cast<long long>(read.columns.size()), rows) << "one column per period";
    for (long long col = 0; col < rows; ++col) {
      const bool lost = col >= gap_from && col < gap_from + c.lost;
      ASSERT_EQ(read.columns[static_cast<std::size_t>(col)], lost ? -1 : col) << "column " << col;
    }
    EXPECT_EQ(read.polls_holding_rows, 0) << "rows wait only while a gap is in question";
  }
}

TEST(SampleLossPlan, ARowWhoseGapIsInQuestionWaitsForTheRowsBehindIt) {
  // Packet 1 arrived at 1000.004; 3 arrives 1.036 s later: 258 packets of time, 2 on the counter.
  PackageTrack track(1);
  const std::vector<double> numbers = {0, 1, 3};
  const std::vector<double> times = {1000.0, 1000.004, 1001.040};
  LossPlan plan = plan_sample_losses(track, numbers, times, 1001.041);
  EXPECT_EQ(plan.planned(), 2u);
  EXPECT_EQ(plan.deferred, 1u);
  plan = plan_sample_losses(track, {3, 4}, {1001.040, 1001.044}, 1001.140);
  EXPECT_EQ(plan.lost_before, (std::vector<long long>{257, 0}));
}

TEST(SampleLossPlan, PacketsLeftOverFromThePreviousStreamAreDroppedAndCountNothing) {
  struct StartCase {
    const char* what;
    int step;
    std::vector<std::vector<double>> batches;
    long long received;
    long long lost;
  };
  const std::vector<StartCase> cases = {
      {"one old packet before 0", 1, {{205, 0, 1, 2}}, 3, 0},
      {"the old packet alone in the first batch", 1, {{205}, {0, 1, 2}}, 3, 0},
      {"two old packets", 1, {{204, 205}, {0}, {1}}, 2, 0},
      {"an old packet 255 just before 0", 1, {{255, 0, 1}}, 2, 0},
      {"daisy, an old row before the pair that starts the stream", 2, {{204}, {0, 2}}, 2, 0},
      // Packet 0 was itself lost: three rows counting on start the stream, 0 counted lost.
      {"an old packet, then 0 lost", 1, {{205, 1}, {2}, {3}}, 3, 1},
      {"daisy, the first pair lost", 2, {{2, 4, 6}}, 3, 1},
      {"a stream that ends before it is known to have started", 1, {{205}, {}}, 0, 0},
  };
  for (const StartCase& c : cases) {
    PacketLossCounter counter(c.step);
    // An empty batch ends the stream.
    for (const std::vector<double>& batch : c.batches)
      counter.add(batch, {}, std::numeric_limits<double>::infinity(), batch.empty());
    EXPECT_EQ(counter.received(), c.received) << c.what;
    EXPECT_EQ(counter.lost(), c.lost) << c.what;
  }
}

// One get_board_data answer: package numbers, and stamps (Unix s) or none for the default ones.
struct PackageBatch {
  std::vector<double> numbers;
  std::vector<double> stamps;
};

// Hands out the given batches, then nothing: package numbers in row 0, each channel row r reading
// 100 r + the sample's place among all handed out, stamps in the last row (by default 2000 s plus
// 8 ms a sample).
class PackageBoard : public BoardInterface {
 public:
  PackageBoard(std::vector<PackageBatch> batches, int rows)
      : batches_(std::move(batches)), rows_(rows) {}
  void prepare_session() override {}
  std::string config_board(const std::string&) override { return ""; }
  void start_stream(int) override {}
  RowMatrix get_board_data() override {
    if (next_ == batches_.size()) return RowMatrix(rows_, 0);
    const PackageBatch& given = batches_[next_++];
    const auto n = static_cast<Eigen::Index>(given.numbers.size());
    RowMatrix batch(rows_, n);
    for (Eigen::Index j = 0; j < n; ++j, ++samples_) {
      const auto at = static_cast<std::size_t>(j);
      batch(0, j) = given.numbers[at];
      for (Eigen::Index r = 1; r < rows_ - 1; ++r) batch(r, j) = 100.0 * r + samples_;
      batch(rows_ - 1, j) = given.stamps.empty() ? 2000.0 + 0.008 * samples_ : given.stamps[at];
    }
    return batch;
  }
  void stop_stream() override {}
  void release_session() override {}
  bool is_prepared() override { return true; }
  int board_id() const override { return 2; }

 private:
  std::vector<PackageBatch> batches_;
  int rows_;
  std::size_t next_ = 0;
  int samples_ = 0;
};

TEST(SampleLossHandOff, LostSamplesAreNanColumnsAndAStaleDaisyHalfIsNan) {
  // Daisy rows 1 (board chip) and 9 (Daisy chip); sample 2 lost whole, sample 4's Daisy half.
  SampleQueue queue;
  AcquisitionThread worker(
      std::make_shared<PackageBoard>(std::vector<PackageBatch>{{{0, 2, 6, 6}, {}}}, 32), {1, 9},
      &queue, 5, 0, 2, 31);
  ASSERT_TRUE(worker.poll_once());
  const DrainResult drained = join_blocks(queue.take_all());
  ASSERT_TRUE(drained.block);
  const RowMatrix& block = *drained.block;
  ASSERT_EQ(block.cols(), 5) << "one column per sample period";
  const double nan = std::nan("");
  const std::vector<std::vector<double>> expected = {{100, 101, nan, 102, 103},
                                                     {900, 901, nan, 902, nan}};
  for (int r = 0; r < 2; ++r) {
    for (int j = 0; j < 5; ++j) {
      const double want = expected[static_cast<std::size_t>(r)][static_cast<std::size_t>(j)];
      if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(block(r, j))) << r << "," << j;
      } else {
        EXPECT_EQ(block(r, j), want) << r << "," << j;
      }
    }
  }
  EXPECT_EQ(drained.status, (std::vector<SampleStatus>{
                                SampleStatus::received, SampleStatus::received, SampleStatus::lost,
                                SampleStatus::received, SampleStatus::daisy_lost}));
  ASSERT_EQ(drained.timestamps.size(), 5u);
  EXPECT_NEAR(drained.timestamps[2], 2000.016 - 0.008, 1e-9) << "one period before the next";
  EXPECT_EQ(worker.samples_lost(), 2) << "one whole sample and one Daisy half";
  EXPECT_EQ(worker.packets_lost(), 2) << "a packet of the whole sample, one of the half";
  EXPECT_EQ(worker.packets_received(), 8);

  // Joined with a block that lost nothing, the status runs over both.
  std::deque<SampleBlock> blocks;
  blocks.push_back(SampleBlock{RowMatrix::Zero(2, 2), {}, {}});
  blocks.push_back(SampleBlock{block, {}, drained.status});
  EXPECT_EQ(
      join_blocks(std::move(blocks)).status,
      (std::vector<SampleStatus>{SampleStatus::received, SampleStatus::received,
                                 SampleStatus::received, SampleStatus::received, SampleStatus::lost,
                                 SampleStatus::received, SampleStatus::daisy_lost}));
}

TEST(SampleLossHandOff, APacketLeftOverFromThePreviousStreamNeverReachesTheHandOff) {
  // Cyton rows 0 (the package number) and 1; packet 205 of the old stream comes alone first.
  SampleQueue queue;
  AcquisitionThread worker(
      std::make_shared<PackageBoard>(std::vector<PackageBatch>{{{205}, {}}, {{0, 1, 2}, {}}}, 24),
      {0, 1}, &queue, 5, 0, 1, 23);
  ASSERT_TRUE(worker.poll_once());
  EXPECT_TRUE(queue.empty()) << "it waits until the stream's start is known";
  ASSERT_TRUE(worker.poll_once());
  const DrainResult drained = join_blocks(queue.take_all());
  ASSERT_TRUE(drained.block);
  RowMatrix expected(2, 3);
  expected << 0, 1, 2, 101, 102, 103;
  EXPECT_EQ(*drained.block, expected);
  EXPECT_TRUE(drained.status.empty()) << "nothing lost";
  EXPECT_EQ(drained.timestamps, (std::vector<double>{2000.008, 2000.016, 2000.024}));
  EXPECT_EQ(worker.packets_lost(), 0);
  EXPECT_EQ(worker.packets_received(), 3);
}

TEST(SampleLossHandOff, ARowWaitingOnItsGapWhenTheStreamEndsIsStillHandedOver) {
  // Packet 3 arrives 1.036 s after 1: its gap (257 lost) waits for the rows behind it, which
  // never come; the worker hands it over as it stops.
  const double now = unix_seconds();
  SampleQueue queue;
  AcquisitionThread worker(
      std::make_shared<PackageBoard>(
          std::vector<PackageBatch>{{{0, 1}, {now - 0.004, now}}, {{3}, {now + 1.036}}}, 24),
      {0}, &queue, 5, 0, 1, 23);
  ASSERT_TRUE(worker.poll_once());
  ASSERT_TRUE(worker.poll_once());
  EXPECT_EQ(join_blocks(queue.take_all()).samples, 2);
  worker.hand_over_waiting_rows();
  const DrainResult drained = join_blocks(queue.take_all());
  ASSERT_EQ(drained.samples, 258);
  EXPECT_EQ((*drained.block)(0, 257), 3.0);
  EXPECT_EQ(worker.samples_lost(), 257);
}

TEST(SampleLossDisplay, ALostValueShowsAsTheLastValueBeforeItAcrossBlocks) {
  const double nan = std::nan("");
  std::vector<double> last;
  RowMatrix first(2, 3);
  first << nan, 1, nan, 5, nan, 6;
  hold_missing_values(first, last);
  RowMatrix expected(2, 3);
  expected << 0, 1, 1, 5, 5, 6;
  EXPECT_EQ(first, expected) << "nothing before the first value: 0";
  RowMatrix second(2, 2);
  second << nan, nan, 7, nan;
  hold_missing_values(second, last);
  expected.resize(2, 2);
  expected << 1, 1, 7, 7;
  EXPECT_EQ(second, expected);
}

}  // namespace
}  // namespace corvane
