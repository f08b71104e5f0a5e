// Rules of the time-series display controls: the shown window within the rings, the fixed
// vertical scale and its key steps, and where a sweep puts each sample.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "gui/display_rules.h"
#include "hardware/acquisition.h"

namespace corvane {
namespace {

TEST(DisplayRules, WindowSamplesStayWithinTheRing) {
  struct Case {
    double seconds;
    int fs;
    int capacity;
    int samples;
  } cases[] = {{5.0, 250, 5000, 1250},  {1.0, 125, 2500, 125}, {20.0, 125, 2500, 2500},
               {20.0, 250, 1250, 1250}, {0.001, 250, 5000, 1}, {2.0, 250, 0, 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(window_samples(c.seconds, c.fs, c.capacity), c.samples)
        << c.seconds << " s at " << c.fs << " Hz in " << c.capacity;
  }
}

// A ring of 6 columns holding the samples 1..n, column value = sample number.
RowMatrix ring_after(int n, int& write_pos, int& valid) {
  RowMatrix ring = RowMatrix::Zero(1, 6);
  write_pos = 0;
  valid = 0;
  for (int k = 1; k <= n; ++k) {
    RowMatrix block(1, 1);
    block(0, 0) = k;
    ring_append({ring, write_pos, valid}, block);
  }
  return ring;
}

// Read in place (the refresh cycle's view), the columns are the ring's own unless they wrap
// round its end, and the same as the copy's.
TEST(DisplayRules, NewestColumnsOfARingInOrder) {
  struct Case {
    int written;
    int count;
    std::vector<double> expected;
    bool in_place;
  } cases[] = {
      {0, 3, {}, true},                  // empty
      {4, 3, {2, 3, 4}, true},           // not yet full
      {4, 10, {1, 2, 3, 4}, true},       // more asked than held
      {6, 2, {5, 6}, true},              // full, write position back at 0
      {9, 5, {5, 6, 7, 8, 9}, false},    // wrapped: the view crosses the ring's end
      {9, 2, {8, 9}, true},              // wrapped, within the front part
  };
  for (const Case& c : cases) {
    int write_pos = 0, valid = 0;
    const RowMatrix ring = ring_after(c.written, write_pos, valid);
    const RowMatrix copy = ring_newest_columns(ring, write_pos, valid, c.count);
    RowMatrix scratch;
    const RingColumns view = ring_newest_view(ring, write_pos, valid, c.count, scratch);
    for (const Eigen::Ref<const RowMatrix> read : {Eigen::Ref<const RowMatrix>(copy),
                                                   Eigen::Ref<const RowMatrix>(view)}) {
      ASSERT_EQ(read.cols(), static_cast<Eigen::Index>(c.expected.size())) << c.written;
      for (std::size_t k = 0; k < c.expected.size(); ++k) {
        EXPECT_EQ(read(0, static_cast<Eigen::Index>(k)), c.expected[k]) << c.written << "/" << k;
      }
    }
    const bool within_ring = view.data() >= ring.data() && view.data() < ring.data() + ring.size();
    EXPECT_EQ(within_ring, c.in_place) << c.written << " " << c.count;
  }
}

TEST(DisplayRules, FixedRangeIsCentredOnTheRowAndKeepsASteadyCentre) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> row = {-1000.0, -980.0, nan, -1020.0};
  auto range = fixed_row_range(row.data(), 4, 50.0, std::nullopt);
  ASSERT_TRUE(range);
  EXPECT_DOUBLE_EQ(range->first, -1050.0);
  EXPECT_DOUBLE_EQ(range->second, -950.0);
  // A mean 10 µV away from the centre in use (within a quarter of 50) keeps it; 20 µV moves it.
  range = fixed_row_range(row.data(), 4, 50.0, -990.0);
  EXPECT_DOUBLE_EQ(range->first, -1040.0);
  range = fixed_row_range(row.data(), 4, 50.0, -980.0);
  EXPECT_DOUBLE_EQ(range->first, -1050.0);
  const std::vector<double> none = {nan, nan};
  EXPECT_FALSE(fixed_row_range(none.data(), 2, 50.0, std::nullopt));
}

TEST(DisplayRules, SweepRowKeepsItsAutoRangeWhileTheSamplesStillSuitIt) {
  struct Case {
    double fit_low, fit_high;
    bool kept;
  } cases[] = {{-45, 48, true},   // a little narrower: kept
               {-52, 52, true},   // out by less than 5 % of the span of 100
               {-56, 40, false},  // leaves it below
               {-20, 60, false},  // leaves it above
               {-25, 30, false},  // fills only 55 %: fitted again
               {-30, 30, true}};  // fills 60 %
  for (const Case& c : cases) {
    EXPECT_EQ(sweep_keeps_range(-50, 50, c.fit_low, c.fit_high), c.kept)
        << c.fit_low << " .. " << c.fit_high;
  }
  EXPECT_FALSE(sweep_keeps_range(0, 0, -1, 1));  // no range yet
}

TEST(DisplayRules, ScaleKeysStepThroughTheFixedRanges) {
  const std::vector<double> choices = {10, 25, 50, 100, 200, 500, 1000};
  struct Case {
    std::optional<double> current;
    int direction;
    double auto_half_span;
    double expected;
  } cases[] = {
      {50.0, +1, 0, 100},          {50.0, -1, 0, 25},
      {1000.0, +1, 0, 1000},       {10.0, -1, 0, 10},
      {std::nullopt, +1, 60, 50},  {std::nullopt, -1, 60, 50},
      {std::nullopt, +1, 80, 100}, {std::nullopt, +1, 3000, 1000},
      {std::nullopt, -1, 0, 10},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(step_fixed_range(c.current, c.direction, choices, c.auto_half_span), c.expected)
        << c.current.value_or(-1) << " " << c.direction << " " << c.auto_half_span;
  }
}

// A window of 10 columns with a gap of 2, after 23 samples: the newest (sample 23) at column 2,
// the sweep before it from column 5 on, columns 3 and 4 blank.
TEST(DisplayRules, SweepPutsEachSampleInItsColumnBehindTheGap) {
  const SweepLayout layout = sweep_layout(23, 10, 2);
  EXPECT_EQ(layout.cursor, 2);
  // The newest 10 samples are 14..23; index k of them is sample 14 + k.
  std::vector<int> shown;
  for (int column = 0; column < 10; ++column) {
    const int k = sweep_sample_at(column, 10, layout);
    shown.push_back(k < 0 ? -1 : 14 + k);
  }
  EXPECT_EQ(shown, (std::vector<int>{21, 22, 23, -1, -1, 16, 17, 18, 19, 20}));
  // Fewer samples than the window: the columns they have not reached stay blank.
  EXPECT_EQ(sweep_sample_at(9, 4, layout), 0);
  EXPECT_EQ(sweep_sample_at(8, 4, layout), -1);
  EXPECT_EQ(sweep_sample_at(0, 4, layout), 1);
  EXPECT_EQ(sweep_layout(0, 10, 2).cursor, -1);
  EXPECT_EQ(sweep_sample_at(0, 0, sweep_layout(0, 10, 2)), -1);
}

TEST(DisplayRules, SweepFramesChangeOnlyTheColumnsAroundTheNewSamples) {
  using Ranges = std::vector<std::pair<int, int>>;
  // 3 new samples (columns 20..22) after 20: from the segment into column 19 to the column that
  // leaves the far side of a 5-column gap.
  EXPECT_EQ(sweep_changed_columns(20, 23, 100, 5), (Ranges{{18, 28}}));
  // Across the right edge: two ranges.
  EXPECT_EQ(sweep_changed_columns(97, 100, 100, 5), (Ranges{{95, 99}, {0, 5}}));
  // A gap wider than the new samples: their columns and the gap's front, apart; the 15 columns
  // between stay blank. The front of the old gap (column 39) to the first old sample kept (43).
  EXPECT_EQ(sweep_changed_columns(20, 23, 100, 20), (Ranges{{18, 23}, {39, 43}}));
  EXPECT_EQ(sweep_changed_columns(97, 100, 100, 20), (Ranges{{95, 99}, {0, 0}, {16, 20}}));
  // One column apart (24, blank before and after): still two ranges. A gap of 5 (above) makes
  // them meet.
  EXPECT_EQ(sweep_changed_columns(20, 23, 100, 6), (Ranges{{18, 23}, {25, 29}}));
  // A stall longer than a window, or nothing drawn yet: everything.
  EXPECT_EQ(sweep_changed_columns(20, 200, 100, 5), (Ranges{{0, 99}}));
  EXPECT_EQ(sweep_changed_columns(0, 3, 100, 5), (Ranges{{0, 99}}));
}

}  // namespace
}  // namespace corvane
