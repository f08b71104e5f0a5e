// Connect profiler: builds the real window and connects and disconnects (with the lead-off resets)
// through the real BrainFlow library to the board emulator, printing how long each took and the
// longest stretch in which the window processed no event at all (a frozen window).
//
//   connect_profile [--mode cyton8|daisy16] [--changed N] [--runs N] [--screenshot FILE]
//                   [-- emulator options...]
//
// --screenshot saves the top of the window as it shows the first channel being sent.
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "../tests/integration/emulator_fixture.h"
#include "emulator_window.h"
#include "gui/app.h"
#include "gui/board_config_panel.h"
#include "gui/dialogs.h"
#include "hardware/board_service.h"
#include "state.h"

namespace {

struct Timing {
  double seconds = 0.0;
  double longest_freeze_ms = 0.0;
  int pill_texts = 0;  // distinct texts the pill showed while it ran
};

// Runs `operation` with a zero-interval timer that fires whenever the GUI thread processes
// events, so the gaps between its firings are the stretches in which the window was frozen.
template <typename Operation>
Timing profile(Operation operation, const std::string& screenshot = {}) {
  corvane::State& s = corvane::state();
  QElapsedTimer clock;
  double last_ms = 0.0;
  Timing timing;
  QString last_text;
  QTimer watcher;
  watcher.setInterval(0);
  QObject::connect(&watcher, &QTimer::timeout, [&] {
    const double now = clock.nsecsElapsed() * 1e-6;
    timing.longest_freeze_ms = std::max(timing.longest_freeze_ms, now - last_ms);
    last_ms = now;
    const QString text = s.connection_status_label->text();
    if (text != last_text) ++timing.pill_texts;
    if (!screenshot.empty() && text != last_text && text.contains("sending channel 1 ")) {
      // The system and control bars, down to just below the status pill's row.
      const int bottom = s.connection_status_container->mapTo(s.win, QPoint(0, 0)).y() +
                         s.connection_status_container->height() + 40;
      s.win->grab(QRect(0, 0, s.win->width(), bottom)).save(QString::fromStdString(screenshot));
    }
    last_text = text;
  });
  watcher.start();
  clock.start();
  operation();
  const double end_ms = clock.nsecsElapsed() * 1e-6;
  timing.longest_freeze_ms = std::max(timing.longest_freeze_ms, end_ms - last_ms);
  timing.seconds = end_ms * 1e-3;
  return timing;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace corvane;
  std::string mode = "cyton8";
  int changed = 0;
  int runs = 1;
  std::string screenshot;
  std::vector<std::string> emulator_args;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (arg == "--mode") {
      mode = next();
    } else if (arg == "--changed") {
      changed = std::stoi(next());
    } else if (arg == "--runs") {
      runs = std::stoi(next());
    } else if (arg == "--screenshot") {
      screenshot = next();
    } else if (arg == "--") {
      for (++i; i < argc; ++i) emulator_args.push_back(argv[i]);
    } else {
      std::cerr << "usage: connect_profile [--mode cyton8|daisy16] [--changed N] [--runs N]"
                   " [--screenshot FILE] [-- emulator options]\n";
      return 2;
    }
  }

  test_support::EmulatorOptions options;
  options.args = emulator_args;
  options.executable = CYTON_EMULATOR_PATH;
  test_support::CytonEmulator emulator(options);

  tools::show_window_offering_port(emulator, mode, 1280, 720);
  State& s = state();
  reset_board_channel_defaults();
  const int count = channel_count_for_mode(mode);
  for (int channel = 0; channel < std::min(changed, count); ++channel) {
    s.channel_config_state[channel].srb1 = "1";
  }
  rebuild_board_config_table();

  std::printf("connect_profile  mode=%s  changed channels=%d\n", mode.c_str(),
              std::min(changed, count));
  std::printf("%-4s %-11s %10s %22s %11s\n", "run", "operation", "wall (s)", "longest freeze (ms)",
              "pill texts");
  for (int run = 1; run <= runs; ++run) {
    const Timing connect = profile([] { connect_board(); }, run == 1 ? screenshot : "");
    if (!s.board_prepared) {
      std::cerr << "connect failed\n";
      return 1;
    }
    const Timing disconnect = profile([] { disconnect_board(); });
    for (const auto& [name, timing] : {std::pair{"connect", connect}, {"disconnect", disconnect}}) {
      std::printf("%-4d %-11s %10.2f %22.0f %11d\n", run, name, timing.seconds,
                  timing.longest_freeze_ms, timing.pill_texts);
    }
  }
  return 0;
}
