// The clock model's cost per drained block, as the refresh pays it: a full window of samples
// (30 s) already taken, then one 40 ms block of stamped samples added, the line refitted and the
// block's stamps handed out.
#include <benchmark/benchmark.h>

#include <vector>

#include "markers/clock_model.h"

namespace {

using corvane::StreamClock;

constexpr double UNIX_AT_START = 1.8e9;
constexpr double MONOTONIC_AT_START = 1000.0;

// Board stamps of `count` samples from `first` on at `rate`, each late by up to 3 ms.
std::vector<double> stamps_of(long long first, long long count, double rate) {
  std::vector<double> out;
  for (long long i = first; i < first + count; ++i)
    out.push_back(UNIX_AT_START + static_cast<double>(i) / rate +
                  0.001 * static_cast<double>(i % 4));
  return out;
}

void BM_FitAndStampOneDrainedBlock(benchmark::State& st) {
  const double rate = static_cast<double>(st.range(0));
  const auto block = static_cast<long long>(rate * 0.04);
  StreamClock clock(rate);
  long long next = 0;
  const auto add = [&] {
    const std::vector<double> stamps = stamps_of(next, block, rate);
    const double now = MONOTONIC_AT_START + static_cast<double>(next + block) / rate + 0.004;
    clock.add_block(next, stamps, {{now - MONOTONIC_AT_START + UNIX_AT_START, now}});
    benchmark::DoNotOptimize(clock.stamp_block(next, block, now, 1.0 / rate));
    next += block;
  };
  while (next < static_cast<long long>(rate * 30.0)) add();
  for (auto _ : st) add();
  st.SetItemsProcessed(st.iterations() * block);
}
BENCHMARK(BM_FitAndStampOneDrainedBlock)->Arg(250)->Arg(125)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
