// Serial-port help against a fake device tree, group file and sysfs under a temporary root, and
// the permission rule on plain stat data (the tests may run as root, who opens anything).
#include "hardware/serial_port_help.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace corvane {
namespace {

namespace fs = std::filesystem;

TEST(DeviceOpenPermitted, FollowsTheKernelsOwnerGroupOthersRule) {
  const UserIdentity user{1000, {1000, 24}, "alice"};
  const UserIdentity dialout_member{1000, {1000, 20}, "alice"};
  const UserIdentity superuser{0, {0}, "root"};
  struct Case {
    const char* name;
    DeviceStat device;
    UserIdentity user;
    bool permitted;
  };
  const Case cases[] = {
      {"dialout device, user not in dialout", {0, 20, 0660}, user, false},
      {"dialout device, user in dialout", {0, 20, 0660}, dialout_member, true},
      {"group may only read", {0, 20, 0640}, dialout_member, false},
      {"device open to everyone", {0, 20, 0666}, user, true},
      {"owned by the user", {1000, 20, 0600}, user, true},
      // The owner's class is the only one checked for the owner.
      {"owner barred although the group may", {1000, 20, 0060}, dialout_member, false},
      {"superuser ignores the bits", {1000, 20, 0000}, superuser, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(device_open_permitted(c.device, c.user), c.permitted) << c.name;
  }
}

// A temporary root with dev/, etc/group and sys/bus/usb-serial/devices/.
class FakeSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/corvane-sysroot-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    root_ = dir;
    fs::create_directories(root_ / "dev");
    fs::create_directories(root_ / "etc");
  }
  void TearDown() override { fs::remove_all(root_); }

  void write(const std::string& relative, const std::string& text, unsigned mode = 0644) {
    const fs::path path = root_ / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
  }
  // A device node stand-in, and a group file naming its real group "dialout" with `members`.
  void add_device(const std::string& name, unsigned mode, const std::string& members = "") {
    write("dev/" + name, "", mode);
    struct stat info {};
    ASSERT_EQ(stat((root_ / "dev" / name).c_str(), &info), 0);
    // Another group listing everyone comes first, so that only the device's gid can pick
    // "dialout".
    write("etc/group", "plugdev:x:" + std::to_string(info.st_gid + 1) + ":alice,bob\ndialout:x:" +
                           std::to_string(info.st_gid) + ":" + members + "\n");
  }
  void set_latency_timer(const std::string& tty, const std::string& value) {
    write("sys/bus/usb-serial/devices/" + tty + "/latency_timer", value);
  }
  SerialPortFindings inspect(const std::string& port, const UserIdentity& user = stranger) {
    return inspect_serial_port(root_.string(), port, user);
  }

  // Owns nothing under the root and is in none of its groups.
  static inline const UserIdentity stranger{4242, {4242}, "bob"};
  fs::path root_;
};

TEST_F(FakeSystem, MissingDeviceListsTheSerialDevicesPresent) {
  write("dev/ttyUSB10", "");
  write("dev/ttyUSB2", "");
  write("dev/ttyACM0", "");
  write("dev/ttyS0", "");  // a built-in UART, never the dongle

  const SerialPortFindings missing = inspect("/dev/ttyUSB0");
  EXPECT_FALSE(missing.exists);
  EXPECT_EQ(serial_port_failure_help(missing),
            "/dev/ttyUSB0 does not exist. Serial devices present: /dev/ttyACM0, /dev/ttyUSB2, "
            "/dev/ttyUSB10.");
  // A name that is not a path is never looked up relative to the working directory.
  EXPECT_FALSE(inspect("ttyUSB2").exists);
  // The superuser's view of a missing device is the same.
  EXPECT_FALSE(inspect("/dev/ttyUSB0", {0, {0}, "root"}).exists);
}

TEST_F(FakeSystem, MissingDeviceWithNoSerialDeviceAtAllSaysToPlugTheDongleIn) {
  EXPECT_EQ(serial_port_failure_help(inspect("/dev/ttyUSB0")),
            "/dev/ttyUSB0 does not exist, and no USB serial device is present (/dev/ttyUSB*, "
            "/dev/ttyACM*): check that the dongle is plugged in.");
}

