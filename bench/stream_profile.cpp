// Stream profiler: builds the real window, connects through the real BrainFlow library to the
// board emulator, streams for a while and prints one table of what the refresh cycle cost and
// what it received. Optionally records the stream to a file through the save-dialog seam (as if the
// user had chosen FILE) and saves a screenshot of the window at the end, before the recording
// stops.
//
//   stream_profile [--mode cyton8|daisy16] [--seconds N] [--size WxH] [--screenshot FILE]
//                  [--record FILE] [--view normal|time|fft|heatmap]
//                  [--display scroll|sweep|both] [--trigger-inputs] [--lsl-flood RATE:SECONDS]
//                  [-- emulator options...]
//
// --view shows one panel alone (its full view) while streaming; the refresh cycle then computes
// only the panels shown. --display draws the traces scrolling (the default) or sweeping; "both"
// scrolls for the first half of the run and sweeps for the second, and reports each half's
// GUI-thread CPU per refresh and their ratio. --trigger-inputs turns the board's trigger pins on
// before connecting (drive them with the emulator's --trigger). --lsl-flood publishes an LSL marker
// stream that the window subscribes to, and from 2 s into the stream pushes RATE markers a second,
// stamped as they are sent, for SECONDS; the table then adds the GUI-thread CPU per refresh before,
// during and in 10 s spans after the flood, and the markers the window took.
#include <time.h>
#include <unistd.h>

#include <qcustomplot.h>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPixmap>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "../tests/integration/emulator_fixture.h"
#include "emulator_window.h"
#include "gui/app.h"
#include "gui/dialogs.h"
#include "gui/display_controls.h"
#include "hardware/acquisition.h"
#include "hardware/board_service.h"
#include "hardware/lsl_outlet.h"
#include "logging_utils.h"
#include "lsl_fixture.h"
#include "markers/lsl_markers.h"
#include "state.h"

namespace {

double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

double resident_mb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const double pos = p / 100.0 * (values.size() - 1);
  const auto lo = static_cast<std::size_t>(std::floor(pos));
  const auto hi = std::min(values.size() - 1, lo + 1);
  return values[lo] + (values[hi] - values[lo]) * (pos - lo);
}

