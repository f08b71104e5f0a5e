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
#include <QMenu>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>

#include "../tests/integration/emulator_fixture.h"
#include "emulator_window.h"
#include "gui/app.h"
#include "gui/board_config_panel.h"
#include "gui/dialogs.h"
#include "gui/impedance_panel.h"
#include "gui/shortcuts.h"
#include "hardware/acquisition.h"
#include "hardware/board_service.h"
#include "logging_utils.h"
#include "markers/marker_controls.h"
#include "review/review_session.h"
#include "settings/settings_operations.h"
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

// Closes the dialogs left open by a shot; the window itself stays.
void close_dialogs() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (qobject_cast<QDialog*>(w) && w->isVisible()) w->close();
  }
  run_events(300);
}

// A modal dialog holds the caller until answered: a timer takes the picture and answers it.
void shot_modal(const std::string& name, const std::function<void()>& open) {
  QTimer::singleShot(1500, [name] {
    shot(name, 0);
    if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) dialog->reject();
  });
  open();
}

// The menu of a top-bar button, dropped down as a click drops it.
void shot_menu(const std::string& name, QPushButton* button) {
  button->menu()->popup(button->mapToGlobal(QPoint(0, button->height())));
  shot(name);
  button->menu()->hide();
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

  // Connecting processes events while it waits on the board: a timer takes the picture then.
  QTimer::singleShot(700, [] { shot("connecting", 0); });
  connect_board();
  if (!s.board_prepared) {
    std::cerr << "connect failed\n";
    return 1;
  }
  shot("connected");
  start_acquisition();
  run_events(7000);
  shot("streaming");
  s.lsl_button->setChecked(true);
  shot("lsl-on");
  s.lsl_button->setChecked(false);
  toggle_session_info();
  shot("session-info");
  toggle_session_info();
  show_impedance_dialog();
  shot("impedance-streaming");
  s.impedance_help_button->setChecked(true);
  shot("impedance-how");
  s.impedance_help_button->setChecked(false);
  s.impedance_dialog->hide();

  for (QPushButton* button : s.system_bar->findChildren<QPushButton*>()) {
    if (button->menu() && button != s.settings_button) shot_menu("marker-menu", button);
  }
  show_marker_streams_dialog();
  shot("markers-dialog", 3000);
  close_dialogs();
  shot_menu("settings-menu", s.settings_button);
  show_help_dialog();
  shot("help");
  close_dialogs();

  // Real message boxes and file dialogs for the shots below.
  const std::string settings_file =
      (std::filesystem::temp_directory_path() /
       ("window_tour_settings_" + std::to_string(QCoreApplication::applicationPid()) + ".json"))
          .string();
  set_save_file_handler({});
  set_open_file_handler({});
  set_message_handler({});
  shot_modal("about", [] { show_about_box(); });
  shot_modal("settings-save-dialog", [] { save_settings_file(); });
  set_save_file_handler(
      [&](const QString&, const QString&) { return QString::fromStdString(settings_file); });
  save_settings_file();
  set_open_file_handler(
      [&](const QString&, const QString&) { return QString::fromStdString(settings_file); });
  shot_modal("settings-loaded", [] { load_settings_file(); });
  show_message_without_waiting(MessageKind::Warning, QStringLiteral("No EEG data received"),
                               no_data_dialog_text(5.0), s.win);
  shot("no-data");
  close_dialogs();
  set_open_file_handler({});
  set_message_handler([](MessageKind, const QString& title, const QString& text) {
    std::cerr << "message box: " << title.toStdString() << ": " << text.toStdString() << "\n";
  });

  // The save dialog is modal: a timer takes the picture and answers it.
  const std::string file =
      (std::filesystem::temp_directory_path() /
       ("window_tour_" + std::to_string(QCoreApplication::applicationPid()) + ".csv"))
          .string();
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
  shot_modal("open-recording", [] { open_recording_dialog(); });
  open_recording_file(QString::fromStdString(file));
  shot("review", 2500);
  std::filesystem::remove(file);
  std::filesystem::remove(settings_file);
  return 0;
}
