// Noticing that the board has gone while a session is open: its port's device node has
// disappeared (the dongle was pulled, the emulator ended) or BrainFlow could not write to it. The
// decision is a pure function; the look at the device node is a seam. The operations end the
// session by themselves, keeping what was recorded, and say why; they run on the GUI thread.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>

namespace corvane {

// BrainFlow's exit code for a write to the board that failed.
constexpr int BRAINFLOW_BOARD_WRITE_ERROR = 4;

// What is known about the board at one moment.
struct BoardLossEvidence {
  std::string port;
  // Whether the port's device node exists; no value when the name is not a path that can be
  // looked at (a COM name).
  std::optional<bool> port_present;
  // A write to the board failed with BrainFlow's write error since the last look.
  bool write_failed = false;
};

// The plain message for the user when the evidence shows the board gone; no value otherwise.
// A vanished node is named before a failed write, as it says more.
std::optional<std::string> board_loss_message(const BoardLossEvidence& evidence);

// True for an absolute path, whose node can be looked at; false for a COM name or nothing.
bool port_checkable(const std::string& port);

// True when `error` is BrainFlow's write error.
bool is_board_write_error(const std::exception& error);

// Whether the device node of a port exists. The default follows symbolic links, so a link left by
// an ended emulator counts as gone. Callable from any thread.
using PortPresenceCheck = std::function<bool(const std::string& port)>;
// Replaces the check (tests); an empty function restores the default. GUI thread, not while an
// impedance test runs (its worker holds a copy taken at its start).
void set_port_presence_check(PortPresenceCheck check);
PortPresenceCheck port_presence_check();

// The evidence for `port` now.
BoardLossEvidence board_loss_evidence(const std::string& port, bool write_failed,
                                      const PortPresenceCheck& check);

// Operations (GUI thread).

// Starts looking at the connected board's port every BOARD_PORT_CHECK_MS; the looks stop by
// themselves once no board is connected.
void watch_board_port();
// Called where a board call failed: a write error makes the next look (queued at once) end the
// session. True when it was a write error.
bool note_board_failure(const std::exception& error);
// Called where the board was found gone by other means (the impedance worker): the next look
// (queued at once) ends the session with `message`.
void note_board_lost(const std::string& message);
// One look: ends the session with the plain message when the board is gone. Does nothing while
// a connect or disconnect runs or an impedance test owns the board; the next look tries again.
void check_board_presence();
// Ends the session of a board that has gone: stops the stream and any recording (the file is
// closed whole), releases the session, and tells the user in the status pill, a console line and a
// message box. A second call while one runs does nothing.
void end_session_of_lost_board(const std::string& message);

}  // namespace corvane
