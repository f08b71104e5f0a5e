// Lost samples from the package numbers and stamps: where gaps are, which Daisy halves are stale,
// gaps longer than the counter shows, and the hand-off block that stands NaN columns in for them.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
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
      {"cyton, the stream starts at 0", 1, {2, 3}, {2, 0}, {0, 0}},
      {"cyton, a repeated packet is no loss", 1, {0, 1, 1, 2}, {0, 0, 0, 0}, {0, 0, 0, 0}},
      {"daisy, nothing lost", 2, {0, 2, 4, 6}, {0, 0, 0, 0}, {0, 0, 0, 0}},
      {"daisy, one sample lost", 2, {0, 2, 4, 8}, {0, 0, 0, 1}, {0, 0, 0, 0}},
      {"daisy, the stream starts at 0", 2, {4, 6}, {2, 0}, {0, 0}},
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

// Hands out the given package numbers in row 0, each channel row r reading 100 r + sample, and
// stamps in the last row; then nothing.
class PackageBoard : public BoardInterface {
 public:
  PackageBoard(std::vector<double> numbers, int rows) : numbers_(std::move(numbers)), rows_(rows) {}
  void prepare_session() override {}
  std::string config_board(const std::string&) override { return ""; }
  void start_stream(int) override {}
  RowMatrix get_board_data() override {
    const Eigen::Index n = given_ ? 0 : static_cast<Eigen::Index>(numbers_.size());
    RowMatrix batch(rows_, n);
    for (Eigen::Index j = 0; j < n; ++j) {
      batch(0, j) = numbers_[static_cast<std::size_t>(j)];
      for (Eigen::Index r = 1; r < rows_ - 1; ++r) batch(r, j) = 100.0 * r + j;
      batch(rows_ - 1, j) = 2000.0 + 0.008 * j;
    }
    given_ = true;
    return batch;
  }
  void stop_stream() override {}
  void release_session() override {}
  bool is_prepared() override { return true; }
  int board_id() const override { return 2; }

 private:
  std::vector<double> numbers_;
  int rows_;
  bool given_ = false;
};

TEST(SampleLossHandOff, LostSamplesAreNanColumnsAndAStaleDaisyHalfIsNan) {
  // Daisy rows 1 (board chip) and 9 (Daisy chip); sample 2 lost whole, sample 4's Daisy half.
  SampleQueue queue;
  AcquisitionThread worker(std::make_shared<PackageBoard>(std::vector<double>{0, 2, 6, 6}, 32),
                           {1, 9}, &queue, 5, 0, 2, 31);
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
