// Connecting the real window to a board emulator the way the demo mode offers it: the emulator's
// port first in the chooser, the board mode picked, then Connect. Shared by the integration tests
// and the tools that drive the window.
#pragma once

#include <QComboBox>
#include <QString>
#include <string>

#include "emulator_fixture.h"
#include "gui/app.h"
#include "hardware/board_service.h"
#include "state.h"

namespace corvane::test_support {

// Offers the emulator's port first in the chooser and picks the board mode, without connecting.
inline void offer_emulator_port(const CytonEmulator& emulator, const std::string& mode) {
  State& s = state();
  s.demo_port = QString::fromStdString(emulator.port());
  s.port_combo->clear();
  refresh_serial_ports();
  s.board_mode_combo->setCurrentIndex(s.board_mode_combo->findData(QString::fromStdString(mode)));
}

// The same, then connects; true when the board is connected afterwards.
inline bool connect_window(const CytonEmulator& emulator, const std::string& mode) {
  offer_emulator_port(emulator, mode);
  connect_board();
  return state().board_prepared;
}

}  // namespace corvane::test_support
