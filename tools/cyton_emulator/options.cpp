// Command-line parsing for cyton-emulator; see options.h.
#include "options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <sstream>

namespace corvane::emulator {

namespace {

// Returns nullopt for empty text, for text strtod cannot consume to the end (so "2s" fails at the
// 's'), for range errors that set errno, and for non-finite results such as "inf" or "nan". Every
// caller therefore gets a finite double and only has to check its own range.
std::optional<double> to_number(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  if (errno != 0 || *end != '\0' || !std::isfinite(value)) return std::nullopt;
  return value;
}

// The leading minus is rejected up front because strtoull would otherwise accept "-1" and wrap it
// to the largest unsigned value. The base is fixed at 10, so "0x10" fails at the 'x'.
std::optional<std::uint64_t> to_unsigned(const std::string& text) {
  if (text.empty() || text[0] == '-') return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return std::nullopt;
  return value;
}

// Past BrainFlow's 6 s give-up after "v", so a board too slow to connect can be tried too.
constexpr double MAX_RESET_DELAY_MS = 10000.0;
// The upper bound for --packets-after-stop. It matches the 0 to 10 named in the usage text and in
// the error message.
constexpr std::uint64_t MAX_PACKETS_AFTER_STOP = 10;

// Accepts 1 to MAX_CHANNELS and keeps the value 1-based; callers subtract 1 to index the
// per-channel arrays. The range is checked on the 64-bit value before the cast, so a huge number
// cannot wrap into the int range.
std::optional<int> to_channel(const std::string& text) {
  const auto value = to_unsigned(text);
  if (!value || *value < 1 || *value > MAX_CHANNELS) return std::nullopt;
  return static_cast<int>(*value);
}

// "D11:2.0" or "PROG:5:25".
std::optional<TriggerSchedule> parse_trigger(const std::string& text) {
  // The text before the first colon is the pin name; text without any colon is rejected.
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos) return std::nullopt;
  const std::string pin = text.substr(0, colon);
  TriggerSchedule trigger;
  if (pin == "D11") {
    trigger.pin = TriggerSchedule::Pin::d11;
  } else if (pin == "D12") {
    trigger.pin = TriggerSchedule::Pin::d12;
  } else if (pin == "PROG" || pin == "D17") {
    trigger.pin = TriggerSchedule::Pin::d17;
  } else {
    return std::nullopt;
  }
  std::string rest = text.substr(colon + 1);
  std::string width;
  // An optional second colon separates the width. For "PROG:5:25", rest becomes "5" and width
  // "25". For "D11:2.0", width stays empty, so the default width_packets of 1 is kept.
  if (const std::size_t second = rest.find(':'); second != std::string::npos) {
    width = rest.substr(second + 1);
    rest.resize(second);
  }
  char* end = nullptr;
  trigger.period_s = std::strtod(rest.c_str(), &end);
  // The period must be consumed whole and lie in (0, 1e6]. The negated comparison also rejects
  // NaN, because every comparison with NaN is false.
  if (rest.empty() || *end != '\0' || !(trigger.period_s > 0.0) || trigger.period_s > 1e6)
    return std::nullopt;
  if (!width.empty()) {
    const long n = std::strtol(width.c_str(), &end, 10);
    // Width is limited to 1 to 1000000, so the cast to int below is always in range. A value too
    // large for long comes back clamped and fails the upper bound.
    if (*end != '\0' || n < 1 || n > 1000000) return std::nullopt;
    trigger.width_packets = static_cast<int>(n);
  }
  return trigger;
}

}  // namespace

