// Noticing a vanished board and ending its session; see board_presence.h.
#include "hardware/board_presence.h"

#include <sys/stat.h>

#include <QApplication>
#include <QCoreApplication>
#include <QScopedValueRollback>
#include <QString>
#include <QTimer>

#include "config.h"
#include "gui/app.h"
#include "gui/board_config_panel.h"
#include "gui/dialogs.h"
#include "hardware/board_service.h"
#include "hardware/brainflow.h"
#include "hardware/impedance_service.h"
#include "logging_utils.h"
#include "state.h"

namespace corvane {

namespace {

// Uses stat, which follows symbolic links, so a dangling link and any other stat failure both
// count as the node being absent.
bool port_node_exists(const std::string& port) {
  struct stat info {};
  return ::stat(port.c_str(), &info) == 0;
}

// Function-local static: it starts as an empty function, which port_presence_check reads as "use
// port_node_exists".
PortPresenceCheck& installed_check() {
  static PortPresenceCheck check;
  return check;
}

// What was seen since the last look: a write error, or the board found gone elsewhere.
bool write_failure_pending = false;
// A message from another detector; check_board_presence uses it as it is, instead of the port
// evidence.
std::optional<std::string> loss_pending;

// A zero-delay single shot runs the look from the event loop after the current call has returned;
// without an application instance nothing is queued.
void check_soon() {
  if (QCoreApplication::instance()) QTimer::singleShot(0, [] { check_board_presence(); });
}

}  // namespace

std::optional<std::string> board_loss_message(const BoardLossEvidence& evidence) {
  const std::string port =
      evidence.port.empty() ? "The board's port" : "The board's port " + evidence.port;
  // Comparing the optional to false is true only when a look was made and found no node; an
  // unchecked COM name gives no value and falls through to the write error.
  if (evidence.port_present == false) return port + " has disappeared: is the dongle unplugged?";
  if (evidence.write_failed) {
    return port + " no longer takes what is written to it: is the dongle unplugged?";
  }
  return std::nullopt;
}

bool port_checkable(const std::string& port) {
  return !port.empty() && port.front() == '/';
}

bool is_board_write_error(const std::exception& error) {
  const auto* brainflow = dynamic_cast<const BrainFlowError*>(&error);
  return brainflow && brainflow->exit_code() == BRAINFLOW_BOARD_WRITE_ERROR;
}

void set_port_presence_check(PortPresenceCheck check) {
  installed_check() = std::move(check);
}

PortPresenceCheck port_presence_check() {
  if (installed_check()) return installed_check();
  return port_node_exists;
}

BoardLossEvidence board_loss_evidence(const std::string& port, bool write_failed,
                                      const PortPresenceCheck& check) {
  // port_present stays empty unless the port is an absolute path, so the check is never called for
  // a COM name.
  BoardLossEvidence evidence{port, std::nullopt, write_failed};
  if (port_checkable(port)) evidence.port_present = check(port);
  return evidence;
}

void watch_board_port() {
  // The timer is created once, owned by the application object; later calls only restart it, which
  // also resets its interval.
  static QTimer* timer = nullptr;
  if (!timer) {
    timer = new QTimer(state().app);
    QObject::connect(timer, &QTimer::timeout, [] {
      // Once no session is prepared the timer stops, but this last tick still runs
      // check_board_presence, which clears any pending evidence.
      if (!state().board_prepared) timer->stop();
      check_board_presence();
    });
  }
  timer->start(config::BOARD_PORT_CHECK_MS);
}

bool note_board_failure(const std::exception& error) {
  if (!is_board_write_error(error)) return false;
  write_failure_pending = true;
  check_soon();
  return true;
}

void note_board_lost(const std::string& message) {
  loss_pending = message;
  check_soon();
}

void check_board_presence() {
  const State& s = state();
  if (!s.board || !s.board_prepared) {
    write_failure_pending = false;
    loss_pending.reset();
    return;
  }
  // Returns before clearing the pending evidence, so a write failure or loss seen while busy is
  // still acted on at the next look.
  if (board_operation_running() || board_busy_with_impedance()) return;
  std::optional<std::string> message = loss_pending;
  if (!message) {
    message = board_loss_message(
        board_loss_evidence(s.SERIAL_PORT, write_failure_pending, port_presence_check()));
  }
  // Cleared before ending the session, so nothing noted during the shutdown's own board calls
  // triggers a second end.
  write_failure_pending = false;
  loss_pending.reset();
  if (message) end_session_of_lost_board(*message);
}

void end_session_of_lost_board(const std::string& message) {
  static bool ending = false;
  if (ending) return;
  // The rollback sets `ending` back to false however this function exits, including by an
  // exception.
  const QScopedValueRollback<bool> guard(ending, true);
  State& s = state();
  // Read before disconnect_board, which sets streaming to false.
  const bool was_streaming = s.streaming;
  std::optional<std::string> recording;
  if (s.logging_active) {
    if (s.file_handle) recording = s.file_handle->path;
    // When both a text log and a BDF file are open, the BDF path is the one reported.
    if (s.bdf_file) recording = s.bdf_file->path;
  }
  console_line("Board lost: " + message);
  // The board takes no command any more, so the lead-off resets are skipped.
  disconnect_board(false, false);

  const QString text = QString::fromStdString(message);
  update_connection_status(QStringLiteral("Board Lost"), text, false, true);
  QString what = was_streaming
                     ? QStringLiteral("The stream was stopped and the board disconnected.")
                     : QStringLiteral("The board was disconnected.");
  if (recording) {
    what += QStringLiteral(" The recording was closed and kept in ") +
            QString::fromStdString(*recording) + QStringLiteral(".");
  }
  show_message(MessageKind::Warning, QStringLiteral("Board lost"),
               text + QStringLiteral("\n\n") + what +
                   QStringLiteral(" Connect again once the board is back."),
               s.win);
}

}  // namespace corvane
