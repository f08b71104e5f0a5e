// Spectrum core: amplitude spectra and band powers against numpy, the known-sine invariant, the
// window and range rules, display formatting and the Y ranges of both views.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "config.h"
#include "dsp_fixture.h"
#include "signal_processing/fft_processing.h"

namespace corvane {
namespace {

using test_support::as_row;
using test_support::close_to_reference;
using test_support::DspFixture;

// Loaded once per test binary through a function-local static, so every test in this file reads
// the same parsed reference values from "amplitude.txt".
const DspFixture& fixture() {
  static const DspFixture f("amplitude.txt");
  return f;
}

// Copies the configured bands into BandLimits in config order; the silent-input test expects five
// powers back from this list.
std::vector<BandLimits> shipped_bands() {
  std::vector<BandLimits> bands;
  for (const auto& b : config::BAND_POWER_BANDS) bands.push_back({b.low, b.high});
  return bands;
}

// The third argument of close_to_reference is the absolute floor for the comparison, set at 20000
// here to follow the large offsets in the inputs.
TEST(Spectrum, AmplitudesAndBandPowersMatchReference) {
  struct Case {
    const char* name;
    double fs;
    int nwin;
  };
  // 1000 of 1300 columns at 250 Hz; 500 at 125 Hz (gamma stops below 62.5 Hz); an odd 625
  // whose last bin is below Nyquist and stays single; 15 columns: a spectrum, no band powers.
  for (const Case& c : std::vector<Case>{{"s250_1000", 250.0, 1000},
                                         {"s125_500", 125.0, 500},
                                         {"s125_625", 125.0, 625},
                                         {"s250_15", 250.0, 1000}}) {
    const std::string key = c.name;
    const RowMatrix input = fixture().matrix(key + ".input", 3);
    const auto spectrum = amplitude_spectrum(input, c.fs, c.nwin);
    ASSERT_TRUE(spectrum) << c.name;
    const RowMatrix expected = fixture().matrix(key + ".amplitude", 3);
    EXPECT_TRUE(close_to_reference(spectrum->amplitude, expected, 20000.0)) << c.name;
    // The spectrum uses the smaller of the window and the column count, so for "s250_15" n is 15
    // and freqs[1] is 250/15, about 16.7 Hz; for "s250_1000" it is 250/1000 = 0.25 Hz.
    const int n = std::min<int>(c.nwin, static_cast<int>(input.cols()));
    EXPECT_DOUBLE_EQ(spectrum->freqs[1], c.fs / n) << c.name;
    const auto powers = band_powers(input, c.fs, c.nwin, shipped_bands());
    // band_powers refuses blocks under 16 columns, which only the 15-column case reaches; the
    // spectrum for that case is still checked above.
    if (input.cols() < 16) {
      EXPECT_FALSE(powers) << c.name;
    } else {
      ASSERT_TRUE(powers) << c.name;
      EXPECT_TRUE(close_to_reference(as_row(*powers), as_row(fixture()[key + ".band_power"])))
          << c.name;
    }
  }
}

// 1000 samples at 250 Hz give 0.25 Hz bins, so 10 Hz is bin 40; the result is the peak amplitude
// 10 rather than an RMS value, the 500 offset stays out of that bin, and the dB view reads 20
// log10(10) = 20.
TEST(Spectrum, SineOfKnownAmplitudeReadsThatAmplitude) {
  RowMatrix sine(1, 1000);
  for (int j = 0; j < 1000; ++j) sine(0, j) = 500.0 + 10.0 * std::sin(2 * M_PI * 10.0 * j / 250.0);
  const auto spectrum = amplitude_spectrum(sine, 250.0, 1000);
  ASSERT_TRUE(spectrum);
  EXPECT_DOUBLE_EQ(spectrum->freqs[40], 10.0);
  EXPECT_NEAR(spectrum->amplitude(0, 40), 10.0, 1e-5);
  EXPECT_NEAR(format_amplitude_for_display(spectrum->amplitude, true)(0, 40), 20.0, 1e-5);
}

// Seven columns are too few and a zero rate is refused; all-zero input is accepted, reads exactly
// zero, and shows as the -120 dB floor in both views.
TEST(Spectrum, TooShortOrSilentInput) {
  EXPECT_FALSE(amplitude_spectrum(RowMatrix::Zero(2, 7), 250.0, 1000));
  EXPECT_FALSE(amplitude_spectrum(RowMatrix::Zero(2, 100), 0.0, 1000));
  const auto silent = amplitude_spectrum(RowMatrix::Zero(2, 100), 250.0, 1000);
  ASSERT_TRUE(silent);
  EXPECT_EQ(silent->amplitude.cwiseAbs().maxCoeff(), 0.0);
  EXPECT_EQ(format_amplitude_for_display(silent->amplitude, true).maxCoeff(), -120.0);
  const auto powers = band_powers(RowMatrix::Zero(2, 100), 250.0, 1000, shipped_bands());
  EXPECT_EQ(*powers, std::vector<double>(5, 0.0));
  EXPECT_EQ(format_band_power_for_display(*powers, true), std::vector<double>(5, -120.0));
}

// Checks only that the dB conversion yields finite numbers: values near full scale, sign flips on
// row 1 every seventh sample and one spike of 1e12 must not produce inf or NaN.
TEST(Spectrum, RailedAndHugeValuesStayFinite) {
  // Channels railed at the ADC's full scale, one switching rails, plus a spike far beyond it.
  RowMatrix railed = RowMatrix::Constant(2, 500, 4.5e6);
  for (int j = 0; j < 500; j += 7) railed(1, j) = -4.5e6;
  railed(0, 250) = 1e12;
  const auto spectrum = amplitude_spectrum(railed, 250.0, 1000);
  ASSERT_TRUE(spectrum);
  EXPECT_TRUE(format_amplitude_for_display(spectrum->amplitude, true).allFinite());
  const auto powers = band_powers(railed, 250.0, 1000, shipped_bands());
  ASSERT_TRUE(powers);
  for (double p : format_band_power_for_display(*powers, true)) EXPECT_TRUE(std::isfinite(p));
}

// The third argument is a cap of five seconds of samples: 10 s at 250 Hz would be 2500 but ends at
// 1250, while 0.1 s at 250 Hz is 25 samples and is raised to 64.
TEST(SpectrumSettings, WindowLengthFrequencyCapAndRange) {
  struct Case {
    double seconds, fs;
    int want;
  };
  for (const Case& c : std::vector<Case>{{2, 250, 500},
                                         {4, 250, 1000},
                                         {5, 250, 1250},
                                         {10, 250, 1250},
                                         {5, 125, 625},
                                         {8, 125, 625},
                                         {0.1, 250, 64}}) {
    EXPECT_EQ(fft_window_samples(c.seconds, c.fs, static_cast<int>(c.fs * 5)), c.want)
        << c.seconds << " s @" << c.fs;
  }
  // The cap of 1000 does not bind here; only the rounding of the half sample is tested.
  EXPECT_EQ(fft_window_samples(2.5, 125.0, 1000), 312);  // 312.5 goes to the even neighbour
  // Both cases fit the smaller of 50 Hz and half the rate.
  EXPECT_EQ(fft_max_frequency(250.0), 50.0);
  EXPECT_EQ(fft_max_frequency(60.0), 30.0);
  // A reversed range or one outside 0 to the maximum falls back to the full range; a valid one is
  // kept as given.
  EXPECT_EQ(clamp_fft_range(30.0, 20.0, 50.0), std::make_pair(0.0, 50.0));
  EXPECT_EQ(clamp_fft_range(-5.0, 80.0, 50.0), std::make_pair(0.0, 50.0));
  EXPECT_EQ(clamp_fft_range(2.0, 30.0, 50.0), std::make_pair(2.0, 30.0));
}

// The percentiles must match the reference to 1e-9; the NaN and infinity appended below must leave
// the results as if computed from the finite values alone.
TEST(SpectrumYRange, PercentilesMatchReferenceAndNonFiniteValuesAreDropped) {
  const std::vector<double>& values = fixture()["percentile.values"];
  const std::vector<double>& q = fixture()["percentile.q5_95_98"];
  EXPECT_NEAR(percentile(values, 5), q[0], 1e-9);
  EXPECT_NEAR(percentile(values, 95), q[1], 1e-9);
  EXPECT_NEAR(percentile(values, 98), q[2], 1e-9);

  std::vector<double> with_gaps = values;
  with_gaps.push_back(std::numeric_limits<double>::quiet_NaN());
  with_gaps.push_back(std::numeric_limits<double>::infinity());
  const double peak = *std::max_element(values.begin(), values.end());
  const auto [lin_lo, lin_hi] = fft_y_range(with_gaps, false);
  EXPECT_EQ(lin_lo, 0.0);
  EXPECT_NEAR(lin_hi, std::max(1.0, 1.1 * peak), 1e-9);
  const auto [log_lo, log_hi] = fft_y_range(with_gaps, true);
  // In dB the padding is a tenth of the span from the 5th percentile to the peak, but never less
  // than 3 dB.
  const double pad = std::max(3.0, 0.1 * (peak - q[0]));
  EXPECT_NEAR(log_lo, q[0] - pad, 1e-9);
  EXPECT_NEAR(log_hi, peak + pad, 1e-9);

  const double nan = std::numeric_limits<double>::quiet_NaN();
  // With nothing finite, the log view falls back to -120..20 and the linear view to 0..1.
  EXPECT_EQ(fft_y_range({nan}, true), std::make_pair(-120.0, 20.0));
  EXPECT_EQ(fft_y_range({}, false), std::make_pair(0.0, 1.0));
  // A flat log spectrum gets at least 10 dB of span plus 3 dB padding.
  EXPECT_EQ(fft_y_range({-120.0, -120.0}, true), std::make_pair(-123.0, -107.0));
}

// Auto topped out at about 2.4 µV on an 18 µV alpha peak: it fitted a high percentile of all
// bins, which sits on the background. A 0.25 Hz grid with a 1 µV background, a 10 Hz peak of
// 18 µV and DC and drift bins of 40 and 30 µV below a 1 Hz low cut-off.
TEST(SpectrumYRange, AutoRangeShowsAlphaPeakAboveLowCutOff) {
  // Bin k sits at 0.25k Hz, so bin 2 is 0.5 Hz and bin 40 is 10 Hz. The expected tops are 1.1
  // times the largest counted bin: 18 gives 19.8, and the 40 µV DC bin gives 44 once it counts. In
  // dB the DC bin at 32 is below the cut, so the peak is 25 and the pad is max(3, 0.1 × (25 −
  // (−10))) = 3.5, giving −13.5 to 28.5.
  std::vector<double> freqs;
  RowMatrix linear(2, 201);
  RowMatrix db(2, 201);
  for (int k = 0; k <= 200; ++k) {
    freqs.push_back(0.25 * k);
    for (int r = 0; r < 2; ++r) {
      linear(r, k) = 1.0;
      db(r, k) = -10.0;
    }
  }
  linear(0, 0) = 40.0;  // DC
  linear(1, 2) = 30.0;  // drift at 0.5 Hz
  linear(0, 39) = 9.0;
  linear(0, 40) = 18.0;  // 10 Hz
  linear(0, 41) = 9.0;
  linear(1, 40) = 12.0;
  db(0, 0) = 32.0;
  db(0, 40) = 25.0;
  struct Case {
    const char* name;
    const RowMatrix* values;
    double f_low, f_high, low_cut;
    bool log;
    std::pair<double, double> expected;
  };
  const std::vector<Case> cases = {
      {"peak shown, DC and drift cut", &linear, 0.0, 50.0, 1.0, false, {0.0, 19.8}},
      {"no band-pass: the DC bin counts", &linear, 0.0, 50.0, 0.0, false, {0.0, 44.0}},
      {"peak outside the shown range", &linear, 0.0, 8.0, 1.0, false, {0.0, 1.1}},
      {"range below the cut-off: all its bins", &linear, 0.0, 0.5, 1.0, false, {0.0, 44.0}},
      {"dB: 5th percentile to the peak, padded", &db, 0.0, 50.0, 1.0, true, {-13.5, 28.5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [low, high] =
        spectrum_auto_y_range(freqs, *c.values, c.f_low, c.f_high, c.low_cut, c.log);
    EXPECT_NEAR(low, c.expected.first, 1e-9);
    EXPECT_NEAR(high, c.expected.second, 1e-9);
  }
}

// The linear tops are 1.3 times the largest value (20 gives 26), with 1 used for all zeros, and
// all NaN gives 0..1. In dB, −20..5 widens by 5 on each side, and the baseline equals ymin in
// every case.
TEST(BandPowerView, YRangeBaselineAndLabels) {
  struct Case {
    std::vector<double> values;
    bool log;
    double ymin, ymax, baseline;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const Case& c : std::vector<Case>{{{10, 20, 5, 2, 1}, false, 0, 26, 0},
                                         {{0, 0, 0, 0, 0}, false, 0, 1.3, 0},
                                         {{-3, 5, -10, -15, -20}, true, -25, 10, -25},
                                         {{7, 7, 7, 7, 7}, true, -95, 35, -95},
                                         {{nan, nan, nan, nan, nan}, true, -80, 20, -80},
                                         {{nan, nan, nan, nan, nan}, false, 0, 1, 0}}) {
    const BandPowerRange r = band_power_y_range(c.values, c.log);
    EXPECT_NEAR(r.ymin, c.ymin, 1e-12);
    EXPECT_NEAR(r.ymax, c.ymax, 1e-12);
    EXPECT_NEAR(r.baseline, c.baseline, 1e-12);
  }
  // Small linear powers keep two decimals; large ones are rounded to whole units with thousands
  // separators.
  EXPECT_EQ(band_power_label(10.0, 10.0, false), "10.00 \u00b5V\u00b2");
  EXPECT_EQ(band_power_label(2500.0, 2500.0, false), "2,500 \u00b5V\u00b2");
  EXPECT_EQ(band_power_label(1234567.4, 1234567.4, false), "1,234,567 \u00b5V\u00b2");
  // In dB the label comes from the second argument, with one decimal.
  EXPECT_EQ(band_power_label(0.5, -3.01, true), "-3.0 dB");
}

}  // namespace
}  // namespace corvane
