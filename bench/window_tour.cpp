// Screenshot tour of the window and its dialogs on a real display: the whole screen is saved, so
// that dialogs and their placement by the window manager (or its absence) show as a user sees
// them. Connects through BrainFlow to the board emulator, streams, records for a few seconds and
// disconnects.
//
//   window_tour [--mode cyton8|daisy16] [--out DIR] [--size WxH]
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include "../tests/integration/emulator_fixture.h"
#include "emulator_window.h"
#include "gui/app.h"
#include "gui/board_config_panel.h"
#include "gui/dialogs.h"
#include "gui/impedance_panel.h"
#include "hardware/acquisition.h"
#include "hardware/board_service.h"
#include "logging_utils.h"
#include "state.h"

namespace {

void run_events(int ms) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

std::string out_dir = ".";
std::string prefix;

void shot(const std::string& name, int settle_ms = 1200) {
  run_events(settle_ms);
  const std::string path = out_dir + "/" + prefix + name + ".png";
  QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromStdString(path));
  std::cout << "saved " << path << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  using namespace corvane;
  std::string mode = "daisy16";
  int width = 1920, height = 1080;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (arg == "--mode") {
      mode = next();
    } else if (arg == "--out") {
      out_dir = next();
    } else if (arg == "--size") {
      std::sscanf(next().c_str(), "%dx%d", &width, &height);
    } else if (arg == "--prefix") {
      prefix = next();
    } else {
      std::cerr << "usage: window_tour [--mode cyton8|daisy16] [--out DIR] [--size WxH]"
                   " [--prefix TEXT]\n";
      return 2;
    }
  }
  std::filesystem::create_directories(out_dir);
  test_support::EmulatorOptions options;
  if (mode == "cyton8") options.args.push_back("--no-daisy");
  options.executable = CYTON_EMULATOR_PATH;
  test_support::CytonEmulator emulator(options);

  tools::show_window_offering_port(emulator, mode, width, height);
  State& s = state();
  s.win->showMaximized();
  shot("start");
  show_system_control_panel();
  shot("device-setup");
  s.board_config_dialog->hide();

  connect_board();
  if (!s.board_prepared) {
    std::cerr << "connect failed\n";
    return 1;
  }
  start_acquisition();
  run_events(7000);
  shot("streaming");
  toggle_session_info();
  shot("session-info");
  toggle_session_info();
  show_impedance_dialog();
  shot("impedance-streaming");
  s.impedance_dialog->hide();

  // The save dialog is modal: a timer takes the picture and answers it.
  const std::string file = (std::filesystem::temp_directory_path() / "window_tour.csv").string();
  set_save_file_handler({});
  QTimer::singleShot(1500, [&] {
    shot("save-dialog", 0);
    if (QWidget* modal = QApplication::activeModalWidget()) {
      if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
    }
  });
  start_logging();
  // The real dialog was answered with Cancel; record through the seam.
  set_save_file_handler(
      [&](const QString&, const QString&) { return QString::fromStdString(file); });
  start_logging();
  run_events(4000);
  shot("recording");
  finish_recording();
  shot("recording-stopped");
  stop_acquisition();
  disconnect_board();
  shot("disconnected");
  std::filesystem::remove(file);
  return 0;
}
