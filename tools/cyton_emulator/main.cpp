// cyton-emulator: an OpenBCI Cyton board behind its USB dongle, on a pseudo-terminal, so that
// BrainFlow drives it exactly as the real board. One thread: poll() on the pty master with a
// timeout until the emulator's next deadline; all board behaviour lives in the core library.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "emulator.h"
#include "options.h"

namespace {

using corvane::emulator::Emulator;
using corvane::emulator::LogEntry;
using corvane::emulator::Options;
using corvane::emulator::StreamEvent;

// Written by the signal handler; the read end wakes poll() so a signal never waits for a timeout.
int stop_pipe[2] = {-1, -1};

void on_stop_signal(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = write(stop_pipe[1], &byte, 1);
  errno = saved;
}

bool install_signal_handlers() {
  if (pipe(stop_pipe) != 0) return false;
  for (int fd : stop_pipe) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    if (sigaction(sig, &action, nullptr) != 0) return false;
  }
  signal(SIGPIPE, SIG_IGN);
  return true;
}

struct Pty {
  int master = -1;
  int slave = -1;  // held open so the master never sees EIO/POLLHUP while no client has the port
  std::string slave_path;
};

bool open_pty(Pty& pty) {
  pty.master = posix_openpt(O_RDWR | O_NOCTTY);
  if (pty.master < 0 || grantpt(pty.master) != 0 || unlockpt(pty.master) != 0) return false;
  const char* name = ptsname(pty.master);
  if (name == nullptr) return false;
  pty.slave_path = name;
  pty.slave = open(name, O_RDWR | O_NOCTTY);
  if (pty.slave < 0) return false;
  // A fresh pty echoes and translates; the board's line is raw bytes both ways.
  termios settings{};
  if (tcgetattr(pty.slave, &settings) != 0) return false;
  cfmakeraw(&settings);
  if (tcsetattr(pty.slave, TCSANOW, &settings) != 0) return false;
  // A real dongle loses data nobody reads; a blocking write would stop the emulator instead.
  return fcntl(pty.master, F_SETFL, fcntl(pty.master, F_GETFL) | O_NONBLOCK) == 0;
}

// Replaces a stale symlink left by a killed run, but never a real file.
bool make_link(const std::string& link, const std::string& target) {
  struct stat info {};
  if (lstat(link.c_str(), &info) == 0) {
    if (!S_ISLNK(info.st_mode)) {
      std::fprintf(stderr, "cyton-emulator: %s exists and is not a symlink\n", link.c_str());
      return false;
    }
    unlink(link.c_str());
  }
  if (symlink(target.c_str(), link.c_str()) != 0) {
    std::fprintf(stderr, "cyton-emulator: cannot create %s: %s\n", link.c_str(),
                 std::strerror(errno));
    return false;
  }
  return true;
}

// Removes the symlink only if it is still ours; another run may have taken the name over.
void remove_link(const std::string& link, const std::string& target) {
  std::vector<char> buffer(target.size() + 2);
  const ssize_t n = readlink(link.c_str(), buffer.data(), buffer.size());
  if (n >= 0 && std::string(buffer.data(), static_cast<std::size_t>(n)) == target) {
    unlink(link.c_str());
  }
}

std::string printable(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
    }
  }
  return out;
}

// Asks the kernel for SIGTERM when the parent goes, so an emulator started by a test that crashes
// or times out does not stay behind. The signal follows the parent *thread* that started us.
// Returns false if the parent is already gone (it died before the request took effect).
bool follow_parent() {
  const pid_t parent = getppid();
  if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) {
    std::perror("cyton-emulator: prctl");
    return true;
  }
  return getppid() == parent && parent != 1;
}

// "# <seconds> stream start|stop sent=.. dropped=.. total_sent=.. total_dropped=.. line_full=.."
void write_stream_line(std::FILE* log, const StreamEvent& event, unsigned long long line_full) {
  std::fprintf(log,
               "# %.3f stream %s sent=%llu dropped=%llu total_sent=%llu total_dropped=%llu "
               "line_full=%llu\n",
               event.time_s, event.kind == StreamEvent::Kind::start ? "start" : "stop",
               static_cast<unsigned long long>(event.run.sent),
               static_cast<unsigned long long>(event.run.dropped),
               static_cast<unsigned long long>(event.total.sent),
               static_cast<unsigned long long>(event.total.dropped), line_full);
}

