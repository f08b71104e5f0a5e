// The serial port's lock: flock on the device node, and the holder looked up in /proc/locks.
#include "hardware/port_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <utility>

namespace corvane {

PortLock::PortLock(PortLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

PortLock& PortLock::operator=(PortLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void PortLock::release() {
  // Closing the only descriptor of the open file description drops its flock.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

namespace {

std::string read_proc_locks() {
  std::ifstream file("/proc/locks");
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace

PortLockAttempt lock_serial_port(const std::string& port) {
  PortLockAttempt attempt;
  if (port.empty() || port.front() != '/') return attempt;
  // Non-blocking, so that a modem line without carrier does not hold the open; no controlling
  // terminal; not inherited by a program this one starts (the lock would live on in it).
  const int fd = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return attempt;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    attempt.lock = PortLock(fd);
    return attempt;
  }
  const int lock_error = errno;
  struct stat info {};
  const bool known = ::fstat(fd, &info) == 0;
  ::close(fd);
  if (lock_error != EWOULDBLOCK) return attempt;
  attempt.in_use = true;
  if (known) {
    attempt.holder_pid =
        flock_holder_pid(read_proc_locks(), major(info.st_dev), minor(info.st_dev), info.st_ino);
  }
  return attempt;
}

std::optional<long> flock_holder_pid(const std::string& proc_locks, unsigned major_number,
                                     unsigned minor_number, unsigned long inode) {
  std::istringstream lines(proc_locks);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string ordinal, kind, mode, access, file;
    long pid = 0;
    if (!(fields >> ordinal >> kind >> mode >> access >> pid >> file)) continue;
    if (kind != "FLOCK" || pid <= 0) continue;
    unsigned file_major = 0;
    unsigned file_minor = 0;
    unsigned long file_inode = 0;
    char colon1 = 0;
    char colon2 = 0;
    std::istringstream id(file);
    if (!(id >> std::hex >> file_major >> colon1 >> file_minor >> colon2 >> std::dec >>
          file_inode) ||
        colon1 != ':' || colon2 != ':') {
      continue;
    }
    if (file_major == major_number && file_minor == minor_number && file_inode == inode) {
      return pid;
    }
  }
  return std::nullopt;
}

std::string port_in_use_message(const std::string& port, std::optional<long> holder_pid) {
  std::string text = "The port " + port + " is in use by another program";
  if (holder_pid) text += " (process " + std::to_string(*holder_pid) + ")";
  return text + ".";
}

}  // namespace corvane
