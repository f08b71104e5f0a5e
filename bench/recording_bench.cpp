// Cost of recording one drained block on the GUI thread: write_log_block for 16 channels, at
// one refresh's worth of samples and at a larger backlog, into /dev/null so that only our own
// formatting and the once-per-second write are measured; and the same into a BDF+ file, where
// EDFlib writes a 1 s record whenever one fills.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bdf_recording.h"
#include "logging_utils.h"
#include "state.h"

namespace corvane {
namespace {

// Microvolts as BrainFlow gives them at gain 24: whole counts times the scale factor, so most
// values need the full 16-17 significant digits.
RowMatrix board_like_block(int channels, int samples) {
  const double scale = 4.5 / 24.0 / 8388607.0 * 1e6;
  RowMatrix block(channels, samples);
  for (int r = 0; r < channels; ++r)
    for (int j = 0; j < samples; ++j) block(r, j) = scale * ((r + 1) * 4471 + j * 977 % 20011);
  return block;
}

void BM_write_log_block(benchmark::State& bench) {
  const int samples = static_cast<int>(bench.range(0));
  const RowMatrix block = board_like_block(16, samples);
  State& s = state();
  s.file_handle = open_csv_file("/dev/null", FileCreation::replace);
  s.csv_writer = CsvWriter{125, 16, {}};
  s.logging_active = true;
  s.sample_counter = 0;
  s.last_flush_sample = 0;
  for (auto _ : bench) write_log_block(block);
  bench.SetItemsProcessed(bench.iterations() * samples);
  close_csv_file(*s.file_handle);
  s.file_handle.reset();
  s.csv_writer.reset();
  s.logging_active = false;
}
// 5 samples: one 40 ms refresh at 125 Hz; 10: at 250 Hz; 125 and 1250: a backlog after a stall.
BENCHMARK(BM_write_log_block)->Arg(5)->Arg(10)->Arg(125)->Arg(1250);

void BM_write_log_block_bdf(benchmark::State& bench) {
  const int samples = static_cast<int>(bench.range(0));
  const RowMatrix block = board_like_block(16, samples);
  const std::string path =
      (std::filesystem::temp_directory_path() / "corvane-recording-bench.bdf").string();
  std::vector<BdfSignal> channels;
  for (int k = 1; k <= 16; ++k) channels.push_back({"EEG ch" + std::to_string(k), 187500.0});
  State& s = state();
  std::filesystem::remove(path);
  s.bdf_file = open_bdf_file(path, bdf_header_now(channels, 125, "16ch Cyton + Daisy"));
  s.logging_active = true;
  s.sample_counter = 0;
  s.last_flush_sample = 0;
  for (auto _ : bench) write_log_block(block);
  bench.SetItemsProcessed(bench.iterations() * samples);
  close_bdf_file(*s.bdf_file);
  s.bdf_file.reset();
  s.logging_active = false;
  std::filesystem::remove(path);
}
BENCHMARK(BM_write_log_block_bdf)->Arg(5)->Arg(10)->Arg(125)->Arg(1250);

void BM_append_csv_rows(benchmark::State& bench) {
  const RowMatrix block = board_like_block(16, 10);
  std::string out;
  long long index = 0;
  for (auto _ : bench) {
    out.clear();
    append_csv_rows(out, block, index, 125);
    index += 10;
    benchmark::DoNotOptimize(out.data());
  }
  bench.SetItemsProcessed(bench.iterations() * 10);
}
BENCHMARK(BM_append_csv_rows);

}  // namespace
}  // namespace corvane

// The shared record is left to the operating system: without a Qt application its teardown at
// exit aborts in a QString member's destructor (not in recorder code).
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::fflush(nullptr);
  std::_Exit(0);
}