// The ranges this text states are the ones parse_options enforces: 0 to 10000 ms, 0 to 10 packets,
// rates from 0 to 1 and channels 1 to 16.
std::string usage_text() {
  return R"(Usage: cyton-emulator [options]

Emulates an OpenBCI Cyton board (with or without its Daisy module) behind the USB dongle on a
pseudo-terminal. The first line printed is the path of the terminal to open as the serial port.

Board:
  --no-daisy            no Daisy module is plugged in (8 channels only)
  --reset-delay MS      time from "v" to its reply, 0 to 10000 ms (default 300; the real
                        board takes about 1000, right at BrainFlow's 1 s read timeout)
Signal:
  --signal eeg|flat     believable EEG (default), or flat test values
  --flat                same as --signal flat: channel k reads exactly k x 100 uV, no noise
  --seed N              fixed random start for the signal and the faults (default 1)
  --impedance CH=KOHM   electrode resistance of channel CH (1-16) for the lead-off test;
                        repeatable (defaults 10 15 8 20 12 25 6 30 18 9 35 14 22 40 11 5)
Faults:
  --board-off           the dongle answers every command with
                        "Failure: Communications timeout - Device failed to poll Host$$$"
  --stall-after SEC     stop sending packets SEC seconds after each "b" (keeps answering)
  --stall-for SEC       with --stall-after: resume after SEC seconds of silence, once per "b";
                        the packet counter goes on without a gap
  --garbage RATE        chance per packet (0-1) of stray bytes before it
  --drop RATE           chance per packet (0-1) that it is lost
  --packets-after-stop N
                        send N more packets (0-10) after "s" before stopping, as a board that
                        gets the stop late; a host that stops reading before it sends "s"
                        finds them ahead of its next stream
  --railed CH           channel CH reads positive full scale; repeatable
  --reject-commands     x...X and z...Z commands get a Failure reply and change nothing
Trigger inputs (seen in digital-read mode, "/3"):
  --trigger PIN:SEC[:N] PIN (D11, D12 or PROG, the button on D17) reads 1 for N packets
                        (default 1) every SEC seconds of the stream, first SEC after "b";
                        repeatable
Output:
  --link PATH           keep a symlink PATH to the terminal while running
  --log FILE            append "<seconds since start> <command>" per command received, and
                        "# <seconds> stream start|stop sent=N dropped=N total_sent=N
                        total_dropped=N line_full=N" at each "b", at each stop of a running
                        stream ("s", "v") and at exit while streaming; sent and dropped count
                        packets since the last "b"; and "# <seconds> trigger PIN packet=N" for
                        each trigger pin that rises, N counting packets since "b" from 0;
                        and "# <seconds> line lost packet=N count=K" when K packets from
                        packet N on (counting since "b" from 0) found the terminal full
  --exit-with-parent    exit (as on SIGTERM) when the process that started the emulator ends
  --help                show this text

At exit the packets sent and dropped in total are summed up in one line on stderr.
)";
}

