// The emulated board that `corvane-eeg --demo` runs as a child process, so that a new user can
// try the application without hardware.
#pragma once

#include <sys/types.h>
#include <string>

namespace corvane {

class DemoBoard {
 public:
  DemoBoard() = default;
  DemoBoard(const DemoBoard&) = delete;
  DemoBoard& operator=(const DemoBoard&) = delete;
  ~DemoBoard() { stop(); }

  // Starts the board emulator and waits for its port name; false with *error set on failure.
  bool start(std::string* error);
  // Ends the emulator (SIGTERM, then SIGKILL if it does not end in time).
  void stop();
  const std::string& port() const { return port_; }

 private:
  pid_t pid_ = -1;
  std::string port_;
};

// The emulator executable: next to the application's own executable if it is there, else the one
// of the build tree.
std::string demo_emulator_path();

}  // namespace corvane
