// The acquisition road's pure core per 40 ms refresh: joining queued blocks, paced playback, the
// display ring and its ordered view, at 8 channels x 250 Hz and 16 channels x 125 Hz.
#include <benchmark/benchmark.h>

#include <deque>
#include <optional>
#include <vector>

#include "hardware/acquisition.h"

namespace {

using corvane::RowMatrix;

// Arguments: channels, sampling rate.
void channel_args(benchmark::internal::Benchmark* b) {
  // Each benchmark below runs twice, with range(0) as the channel count and range(1) as the rate
  // in Hz; both pairs carry 2000 samples per second in total (8 x 250 = 16 x 125).
  b->Args({8, 250})->Args({16, 125});
}

void BM_JoinEightPolls(benchmark::State& st) {
  const int channels = static_cast<int>(st.range(0));
  // Integer division rounds down and the +1 keeps at least one sample per poll: 250 / 200 + 1 = 2
  // samples, 125 / 200 + 1 = 1 sample.
  const int per_poll = static_cast<int>(st.range(1)) / 200 + 1;  // a 5 ms poll
  // Each poll's block carries BrainFlow's stamp of every sample, as the worker hands it over.
  const corvane::SampleBlock block{RowMatrix::Random(channels, per_poll),
                                   std::vector<double>(static_cast<std::size_t>(per_poll), 1.0)};
  for (auto _ : st) {
    // The deque is rebuilt every iteration because join_blocks takes it by move, so copying the
    // eight blocks is part of the timed cost; eight 5 ms polls make one 40 ms refresh.
    std::deque<corvane::SampleBlock> blocks(8, block);
    auto result = corvane::join_blocks(std::move(blocks));
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_JoinEightPolls)->Apply(channel_args);

void BM_PlaybackAppendAndPop(benchmark::State& st) {
  const int channels = static_cast<int>(st.range(0));
  const int fs = static_cast<int>(st.range(1));
  // fs / 25 samples is one 40 ms refresh: 10 samples at 250 Hz, 5 at 125 Hz.
  const RowMatrix block = RowMatrix::Random(channels, fs / 25);
  std::optional<corvane::PlaybackBacklog> buffer;
  bool started = false;
  std::optional<double> last;
  double fraction = 0.0;
  // The playback state lives in these four locals; fields is built from them and passed to every
  // call below.
  corvane::PlaybackFields fields{buffer, started, last, fraction};
  corvane::playback_reset(fields, channels);
  // An untimed quarter second (fs / 4, so 62 or 31 samples) is appended first, so the timed pops
  // start from a backlog.
  corvane::playback_append(fields, RowMatrix::Random(channels, fs / 4), fs);
  double now = 0.0;
  for (auto _ : st) {
    corvane::playback_append(fields, block, fs);
    // Simulated time advances by 0.04 s per iteration, matching the one refresh of samples
    // appended just before.
    now += 0.04;
    auto chunk = corvane::playback_pop(fields, now, fs);
    benchmark::DoNotOptimize(chunk);
  }
}
BENCHMARK(BM_PlaybackAppendAndPop)->Apply(channel_args);

void BM_RingAppendAndOrderedView(benchmark::State& st) {
  const int channels = static_cast<int>(st.range(0));
  const int fs = static_cast<int>(st.range(1));
  // The ring holds 5 s: 1250 columns at 250 Hz, 625 at 125 Hz.
  RowMatrix ring = RowMatrix::Zero(channels, fs * 5);
  int write_pos = 0, valid = 0;
  const RowMatrix chunk = RowMatrix::Random(channels, fs / 25);
  // 200 untimed appends of a refresh each (2000 or 1000 samples) go past the ring's 1250 or 625
  // columns, so the timed appends start on a wrapped ring.
  for (int i = 0; i < 200; ++i) corvane::ring_append({ring, write_pos, valid}, chunk);
  for (auto _ : st) {
    corvane::ring_append({ring, write_pos, valid}, chunk);
    RowMatrix view = corvane::ring_ordered_view(ring, write_pos, valid);
    benchmark::DoNotOptimize(view.data());
  }
}
BENCHMARK(BM_RingAppendAndOrderedView)->Apply(channel_args);

void BM_SelectRowsOfAPoll(benchmark::State& st) {
  const int channels = static_cast<int>(st.range(0));
  // Two columns per poll; the batch has more rows than channels, and rows 1 through channels are
  // taken, leaving row 0 and the trailing rows out.
  const RowMatrix batch = RowMatrix::Random(channels == 16 ? 32 : 24, 2);
  std::vector<int> rows;
  for (int r = 1; r <= channels; ++r) rows.push_back(r);
  for (auto _ : st) {
    RowMatrix block = corvane::select_rows(batch, rows);
    benchmark::DoNotOptimize(block.data());
  }
}
BENCHMARK(BM_SelectRowsOfAPoll)->Apply(channel_args);

}  // namespace

BENCHMARK_MAIN();
