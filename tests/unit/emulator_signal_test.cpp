// Board emulator signal: repeatable from its start value, flat test values exact, and EEG whose
// alpha rhythm is strongest on the occipital channels, with mains present.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "signal_model.h"

namespace corvane::emulator {
namespace {

// Amplitude of the component at `hz`, Hann-windowed after removing the mean so that the large DC
// offsets and the drift do not leak into the band.
double amplitude_at(const std::vector<double>& x, double hz) {
  double mean = 0.0;
  for (double v : x) mean += v;
  mean /= static_cast<double>(x.size());
  double re = 0.0, im = 0.0, window_sum = 0.0;
  for (std::size_t j = 0; j < x.size(); ++j) {
    const double w = 0.5 - 0.5 * std::cos(TWO_PI * static_cast<double>(j) / (x.size() - 1));
    const double phase = TWO_PI * hz * static_cast<double>(j) / SAMPLE_RATE_HZ;
    re += w * (x[j] - mean) * std::cos(phase);
    im += w * (x[j] - mean) * std::sin(phase);
    window_sum += w;
  }
  return 2.0 * std::hypot(re, im) / window_sum;
}

// Height of the alpha peak: the largest amplitude over 8.5-11.5 Hz, where any run puts it.
double alpha_amplitude(const std::vector<double>& x) {
  double peak = 0.0;
  for (double hz = 8.5; hz <= 11.5; hz += 0.05) peak = std::max(peak, amplitude_at(x, hz));
  return peak;
}

std::vector<std::vector<double>> record(SignalKind kind, std::uint64_t start, int ticks) {
  SignalModel model(kind, start);
  std::vector<std::vector<double>> channels(MAX_CHANNELS);
  for (int t = 0; t < ticks; ++t) {
    const SignalFrame frame = model.next();
    for (int c = 0; c < MAX_CHANNELS; ++c) {
      channels[c].push_back(frame.electrode_uv[c] + frame.amplifier_noise_uv[c]);
    }
  }
  return channels;
}

TEST(EmulatorSignalTest, SameStartGivesTheSameSignalAndAnotherStartDoesNot) {
  const auto a = record(SignalKind::eeg, 7, 500);
  EXPECT_EQ(a, record(SignalKind::eeg, 7, 500));
  EXPECT_NE(a, record(SignalKind::eeg, 8, 500));
}

TEST(EmulatorSignalTest, FlatChannelsCarryHundredMicrovoltStepsWithoutNoise) {
  const auto flat = record(SignalKind::flat, 7, 50);
  for (int c = 0; c < MAX_CHANNELS; ++c) {
    for (double v : flat[c]) ASSERT_EQ(v, 100.0 * (c + 1)) << "channel " << c + 1;
  }
}

TEST(EmulatorSignalTest, AlphaIsStrongestOverTheBackOfTheHeadAndMainsIsPresent) {
  for (std::uint64_t start : {1u, 2u, 3u}) {
    const auto eeg = record(SignalKind::eeg, start, 20 * 250);
    const double occipital =
        alpha_amplitude(eeg[0]) + alpha_amplitude(eeg[1]) + alpha_amplitude(eeg[2]);
    const double frontal =
        alpha_amplitude(eeg[11]) + alpha_amplitude(eeg[12]) + alpha_amplitude(eeg[13]);
    EXPECT_GT(occipital, 3.0 * frontal) << "start " << start;
    for (int c = 0; c < MAX_CHANNELS; ++c) {
      EXPECT_GT(amplitude_at(eeg[c], 60.0), 1.0) << "channel " << c + 1;
    }
  }
}

}  // namespace
}  // namespace corvane::emulator
