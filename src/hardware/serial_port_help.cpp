// Serial-port help: what the device tree, the group file and sysfs say about a port, and the
// advice worded from it. Reads files only; callable from any thread.
#include "hardware/serial_port_help.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace corvane {

namespace fs = std::filesystem;

namespace {

// Trailing slashes are stripped so that `root + "/dev"` and `root + port` join with a single
// slash. A root that is only slashes becomes empty, so "/" and "///" both give the system's own
// paths ("/dev/ttyUSB0", not "//dev/ttyUSB0"), and "/tmp/t/" gives "/tmp/t".
std::string without_trailing_slash(std::string root) {
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root == "/" ? "" : root;
}

// "ttyUSB10" sorts after "ttyUSB2": by prefix, then by the number.
bool device_name_less(const std::string& a, const std::string& b) {
  // The trailing run of digits is split off and read as a number; a name without digits gets -1,
  // so it sorts before every numbered name with the same prefix. The pairs compare prefix first,
  // then number: "ttyUSB2" gives ("ttyUSB", 2) and "ttyUSB10" gives ("ttyUSB", 10), so 2 comes
  // first.
  auto split = [](const std::string& name) {
    std::size_t digits = name.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(name[digits - 1]))) --digits;
    const std::string number = name.substr(digits);
    return std::make_pair(name.substr(0, digits),
                          number.empty() ? -1L : std::strtol(number.c_str(), nullptr, 10));
  };
  return split(a) < split(b);
}

// The error_code form of the iterator means a dev folder that cannot be opened gives an empty list
// rather than an exception. Names are matched and sorted bare, then returned as "/dev/<name>"
// without the root, the way the user would type them.
std::vector<std::string> serial_devices_present(const std::string& root) {
  std::vector<std::string> names;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(root + "/dev", error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("ttyUSB", 0) == 0 || name.rfind("ttyACM", 0) == 0) names.push_back(name);
  }
  std::sort(names.begin(), names.end(), device_name_less);
  std::vector<std::string> paths;
  for (const std::string& name : names) paths.push_back("/dev/" + name);
  return paths;
}

struct GroupEntry {
  std::string name;
  std::vector<std::string> members;
};

// The entry of `gid` in the group file ("name:password:gid:member,member").
std::optional<GroupEntry> group_entry(const std::string& root, unsigned gid) {
  std::ifstream file(root + "/etc/group");
  std::string line;
  while (std::getline(file, line)) {
    std::vector<std::string> fields;
    std::stringstream parts(line);
    for (std::string field; std::getline(parts, field, ':');) fields.push_back(field);
    if (fields.size() < 3 || fields[2] != std::to_string(gid)) continue;
    GroupEntry entry{fields[0], {}};
    if (fields.size() > 3) {
      std::stringstream members(fields[3]);
      for (std::string member; std::getline(members, member, ',');) {
        entry.members.push_back(member);
      }
    }
    return entry;
  }
  return std::nullopt;
}

// There is no value when the file is missing or does not start with an integer; that is the case
// for dongles whose driver has no latency timer.
std::optional<int> read_latency_timer(const std::string& path) {
  std::ifstream file(path);
  int value = 0;
  if (file >> value) return value;
  return std::nullopt;
}

// Only the nine permission bits are kept, with a leading '0': 0660 gives "0660" and 04755 gives
// "0755".
std::string octal(unsigned mode) {
  std::ostringstream text;
  text << '0' << std::oct << (mode & 0777);
  return text.str();
}

}  // namespace

UserIdentity current_user_identity() {
  UserIdentity user;
  user.uid = geteuid();
  // getgroups(0, ...) only asks for the count. If the second call returns a different count, the
  // supplementary list is left empty and only the effective gid below remains.
  const int count = getgroups(0, nullptr);
  std::vector<gid_t> groups(count > 0 ? count : 0);
  if (count > 0 && getgroups(count, groups.data()) == count) {
    user.groups.assign(groups.begin(), groups.end());
  }
  // The effective gid is appended because the supplementary list need not contain it. A duplicate
  // entry does no harm, since the list is only searched.
  user.groups.push_back(getegid());
  // The name stays empty when the uid has no passwd entry, and then listed_in_group is never set.
  if (const passwd* entry = getpwuid(user.uid)) user.name = entry->pw_name;
  return user;
}

bool device_open_permitted(const DeviceStat& device, const UserIdentity& user) {
  // uid 0 passes without looking at the bits.
  if (user.uid == 0) return true;
  // The kernel looks at one class only: the owner's bits for the owner even when the group's or
  // the others' would allow more.
  unsigned bits = device.mode & 07;
  if (device.uid == user.uid) {
    bits = (device.mode >> 6) & 07;
  } else if (std::find(user.groups.begin(), user.groups.end(), device.gid) != user.groups.end()) {
    bits = (device.mode >> 3) & 07;
  }
  // Reading and writing are both needed. For example, mode 0460 on a device the user owns gives
  // owner bits 4 and is refused, even though the group's bits 6 would allow it.
  return (bits & 06) == 06;
}

