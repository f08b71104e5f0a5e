// Screenshot tool for the right-hand panels: builds the real window, connects through BrainFlow
// to the board emulator, streams, and saves the window in several spectrum and head-plot
// settings while the stream runs.
//
//   panel_screenshots [--mode cyton8|daisy16] [--out DIR] [--size WxH]
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QWidget>
#include <cstdio>
#include <iostream>
#include <string>

#include "../tests/integration/emulator_fixture.h"
#include "emulator_window.h"
#include "gui/app.h"
#include "gui/dialogs.h"
#include "gui/headplot_panel.h"
#include "hardware/acquisition.h"
#include "hardware/board_service.h"
#include "state.h"

namespace {

// Processes events for ms milliseconds, at most 20 ms per processEvents call, so timers, streaming
// and repaints keep running while the tool waits.
void run_events(int ms) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace corvane;
  // The defaults are daisy16 and 1920 x 1080, saved into the current directory.
  std::string mode = "daisy16";
  std::string out = ".";
  int width = 1920, height = 1080;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (arg == "--mode") {
      mode = next();
    } else if (arg == "--out") {
      out = next();
    } else if (arg == "--size") {
      // A value sscanf cannot match leaves the default size; a lone "W" sets only the width.
      std::sscanf(next().c_str(), "%dx%d", &width, &height);
    } else {
      std::cerr << "usage: panel_screenshots [--mode cyton8|daisy16] [--out DIR] [--size WxH]\n";
      return 2;
    }
  }
  test_support::EmulatorOptions options;
  // Only cyton8 changes the emulator's arguments, adding --no-daisy.
  if (mode == "cyton8") options.args.push_back("--no-daisy");
  options.executable = CYTON_EMULATOR_PATH;
  test_support::CytonEmulator emulator(options);

  if (!tools::show_window_and_connect(emulator, mode, width, height)) return 1;
  State& s = state();
  // One electrode moved before streaming: Fz takes Ch1 from O1.
  on_heatmap_node_clicked({QVariant(19)});
  // Nodes 19 and then 6 are selected and assigned in turn; before the second assignment the node
  // channel chooser is set to the entry whose data is 1.
  assign_selected_node_channel();
  on_heatmap_node_clicked({QVariant(6)});
  s.node_channel_combo->setCurrentIndex(s.node_channel_combo->findData(1));
  assign_selected_node_channel();
  run_events(300);
  start_acquisition();
  // 8 s of streaming before the first shot, so the panels have data to show.
  run_events(8000);

  // Each shot waits 1.5 s so the widgets repaint with the settings just changed, then saves
  // out/mode-name.png, for example ./daisy16-fft-linear-rms.png.
  auto shot = [&](const std::string& name) {
    run_events(1500);
    const std::string path = out + "/" + mode + "-" + name + ".png";
    s.win->grab().save(QString::fromStdString(path));
    std::cout << "saved " << path << "\n";
  };
  shot("fft-linear-rms");
  // Settings are chosen by item data through findData; a key that is not found gives -1, and
  // setCurrentIndex(-1) clears the selection.
  s.fft_yscale_combo->setCurrentIndex(s.fft_yscale_combo->findData("log"));
  s.heat_metric_combo->setCurrentIndex(s.heat_metric_combo->findData("alpha"));
  shot("fft-log-alpha");
  s.fft_view_combo->setCurrentIndex(s.fft_view_combo->findData("band_power"));
  s.heat_contour_button->setChecked(false);
  shot("bandpower-log-nocontour");
  s.fft_yscale_combo->setCurrentIndex(s.fft_yscale_combo->findData("linear"));
  s.heat_contour_button->setChecked(true);
  // The head plot's scale is fixed at 0 to 10 for this shot, then set back to automatic
  // afterwards.
  s.heat_auto_scale_button->setChecked(false);
  s.heat_min_spin->setValue(0.0);
  s.heat_max_spin->setValue(10.0);
  shot("bandpower-linear-fixed");
  s.heat_auto_scale_button->setChecked(true);
  // The spectrum view goes back to "fft" before the full-panel views, which then step through
  // heatmap, fft and normal.
  s.fft_view_combo->setCurrentIndex(s.fft_view_combo->findData("fft"));
  apply_panel_view("heatmap");
  shot("headplot-full");
  apply_panel_view("fft");
  shot("fft-full");
  apply_panel_view("normal");
  // Stopping, then disconnecting, each followed by a shot, gives the last two images: the stopped
  // window and the disconnected one.
  stop_acquisition();
  shot("stopped");
  disconnect_board();
  shot("disconnected");
  return 0;
}
