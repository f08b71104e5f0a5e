// Head-map core: default assignments, node positions, metric values, scale, colour ramp and the
// interpolated grid against numpy, with the grid's invariants.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "config.h"
#include "dsp_fixture.h"
#include "signal_processing/heatmap_processing.h"

namespace corvane {
namespace {

using test_support::close_to_reference;
using test_support::DspFixture;

const DspFixture& fixture() {
  static const DspFixture f("heatmap.txt");
  return f;
}

TEST(HeadAssignments, DefaultsClampTheChannelCount) {
  EXPECT_EQ(make_default_head_assignments(0), (std::map<int, int>{{19, 1}}));
  EXPECT_EQ(
      make_default_head_assignments(8),
      (std::map<int, int>{{19, 1}, {20, 2}, {21, 3}, {15, 4}, {16, 5}, {17, 6}, {10, 7}, {12, 8}}));
  EXPECT_EQ(make_default_head_assignments(20), make_default_head_assignments(16));
  EXPECT_EQ(make_default_head_assignments(16).size(), 16u);
}

TEST(HeadNodes, OnlyF7AndF8ArePulledInsideRadius09) {
  for (const auto& [node, e] : config::ELECTRODE_POSITIONS) {
    const NodePosition p = get_node_position(node);
    if (e.label == "F7" || e.label == "F8") {
      EXPECT_NEAR(p.x, e.label == "F7" ? -0.7152 : 0.7152, 1e-4);
      EXPECT_NEAR(p.y, 0.5463, 1e-4);
    } else {
      EXPECT_EQ(p.x, e.x) << e.label;
      EXPECT_EQ(p.y, e.y) << e.label;
    }
  }
}

TEST(HeadColours, RampMatchesReferenceAndClampsOutOfRange) {
  const std::vector<double>& norm = fixture()["colours.norm"];
  const std::vector<double>& rgb = fixture()["colours.rgb"];
  const std::vector<std::uint8_t> array = heatmap_rgb_array(norm);
  for (std::size_t k = 0; k < norm.size(); ++k) {
    const auto scalar = heatmap_rgb(norm[k]);
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(scalar[c], rgb[k * 3 + c]) << "norm " << norm[k];
      EXPECT_EQ(array[k * 3 + c], rgb[k * 3 + c]) << "norm " << norm[k];
    }
  }
  EXPECT_EQ(heatmap_rgb(0.125), (std::array<int, 3>{0, 80, 191}));
  EXPECT_EQ(heatmap_rgb(std::numeric_limits<double>::quiet_NaN()), (std::array<int, 3>{0, 0, 128}));
}

TEST(HeadScale, AutomaticAndManualLimits) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(auto_heatmap_scale({5.0, 5.0}), std::make_pair(4.0, 6.0));
  EXPECT_EQ(auto_heatmap_scale({0.0}), std::make_pair(-1.0, 1.0));
  EXPECT_EQ(auto_heatmap_scale({100.0, 100.0}), std::make_pair(90.0, 110.0));
  EXPECT_EQ(auto_heatmap_scale({3.0, nan, inf, 9.0, -inf}), std::make_pair(3.0, 9.0));
  EXPECT_EQ(auto_heatmap_scale({nan, inf}), std::make_pair(0.0, 1.0));
  EXPECT_EQ(manual_heatmap_scale(50.0, 20.0), std::make_pair(50.0, 51.0));
  EXPECT_EQ(manual_heatmap_scale(2.0, 20.0), std::make_pair(2.0, 20.0));
}

TEST(HeadMetrics, RmsWindowsAndSpectralBands) {
  HeatmapMetricSettings rms125;
  rms125.fs = 125.0;  // half a second is 62.5 samples: windows of 62, not 63
  const auto values = heatmap_row_values(fixture().matrix("rms125.input", 2), rms125);
  ASSERT_TRUE(values);
  EXPECT_TRUE(close_to_reference(test_support::as_row(*values),
                                 test_support::as_row(fixture()["rms125.value"])));

  HeatmapMetricSettings rms250;
  RowMatrix short_block(1, 100);
  for (int j = 0; j < 100; ++j) short_block(0, j) = j % 2 ? 3.0 : -3.0;
  EXPECT_DOUBLE_EQ((*heatmap_row_values(short_block, rms250))[0], 3.0);
  EXPECT_FALSE(heatmap_row_values(RowMatrix(2, 0), rms250));

  RowMatrix alpha(2, 1000);
  for (int j = 0; j < 1000; ++j) {
    alpha(0, j) = 8.0 * std::sin(2 * M_PI * 10.0 * j / 250.0);
    alpha(1, j) = 8.0 * std::sin(2 * M_PI * 20.0 * j / 250.0);
  }
  HeatmapMetricSettings band;
  band.metric = "alpha";
  const auto alpha_values = *heatmap_row_values(alpha, band);
  EXPECT_GT(alpha_values[0], 10 * alpha_values[1]);
  band.metric = "target";
  band.target_hz = 60.0;  // 59.25-60.75 Hz lies above the 50 Hz cap: no bin
  EXPECT_EQ(*heatmap_row_values(alpha, band), std::vector<double>(2, 0.0));
  EXPECT_FALSE(heatmap_row_values(RowMatrix::Zero(2, 7), band));
}