SerialPortFindings inspect_serial_port(const std::string& root_dir, const std::string& port,
                                       const UserIdentity& user) {
  const std::string root = without_trailing_slash(root_dir);
  SerialPortFindings findings;
  findings.port = port;

  struct stat info {};
  // The port is joined to the root by plain concatenation, so only an absolute path can exist.
  // stat follows links, so a /dev/serial/by-id link whose tty is gone counts as missing.
  findings.exists = !port.empty() && port[0] == '/' && ::stat((root + port).c_str(), &info) == 0;
  if (!findings.exists) {
    findings.present_devices = serial_devices_present(root);
    return findings;
  }

  findings.device = {static_cast<unsigned>(info.st_uid), static_cast<unsigned>(info.st_gid),
                     static_cast<unsigned>(info.st_mode & 07777)};
  findings.permission_denied = !device_open_permitted(findings.device, user);
  // This is judged apart from the user's own groups; the help text uses it to tell a mode problem
  // from a membership problem.
  findings.group_may_open = ((findings.device.mode >> 3) & 06) == 06;
  if (const auto entry = group_entry(root, findings.device.gid)) {
    findings.group = entry->name;
    findings.listed_in_group =
        !user.name.empty() &&
        std::find(entry->members.begin(), entry->members.end(), user.name) != entry->members.end();
  } else {
    findings.group = std::to_string(findings.device.gid);
  }

  // /dev/serial/by-id/... and similar names are links to the tty that sysfs knows.
  std::error_code error;
  const fs::path device = fs::canonical(root + port, error);
  // Only the last name of the resolved path is used, so the root prefix that canonical keeps does
  // not matter. If resolution fails, the name the user gave is used instead.
  const std::string tty = (error ? fs::path(port) : device).filename().string();
  const std::string latency = "/sys/bus/usb-serial/devices/" + tty + "/latency_timer";
  findings.latency_timer_ms = read_latency_timer(root + latency);
  if (findings.latency_timer_ms) findings.latency_timer_path = latency;
  return findings;
}

// The paragraphs come in this order: either a missing device or one of three permission cases,
// then the latency advice. A port that exists and opens gets only the latency advice. For a
// missing port there is no latency value, so that advice is empty.
std::string serial_port_failure_help(const SerialPortFindings& findings) {
  std::vector<std::string> paragraphs;
  if (!findings.exists) {
    std::string text = findings.port + " does not exist";
    if (findings.present_devices.empty()) {
      text +=
          ", and no USB serial device is present (/dev/ttyUSB*, /dev/ttyACM*): check that the "
          "dongle is plugged in.";
    } else {
      text += ". Serial devices present: ";
      for (std::size_t i = 0; i < findings.present_devices.size(); ++i) {
        text += (i ? ", " : "") + findings.present_devices[i];
      }
      text += ".";
    }
    paragraphs.push_back(text);
  } else if (findings.permission_denied) {
    const std::string& group = findings.group;
    if (!findings.group_may_open) {
      paragraphs.push_back("Permission denied on " + findings.port + ": its mode " +
                           octal(findings.device.mode) + " lets neither your user nor its group '" +
                           group + "' open it.");
    } else if (findings.listed_in_group) {
      paragraphs.push_back("Permission denied on " + findings.port +
                           ": your user is in the device's group '" + group +
                           "', but this login started before it was added. Log out and log in "
                           "again (a new login is needed for the group to apply).");
    } else {
      paragraphs.push_back("Permission denied on " + findings.port +
                           ": the device belongs to group '" + group +
                           "', and your user is not in it. Add your user to the group:\n    sudo "
                           "usermod -aG " +
                           group +
                           " $USER\nthen log out and log in again (a new login is needed for "
                           "the group to apply).");
    }
  }
  // The latency advice is empty unless the timer was read and is above 1 ms.
  const std::string latency = latency_timer_advice(findings);
  if (!latency.empty()) paragraphs.push_back(latency);

  // Paragraphs are joined by a blank line; with no paragraphs the result is empty.
  std::string help;
  for (const std::string& paragraph : paragraphs) {
    if (!help.empty()) help += "\n\n";
    help += paragraph;
  }
  return help;
}

std::string latency_timer_advice(const SerialPortFindings& findings) {
  // A value of 1 ms or less, or no value, gives an empty string. A timer of 16 gives the line "...
  // is 16 ms, ...".
  if (!findings.latency_timer_ms || *findings.latency_timer_ms <= 1) return "";
  return "The FTDI latency timer of " + findings.port + " is " +
         std::to_string(*findings.latency_timer_ms) +
         " ms, so samples arrive in bursts; setting it to 1 ms makes the stream arrive evenly: "
         "echo 1 | sudo tee " +
         findings.latency_timer_path + " (it lasts until the dongle is plugged in again)";
}

}  // namespace corvane
