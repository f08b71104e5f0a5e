// Cost of the impedance tone estimate (101-frequency search on the Hann-windowed recording) for
// the longest recordings the dialog allows, against the seconds each channel takes anyway.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "hardware/impedance_service.h"

namespace {

std::vector<double> recording(int fs, double seconds) {
  std::mt19937 random(3);
  std::normal_distribution<double> noise(0.0, 5.0);
  const int n = static_cast<int>(fs * (seconds + 0.1));
  std::vector<double> out(n);
  for (int j = 0; j < n; ++j) {
    out[j] = 30000.0 + 200.0 * std::sin(2 * M_PI * 31.25 * j / fs) + noise(random);
  }
  return out;
}

// Arguments: sampling rate in Hz, duration in s.
void BM_EstimateImpedanceTone(benchmark::State& st) {
  const int fs = static_cast<int>(st.range(0));
  const double seconds = static_cast<double>(st.range(1));
  const std::vector<double> signal = recording(fs, seconds);
  for (auto _ : st) {
    benchmark::DoNotOptimize(corvane::estimate_impedance_tone(signal, fs, seconds, 20.0));
  }
}
BENCHMARK(BM_EstimateImpedanceTone)
    ->Args({250, 1})
    ->Args({250, 4})
    ->Args({250, 8})
    ->Args({125, 8})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
