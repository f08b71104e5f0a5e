// Per-refresh cost of the signal-processing core: the streaming display filter, the spectrum,
// band powers and the head-map grid and image.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "config.h"
#include "signal_processing/fft_processing.h"
#include "signal_processing/filters.h"
#include "signal_processing/heatmap_processing.h"

namespace corvane {
namespace {

// The fixed seed gives every benchmark the same data: a large offset of 20000 with a Gaussian
// spread of 20.
RowMatrix noise(int rows, int cols) {
  std::mt19937 random(99);
  std::normal_distribution<double> normal(0.0, 20.0);
  RowMatrix block(rows, cols);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) block(r, c) = 20000.0 + normal(random);
  }
  return block;
}

// 16 channels at 125 Hz release about 5 samples per 40 ms refresh.
void process_time_bp_chunk_16x5(benchmark::State& bench) {
  // A 4th-order Butterworth band of 1 to 50 Hz at 125 Hz, with the notch's sections appended, so
  // one pass applies both.
  SectionList sos = design_butter_bandpass(4, 1.0, 50.0, 125.0);
  const auto notch = design_line_notch(125.0);
  sos.insert(sos.end(), notch->begin(), notch->end());
  const RowMatrix chunk = noise(16, 5);
  // The state is set up once from the chunk and carried through every timed pass, as a stream
  // would carry it.
  SectionState state = initial_state_for_block(sos, chunk);
  for (auto _ : bench) {
    // A fresh copy each iteration, since filtering works in place and would otherwise refilter its
    // own output.
    RowMatrix block = chunk;
    filter_sections_in_place(sos, block, state);
    benchmark::DoNotOptimize(block.data());
  }
}
BENCHMARK(process_time_bp_chunk_16x5);

void spectrum_16x1000(benchmark::State& bench) {
  // 1000 samples are 4 s at the 250 Hz passed below.
  const RowMatrix block = noise(16, 1000);
  for (auto _ : bench) benchmark::DoNotOptimize(amplitude_spectrum(block, 250.0, 1000));
}
BENCHMARK(spectrum_16x1000);

void band_powers_16x1000(benchmark::State& bench) {
  const RowMatrix block = noise(16, 1000);
  std::vector<BandLimits> bands;
  for (const auto& b : config::BAND_POWER_BANDS) bands.push_back({b.low, b.high});
  for (auto _ : bench) benchmark::DoNotOptimize(band_powers(block, 250.0, 1000, bands));
}
BENCHMARK(band_powers_16x1000);

// Steady state of a refresh: the layout is unchanged, only the values move.
void head_grid_140_nodes(benchmark::State& bench) {
  const int nodes = static_cast<int>(bench.range(0));
  std::vector<std::pair<int, double>> values;
  for (int k = 1; k <= nodes; ++k) values.emplace_back(k, 10.0 + k);
  // The untimed first call meets the layout. The loop then changes only node 1's value, by 0.001
  // each time, so every timed call sees new values on the same nodes.
  compute_smooth_head_grid(values, config::HEATMAP_SMOOTH_GRID_N);
  double bump = 0.0;
  for (auto _ : bench) {
    values[0].second = (bump += 0.001);
    benchmark::DoNotOptimize(compute_smooth_head_grid(values, config::HEATMAP_SMOOTH_GRID_N));
  }
}
// Runs with 8, 16 and 21 nodes.
BENCHMARK(head_grid_140_nodes)->Arg(8)->Arg(16)->Arg(21);

void head_image_140(benchmark::State& bench) {
  std::vector<std::pair<int, double>> values;
  for (int k = 1; k <= 21; ++k) values.emplace_back(k, 10.0 + k);
  const HeadGrid grid = compute_smooth_head_grid(values, config::HEATMAP_SMOOTH_GRID_N);
  // 140 x 140 pixels of four bytes each; the row stride passed below is 140 * 4 bytes.
  std::vector<std::uint8_t> pixels(140 * 140 * 4);
  for (auto _ : bench) {
    // The values run from 11 to 31 (10 + k for k = 1..21), so the range 10 to 31 covers them all.
    fill_head_image(grid, 10.0, 31.0, config::HEATMAP_CONTOUR_ALPHA, pixels.data(), 140 * 4);
    benchmark::DoNotOptimize(pixels.data());
  }
}
BENCHMARK(head_image_140);

// The first refresh after a layout change builds the weights.
void head_grid_new_layout_21(benchmark::State& bench) {
  std::vector<std::pair<double, double>> nodes;
  for (int k = 1; k <= 21; ++k) {
    const NodePosition p = get_node_position(k);
    nodes.emplace_back(p.x, p.y);
  }
  // The weights for all 21 node positions on a 140 grid are rebuilt every iteration, as after a
  // layout change.
  for (auto _ : bench) benchmark::DoNotOptimize(HeadGridWeights(nodes, 140));
}
BENCHMARK(head_grid_new_layout_21);

}  // namespace
}  // namespace corvane

BENCHMARK_MAIN();
