// The Cyton firmware's command handling for the board emulator; see command_parser.h.
#include "command_parser.h"

#include <cstdio>

namespace corvane::emulator {

// Sent for every command while config_.board_off is set, for an expired multi-byte command in that
// mode, and for a correctly framed x or z command when config_.reject_commands is set.
const char* const BOARD_OFF_REPLY =
    "Failure: Communications timeout - Device failed to poll Host$$$";

namespace {

// The `v` reply is this head, then the Daisy line only if a Daisy is attached after the reset,
// then the tail.
constexpr const char* RESET_REPLY_HEAD =
    "OpenBCI V3 8-16 channel\n"
    "On Board ADS1299 Device ID: 0x3E\n";
constexpr const char* RESET_REPLY_DAISY = "On Daisy ADS1299 Device ID: 0x3E\n";
constexpr const char* RESET_REPLY_TAIL =
    "LIS3DH Device ID: 0x33\n"
    "Firmware: v3.1.2\n"
    "$$$";
// The expire() reply for a multi-byte command still unfinished at its deadline, unless the board
// is off.
constexpr const char* TIMEOUT_REPLY =
    "Timeout processing multi byte message - please send all commands at once as of v2$$$";
constexpr const char* TEST_SIGNAL_REPLY = "Success: Configured internal test signal.$$$";

// Indexed by state_.board_mode, which finish_board_mode only ever sets to 0..5, so the lookup
// stays in range.
constexpr const char* BOARD_MODE_NAMES[] = {"default", "debug",  "analog",
                                            "digital", "marker", "BLE"};
// Indexed by sample_rate_code: code 6 gives 250, code 0 gives 16000; finish_sample_rate refuses
// codes above 6.
constexpr int SAMPLE_RATES[] = {16000, 8000, 4000, 2000, 1000, 500, 250};

// Byte counts including the command letter and the closing latch; multi_byte compares position + 1
// with them.
constexpr std::size_t CHANNEL_SETTINGS_LENGTH = 9;  // x, channel, 6 settings, X
constexpr std::size_t LEAD_OFF_LENGTH = 5;          // z, channel, P, N, Z

// Channel letters of the x and z commands, and the on/off command letters: index = channel - 1.
constexpr char CHANNEL_CHARS[] = "12345678QWERTYUI";
// Parallel to CHANNEL_CHARS. The off and on strings share no character, so a byte never both
// powers a channel down and up. `0` is in neither string and reaches the test-signal switch.
constexpr char CHANNEL_OFF_CHARS[] = "12345678qwertyui";
constexpr char CHANNEL_ON_CHARS[] = "!@#$%^&*QWERTYUI";

// Linear search up to the terminating NUL; returns the first matching index, or -1 when the byte
// is absent.
int index_in(const char* chars, char byte) {
  for (int i = 0; chars[i] != '\0'; ++i) {
    if (chars[i] == byte) return i;
  }
  return -1;
}

// The firmware falls back to channel 1 for a letter it does not know.
int channel_index(char byte) {
  // For example 'W' is at index 9, which is channel 10; '9' is absent, so it maps to index 0.
  const int index = index_in(CHANNEL_CHARS, byte);
  return index < 0 ? 0 : index;
}

// Returns -1 for any non-digit; callers treat a negative result as invalid.
int digit(char byte) {
  return byte >= '0' && byte <= '9' ? byte - '0' : -1;
}

}  // namespace

// Codes 7 and above get gain 24, the same as code 6.
int gain_for_code(std::uint8_t gain_code) {
  static constexpr int GAINS[] = {1, 2, 4, 6, 8, 12, 24};
  return gain_code < 7 ? GAINS[gain_code] : 24;
}

// reset_board reads config_.daisy_present, so config_ must already be set; it is declared before
// state_.
CommandParser::CommandParser(const FirmwareConfig& config) : config_(config) {
  reset_board();
}

// While a command is pending, each byte is taken as part of it, even `s` or `b`. One of the four
// start bytes opens a command and returns nothing yet. Otherwise the byte is a complete
// single-byte command, or a board-off failure when the board is off.
std::optional<ParsedCommand> CommandParser::feed(char byte, double now) {
  if (pending_ != Pending::none) {
    pending_text_ += byte;
    auto result = multi_byte(byte);
    // pending_text_ is left as it is; the next start byte overwrites it.
    if (result) pending_ = Pending::none;
    return result;
  }
  Pending starts = Pending::none;
  switch (byte) {
    case 'x':
      starts = Pending::channel_settings;
      break;
    case 'z':
      starts = Pending::lead_off;
      break;
    case '~':
      starts = Pending::sample_rate;
      break;
    case '/':
      starts = Pending::board_mode;
      break;
    default:
      break;
  }
  if (starts != Pending::none) {
    pending_ = starts;
    pending_text_.assign(1, byte);
    // The deadline runs from the first byte and is not extended by later bytes. expire() acts once
    // now reaches it.
    pending_deadline_ = now + MULTI_BYTE_TIMEOUT_S;
    return std::nullopt;
  }
  if (config_.board_off) return ParsedCommand{std::string(1, byte), BOARD_OFF_REPLY};
  return single_byte(byte);
}

// For example, "x1" started at t = 5.0 gives nothing from expire(5.9); expire(6.0) returns {"x1",
// TIMEOUT_REPLY} and clears the pending command.
std::optional<ParsedCommand> CommandParser::expire(double now) {
  if (pending_ == Pending::none || now < pending_deadline_) return std::nullopt;
  pending_ = Pending::none;
  return ParsedCommand{pending_text_, config_.board_off ? BOARD_OFF_REPLY : TIMEOUT_REPLY};
}

std::optional<double> CommandParser::multi_byte_deadline() const {
  if (pending_ == Pending::none) return std::nullopt;
  return pending_deadline_;
}

// The ~ and / commands keep length 2, so their second byte always finishes them. For "x2060110X"
// the X lands at position 8, and 8 + 1 == 9 makes it the last byte.
std::optional<ParsedCommand> CommandParser::multi_byte(char byte) {
  const std::size_t position = pending_text_.size() - 1;  // of `byte`; the command letter is 0
  std::size_t length = 2;
  char latch = '\0';
  const char* latch_error = nullptr;
  if (pending_ == Pending::channel_settings) {
    length = CHANNEL_SETTINGS_LENGTH;
    latch = 'X';
    latch_error = "Failure: Err: 9th char not X$$$";
  } else if (pending_ == Pending::lead_off) {
    length = LEAD_OFF_LENGTH;
    latch = 'Z';
    latch_error = "Failure: Err: 5th char not Z$$$";
  }
  const bool last = position + 1 == length;
  // The command is still framed when the board is off, so its argument bytes are not read as
  // separate commands.
  if (config_.board_off) {
    // The dongle does not interpret commands; it fails each one it cannot deliver.
    if (!last) return std::nullopt;
    return ParsedCommand{pending_text_, BOARD_OFF_REPLY};
  }
  if (latch != '\0') {
    // A latch byte arriving early ends the command at once; for example "x1X" fails at position 2.
    if (byte == latch && !last) {
      return ParsedCommand{pending_text_, idle_only("Failure: too few chars$$$")};
    }
    if (!last) return std::nullopt;
    // A wrong final byte is checked before reject_commands, so a malformed command gets its latch
    // error even in that mode.
    if (byte != latch) return ParsedCommand{pending_text_, idle_only(latch_error)};
    if (config_.reject_commands) return ParsedCommand{pending_text_, BOARD_OFF_REPLY};
    return pending_ == Pending::channel_settings ? finish_channel_settings() : finish_lead_off();
  }
  return pending_ == Pending::sample_rate ? finish_sample_rate(byte) : finish_board_mode(byte);
}

// The full 9-byte text is guaranteed here. For example "x2060110X": channel 2, powered on, gain
// code 6 (gain 24), normal input, bias on, SRB2 on, SRB1 off. Any byte other than '1' counts as
// off; a gain or input digit out of range falls back to 6 or normal.
ParsedCommand CommandParser::finish_channel_settings() {
  const std::string& t = pending_text_;
  const int ch = channel_index(t[1]);
  ChannelSettings& settings = state_.channels[ch];
  settings.powered_down = t[2] == '1';
  const int gain_code = digit(t[3]);
  settings.gain_code = static_cast<std::uint8_t>(gain_code >= 0 && gain_code <= 6 ? gain_code : 6);
  const int input = digit(t[4]);
  settings.input = static_cast<InputType>(input >= 0 && input <= 7 ? input : 0);
  settings.bias = t[5] == '1';
  settings.srb2 = t[6] == '1';
  settings.srb1 = t[7] == '1';
  return ParsedCommand{t, idle_only("Success: Channel set for " + std::to_string(ch + 1) + "$$$"),
                       0.0, settings_changed()};
}

// Only the P and N bytes are read; t[4] is the latch.
ParsedCommand CommandParser::finish_lead_off() {
  const std::string& t = pending_text_;
  const int ch = channel_index(t[1]);
  state_.channels[ch].lead_off_p = t[2] == '1';
  state_.channels[ch].lead_off_n = t[3] == '1';
  return ParsedCommand{t, idle_only("Success: Lead off set for " + std::to_string(ch + 1) + "$$$"),
                       0.0, settings_changed()};
}

ParsedCommand CommandParser::finish_sample_rate(char value) {
  const std::string& t = pending_text_;
  // `~~` only queries the rate. Its reply is not passed through idle_only, so it is sent even
  // while streaming.
  if (value == '~') {
    return ParsedCommand{t, "Success: Sample rate is " +
                                std::to_string(SAMPLE_RATES[state_.sample_rate_code]) + "Hz$$$"};
  }
  // For example '5' gives 500 Hz, '7' is out of bounds, and 'a' is invalid.
  const int code = digit(value);
  if (code < 0) return ParsedCommand{t, idle_only("Failure: invalid sample value$$$")};
  if (code > 6) return ParsedCommand{t, idle_only("Failure: sample value out of bounds$$$")};
  state_.sample_rate_code = static_cast<std::uint8_t>(code);
  // Over the dongle the firmware streams at 250 SPS whatever this says, so only the text changes.
  return ParsedCommand{
      t, idle_only("Success: Sample rate is " + std::to_string(SAMPLE_RATES[code]) + "Hz$$$"), 0.0,
      settings_changed()};
}

ParsedCommand CommandParser::finish_board_mode(char value) {
  const std::string& t = pending_text_;
  // Replies here skip idle_only, and changing the mode returns no stream change.
  if (value == '/') {
    return ParsedCommand{t, std::string("Success: ") + BOARD_MODE_NAMES[state_.board_mode] + "$$$"};
  }
  const int mode = digit(value);
  if (mode < 0) return ParsedCommand{t, "Failure: invalid board mode value.$$$"};
  if (mode > 5) return ParsedCommand{t, "Failure: board mode value out of bounds.$$$"};
  state_.board_mode = static_cast<std::uint8_t>(mode);
  return ParsedCommand{t, std::string("Success: ") + BOARD_MODE_NAMES[mode] + "$$$"};
}

// Commands that are not recognised fall through every branch and return an empty reply with no
// stream change, so nothing is sent.
ParsedCommand CommandParser::single_byte(char byte) {
  ParsedCommand command{std::string(1, byte), ""};
  switch (byte) {
    case 'v':
      // reset_board clears streaming and the channel settings, and re-reads the Daisy from config.
      // The reply waits reset_delay_s.
      reset_board();
      command.reply = RESET_REPLY_HEAD;
      if (state_.daisy_attached) command.reply += RESET_REPLY_DAISY;
      command.reply += RESET_REPLY_TAIL;
      command.reply_delay_s = config_.reset_delay_s;
      command.stream = StreamChange::stop;
      return command;
    case 'V':
      command.reply = "v3.1.5$$$";
      return command;
    case 'd':
      default_channels();
      command.reply = idle_only("updating channel settings to default$$$");
      command.stream = settings_changed();
      return command;
    case 'D':
      command.reply = "060110$$$";
      return command;
    case 'c':
      // With no Daisy attached the firmware says nothing at all, not even $$$.
      if (state_.daisy_attached) {
        state_.daisy_attached = false;
        command.reply = idle_only("daisy removed$$$");
      }
      return command;
    case 'C':
      if (!config_.daisy_present) {
        command.reply = "no daisy to attach!8$$$";
      } else if (state_.daisy_attached) {
        command.reply = "16$$$";
      } else {
        state_.daisy_attached = true;
        command.reply = "daisy attached16$$$";
      }
      return command;
    case '?':
      command.reply = idle_only(register_dump(state_));
      return command;
    // Returns start even if the board is already streaming.
    case 'b':
      state_.streaming = true;
      command.stream = StreamChange::start;
      return command;
    case 's':
      state_.streaming = false;
      command.stream = StreamChange::stop;
      return command;
    case '<':
      state_.time_stamps = true;
      command.reply = idle_only("Time stamp ON$$$");
      return command;
    case '>':
      state_.time_stamps = false;
      command.reply = idle_only("Time stamp OFF$$$");
      return command;
    default:
      break;
  }

  // For example '3' powers channel 3 down, '#' powers it up, and 'q' or 'Q' does the same for
  // channel 9. No reply is sent.
  const int off = index_in(CHANNEL_OFF_CHARS, byte);
  const int on = index_in(CHANNEL_ON_CHARS, byte);
  if (off >= 0 || on >= 0) {
    state_.channels[off >= 0 ? off : on].powered_down = off >= 0;
    command.stream = settings_changed();
    return command;
  }

  // Test-signal commands: every channel's input goes to the test signal (or to ground for `0`).
  TestSignal test = state_.test_signal;
  InputType input = InputType::test_signal;
  switch (byte) {
    case '0':
      input = InputType::shorted;
      break;
    case '-':
      test = TestSignal{false, false, false};
      break;
    case '=':
      test = TestSignal{false, true, false};
      break;
    case 'p':
      test = TestSignal{true, false, true};
      break;
    case '[':
      test = TestSignal{true, false, false};
      break;
    case ']':
      test = TestSignal{true, true, false};
      break;
    default:
      return command;  // not a command: no reply
  }
  state_.test_signal = test;
  // Covers all MAX_CHANNELS entries, Daisy channels included, even when no Daisy is attached.
  for (auto& settings : state_.channels) settings.input = input;
  command.reply = idle_only(TEST_SIGNAL_REPLY);
  command.stream = settings_changed();
  return command;
}

// Also drops any half-received multi-byte command.
void CommandParser::reset_board() {
  state_ = BoardState{};
  state_.daisy_attached = config_.daisy_present;
  pending_ = Pending::none;
}

// Only channel settings return to defaults; test signal, rate, mode, Daisy and streaming are left
// unchanged.
void CommandParser::default_channels() {
  for (auto& settings : state_.channels) settings = ChannelSettings{};
}

// Returns an empty string while streaming, so no reply bytes are sent.
std::string CommandParser::idle_only(std::string text) const {
  return state_.streaming ? std::string() : text;
}

StreamChange CommandParser::settings_changed() const {
  return state_.streaming ? StreamChange::restart : StreamChange::none;
}

namespace {

// Writes name, address and value as two hex digits, then the eight bits from bit 7 down. For
// example GPIO 0x14 0x0F becomes "GPIO, 0x14, 0x0F, 0, 0, 0, 0, 1, 1, 1, 1".
void append_register(std::string& out, const char* name, int address, int value) {
  char line[96];
  std::snprintf(line, sizeof line, "%s, 0x%02X, 0x%02X", name, address, value);
  out += line;
  for (int bit = 7; bit >= 0; --bit) out += (value >> bit) & 1 ? ", 1" : ", 0";
  out += '\n';
}

// first_channel 0 or BOARD_CHANNELS selects one chip's eight channels. Bit i of each mask belongs
// to channel first_channel + i.
void append_ads_registers(std::string& out, const BoardState& state, int first_channel,
                          bool drives_daisy) {
  const TestSignal& test = state.test_signal;
  // The dc flag takes precedence over fast.
  const int test_frequency = test.dc ? 0x03 : (test.fast ? 0x01 : 0x00);
  int bias = 0, lead_off_p = 0, lead_off_n = 0;
  bool srb1 = false, lead_off_any = false;
  for (int i = 0; i < BOARD_CHANNELS; ++i) {
    const ChannelSettings& ch = state.channels[first_channel + i];
    bias |= ch.bias ? 1 << i : 0;
    lead_off_p |= ch.lead_off_p ? 1 << i : 0;
    lead_off_n |= ch.lead_off_n ? 1 << i : 0;
    srb1 = srb1 || ch.srb1;
    lead_off_any = lead_off_any || ch.lead_off_p || ch.lead_off_n;
  }
  append_register(out, "ID", 0x00, 0x3E);
  append_register(out, "CONFIG1", 0x01, drives_daisy ? 0xB6 : 0x96);
  append_register(out, "CONFIG2", 0x02, 0xD0 | (test.double_amplitude ? 0x04 : 0) | test_frequency);
  append_register(out, "CONFIG3", 0x03, 0xEC);
  append_register(out, "LOFF", 0x04, 0x02);  // 6 nA at 31.2 Hz, the firmware's default
  for (int i = 0; i < BOARD_CHANNELS; ++i) {
    const ChannelSettings& ch = state.channels[first_channel + i];
    // Bit 7 is power-down, bits 4-6 the gain code, bit 3 SRB2 and bits 0-2 the input. For example
    // gain code 6 with SRB2 on and normal input gives 0x68.
    const int value = (ch.powered_down ? 0x80 : 0) | (ch.gain_code << 4) | (ch.srb2 ? 0x08 : 0) |
                      static_cast<int>(ch.input);
    const std::string name = "CH" + std::to_string(i + 1) + "SET";
    append_register(out, name.c_str(), 0x05 + i, value);
  }
  append_register(out, "BIAS_SENSP", 0x0D, bias);
  append_register(out, "BIAS_SENSN", 0x0E, bias);
  append_register(out, "LOFF_SENSP", 0x0F, lead_off_p);
  append_register(out, "LOFF_SENSN", 0x10, lead_off_n);
  append_register(out, "LOFF_FLIP", 0x11, 0x00);
  append_register(out, "LOFF_STATP", 0x12, 0x00);
  append_register(out, "LOFF_STATN", 0x13, 0x00);
  append_register(out, "GPIO", 0x14, 0x0F);
  append_register(out, "MISC1", 0x15, srb1 ? 0x20 : 0x00);
  append_register(out, "MISC2", 0x16, 0x00);
  append_register(out, "CONFIG4", 0x17, lead_off_any ? 0x02 : 0x00);
}

}  // namespace

// The Daisy section appears only when a Daisy is attached. In that case the board chip is dumped
// with drives_daisy true, which changes its CONFIG1 value.
std::string register_dump(const BoardState& state) {
  std::string out = "\nBoard ADS Registers\n";
  append_ads_registers(out, state, 0, state.daisy_attached);
  if (state.daisy_attached) {
    out += "Daisy ADS Registers\n";
    append_ads_registers(out, state, BOARD_CHANNELS, false);
  }
  out += "LIS3DH Registers\n";
  append_register(out, "WHO_AM_I", 0x0F, 0x33);
  append_register(out, "TEMP_CFG_REG", 0x1F, 0x00);
  append_register(out, "CTRL_REG1", 0x20, 0x37);  // 25 Hz, X, Y and Z on
  append_register(out, "CTRL_REG2", 0x21, 0x00);
  append_register(out, "CTRL_REG3", 0x22, 0x10);
  append_register(out, "CTRL_REG4", 0x23, 0x18);  // +/-4 g, high resolution
  append_register(out, "CTRL_REG5", 0x24, 0x00);
  append_register(out, "CTRL_REG6", 0x25, 0x00);
  out += "$$$";
  return out;
}

}  // namespace corvane::emulator