TEST_F(FakeSystem, PermissionDeniedNamesTheGroupAndTheCommand) {
  add_device("ttyUSB0", 0660, "alice");

  const SerialPortFindings denied = inspect("/dev/ttyUSB0");
  EXPECT_TRUE(denied.exists);
  EXPECT_TRUE(denied.permission_denied);
  EXPECT_EQ(denied.group, "dialout");
  EXPECT_EQ(serial_port_failure_help(denied),
            "Permission denied on /dev/ttyUSB0: the device belongs to group 'dialout', and your "
            "user is not in it. Add your user to the group:\n"
            "    sudo usermod -aG dialout $USER\n"
            "then log out and log in again (a new login is needed for the group to apply).");

  // Already added in the group file, but this login predates it: only a new login is missing.
  const UserIdentity alice{4243, {4243}, "alice"};
  EXPECT_EQ(serial_port_failure_help(inspect("/dev/ttyUSB0", alice)),
            "Permission denied on /dev/ttyUSB0: your user is in the device's group 'dialout', but "
            "this login started before it was added. Log out and log in again (a new login is "
            "needed for the group to apply).");

  // A login that carries the group opens it, and there is nothing to say.
  struct stat info {};
  ASSERT_EQ(stat((root_ / "dev/ttyUSB0").c_str(), &info), 0);
  const SerialPortFindings member = inspect("/dev/ttyUSB0", {4243, {4243, info.st_gid}, "alice"});
  EXPECT_FALSE(member.permission_denied);
  EXPECT_EQ(serial_port_failure_help(member), "");
}

TEST_F(FakeSystem, DeviceNoGroupMayOpenIsNotSentToUsermod) {
  add_device("ttyUSB0", 0600);
  const std::string help = serial_port_failure_help(inspect("/dev/ttyUSB0"));
  EXPECT_EQ(help,
            "Permission denied on /dev/ttyUSB0: its mode 0600 lets neither your user nor its "
            "group 'dialout' open it.");
}

TEST_F(FakeSystem, FtdiLatencyTimerAboveOneMillisecondIsReportedThroughByIdLinks) {
  add_device("ttyUSB0", 0666);
  set_latency_timer("ttyUSB0", "16\n");
  fs::create_directories(root_ / "dev/serial/by-id");
  fs::create_symlink("../../ttyUSB0", root_ / "dev/serial/by-id/usb-FTDI_FT231X-if00-port0");

  const std::string advice =
      "The FTDI latency timer of %s is 16 ms, so samples arrive in bursts; setting it to 1 ms "
      "makes the stream arrive evenly: echo 1 | sudo tee "
      "/sys/bus/usb-serial/devices/ttyUSB0/latency_timer (it lasts until the dongle is plugged "
      "in again)";
  for (const std::string port : {"/dev/ttyUSB0", "/dev/serial/by-id/usb-FTDI_FT231X-if00-port0"}) {
    SCOPED_TRACE(port);
    const SerialPortFindings findings = inspect(port);
    std::string expected = advice;
    expected.replace(expected.find("%s"), 2, port);
    EXPECT_EQ(latency_timer_advice(findings), expected);
    // On a failed connect of a device that opens, the latency is all there is to say.
    EXPECT_EQ(serial_port_failure_help(findings), expected);
  }

  // With the permission problem it follows the cause.
  add_device("ttyUSB1", 0660);
  set_latency_timer("ttyUSB1", "16");
  const std::string help = serial_port_failure_help(inspect("/dev/ttyUSB1"));
  EXPECT_EQ(help.find("Permission denied on /dev/ttyUSB1"), 0u) << help;
  EXPECT_NE(help.find("\n\nThe FTDI latency timer of /dev/ttyUSB1 is 16 ms"), std::string::npos)
      << help;
}

TEST_F(FakeSystem, LatencyTimerOfOneOrNoneSaysNothing) {
  add_device("ttyUSB0", 0666);
  add_device("ttyACM0", 0666);  // not FTDI: no latency_timer in sysfs
  set_latency_timer("ttyUSB0", "1\n");
  for (const char* port : {"/dev/ttyUSB0", "/dev/ttyACM0"}) {
    EXPECT_EQ(latency_timer_advice(inspect(port)), "") << port;
    EXPECT_EQ(serial_port_failure_help(inspect(port)), "") << port;
  }
}

}  // namespace
}  // namespace corvane
