// The self-pipe of the termination signals.
#include "gui/termination_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QObject>
#include <QSocketNotifier>
#include <cerrno>
#include <cstring>

namespace corvane {

namespace {

// Read end, write end; -1 until installed.
int signal_pipe[2] = {-1, -1};

constexpr int HANDLED_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};

extern "C" void on_termination_signal(int signal_number) {
  // Only async-signal-safe calls here; errno belongs to the interrupted code.
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signal_number);
  // A full pipe already holds a wake-up, so a failed write loses nothing.
  [[maybe_unused]] const ssize_t n = ::write(signal_pipe[1], &byte, 1);
  errno = saved;
}

const char* signal_name(int signal_number) {
  switch (signal_number) {
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "signal";
  }
}

}  // namespace

bool install_termination_signal_handlers(std::string* error) {
  // Whatever else fails, an oversized write must not kill the process.
  ::signal(SIGXFSZ, SIG_IGN);
  if (signal_pipe[0] >= 0) return true;
  if (::pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    *error = std::string("cannot create the signal pipe: ") + std::strerror(errno);
    signal_pipe[0] = signal_pipe[1] = -1;
    return false;
  }
  struct sigaction action {};
  action.sa_handler = on_termination_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal_number : HANDLED_SIGNALS) {
    if (::sigaction(signal_number, &action, nullptr) != 0) {
      *error =
          std::string("cannot handle ") + signal_name(signal_number) + ": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

void watch_termination_signals(std::function<void(const char* name)> on_signal) {
  if (signal_pipe[0] < 0) return;
  // Lives as long as the application; its parent is the application object.
  auto* notifier =
      new QSocketNotifier(signal_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                   [on_signal = std::move(on_signal)] {
                     unsigned char bytes[16];
                     ssize_t n = 0;
                     while ((n = ::read(signal_pipe[0], bytes, sizeof bytes)) > 0) {
                       for (ssize_t i = 0; i < n; ++i) on_signal(signal_name(bytes[i]));
                     }
                   });
}

}  // namespace corvane