int run(const Options& options) {
  if (!install_signal_handlers()) {
    std::perror("cyton-emulator: signal set-up");
    return 1;
  }
  // After the handlers, so the parent's death ends the run as SIGTERM does (link removed).
  if (options.exit_with_parent && !follow_parent()) return 0;
  Pty pty;
  if (!open_pty(pty)) {
    std::perror("cyton-emulator: cannot open a pseudo-terminal");
    return 1;
  }
  std::FILE* log = nullptr;
  if (!options.log_path.empty()) {
    log = std::fopen(options.log_path.c_str(), "a");
    if (log == nullptr) {
      std::fprintf(stderr, "cyton-emulator: cannot open log %s: %s\n", options.log_path.c_str(),
                   std::strerror(errno));
      return 1;
    }
  }
  if (!options.link_path.empty() && !make_link(options.link_path, pty.slave_path)) return 1;
  std::printf("%s\n", pty.slave_path.c_str());
  std::fflush(stdout);

  Emulator emulator(options.emulator);
  const auto start = std::chrono::steady_clock::now();
  if (log != nullptr) {
    // The log's seconds count from here; this line places them on the monotonic clock, so that
    // a tool on the same machine can compare them with its own moments.
    std::fprintf(log, "# 0.000 clock steady=%.6f\n",
                 std::chrono::duration<double>(start.time_since_epoch()).count());
    std::fflush(log);
  }
  auto seconds_now = [start] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  unsigned long long line_full = 0;  // replies or packets the pty did not take whole
  // The packets lost on the full line since the last one that went through: first, count, time.
  long long lost_first = -1;
  long long lost_count = 0;
  double lost_since = 0.0;
  auto log_line_lost = [&] {
    if (lost_count > 0 && log != nullptr) {
      std::fprintf(log, "# %.3f line lost packet=%lld count=%lld\n", lost_since, lost_first,
                   lost_count);
      std::fflush(log);
    }
    lost_count = 0;
  };
  auto flush_output = [&](double now) {
    const std::vector<std::string> chunks = emulator.take_output(now);
    const std::vector<long long>& packets = emulator.last_output_packets();
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      const std::string& chunk = chunks[i];
      // On EAGAIN (or a short write) the rest of the element is lost, as on a full serial line
      // whose reader has stopped reading.
      const ssize_t n = write(pty.master, chunk.data(), chunk.size());
      const bool whole = n == static_cast<ssize_t>(chunk.size());
      if (!whole) ++line_full;
      const long long packet = i < packets.size() ? packets[i] : -1;
      if (packet < 0) continue;
      if (whole || (lost_count > 0 && packet != lost_first + lost_count)) log_line_lost();
      if (!whole) {
        if (lost_count == 0) {
          lost_first = packet;
          lost_since = now;
        }
        ++lost_count;
      }
    }
    // Taken also without a log, or they would pile up for as long as the emulator runs.
    const std::vector<LogEntry> entries = emulator.take_log();
    if (log == nullptr) return;
    for (const LogEntry& entry : entries) {
      if (entry.command) {
        std::fprintf(log, "%.3f %s\n", entry.command->time_s,
                     printable(entry.command->text).c_str());
      } else if (entry.stream) {
        write_stream_line(log, *entry.stream, line_full);
      } else if (entry.trigger) {
        std::fprintf(log, "# %.3f trigger %s packet=%llu\n", entry.trigger->time_s,
                     corvane::emulator::trigger_pin_name(entry.trigger->pin),
                     static_cast<unsigned long long>(entry.trigger->packet));
      }
      std::fflush(log);
    }
  };

  std::vector<char> buffer(4096);
  for (;;) {
    const double wait_s = emulator.next_deadline() - seconds_now();
    int timeout_ms = -1;
    if (std::isfinite(wait_s)) {
      // Rounded up: waking early would only spin; the schedule itself is absolute.
      timeout_ms = wait_s <= 0.0 ? 0 : static_cast<int>(std::min(std::ceil(wait_s * 1000.0), 6e4));
    }
    pollfd fds[2] = {{pty.master, POLLIN, 0}, {stop_pipe[0], POLLIN, 0}};
    const int ready = poll(fds, 2, timeout_ms);
    if (ready < 0 && errno != EINTR) {
      std::perror("cyton-emulator: poll");
      break;
    }
    if (fds[1].revents != 0) break;

    double now = seconds_now();
    flush_output(now);  // packets due before the bytes that just arrived go out first
    if (fds[0].revents & POLLIN) {
      for (;;) {
        const ssize_t n = read(pty.master, buffer.data(), buffer.size());
        if (n <= 0) break;  // EAGAIN: drained; EIO cannot happen while the slave is held open
        emulator.receive(std::string_view(buffer.data(), static_cast<std::size_t>(n)), now);
      }
      flush_output(now);
    }
  }

  const double end_s = seconds_now();
  flush_output(end_s);
  log_line_lost();
  if (log != nullptr) {
    if (const auto last = emulator.final_stop(end_s)) write_stream_line(log, *last, line_full);
  }
  const auto& total = emulator.total_tally();
  std::fprintf(stderr,
               "cyton-emulator: packets sent %llu, dropped %llu, lost on a full line %llu\n",
               static_cast<unsigned long long>(total.sent),
               static_cast<unsigned long long>(total.dropped), line_full);

  if (!options.link_path.empty()) remove_link(options.link_path, pty.slave_path);
  if (log != nullptr) std::fclose(log);
  close(pty.slave);
  close(pty.master);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const auto parsed =
      corvane::emulator::parse_options(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "cyton-emulator: %s\nTry 'cyton-emulator --help'.\n",
                 parsed.error.c_str());
    return 2;
  }
  if (parsed.options.help) {
    std::fputs(corvane::emulator::usage_text().c_str(), stdout);
    return 0;
  }
  return run(parsed.options);
}
