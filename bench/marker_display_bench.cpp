// The traces' marker lines under a flood: what one refresh costs to find the lines of a 5 s window
// (250 Hz, 1920 px) as the markers that arrived grow, and what taking the markers in costs.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "markers/marker_controls.h"
#include "markers/shown_markers.h"

namespace {

using corvane::Marker;
using corvane::MarkerSource;

constexpr long long WINDOW_SAMPLES = 1250;
constexpr long long RING_SAMPLES = 5000;
constexpr double MIN_GAP_S = 4 * 5.0 / 1920;

// `count` markers spread over the ring's samples, as a flood leaves them.
corvane::ShownMarkers flooded(long long count) {
  corvane::ShownMarkers shown;
  for (long long i = 0; i < count; ++i) {
    shown.add({i * RING_SAMPLES / count, std::nan(""), "flood " + std::to_string(i),
               MarkerSource::Lsl, "a marker stream"},
              RING_SAMPLES);
  }
  return shown;
}

void BM_MarkerLinesPerRefresh(benchmark::State& state) {
  const corvane::ShownMarkers shown = flooded(state.range(0));
  const corvane::MarkerView view{RING_SAMPLES, static_cast<int>(WINDOW_SAMPLES),
                                 static_cast<int>(WINDOW_SAMPLES), 250, std::nullopt};
  std::size_t lines = 0;
  for (auto _ : state) {
    const auto places = corvane::marker_line_places(
        shown.between(RING_SAMPLES - WINDOW_SAMPLES, RING_SAMPLES), view, MIN_GAP_S);
    lines = places.size();
    benchmark::DoNotOptimize(places.data());
  }
  state.counters["lines"] = static_cast<double>(lines);
  state.counters["markers_held"] = static_cast<double>(shown.size());
}
BENCHMARK(BM_MarkerLinesPerRefresh)->Arg(1000)->Arg(10000)->Arg(100000)->Arg(300000);

void BM_MarkerTakenIn(benchmark::State& state) {
  corvane::ShownMarkers shown;
  long long i = 0;
  for (auto _ : state) {
    shown.add(
        {i / 40, std::nan(""), "flood " + std::to_string(i), MarkerSource::Lsl, "a marker stream"},
        RING_SAMPLES);
    ++i;
  }
  state.counters["markers_held"] = static_cast<double>(shown.size());
}
BENCHMARK(BM_MarkerTakenIn);

}  // namespace

BENCHMARK_MAIN();
