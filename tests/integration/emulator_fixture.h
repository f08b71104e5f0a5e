// Test helper: runs the board emulator (tools/cyton_emulator) on a pseudo-terminal for the life of
// one object, hands out its port path and reads its log. Header-only and POSIX; used from the
// test's main thread. The emulator ends with the thread that started it (--exit-with-parent), so a
// crashed or timed-out test leaves none behind: never construct one on a short-lived thread.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

// Not corvane::testing: that would hide gtest's ::testing inside namespace corvane.
namespace corvane::test_support {

struct EmulatorOptions {
  // Flags passed as they are, e.g. {"--flat", "--no-daisy", "--reset-delay", "50"}.
  std::vector<std::string> args;
  // Adds --log <file in a private temporary directory>; read it back with commands().
  bool log_commands = false;
#ifdef CYTON_EMULATOR_PATH
  std::string executable = CYTON_EMULATOR_PATH;
#else
  std::string executable;
#endif
  // Bound on the wait for the port line, so a broken emulator fails the test instead of hanging it.
  std::chrono::milliseconds start_timeout{10000};
};

// A stream line of the emulator's log, written at each start ("b") and at each stop of a running
// stream ("s", "v", the emulator's exit). Counts are packets; with the Daisy two make one sample.
struct EmulatorStreamLine {
  double seconds = 0.0;
  bool start = false;
  std::uint64_t sent = 0;     // since the last "b"
  std::uint64_t dropped = 0;  // since the last "b", by --drop (the counter skips them)
  std::uint64_t total_sent = 0;
  std::uint64_t total_dropped = 0;
  std::uint64_t line_full = 0;  // outputs the pty did not take whole, since the emulator started
};

// Packets the pty could not take because nobody read it: `count` from `packet` on, counting the
// stream's packets from 0 at its "b".
struct EmulatorLineLoss {
  double seconds = 0.0;
  long long packet = 0;
  long long count = 0;
};

// One line of the emulator's command log: "<seconds> <command>".
struct EmulatorCommand {
  double seconds = 0.0;  // since the emulator started, at the command's last byte
  // As the emulator logs it: bytes outside printable ASCII, and the backslash, appear as \xNN.
  std::string command;
};

class CytonEmulator {
 public:
  explicit CytonEmulator(EmulatorOptions options = {}) {
    if (options.executable.empty()) throw std::runtime_error("no emulator executable given");
    options.args.push_back("--exit-with-parent");
    if (options.log_commands) {
      char dir[] = "/tmp/corvane-emulator-XXXXXX";
      if (mkdtemp(dir) == nullptr) throw std::runtime_error(error_text("mkdtemp"));
      log_dir_ = dir;
      log_path_ = log_dir_ + "/commands.log";
      options.args.push_back("--log");
      options.args.push_back(log_path_);
    }
    try {
      spawn(options);
      read_port_line(options.start_timeout);
    } catch (...) {
      release();
      throw;
    }
    // The emulator may keep writing to stdout; keep draining so that it never blocks on a full
    // pipe.
    drain_thread_ = std::thread([this] { drain(); });
  }

  ~CytonEmulator() { release(); }

  CytonEmulator(const CytonEmulator&) = delete;
  CytonEmulator& operator=(const CytonEmulator&) = delete;

  // The pty slave path to hand to BrainFlow.
  const std::string& port() const { return port_; }
  pid_t pid() const { return pid_; }
  const std::string& log_path() const { return log_path_; }

  // Ends the emulator: `signal_number`, then SIGKILL if it has not gone within five seconds.
  // SIGKILL here simulates a board that vanishes mid-session. Safe to call more than once.
  void stop(int signal_number = SIGTERM) {
    if (pid_ <= 0) return;
    kill(pid_, signal_number);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
  }

  // The command log as written so far; a last line still being written is left out.
  std::vector<EmulatorCommand> commands() const {
    std::vector<EmulatorCommand> out;
    for (const std::string& line : log_lines()) {
      const std::size_t space = line.find(' ');
      if (line.empty() || line[0] == '#' || space == std::string::npos) continue;
      out.push_back({std::strtod(line.c_str(), nullptr), line.substr(space + 1)});
    }
    return out;
  }

