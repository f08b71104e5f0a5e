// The emulated board of the demo mode.
#include "gui/demo_board.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace corvane {

std::string demo_emulator_path() {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    self[n] = '\0';
    std::string dir(self);
    dir = dir.substr(0, dir.rfind('/'));
    const std::string beside = dir + "/cyton-emulator";
    if (access(beside.c_str(), X_OK) == 0) return beside;
  }
  return CORVANE_EMULATOR_PATH;
}

// The caller's error pointer is written on each failure path and must not be null.
bool DemoBoard::start(std::string* error) {
  const std::string path = demo_emulator_path();
  int out[2];
  if (pipe(out) != 0) {
    *error = std::string("cannot create a pipe: ") + std::strerror(errno);
    return false;
  }
  // Taken before the fork so that the child can tell whether this process had already ended before
  // it armed its death signal.
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    *error = std::string("cannot start the board emulator: ") + std::strerror(errno);
    close(out[0]);
    close(out[1]);
    return false;
  }
  if (pid == 0) {
    // The emulator must not outlive the application, even after a crash.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The death signal only covers a parent that ends after the prctl call; a changed parent id
    // means it ended before, so the child quits at once.
    if (getppid() != parent) _exit(1);
    // The emulator's standard output becomes the pipe, and its first line is read below as the
    // port name.
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    execl(path.c_str(), "cyton-emulator", static_cast<char*>(nullptr));
    _exit(127);
  }
  // The parent drops its write end so that read returns 0 once the child exits or closes its
  // output, rather than blocking.
  close(out[1]);
  pid_ = pid;

  std::string line;
  pollfd pfd{out[0], POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Reads until a newline arrives, the pipe ends or fails, or 5 seconds pass in total; each poll
  // waits only for the time still left.
  while (line.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || poll(&pfd, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[256];
    const ssize_t got = read(out[0], buffer, sizeof buffer);
    if (got <= 0) break;
    line.append(buffer, static_cast<std::size_t>(got));
  }
  close(out[0]);
  const auto end = line.find('\n');
  // An empty first line (newline at 0) counts as no port, just as no line at all does.
  if (end == std::string::npos || end == 0) {
    *error = "the board emulator " + path + " did not report its port";
    stop();
    return false;
  }
  port_ = line.substr(0, end);
  return true;
}

void DemoBoard::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  // Checks up to 100 times, 20 ms apart (about two seconds), before SIGKILL and a blocking wait.
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

}  // namespace corvane
