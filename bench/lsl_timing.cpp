// LSL timing profiler: builds the real window, connects through the real BrainFlow library to the
// board emulator, publishes the stream with the LSL button on and receives it with an inlet on this
// machine (no inlet post-processing), then prints how evenly the received stamps step and what
// rate they imply.
//
//   lsl_timing [--mode cyton8|daisy16] [--seconds N] [--settle S] [-- emulator options...]
//
// The "after settling" rows leave out the first S seconds (default 5), while the clock model has
// little to go on.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "../tests/integration/emulator_fixture.h"
#include "../tests/lsl_fixture.h"
#include "emulator_window.h"
#include "hardware/acquisition.h"
#include "hardware/board_service.h"
#include "hardware/lsl_outlet.h"
#include "state.h"

namespace {

// Figures on the gaps between successive received stamps, in milliseconds; all stay zero when
// there are fewer than two stamps to compare.
struct IntervalFigures {
  std::size_t intervals = 0;
  double mean_ms = 0.0;
  double sd_ms = 0.0;
  double min_ms = 0.0;
  double max_ms = 0.0;
};

// Gaps start at index max(first, 1), because gap i needs stamp i - 1; first skips the settling
// samples. For stamps 0, 0.004 and 0.008 with first 0, the gaps are 4 and 4 ms, the mean is 4 and
// the sd is 0.
IntervalFigures interval_figures(const std::vector<double>& stamps, std::size_t first) {
  IntervalFigures f;
  std::vector<double> gaps;
  for (std::size_t i = std::max<std::size_t>(first, 1); i < stamps.size(); ++i)
    gaps.push_back((stamps[i] - stamps[i - 1]) * 1e3);
  if (gaps.empty()) return f;
  f.intervals = gaps.size();
  double sum = 0.0;
  for (double g : gaps) sum += g;
  f.mean_ms = sum / static_cast<double>(gaps.size());
  double squares = 0.0;
  for (double g : gaps) squares += (g - f.mean_ms) * (g - f.mean_ms);
  // Population standard deviation: divided by the gap count, not by count - 1.
  f.sd_ms = std::sqrt(squares / static_cast<double>(gaps.size()));
  f.min_ms = *std::min_element(gaps.begin(), gaps.end());
  f.max_ms = *std::max_element(gaps.begin(), gaps.end());
  return f;
}

void print_figures(const char* title, const IntervalFigures& f) {
  std::printf("%s\n", title);
  std::printf("  %-40s %12zu\n", "intervals", f.intervals);
  std::printf("  %-40s %12.5f\n", "interval mean (ms)", f.mean_ms);
  std::printf("  %-40s %12.5f\n", "interval std dev (ms)", f.sd_ms);
  std::printf("  %-40s %12.5f\n", "interval min (ms)", f.min_ms);
  std::printf("  %-40s %12.5f\n", "interval max (ms)", f.max_ms);
  // 1000 / mean: a 4 ms mean gives 250 Hz; 0 is printed when there are no gaps.
  std::printf("  %-40s %12.4f\n", "rate from the mean interval (Hz)",
              f.mean_ms > 0.0 ? 1e3 / f.mean_ms : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace corvane;
  std::string mode = "cyton8";
  double seconds = 30.0;
  double settle = 5.0;
  std::vector<std::string> emulator_args;
  bool unknown_argument = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // A missing value reads as "0", so a trailing --seconds or --settle parses to 0 instead of
    // throwing from stod on an empty string, and a trailing --mode then fails the mode check
    // below.
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : "0"; };
    if (arg == "--mode") {
      mode = next();
    } else if (arg == "--seconds") {
      seconds = std::stod(next());
    } else if (arg == "--settle") {
      settle = std::stod(next());
    } else if (arg == "--") {
      for (++i; i < argc; ++i) emulator_args.push_back(argv[i]);
    } else {
      unknown_argument = true;
    }
  }
  // The mode is checked only after all arguments are read, so one usage message covers both kinds
  // of mistake.
  if (unknown_argument || (mode != "cyton8" && mode != "daisy16")) {
    std::cerr << "usage: lsl_timing [--mode cyton8|daisy16] [--seconds N] [--settle S]"
                 " [-- emulator options]\n";
    return 2;
  }
  // Only cyton8 adds --no-daisy to the emulator's arguments; daisy16 passes them unchanged.
  if (mode == "cyton8") emulator_args.push_back("--no-daisy");
  test_support::keep_lsl_discovery_on_this_machine();

  test_support::EmulatorOptions options;
  options.args = emulator_args;
  options.executable = CYTON_EMULATOR_PATH;
  test_support::CytonEmulator emulator(options);
  if (!tools::show_window_and_connect(emulator, mode, 1280, 800)) return 1;
  State& s = state();
  std::string why;
  if (!lsl_library_available(&why)) {
    std::cerr << "LSL unavailable: " << why << "\n";
    return 1;
  }
  // The button is checked before start_acquisition, and the outlet is looked for only after it, so
  // the outlet is expected to open as the stream starts.
  s.lsl_button->setChecked(true);
  start_acquisition();
  if (!s.lsl_outlet) {
    std::cerr << "the outlet did not open\n";
    return 1;
  }
  std::unique_ptr<LslInlet> inlet;
  try {
    // The inlet looks the stream up by the outlet's own name; a constructor failure is caught and
    // ends the run with 1.
    inlet = std::make_unique<LslInlet>(s.lsl_outlet->description().name, 10.0);
  } catch (const std::exception& error) {
    std::cerr << error.what() << "\n";
    return 1;
  }
  std::vector<double> values;
  std::vector<double> stamps;
  QTimer pull_timer;
  QObject::connect(&pull_timer, &QTimer::timeout,
                   [&] { inlet->pull(values, stamps, 100000, 0.0); });
  pull_timer.start(20);
  // exec runs until this single shot quits after the requested seconds.
  QTimer::singleShot(static_cast<int>(seconds * 1000), [] { QCoreApplication::quit(); });
  QElapsedTimer wall;
  wall.start();
  QCoreApplication::exec();
  // The measured wall time is printed, not the requested seconds.
  const double elapsed = wall.nsecsElapsed() * 1e-9;
  // Before the outlet closes with the stream: an inlet whose stream went away only reports it.
  inlet->pull(values, stamps, 100000, 0.5);
  // The label is read while the stream still runs, before stop_acquisition; "(no label)" is
  // printed if the window has no such child.
  const auto* rate_label = s.win->findChild<QLabel*>(QStringLiteral("measured_rate_label"));
  const std::string rate_shown = rate_label ? rate_label->text().toStdString() : "(no label)";
  stop_acquisition();

  // One stamp per sample is assumed, so settle * FS stamps are skipped: 5 s at 250 Hz skips 1250.
  const std::size_t settle_samples = static_cast<std::size_t>(settle * s.FS);
  std::printf("lsl_timing  mode=%s  fs=%d  seconds=%.1f  samples received=%zu  packets lost=%lld\n",
              mode.c_str(), s.FS, elapsed, stamps.size(), s.packets_lost);
  std::printf("session info: %s\n", rate_shown.c_str());
  print_figures("all stamps", interval_figures(stamps, 0));
  char title[64];
  std::snprintf(title, sizeof title, "after settling (from %.0f s)", settle);
  print_figures(title, interval_figures(stamps, settle_samples));
  // The inlet is released before the board disconnects.
  inlet.reset();
  disconnect_board(false, true);
  return 0;
}