  // The stream starts and stops logged so far, in order.
  std::vector<EmulatorStreamLine> stream_lines() const {
    std::vector<EmulatorStreamLine> out;
    for (const std::string& line : log_lines()) {
      char kind[8] = {};
      unsigned long long n[5] = {};
      EmulatorStreamLine s;
      if (std::sscanf(line.c_str(),
                      "# %lf stream %7s sent=%llu dropped=%llu total_sent=%llu "
                      "total_dropped=%llu line_full=%llu",
                      &s.seconds, kind, &n[0], &n[1], &n[2], &n[3], &n[4]) != 7) {
        continue;
      }
      s.start = std::strcmp(kind, "start") == 0;
      s.sent = n[0];
      s.dropped = n[1];
      s.total_sent = n[2];
      s.total_dropped = n[3];
      s.line_full = n[4];
      out.push_back(s);
    }
    return out;
  }

  // The runs of packets lost on a full line logged so far, in order.
  std::vector<EmulatorLineLoss> line_losses() const {
    std::vector<EmulatorLineLoss> out;
    for (const std::string& line : log_lines()) {
      EmulatorLineLoss loss;
      if (std::sscanf(line.c_str(), "# %lf line lost packet=%lld count=%lld", &loss.seconds,
                      &loss.packet, &loss.count) == 3)
        out.push_back(loss);
    }
    return out;
  }

  // Just the command texts, in order.
  std::vector<std::string> command_texts() const {
    std::vector<std::string> out;
    for (const EmulatorCommand& c : commands()) out.push_back(c.command);
    return out;
  }

  // Waits, within `bound`, until `command` is in the log; the emulator logs a command only after
  // handling it, so read the log through this after the last call that sends something.
  bool wait_until_logged(const std::string& command,
                         std::chrono::milliseconds bound = std::chrono::seconds(5)) const {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
      for (const EmulatorCommand& c : commands())
        if (c.command == command) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // Waits, within `bound`, until the log holds `count` stream lines; the stop line of a stream
  // follows the "s" that ends it.
  bool wait_for_stream_lines(std::size_t count,
                             std::chrono::milliseconds bound = std::chrono::seconds(5)) const {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (stream_lines().size() < count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  // What the emulator printed after its port line (diagnostics for a failing test).
  std::string output() const {
    std::lock_guard<std::mutex> lock(output_mutex_);
    return output_;
  }

 private:
  std::vector<std::string> log_lines() const {
    if (log_path_.empty()) throw std::logic_error("the emulator was started without log_commands");
    std::ifstream file(log_path_, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      out.push_back(text.substr(start, end - start));
    }
    return out;
  }

  static std::string error_text(const char* what) {
    return std::string(what) + " failed: " + std::strerror(errno);
  }

  void release() {
    stop();
    if (drain_thread_.joinable()) drain_thread_.join();
    if (stdout_fd_ >= 0) close(stdout_fd_);
    stdout_fd_ = -1;
    if (!log_path_.empty()) unlink(log_path_.c_str());
    if (!log_dir_.empty()) rmdir(log_dir_.c_str());
  }

  void spawn(const EmulatorOptions& options) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(error_text("pipe2"));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);

    std::vector<std::string> words = {options.executable};
    words.insert(words.end(), options.args.begin(), options.args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    const int rc =
        posix_spawn(&pid_, options.executable.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    stdout_fd_ = fds[0];
    if (rc != 0) {
      pid_ = -1;
      throw std::runtime_error("cannot start " + options.executable + ": " + std::strerror(rc));
    }
  }

  void read_port_line(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string line;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{stdout_fd_, POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) == 0)
        throw std::runtime_error("the emulator printed no port line in time");
      char c = 0;
      const ssize_t n = read(stdout_fd_, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw std::runtime_error("the emulator exited before printing its port line");
      if (c == '\n') break;
      line.push_back(c);
    }
    if (line.empty()) throw std::runtime_error("the emulator printed an empty port line");
    port_ = line;
  }

  void drain() {
    char buffer[4096];
    for (;;) {
      const ssize_t n = read(stdout_fd_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      std::lock_guard<std::mutex> lock(output_mutex_);
      output_.append(buffer, static_cast<std::size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int stdout_fd_ = -1;
  std::string port_;
  std::string log_dir_;
  std::string log_path_;
  std::thread drain_thread_;
  mutable std::mutex output_mutex_;
  std::string output_;
};

}  // namespace corvane::test_support
