// Termination signals (SIGTERM, SIGINT, SIGHUP) end the application through the event loop, as
// the window's Exit does, so that a logout, a system shutdown or `kill` leaves whole recordings.
// The handler only writes the signal's number into a pipe; a socket notifier on the GUI thread
// reads it. SIGXFSZ is ignored, so that a write past the file-size limit fails like a full disk
// instead of killing the process.
#pragma once

#include <functional>
#include <string>

namespace corvane {

// Installs the handlers and ignores SIGXFSZ. Signals that arrive before watch_termination_signals
// wait in the pipe. Returns false (with *error set) when the pipe or a handler cannot be set up.
bool install_termination_signal_handlers(std::string* error);

// Calls `on_signal` on the GUI thread, with the signal's name ("SIGTERM"), for every termination
// signal received. Needs the Qt application object.
void watch_termination_signals(std::function<void(const char* name)> on_signal);

}  // namespace corvane