TEST(HeadMetrics, RmsAmplitudeMapShowedTheElectrodeOffset) {
  // A 4 uV square wave riding on offsets of 13,000 and -1,300 uV reads 4 uV on both rows, in
  // whole windows and in a block shorter than one window.
  HeatmapMetricSettings rms200;
  rms200.fs = 200.0;  // windows of 100 samples: the square wave's mean is exactly the offset
  for (const int n : {200, 50}) {
    RowMatrix block(2, n);
    for (int j = 0; j < n; ++j) {
      block(0, j) = 13000.0 + (j % 2 ? 4.0 : -4.0);
      block(1, j) = -1300.0 + (j % 2 ? 4.0 : -4.0);
    }
    const auto values = *heatmap_row_values(block, rms200);
    EXPECT_NEAR(values[0], 4.0, 1e-9) << n;
    EXPECT_NEAR(values[1], 4.0, 1e-9) << n;
  }
}

TEST(HeadMetrics, RailedRowsReachNinetyNinePercentOfFullScale) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  RowMatrix block(4, 3);
  block << 10.0, -187000.0, 5.0,  // 99.5 % of 187,500 uV
      10.0, -185000.0, 5.0,       // 98.7 %: not railed
      nan, 100.0, nan,            // NaN samples are skipped
      1.0, 2.0, 3.0;              // no full scale known
  EXPECT_EQ(railed_rows(block, {187500.0, 187500.0, 100.0}),
            (std::vector<bool>{true, false, true, false}));
}

// At 1920 x 1080 the head is drawn with a radius of about 149 px: 46 px spots overlapped
// O1/Oz/O2 and Fp1/Fpz/Fp2 and crossed the outline.
TEST(HeadSpots, SpotsKeepAGapBetweenNeighboursAndStayInsideTheOutline) {
  const double spacing = min_node_spacing();
  EXPECT_NEAR(spacing, 0.26306, 1e-5);  // O1 to Oz
  const double o1 = std::hypot(-0.26, -0.82);
  const double at_1080p = head_spot_diameter(149.0, o1, spacing, 46.0);
  EXPECT_NEAR(at_1080p, 0.9 * 0.26306 * 149.0, 0.01);
  EXPECT_LT(at_1080p, 0.26306 * 149.0);                                    // a gap to Oz
  EXPECT_LE(o1 * 149.0 + at_1080p / 2, 149.0);                             // inside the outline
  EXPECT_NEAR(head_spot_diameter(149.0, 0.9, spacing, 46.0), 27.8, 1e-9);  // F7, at r = 0.9
  EXPECT_EQ(head_spot_diameter(400.0, o1, spacing, 46.0), 46.0);  // a large head: full size
  EXPECT_EQ(head_spot_diameter(5.0, o1, spacing, 46.0), 4.0);     // never below 4 px
}

TEST(HeadMetrics, ChannelNumberReadLikeTheRestOfTheApplication) {
  EXPECT_EQ(channel_number_from_name("EEG ch07"), 7);
  EXPECT_EQ(channel_number_from_name("eeg CH 11"), 11);
  EXPECT_FALSE(channel_number_from_name("Fp1"));
}

TEST(HeadGrid, MatchesReferenceAndHoldsItsInvariants) {
  std::vector<std::pair<int, double>> nodes;
  const auto& ids = fixture()["grid.nodes"];
  const auto& vals = fixture()["grid.values"];
  for (std::size_t k = 0; k < ids.size(); ++k)
    nodes.emplace_back(static_cast<int>(ids[k]), vals[k]);
  const HeadGrid grid = compute_smooth_head_grid(nodes, 41);
  EXPECT_TRUE(close_to_reference(grid.value, fixture().matrix("grid.value", 41)));

  // Exact at a node (Cz sits on the grid point nearest (0, 0.02) within the lock radius).
  const HeadGrid fine = compute_smooth_head_grid(nodes, 140);
  EXPECT_EQ(fine.value(69, 70), -4.0);
  EXPECT_DOUBLE_EQ(fine.xs.front(), -1.0);
  EXPECT_DOUBLE_EQ(fine.ys.back(), 1.0);
  EXPECT_TRUE(std::isnan(fine.value(0, 0)));
  EXPECT_EQ(fine.fade(0, 0), 0.0);
  EXPECT_EQ(fine.fade(70, 70), 1.0);

  // Constant input gives a constant head; one node colours the whole head; none leaves it empty.
  const HeadGrid flat = compute_smooth_head_grid({{19, 7.5}, {3, 7.5}, {12, 7.5}}, 140);
  const HeadGrid single = compute_smooth_head_grid({{11, 2.0}}, 140);
  for (int i = 0; i < 140; ++i) {
    for (int j = 0; j < 140; ++j) {
      if (std::isnan(flat.value(i, j))) continue;
      EXPECT_NEAR(flat.value(i, j), 7.5, 1e-12);
      EXPECT_EQ(single.value(i, j), 2.0);
    }
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(compute_smooth_head_grid({{11, nan}}, 140).value.array().isNaN().all());
}

TEST(HeadImage, ColoursAndFadedOpacity) {
  const HeadGrid grid = compute_smooth_head_grid({{11, 10.0}}, 140);
  std::vector<std::uint8_t> pixels(140 * 140 * 4, 7);
  fill_head_image(grid, 0.0, 10.0, 150, pixels.data(), 140 * 4);
  const auto pixel = [&](int i, int j) { return &pixels[((139 - j) * 140 + i) * 4]; };
  EXPECT_EQ(pixel(70, 70)[0], 220);
  EXPECT_EQ(pixel(70, 70)[3], 150);
  EXPECT_EQ(pixel(0, 0)[3], 0);
  // A rim cell whose fade factor is f gets opacity trunc(150 f).
  for (int i = 0; i < 140; ++i) {
    const double f = grid.fade(i, 100);
    EXPECT_EQ(pixel(i, 100)[3], static_cast<int>(150 * f)) << i;
  }
}

}  // namespace
}  // namespace corvane