double mean(const std::vector<double>& values) {
  return values.empty() ? 0.0 : std::accumulate(values.begin(), values.end(), 0.0) / values.size();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace corvane;
  std::string mode = "daisy16";
  double seconds = 30.0;
  int width = 1920, height = 1080;
  std::string screenshot;
  std::string record;
  std::string view = "normal";
  std::string display = "scroll";
  std::vector<std::string> emulator_args;
  double flood_rate = 0.0, flood_seconds = 0.0;
  bool unknown_argument = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (arg == "--mode") {
      mode = next();
    } else if (arg == "--seconds") {
      seconds = std::stod(next());
    } else if (arg == "--size") {
      std::sscanf(next().c_str(), "%dx%d", &width, &height);
    } else if (arg == "--screenshot") {
      screenshot = next();
    } else if (arg == "--record") {
      record = next();
    } else if (arg == "--view") {
      view = next();
    } else if (arg == "--display") {
      display = next();
    } else if (arg == "--lsl-flood") {
      if (std::sscanf(next().c_str(), "%lf:%lf", &flood_rate, &flood_seconds) != 2)
        unknown_argument = true;
    } else if (arg == "--trigger-inputs") {
      state().TRIGGER_INPUTS = true;
    } else if (arg == "--") {
      for (++i; i < argc; ++i) emulator_args.push_back(argv[i]);
    } else {
      unknown_argument = true;
    }
  }
  if (unknown_argument ||
      (view != "normal" && view != "time" && view != "fft" && view != "heatmap") ||
      (display != "scroll" && display != "sweep" && display != "both")) {
    std::cerr << "usage: stream_profile [--mode cyton8|daisy16] [--seconds N] [--size WxH]"
                 " [--screenshot FILE] [--record FILE] [--view normal|time|fft|heatmap]"
                 " [--display scroll|sweep|both] [--trigger-inputs] [--lsl-flood RATE:SECONDS]"
                 " [-- emulator options]\n";
    return 2;
  }
  if (mode == "cyton8") emulator_args.push_back("--no-daisy");

  test_support::EmulatorOptions options;
  options.args = emulator_args;
  options.executable = CYTON_EMULATOR_PATH;
  options.log_commands = true;
  test_support::CytonEmulator emulator(options);

  const bool flood = flood_rate > 0.0 && flood_seconds > 0.0;
  if (flood) test_support::keep_lsl_discovery_on_this_machine();
  if (!tools::show_window_and_connect(emulator, mode, width, height)) return 1;
  State& s = state();
  const std::string flood_name = "corvane-profile-flood-" + std::to_string(getpid());
  std::unique_ptr<LslMarkerOutlet> flood_outlet;
  if (flood) {
    flood_outlet = std::make_unique<LslMarkerOutlet>(flood_name, flood_name);
    const LslStreamInfo stream{flood_name, "Markers", flood_name, "", 1, false};
    subscribe_marker_stream(stream);
    QElapsedTimer opening;
    opening.start();
    while (!marker_stream_open(stream) && opening.elapsed() < 15000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (!marker_stream_open(stream)) {
      std::cerr << "the flood's marker stream did not open\n";
      return 1;
    }
  }
  apply_panel_view(QString::fromStdString(view));
  set_time_sweep_mode(display == "sweep");
  QElapsedTimer settle;
  settle.start();
  while (settle.elapsed() < 500) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);

  const double rss_start = resident_mb();
  std::vector<double> tick_cpu_ms, tick_gap_ms, refit_cpu_ms, plain_cpu_ms;
  // With --display both: the refreshes of each half (the first sweep frame, which draws the
  // whole row, counts with the sweep).
  std::vector<double> scroll_cpu_ms, sweep_cpu_ms;
  double last_tick_wall = -1.0, last_tick_cpu = 0.0, last_refit_seen = 0.0;
  QElapsedTimer wall;
  std::vector<double> tick_at_s;
  // Connected after update_plot, so each tick sees the CPU the GUI thread spent since the
  // previous tick: that refresh and the painting it caused.
  QObject::connect(s.timer, &QTimer::timeout, [&] {
    const double now_wall = wall.nsecsElapsed() * 1e-9;
    const double now_cpu = thread_cpu_seconds();
    if (last_tick_wall >= 0.0) {
      tick_cpu_ms.push_back((now_cpu - last_tick_cpu) * 1e3);
      tick_at_s.push_back(now_wall);
      tick_gap_ms.push_back((now_wall - last_tick_wall) * 1e3);
      // This tick's update_plot already ran: a changed refit clock means a Y-range refit frame,
      // whose painting lands in the next interval.
      (s.last_y_range_update != last_refit_seen ? refit_cpu_ms : plain_cpu_ms)
          .push_back(tick_cpu_ms.back());
      (s.time_sweep_mode ? sweep_cpu_ms : scroll_cpu_ms).push_back(tick_cpu_ms.back());
    }
    last_refit_seen = s.last_y_range_update;
    last_tick_wall = now_wall;
    last_tick_cpu = now_cpu;
  });
  const double process_cpu_start = process_cpu_seconds();
  wall.start();
  start_acquisition();
  if (!record.empty()) {
    set_save_file_handler(
        [&record](const QString&, const QString&) { return QString::fromStdString(record); });
    start_logging();
    set_save_file_handler({});
    if (!s.logging_active) {
      std::cerr << "recording did not start\n";
      return 1;
    }
  }
  if (display == "both") {
    QTimer::singleShot(static_cast<int>(seconds * 500), [] { set_time_sweep_mode(true); });
  }
  // The flood comes from a thread of its own, so that pushing costs the GUI thread nothing.
  constexpr double FLOOD_START_S = 2.0;
  std::atomic<long long> flood_pushed{0};
  std::thread flood_thread;
  if (flood) {
    QTimer::singleShot(static_cast<int>(FLOOD_START_S * 1000), [&] {
      flood_thread = std::thread([&] {
        using clock = std::chrono::steady_clock;
        const auto start = clock::now();
        const auto total = static_cast<long long>(flood_rate * flood_seconds);
        for (long long i = 0; i < total; ++i) {
          std::this_thread::sleep_until(
              start + std::chrono::duration_cast<clock::duration>(
                          std::chrono::duration<double>(static_cast<double>(i) / flood_rate)));
          flood_outlet->push("f" + std::to_string(i), lsl_clock_now());
          flood_pushed.store(i + 1);
        }
      });
    });
  }
  QTimer::singleShot(static_cast<int>(seconds * 1000), [] { QCoreApplication::quit(); });
  QCoreApplication::exec();
  if (flood_thread.joinable()) flood_thread.join();
  const double elapsed = wall.nsecsElapsed() * 1e-9;
  const double process_cpu = process_cpu_seconds() - process_cpu_start;
  // Let the worker finish its pass, then count what it left in the queue, so that the packets
  // delivered and the samples handed over are compared over the same span.
  if (s.acq_thread) {
    s.acq_thread->stop();
    s.acq_thread->wait(1000);
  }
  s.samples_received_total += drain_acq_queue().samples;
  update_packet_loss_display();
  const long long worker_received = s.packets_received;
  const long long lost = s.packets_lost;
  const long long drained = s.samples_received_total;
  const double rss_end = resident_mb();
  if (!screenshot.empty()) s.win->grab().save(QString::fromStdString(screenshot));
  const long long recorded = s.sample_counter;
  const bool recording = s.logging_active;
  stop_acquisition();
  // The emulator's own count of the packets it wrote and dropped in this stream.
  long long emulator_sent = -1, emulator_dropped = -1;
  if (emulator.wait_for_stream_lines(2)) {
    const auto line = emulator.stream_lines().back();
    emulator_sent = static_cast<long long>(line.sent);
    emulator_dropped = static_cast<long long>(line.dropped);
  }
  // Two packets make one sample with the Daisy.
  const int packets_per_sample = mode == "daisy16" ? 2 : 1;

  std::vector<double> gaps = tick_gap_ms;
  const double gap_mean = mean(gaps);
  double variance = 0.0;
  for (double g : gaps) variance += (g - gap_mean) * (g - gap_mean);
  const double jitter = gaps.empty() ? 0.0 : std::sqrt(variance / gaps.size());

  std::printf(
      "stream_profile  mode=%s  view=%s  display=%s  window=%dx%d  seconds=%.1f  channels=%zu\n",
      mode.c_str(), view.c_str(), display.c_str(), width, height, elapsed,
      s.selected_channels.size());
  std::printf("%-44s %12s\n", "measure", "value");
  std::printf("%-44s %12.3f\n", "GUI-thread CPU per refresh, mean (ms)", mean(tick_cpu_ms));
  std::printf("%-44s %12.3f\n", "GUI-thread CPU per refresh, p99 (ms)",
              percentile(tick_cpu_ms, 99.0));
  std::printf("%-44s %12.3f\n", "  of which frames without a Y refit (ms)", mean(plain_cpu_ms));
  std::printf("%-44s %12.3f\n", "  of which Y-refit frames, every 0.5 s (ms)", mean(refit_cpu_ms));
  if (display == "both") {
    std::printf("%-44s %12.3f\n", "  Scroll half, mean (ms)", mean(scroll_cpu_ms));
    std::printf("%-44s %12.3f\n", "  Sweep half, mean (ms)", mean(sweep_cpu_ms));
    std::printf("%-44s %12.3f\n", "  Sweep / Scroll",
                mean(scroll_cpu_ms) > 0 ? mean(sweep_cpu_ms) / mean(scroll_cpu_ms) : 0.0);
  }
  std::printf("%-44s %12.1f\n", "whole-process CPU (% of one core)", 100.0 * process_cpu / elapsed);
  std::printf("%-44s %12d\n", "window minimum width (px)", s.win->minimumSizeHint().width());
  std::printf("%-44s %12.2f\n", "refreshes per second", (tick_gap_ms.size() + 1) / elapsed);
  std::printf("%-44s %12.2f\n", "refresh period mean (ms)", gap_mean);
  std::printf("%-44s %12.2f\n", "refresh period jitter, std dev (ms)", jitter);
  std::printf("%-44s %12.2f\n", "refresh period max (ms)",
              gaps.empty() ? 0.0 : *std::max_element(gaps.begin(), gaps.end()));
  std::printf("%-44s %12lld\n", "samples the emulator sent",
              emulator_sent < 0 ? -1 : emulator_sent / packets_per_sample);
  std::printf("%-44s %12lld\n", "samples the emulator dropped (--drop)",
              emulator_dropped < 0 ? -1 : emulator_dropped / packets_per_sample);
  std::printf("%-44s %12lld\n", "packets BrainFlow delivered to the worker", worker_received);
  std::printf("%-44s %12lld\n", "samples handed to the refresh cycle", drained);
  std::printf("%-44s %12lld\n", "packets lost on the link", lost);
  if (!record.empty())
    std::printf("%-44s %12lld%s\n", "samples recorded to the file", recorded,
                recording ? "" : "  (recording stopped early)");
  if (flood) {
    // The refreshes of a span of the run, by when they ended.
    const auto span_mean = [&](double from, double to) {
      std::vector<double> in;
      for (std::size_t i = 0; i < tick_cpu_ms.size(); ++i)
        if (tick_at_s[i] >= from && tick_at_s[i] < to) in.push_back(tick_cpu_ms[i]);
      return mean(in);
    };
    const double flood_end = FLOOD_START_S + flood_seconds;
    std::printf("%-44s %12lld\n", "LSL markers pushed", flood_pushed.load());
    std::printf("%-44s %12lld\n", "markers the window took", s.marker_hub.count());
    std::printf("%-44s %12.3f\n", "GUI CPU per refresh before the flood (ms)",
                span_mean(0.0, FLOOD_START_S));
    std::printf("%-44s %12.3f\n", "GUI CPU per refresh during the flood (ms)",
                span_mean(FLOOD_START_S, flood_end));
    for (double from = flood_end; from < elapsed; from += 10.0) {
      char name[64];
      std::snprintf(name, sizeof name, "  after it, %.0f-%.0f s (ms)", from - flood_end,
                    from - flood_end + 10.0);
      std::printf("%-44s %12.3f\n", name, span_mean(from, from + 10.0));
    }
  }
  std::printf("%-44s %12.1f\n", "resident memory at start (MB)", rss_start);
  std::printf("%-44s %12.1f\n", "resident memory at end (MB)", rss_end);
  disconnect_board(false, true);
  return 0;
}
