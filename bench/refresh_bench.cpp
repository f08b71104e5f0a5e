// One refresh of the real window, offscreen at 1920 x 1080, with the display ring full: the
// refresh cycle itself and the painting of every visible plot it causes (forced with repaint, so
// that a queued refresh is really measured). Frames with and without the 0.5 s Y-range refit are
// measured apart; every frame scrolls the traces by one refresh period. A fake board stands in
// for the stream: no worker runs, blocks go straight into the hand-off queue as the worker would
// put them.
#include <benchmark/benchmark.h>

#include <qcustomplot.h>
#include <QApplication>
#include <QListWidget>
#include <QTimer>
#include <QWidget>
#include <cmath>

#include "../tests/quiet_board.h"
#include "gui/app.h"
#include "gui/board_config_panel.h"
#include "gui/plot_widgets.h"
#include "gui/time_series_panel.h"
#include "hardware/acquisition.h"
#include "hardware/brainflow.h"
#include "state.h"

namespace {

using namespace corvane;

// EEG-like samples: a 10 Hz rhythm of 20 uV with 5 uV of noise, continuing from sample `first`.
RowMatrix eeg_like(int channels, int samples, int fs, long long first) {
  RowMatrix block(channels, samples);
  const RowMatrix noise = RowMatrix::Random(channels, samples) * 5.0;
  for (int r = 0; r < channels; ++r) {
    for (int c = 0; c < samples; ++c) {
      const double t = static_cast<double>(first + c) / fs;
      block(r, c) = 20.0 * std::sin(2 * M_PI * 10.0 * t + r) + noise(r, c);
    }
  }
  return block;
}

void connect_fake(int channels) {
  State& s = state();
  if (!s.win) {
    build_app();
    s.win->resize(1920, 1080);
    s.win->show();
  }
  s.channel_selector->clear();
  s.board = std::make_shared<test_support::QuietBoard>();
  s.board_prepared = true;
  s.BOARD_MODE = channels == 16 ? "daisy16" : "cyton8";
  s.FS = channels == 16 ? 125 : 250;
  s.EEG_CHANNEL_COUNT = channels;
  s.eeg_channels.clear();
  for (int r = 1; r <= channels; ++r) s.eeg_channels.push_back(r);
  reset_board_channel_defaults();
  populate_channel_selector();
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  refresh_time_row_heights();
  s.streaming = true;
  // Fill the ring and the playback backlog as after a few seconds of streaming.
  append_ring(eeg_like(channels, s.DISPLAY_BUFFER_SAMPLES, s.FS, 0));
  reset_playback_buffer(channels);
}

// Runs what the refresh queued (replots, then the update requests) and paints the dirty rows
// now, as the event loop would right after the timer's handler; returns the rows painted.
long long paint_now() {
  State& s = state();
  long long before = 0;
  for (const auto& [name, widget] : s.time_plot_widgets) before += widget->paint_count();
  QCoreApplication::sendPostedEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
  long long after = 0;
  for (const auto& [name, widget] : s.time_plot_widgets) after += widget->paint_count();
  return after - before;
}

void run_refresh(benchmark::State& st, int channels, bool refit) {
  connect_fake(channels);
  State& s = state();
  const int per_refresh = s.FS / 25;
  long long painted = 0;
  long long next_sample = s.DISPLAY_BUFFER_SAMPLES;
  for (auto _ : st) {
    s.acq_queue.put(eeg_like(channels, per_refresh, s.FS, next_sample));
    next_sample += per_refresh;
    // The pacing clock says one refresh period has passed, so that the frame scrolls the traces
    // by a period's samples as on screen (back to back, frames would release almost none and
    // the traces would stand still). The refit clock decides which kind of frame this is.
    s.last_playback_time = monotonic_seconds() - 1.0 / 25;
    s.last_y_range_update = refit ? -1e9 : 1e18;
    s.last_status_update = 1e18;
    update_plot();
    painted += paint_now();
  }
  st.counters["rows_painted_per_refresh"] =
      benchmark::Counter(static_cast<double>(painted), benchmark::Counter::kAvgIterations);
  s.streaming = false;
}

void BM_Refresh8ch250Hz(benchmark::State& st) {
  run_refresh(st, 8, false);
}
void BM_Refresh8ch250HzWithYRefit(benchmark::State& st) {
  run_refresh(st, 8, true);
}
void BM_Refresh16ch125Hz(benchmark::State& st) {
  run_refresh(st, 16, false);
}
void BM_Refresh16ch125HzWithYRefit(benchmark::State& st) {
  run_refresh(st, 16, true);
}
BENCHMARK(BM_Refresh8ch250Hz)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_Refresh8ch250HzWithYRefit)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_Refresh16ch125Hz)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_Refresh16ch125HzWithYRefit)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
