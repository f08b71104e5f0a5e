// The Cyton firmware's command handling, fed one received byte at a time: it keeps the board
// state, frames the multi-byte commands (x...X, z...Z, ~N, /N) and says what to send back, with
// the firmware's exact texts, and how the stream changes. Pure: the caller supplies the time.
#pragma once

#include <optional>
#include <string>

#include "board_state.h"

namespace corvane::emulator {

struct FirmwareConfig {
  bool daisy_present = true;     // a Daisy module is plugged in and found at reset
  bool board_off = false;        // the dongle answers every command with a Failure text
  bool reject_commands = false;  // x and z commands are answered with a Failure text
  double reset_delay_s = 0.3;    // from `v` to its reply; BrainFlow's read timeout is 1 s
};

enum class StreamChange {
  none,
  start,    // b: counter restarts at 0
  stop,     // s, v
  restart,  // a stream-safe settings change while streaming: the counter restarts at 0
};

// One complete command (or an abandoned multi-byte one) and the board's response to it.
struct ParsedCommand {
  std::string text;            // the bytes that made up the command, as received
  std::string reply;           // bytes to send back, possibly empty
  double reply_delay_s = 0.0;  // non-zero only for the reset: the board is busy until then
  StreamChange stream = StreamChange::none;
};

constexpr double MULTI_BYTE_TIMEOUT_S = 1.0;

extern const char* const BOARD_OFF_REPLY;

class CommandParser {
 public:
  explicit CommandParser(const FirmwareConfig& config);

  // Takes one received byte; returns the command it completes, if any.
  std::optional<ParsedCommand> feed(char byte, double now);
  // An unfinished multi-byte command is given up 1 s after its first byte, with a reply.
  std::optional<ParsedCommand> expire(double now);
  // When expire() would act, if a multi-byte command is unfinished.
  std::optional<double> multi_byte_deadline() const;

  const BoardState& state() const { return state_; }
  const FirmwareConfig& config() const { return config_; }

 private:
  enum class Pending { none, channel_settings, lead_off, sample_rate, board_mode };

  ParsedCommand single_byte(char byte);
  std::optional<ParsedCommand> multi_byte(char byte);
  ParsedCommand finish_channel_settings();
  ParsedCommand finish_lead_off();
  ParsedCommand finish_sample_rate(char value);
  ParsedCommand finish_board_mode(char value);
  void reset_board();
  void default_channels();
  // Text that is only printed while the board is not streaming.
  std::string idle_only(std::string text) const;
  StreamChange settings_changed() const;

  FirmwareConfig config_;
  BoardState state_;
  Pending pending_ = Pending::none;
  std::string pending_text_;
  double pending_deadline_ = 0.0;
};

// The `?` reply: ADS1299 registers of the board (and Daisy) chip and the LIS3DH, then $$$.
std::string register_dump(const BoardState& state);

}  // namespace corvane::emulator
