// Test helper: the application as a process, `corvane-eeg --demo --record FILE`, offscreen, in a
// folder of its own with its console in a file; killed at the end of the object if still running.
// Header-only and POSIX; used from the test's main thread.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

namespace corvane::test_support {

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline long long file_size(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// Polls `done` every 50 ms until it holds or `bound` has passed.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  const auto give_up = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// How a run is set up: a file-size limit, files put in its folder before it starts, and the X
// display it runs on (offscreen when empty).
struct RunSetup {
  long long file_size_limit = 0;
  std::function<void(const std::string& dir)> prepare;
  std::string display;
};

class RecordingApp {
 public:
  explicit RecordingApp(const std::string& file_name, const RunSetup& setup = {}) {
    char dir[] = "/tmp/corvane-app-XXXXXX";
    if (mkdtemp(dir) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = dir;
    recording_ = dir_ + "/" + file_name;
    console_ = dir_ + "/console.txt";
    if (setup.prepare) setup.prepare(dir_);
    const long long file_size_limit = setup.file_size_limit;
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir(dir_.c_str()) != 0) _exit(126);
      const int out = open(console_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, STDOUT_FILENO);
      dup2(out, STDERR_FILENO);
      if (file_size_limit > 0) {
        const rlimit limit{static_cast<rlim_t>(file_size_limit),
                           static_cast<rlim_t>(file_size_limit)};
        setrlimit(RLIMIT_FSIZE, &limit);
      }
      if (setup.display.empty()) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
      } else {
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        setenv("DISPLAY", setup.display.c_str(), 1);
      }
      // The user's remembered settings neither steer the run nor get the run's written into them.
      setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
      execl(CORVANE_APP_PATH, "corvane-eeg", "--demo", "--record", recording_.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~RecordingApp() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    std::filesystem::remove_all(dir_);
  }
  RecordingApp(const RecordingApp&) = delete;
  RecordingApp& operator=(const RecordingApp&) = delete;

  pid_t pid() const { return pid_; }
  const std::string& recording() const { return recording_; }
  const std::string& dir() const { return dir_; }
  std::string console() const { return read_file(console_); }
  bool running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

  // The pseudo-terminal the application has open besides its standard streams: its demo board's
  // port while it is connected.
  std::string board_port() const {
    const std::string fds = "/proc/" + std::to_string(pid_) + "/fd";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
      if (std::atoi(entry.path().filename().c_str()) <= STDERR_FILENO) continue;
      const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
      if (!error && target.rfind("/dev/pts/", 0) == 0) return target;
    }
    return {};
  }

  // The wait status once the process has ended, or -1 when it is still running after `bound`.
  int end_with(int signal_number, std::chrono::milliseconds bound = std::chrono::seconds(60)) {
    kill(pid_, signal_number);
    return wait_for_end(bound);
  }
  // The wait status once the process has ended by itself, or -1 after `bound`.
  int wait_for_end(std::chrono::milliseconds bound = std::chrono::seconds(60)) {
    int status = -1;
    const bool ended = wait_until([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, bound);
    if (!ended) return -1;
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  std::string dir_;
  std::string recording_;
  std::string console_;
};

}  // namespace corvane::test_support
