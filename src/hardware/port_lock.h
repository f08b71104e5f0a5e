// One program at a time on a serial port: an exclusive flock on the port's device node, held for
// the whole board session, and the holder's process read from /proc/locks when the lock is taken
// already. GUI-free; a lock is used from one thread at a time.
#pragma once

#include <optional>
#include <string>

namespace corvane {

struct PortLockAttempt;
PortLockAttempt lock_serial_port(const std::string& port);

// An exclusive advisory lock on a device node, released when the object ends. The lock belongs to
// the descriptor opened here, so another descriptor of the same node (the board library's own)
// opening or closing leaves it held; it binds the superuser too.
class PortLock {
 public:
  PortLock() = default;
  ~PortLock() { release(); }
  PortLock(PortLock&& other) noexcept;
  PortLock& operator=(PortLock&& other) noexcept;
  PortLock(const PortLock&) = delete;
  PortLock& operator=(const PortLock&) = delete;

  bool held() const { return fd_ >= 0; }
  void release();

 private:
  friend PortLockAttempt lock_serial_port(const std::string& port);
  explicit PortLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

struct PortLockAttempt {
  PortLock lock;                   // held on success
  bool in_use = false;             // another descriptor holds the lock
  std::optional<long> holder_pid;  // when in use and /proc/locks names the holder
};

// Locks `port` without waiting. A name that is not an existing path ("COM9", a typo) or a node
// that cannot be opened (no permission, a hung-up pseudo-terminal) gives neither a lock nor
// in_use: the board library's own open then fails with its usual message.
PortLockAttempt lock_serial_port(const std::string& port);

// The process holding a flock on the file (device major:minor, inode) in the text of /proc/locks,
// whose lines read "1: FLOCK  ADVISORY  WRITE 4242 00:19:3 0 EOF" (major and minor in hex);
// waiting requests ("1: -> FLOCK ...") and other lock kinds are passed over, and a pid of 0 (a
// holder outside this process's view) names nobody.
std::optional<long> flock_holder_pid(const std::string& proc_locks, unsigned major, unsigned minor,
                                     unsigned long inode);

// "The port /dev/ttyUSB0 is in use by another program (process 4242)."; without the parenthesis
// when the process is not known.
std::string port_in_use_message(const std::string& port, std::optional<long> holder_pid);

}  // namespace corvane
