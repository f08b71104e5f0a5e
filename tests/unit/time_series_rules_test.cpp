// The time-series panel's plain rules: row heights, Y-range fit, quality status, amplitude texts,
// channel numbers and colours.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "gui/time_series_panel.h"

namespace corvane {
namespace {

TEST(TimeRowHeight, FillsTheViewportWithinItsBounds) {
  struct Case {
    int n, viewport, scroll, window, expected;
  };
  // The last row also holds the 30 px time axis; the content has 6 px of margins.
  const std::vector<Case> cases = {
      {8, 600, 0, 0, 68},      // (600 - 7 x 2 - 6 - 30) / 8 = 68.75
      {16, 600, 0, 0, 56},     // 33 px, clamped up
      {1, 900, 0, 0, 170},     // clamped down
      {0, 600, 0, 0, 170},     // counts as one row
      {8, 80, 500, 0, 56},     // viewport not laid out: the scroll area gives 56.25
      {4, 40, 60, 1000, 169},  // neither: 0.72 x the window = 720, (720 - 42) / 4
      {4, 40, 60, 300, 64},    // 0.72 x 300 is below 300: 300, (300 - 42) / 4
      {4, 0, 0, 0, 169},       // nothing to ask: 720
  };
  // Fractional heights are rounded down: 68.75 gives 68 and 169.5 gives 169. The result always
  // stays between 56 and 170.
  for (const Case& c : cases) {
    EXPECT_EQ(time_row_height_for(c.n, c.viewport, c.scroll, c.window), c.expected)
        << c.n << " rows in " << c.viewport << "/" << c.scroll << "/" << c.window;
  }
}

TEST(TimeYRange, PercentilesPaddedAndFallbacks) {
  std::vector<double> ramp(1001);
  for (int i = 0; i <= 1000; ++i) ramp[i] = i;
  // 0.1th and 99.9th percentiles: 1 and 999; span 998, half 0.51 x 998.
  auto range = time_y_range(ramp.data(), 1001);
  ASSERT_TRUE(range);
  EXPECT_DOUBLE_EQ(range->first, 500 - 508.98);
  EXPECT_DOUBLE_EQ(range->second, 500 + 508.98);

  // Unsorted, between order statistics: 0.1th at 0.01, 99.9th at 9.99; span 9.98.
  const std::vector<double> shuffled = {7, 2, 10, 0, 5, 9, 1, 8, 3, 6, 4};
  // Sorted, the samples are 0 to 10. The percentiles fall between order statistics at 0.001 x 10 =
  // 0.01 and 9.99, so they are interpolated. This gives centre 5 and half height 0.51 x 9.98.
  range = time_y_range(shuffled.data(), 11);
  ASSERT_TRUE(range);
  EXPECT_NEAR(range->first, 5.0 - 5.0898, 1e-12);
  EXPECT_NEAR(range->second, 5.0 + 5.0898, 1e-12);

  // The span is zero here, and the half height comes out as 0.51, the same as for a span of one.
  const std::vector<double> flat(50, 42.0);
  range = time_y_range(flat.data(), 50);
  ASSERT_TRUE(range);
  EXPECT_DOUBLE_EQ(range->first, 42.0 - 0.51);
  EXPECT_DOUBLE_EQ(range->second, 42.0 + 0.51);

  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<double> none = {nan, inf, -inf};
  // NaN and the infinities are dropped, so a buffer with no finite value, or an empty one, has no
  // range.
  EXPECT_FALSE(time_y_range(none.data(), 3));
  EXPECT_FALSE(time_y_range(nullptr, 0));
  const std::vector<double> mixed = {nan, 1.0, inf, 3.0};
  // Only 1 and 3 are finite. Their percentiles are 1.002 and 2.998, a span of 1.996 around a
  // centre of 2.
  range = time_y_range(mixed.data(), 4);
  ASSERT_TRUE(range);
  EXPECT_NEAR(range->first, 2.0 - 0.51 * 1.996, 1e-12);
}

// A row vector of n equal samples.
Eigen::RowVectorXd constant(int n, double value) {
  return Eigen::RowVectorXd::Constant(n, value);
}

TEST(QualityStatus, RailPercentageOfTheGainsFullScale) {
  // Display values with an RMS of 12 uV around zero.
  Eigen::RowVectorXd display(100);
  for (int i = 0; i < 100; ++i) display[i] = (i % 2 ? 12.0 : -12.0);
  struct Case {
    double raw_peak;
    const char* status;
    const char* tooltip;
  };
  // Railed is the peak divided by full scale: 178,125 / 187,500 = 95.0% gives Noisy and 99.0%
  // gives Railed. 178,124 also shows as 95.0% but stays Good, so the status is taken from the
  // unrounded ratio. 5,000,000 would be 2,666.7%, and the text stops at 999.9%.
  const std::vector<Case> cases = {
      {178125.0, "Noisy", "24x full-scale \u00b1187,500 \u00b5V \u00b7 Railed 95.0%"},
      {185625.0, "Railed", "24x full-scale \u00b1187,500 \u00b5V \u00b7 Railed 99.0%"},
      {178124.0, "Good", "24x full-scale \u00b1187,500 \u00b5V \u00b7 Railed 95.0%"},
      {5000000.0, "Railed", "24x full-scale \u00b1187,500 \u00b5V \u00b7 Railed 999.9%"},
  };
  for (const Case& c : cases) {
    Eigen::RowVectorXd raw = constant(100, 0.0);
    // The peak is negative, so the rail check uses the magnitude.
    raw[7] = -c.raw_peak;
    const QualityStatus q = channel_quality_status(display, raw, 250, "6");
    EXPECT_EQ(q.status.toStdString(), c.status) << c.raw_peak;
    EXPECT_EQ(q.tooltip.toStdString(), c.tooltip) << c.raw_peak;
  }
  // Without raw data, nothing is railed. The compact text shows the display RMS, 12 uV, since
  // every sample is plus or minus 12. Gain text "0" is reported as 1x with a full scale of plus or
  // minus 4,500,000 uV.
  const QualityStatus good = channel_quality_status(display, std::nullopt, 250, "0");
  EXPECT_EQ(good.compact.toStdString(), "Good \u00b7 12 \u00b5V RMS");
  EXPECT_EQ(good.tooltip.toStdString(), "1x full-scale \u00b14,500,000 \u00b5V \u00b7 Railed 0.0%");
}

TEST(QualityStatus, TooFewFiniteSamplesIsNoData) {
  // The cut falls between 61 and 62 samples at 250 Hz and between 30 and 31 at 125 Hz, about a
  // quarter second in both.
  EXPECT_EQ(channel_quality_status(constant(61, 1.0), std::nullopt, 250, "6").status, "No data");
  EXPECT_EQ(channel_quality_status(constant(62, 1.0), std::nullopt, 250, "6").status, "Good");
  EXPECT_EQ(channel_quality_status(constant(31, 1.0), std::nullopt, 125, "6").status, "Good");
  const QualityStatus none = channel_quality_status(constant(30, 1.0), std::nullopt, 125, "6");
  EXPECT_EQ(none.status, "No data");
  EXPECT_TRUE(none.tooltip.isEmpty());
  // Raw values present but none finite: no rail, so Good.
  const QualityStatus q =
      channel_quality_status(constant(100, 1.0), constant(100, std::nan("")), 250, "6");
  EXPECT_EQ(q.status, "Good");
  EXPECT_EQ(q.tooltip.toStdString(), "24x full-scale \u00b1187,500 \u00b5V \u00b7 Railed 0.0%");
}

TEST(AmplitudeText, RoundingAndUnits) {
  // From 1000 up, values show as whole numbers with thousands separators; below that they get one
  // decimal. 999.96 gives "1000.0" because the choice is made before rounding.
  EXPECT_EQ(format_uv(1234.5), "1,234");
  EXPECT_EQ(format_uv(999.96), "1000.0");
  EXPECT_EQ(format_uv(-1500.0), "-1,500");
  EXPECT_EQ(format_uv(187500.0), "187,500");
  EXPECT_EQ(format_uv(12.34), "12.3");
  // format_amplitude_auto stays in uV for 999.6, which shows as "1000 uV", and switches to mV at
  // 1500.
  EXPECT_EQ(format_amplitude_auto(999.6).toStdString(), "1000 \u00b5V");
  EXPECT_EQ(format_amplitude_auto(1500.0).toStdString(), "1.5 mV");
  EXPECT_EQ(format_amplitude_auto(640.0).toStdString(), "640 \u00b5V");
}

TEST(ChannelNumber, FirstChAndDigitsIgnoringCase) {
  // The first "ch" in any case, an optional space, then digits; leading zeros are dropped. A name
  // with no "ch" gives no number.
  EXPECT_EQ(get_channel_number("EEG ch07"), 7);
  EXPECT_EQ(get_channel_number("EEG CH7"), 7);
  EXPECT_EQ(get_channel_number("ch 12 (OFF)"), 12);
  EXPECT_FALSE(get_channel_number("Fp1"));
}

TEST(ChannelPen, HuesSpreadOverTheSelection) {
  const std::vector<int> hues8 = {0, 45, 90, 135, 180, 225, 270, 315};
  // The hue is 360 x i / n, rounded down: with 16 channels 22.5 gives 22 and 67.5 gives 67.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(channel_color(i, 8).hsvHue(), hues8[i]);
  const std::vector<int> hues16 = {0, 22, 45, 67, 90};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(channel_color(i, 16).hsvHue(), hues16[i]);
  const QPen pen = get_channel_pen(1, 8, 1.2);
  EXPECT_DOUBLE_EQ(pen.widthF(), 1.2);
  EXPECT_TRUE(pen.isCosmetic());
  // A channel count of zero gives hue 0 instead of failing.
  EXPECT_EQ(channel_color(3, 0).hsvHue(), 0);
}

}  // namespace
}  // namespace corvane
