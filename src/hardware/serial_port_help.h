// Help for a Linux serial port that would not open, or that delivers samples in bursts: reads the
// device node, the group file and the FTDI latency timer from a file tree whose root is a
// parameter ("/" in the app, a temporary directory in tests) and words the likely cause and its
// fix. Reads files only; callable from any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace corvane {

// The user a device is opened for: ids as the kernel checks them, and the login name that the
// group file's member lists use.
struct UserIdentity {
  unsigned uid = 0;
  std::vector<unsigned> groups;  // every group of this login, the primary one included
  std::string name;
};
// This process's effective user, its groups and its login name.
UserIdentity current_user_identity();

// Owner, group and permission bits of a device node, as stat gives them.
struct DeviceStat {
  unsigned uid = 0;
  unsigned gid = 0;
  unsigned mode = 0;  // permission bits, e.g. 0660
};
// Whether `user` may open the device for reading and writing, decided from the permission bits as
// the kernel does (owner class, else group class, else others; the superuser always may).
bool device_open_permitted(const DeviceStat& device, const UserIdentity& user);

struct SerialPortFindings {
  std::string port;  // as the user gave it
  bool exists = false;
  // Serial devices present (/dev/ttyUSB*, /dev/ttyACM*), listed when the port does not exist.
  std::vector<std::string> present_devices;
  bool permission_denied = false;
  DeviceStat device;
  std::string group;            // the device's group name, or its number when the file has none
  bool group_may_open = false;  // the group's permission bits allow reading and writing
  // The user is listed in the group file but this login does not carry the group yet.
  bool listed_in_group = false;
  std::optional<int> latency_timer_ms;  // FTDI dongles only
  std::string latency_timer_path;       // the system's path, without the root
};

// Looks at `port` under `root` for `user`: whether it exists (a path that is not absolute never
// does), whether the user may open it, the group that may, and the FTDI latency timer in
// sys/bus/usb-serial/devices/<tty>/latency_timer, symbolic links such as /dev/serial/by-id/...
// followed to the tty's name.
SerialPortFindings inspect_serial_port(const std::string& root, const std::string& port,
                                       const UserIdentity& user);

// The likely causes of a failed connect and their fixes, as paragraphs separated by blank lines:
// a missing device with the serial devices present, a permission problem with the group and the
// command that adds the user, and a latency timer above 1 ms. Empty when there is nothing to say.
std::string serial_port_failure_help(const SerialPortFindings& findings);
// One line on setting the FTDI latency timer to 1 ms when it is above that; empty otherwise.
std::string latency_timer_advice(const SerialPortFindings& findings);

}  // namespace corvane
