// Shared by the tools that drive the real window against the board emulator: build and show the
// window, offer the emulator's port and connect in the given mode. Message boxes go to stderr.
#pragma once

#include <QComboBox>
#include <QString>
#include <QWidget>
#include <iostream>
#include <string>

#include "gui/app.h"
#include "gui/dialogs.h"
#include "hardware/board_service.h"
#include "integration/emulator_fixture.h"
#include "integration/window_connect.h"
#include "state.h"

namespace corvane::tools {

// Builds and shows the window at the given size, offers the emulator's port first in the chooser
// and picks the board mode, without connecting. Message boxes go to stderr.
inline void show_window_offering_port(const test_support::CytonEmulator& emulator,
                                      const std::string& mode, int width, int height) {
  set_message_handler([](MessageKind, const QString& title, const QString& text) {
    std::cerr << "message box: " << title.toStdString() << ": " << text.toStdString() << "\n";
  });
  build_app();
  State& s = state();
  s.win->resize(width, height);
  s.win->show();
  test_support::offer_emulator_port(emulator, mode);
}

// The same, then connects; true when the board is connected afterwards.
inline bool show_window_and_connect(const test_support::CytonEmulator& emulator,
                                    const std::string& mode, int width, int height) {
  show_window_offering_port(emulator, mode, width, height);
  connect_board();
  if (!state().board_prepared) std::cerr << "connect failed\n";
  return state().board_prepared;
}

}  // namespace corvane::tools
