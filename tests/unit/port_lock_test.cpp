// The serial port's lock on pseudo-terminals: one holder at a time, the holder named from
// /proc/locks, names that are not device nodes left to the board library.
#include "hardware/port_lock.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace corvane {
namespace {

// A pseudo-terminal pair for the life of one test; the slave's path is the port.
class Pty {
 public:
  Pty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) {
      path_ = ptsname(master_);
    }
  }
  ~Pty() {
    if (master_ >= 0) close(master_);
  }
  const std::string& path() const { return path_; }

 private:
  int master_ = -1;
  std::string path_;
};

TEST(PortLock, ASecondLockOnTheSamePortIsRefusedAndNamesTheHolder) {
  Pty pty;
  ASSERT_FALSE(pty.path().empty());
  PortLockAttempt first = lock_serial_port(pty.path());
  ASSERT_TRUE(first.lock.held());
  EXPECT_FALSE(first.in_use);

  const PortLockAttempt second = lock_serial_port(pty.path());
  EXPECT_FALSE(second.lock.held());
  EXPECT_TRUE(second.in_use);
  ASSERT_TRUE(second.holder_pid.has_value());
  EXPECT_EQ(*second.holder_pid, static_cast<long>(getpid()));
  EXPECT_EQ(port_in_use_message(pty.path(), second.holder_pid),
            "The port " + pty.path() + " is in use by another program (process " +
                std::to_string(getpid()) + ").");
}

// The board library opens and closes its own descriptor of the node during a session; a lock
// tied to the process and the file (as record locks are) would be gone after that close.
TEST(PortLock, AnotherDescriptorOfTheNodeClosingKeepsTheLock) {
  Pty pty;
  PortLockAttempt first = lock_serial_port(pty.path());
  ASSERT_TRUE(first.lock.held());
  const int other = open(pty.path().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(other, 0);
  close(other);
  EXPECT_TRUE(lock_serial_port(pty.path()).in_use);
}

TEST(PortLock, AReleasedOrMovedAwayLockCanBeTakenAgain) {
  Pty pty;
  PortLock held = lock_serial_port(pty.path()).lock;
  ASSERT_TRUE(held.held());
  held.release();
  EXPECT_FALSE(held.held());

  PortLockAttempt again = lock_serial_port(pty.path());
  ASSERT_TRUE(again.lock.held());
  // Assigning a fresh lock over a held one drops the held one.
  again.lock = PortLock();
  EXPECT_TRUE(lock_serial_port(pty.path()).lock.held());
}

// Left to the board library, whose own open fails with its usual message.
TEST(PortLock, ANameThatIsNotAnOpenableNodeIsNeitherLockedNorInUse) {
  // "/" exists but cannot be opened for writing, as a device without permission cannot.
  for (const char* port : {"", "COM9", "ttyUSB0", "/dev/corvane-no-such-port", "/"}) {
    SCOPED_TRACE(port);
    const PortLockAttempt attempt = lock_serial_port(port);
    EXPECT_FALSE(attempt.lock.held());
    EXPECT_FALSE(attempt.in_use);
  }
}

TEST(PortLock, TheHolderIsTheFlockLineOfTheSameDeviceAndInode) {
  // Device 0:0x19 inode 7 is the port; major and minor are written in hex.
  struct Case {
    const char* name;
    const char* locks;
    std::optional<long> pid;
  };
  const Case cases[] = {
      {"held", "1: FLOCK  ADVISORY  WRITE 4242 00:19:7 0 EOF\n", 4242},
      {"held shared", "1: FLOCK  ADVISORY  READ 51 00:19:7 0 EOF\n", 51},
      {"after others",
       "1: POSIX  ADVISORY  WRITE 10 00:19:7 0 EOF\n"
       "2: FLOCK  ADVISORY  WRITE 11 00:25:7 0 EOF\n"
       "3: FLOCK  ADVISORY  WRITE 12 00:19:70 0 EOF\n"
       "4: FLOCK  ADVISORY  WRITE 13 00:19:7 0 EOF\n",
       13},
      {"a waiter is not the holder", "1: -> FLOCK  ADVISORY  WRITE 99 00:19:7 0 EOF\n",
       std::nullopt},
      {"decimal minor is another device", "1: FLOCK  ADVISORY  WRITE 14 00:25:7 0 EOF\n",
       std::nullopt},
      {"holder outside our view", "1: FLOCK  ADVISORY  WRITE 0 00:19:7 0 EOF\n", std::nullopt},
      {"no locks", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(flock_holder_pid(c.locks, 0, 0x19, 7), c.pid);
  }
}

TEST(PortLock, AnUnknownHolderIsLeftOutOfTheMessage) {
  EXPECT_EQ(port_in_use_message("/dev/ttyUSB0", std::nullopt),
            "The port /dev/ttyUSB0 is in use by another program.");
}

}  // namespace
}  // namespace corvane