// Walks args left to right and stops at the first bad option, returning error set and the options
// filled so far. A repeated single-valued option overwrites the earlier one, while --impedance,
// --railed and --trigger accumulate per channel or per entry.
ParsedOptions parse_options(const std::vector<std::string>& args) {
  ParsedOptions result;
  Options& options = result.options;
  EmulatorConfig& config = options.emulator;
  // Returns a copy of result with the message stored, so each branch can simply return fail(...).
  auto fail = [&result](const std::string& message) {
    result.error = message;
    return result;
  };

  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> inline_value;
    // Only arguments starting with "--" are split at '='. For example, "--drop=0.1" gives the name
    // "--drop" and the inline value "0.1"; "-h" is never split.
    if (const auto equals = name.find('=');
        name.rfind("--", 0) == 0 && equals != std::string::npos) {
      inline_value = name.substr(equals + 1);
      name.resize(equals);
    }
    // Prefers the inline value. Otherwise it consumes the next argument by advancing i, so the
    // loop does not read that argument again as an option. Past the last argument it yields
    // nullopt, which value_or("") turns into a parse failure.
    auto value = [&]() -> std::optional<std::string> {
      if (inline_value) return inline_value;
      if (i + 1 < args.size()) return args[++i];
      return std::nullopt;
    };
    // True only without an inline value, so "--flat=1" matches no branch and ends in the
    // unknown-option error.
    auto flag = [&]() { return !inline_value; };

    if (name == "--help" || name == "-h") {
      options.help = true;
    } else if (name == "--no-daisy" && flag()) {
      config.firmware.daisy_present = false;
    } else if (name == "--board-off" && flag()) {
      config.firmware.board_off = true;
    } else if (name == "--reject-commands" && flag()) {
      config.firmware.reject_commands = true;
    } else if (name == "--flat" && flag()) {
      config.signal = SignalKind::flat;
    } else if (name == "--signal") {
      const auto text = value();
      // A missing value is nullopt, which compares unequal to both strings and so reaches the
      // failure.
      if (text == "eeg") {
        config.signal = SignalKind::eeg;
      } else if (text == "flat") {
        config.signal = SignalKind::flat;
      } else {
        return fail("--signal needs eeg or flat");
      }
    } else if (name == "--reset-delay") {
      const auto ms = to_number(value().value_or(""));
      if (!ms || *ms < 0.0 || *ms > MAX_RESET_DELAY_MS) {
        return fail("--reset-delay needs milliseconds from 0 to 10000");
      }
      // Stored in seconds: 300 ms becomes 0.3 s.
      config.firmware.reset_delay_s = *ms / 1000.0;
    } else if (name == "--seed") {
      const auto number = to_unsigned(value().value_or(""));
      if (!number) return fail("--seed needs a non-negative integer");
      config.random_start = *number;
    } else if (name == "--impedance") {
      const std::string text = value().value_or("");
      const auto equals = text.find('=');
      // Without '=', substr takes the whole text and kohm stays nullopt, so the option fails. For
      // example, "3=12.5" sets impedance_kohm[2] to 12.5.
      const auto channel = to_channel(text.substr(0, equals));
      const auto kohm =
          equals == std::string::npos ? std::nullopt : to_number(text.substr(equals + 1));
      if (!channel || !kohm || *kohm < 0.0) {
        return fail("--impedance needs CH=KOHM with CH from 1 to 16 and KOHM >= 0");
      }
      config.impedance_kohm[*channel - 1] = *kohm;
    } else if (name == "--stall-after") {
      const auto seconds = to_number(value().value_or(""));
      if (!seconds || *seconds < 0.0) return fail("--stall-after needs seconds >= 0");
      config.stall_after_s = *seconds;
    } else if (name == "--stall-for") {
      const auto seconds = to_number(value().value_or(""));
      // Unlike --stall-after, which accepts 0 (a stall right at the `b`), the silence must last
      // longer than zero.
      if (!seconds || *seconds <= 0.0) return fail("--stall-for needs seconds > 0");
      config.stall_for_s = *seconds;
    } else if (name == "--exit-with-parent" && flag()) {
      options.exit_with_parent = true;
    } else if (name == "--garbage" || name == "--drop") {
      const auto rate = to_number(value().value_or(""));
      if (!rate || *rate < 0.0 || *rate > 1.0) return fail(name + " needs a rate from 0 to 1");
      (name == "--garbage" ? config.garbage_rate : config.drop_rate) = *rate;
    } else if (name == "--packets-after-stop") {
      const auto count = to_unsigned(value().value_or(""));
      // The count is checked on the 64-bit value before the narrowing cast.
      if (!count || *count > MAX_PACKETS_AFTER_STOP)
        return fail("--packets-after-stop needs a count from 0 to 10");
      config.packets_after_stop = static_cast<int>(*count);
    } else if (name == "--trigger") {
      const std::optional<TriggerSchedule> trigger = parse_trigger(value().value_or(""));
      if (!trigger) {
        return fail(
            "--trigger needs PIN:SEC[:N] with PIN D11, D12 or PROG, SEC > 0 and N from 1 up");
      }
      config.triggers.push_back(*trigger);
    } else if (name == "--railed") {
      const auto channel = to_channel(value().value_or(""));
      if (!channel) return fail("--railed needs a channel from 1 to 16");
      config.railed[*channel - 1] = true;
    } else if (name == "--link" || name == "--log") {
      const auto path = value();
      // A missing path and an empty path both fail here.
      if (!path || path->empty()) return fail(name + " needs a path");
      (name == "--link" ? options.link_path : options.log_path) = *path;
    } else {
      // The message quotes the argument as given, including any "=value" part.
      return fail("unknown option '" + args[i] + "'");
    }
  }
  // Checked after the loop so the two options may appear in either order.
  if (config.stall_for_s && !config.stall_after_s) return fail("--stall-for needs --stall-after");
  return result;
}

}  // namespace corvane::emulator
