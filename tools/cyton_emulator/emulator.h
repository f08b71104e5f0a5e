// The whole emulated board without any I/O: bytes in from the host, timed bytes out (replies and
// 250 packets per second on an absolute schedule), plus the faults the tests ask for. The caller
// passes the time in seconds on one monotonic clock and writes what take_output() returns.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "board_state.h"
#include "command_parser.h"
#include "packet.h"
#include "random.h"
#include "signal_model.h"

namespace corvane::emulator {

constexpr double PACKET_PERIOD_S = 1.0 / SAMPLE_RATE_HZ;
constexpr int ACCEL_EVERY_N_PACKETS = 10;  // the LIS3DH runs at 25 Hz
constexpr int LEAD_OFF_PERIOD_TICKS = 8;   // 31.25 Hz at 250 SPS
constexpr double TEST_SIGNAL_UV = 1875.0;  // 4.5 V / 2400, the ADS1299's 1x test amplitude
// Electrode resistances seen by the lead-off test, kOhm, for channels 1 to 16.
constexpr std::array<double, MAX_CHANNELS> DEFAULT_IMPEDANCE_KOHM = {10, 15, 8,  20, 12, 25, 6,  30,
                                                                     18, 9,  35, 14, 22, 40, 11, 5};

// The lead-off tone a channel delivers for an electrode resistance in kOhm, as RMS microvolts of
// its 31.25 Hz fundamental. It follows the response measured with resistors on a real board, which
// is not proportional to the resistance: about 20 uV with the electrode shorted, 235.25 uV at
// 50 kOhm, 455.46 uV at 100 kOhm and 697.39 uV at 200 kOhm, straight on above with the last slope.
double lead_off_tone_rms_uv(double kohm);

// A trigger input driven high for `width_packets` packets every `period_s` seconds of the stream,
// first at `period_s` after the `b`; it shows only in digital-read board mode (`/3`).
struct TriggerSchedule {
  enum class Pin { d11, d12, d17 };  // D17 is the PROG button
  Pin pin = Pin::d11;
  double period_s = 1.0;
  int width_packets = 1;
};
// "D11", "D12" or "PROG".
const char* trigger_pin_name(TriggerSchedule::Pin pin);

struct EmulatorConfig {
  FirmwareConfig firmware;
  SignalKind signal = SignalKind::eeg;
  std::uint64_t random_start = 1;
  std::array<double, MAX_CHANNELS> impedance_kohm = DEFAULT_IMPEDANCE_KOHM;
  std::array<bool, MAX_CHANNELS> railed{};  // electrode off: the input sits at positive full scale
  std::optional<double> stall_after_s;      // packets stop this long after each `b`
  std::optional<double> stall_for_s;        // then resume after this much silence (once per `b`)
  double garbage_rate = 0.0;                // chance per packet of stray bytes before it
  double drop_rate = 0.0;                   // chance per packet that it is lost
  int packets_after_stop = 0;               // packets still sent after "s", as a late stop
  std::vector<TriggerSchedule> triggers;
};

struct ReceivedCommand {
  double time_s;     // arrival of the command's last byte
  std::string text;  // as received
};

// Packets of the stream, so a test can compare them with what the host counted.
struct PacketTally {
  std::uint64_t sent = 0;     // handed out by take_output()
  std::uint64_t dropped = 0;  // lost to the drop fault; the counter still advanced past them
};

// A stream start (`b`) or stop (`s`, `v`, end of the run) with the packets up to that moment.
struct StreamEvent {
  enum class Kind { start, stop };
  double time_s;
  Kind kind;
  PacketTally run;    // since the last `b`; zero at a start
  PacketTally total;  // since the emulator started
};

// A trigger pin going high in a packet sent in digital-read mode.
struct TriggerEvent {
  double time_s;
  TriggerSchedule::Pin pin;
  std::uint64_t packet;  // packets since the `b`, the first being 0
};

// One line of the emulator's log, in the order things happened.
struct LogEntry {
  std::optional<ReceivedCommand> command;  // exactly one of the three is set
  std::optional<StreamEvent> stream;
  std::optional<TriggerEvent> trigger;
};

class Emulator {
 public:
  explicit Emulator(const EmulatorConfig& config);

  // Bytes from the host. While the board is resetting they wait, as in the board's UART buffer.
  void receive(std::string_view bytes, double now);
  // Everything due by `now`, in order; each element is one reply or one packet (with any stray
  // bytes before it), so the caller can drop a whole element when the line is full.
  std::vector<std::string> take_output(double now);
  // For each element of the last take_output(): the packet's place in its stream counted from
  // 0 at the `b`, or -1 for a reply.
  const std::vector<long long>& last_output_packets() const { return last_output_packets_; }
  // The earliest time take_output() has something to do; infinity when there is nothing.
  double next_deadline() const;
  // Commands completed and stream starts and stops since the last call, for the log.
  std::vector<LogEntry> take_log();
  // A stop event for a stream still running at `now` (the emulator is ending); none when idle.
  std::optional<StreamEvent> final_stop(double now) const;

  const PacketTally& run_tally() const { return run_tally_; }
  const PacketTally& total_tally() const { return total_tally_; }

  const BoardState& board() const { return parser_.state(); }

 private:
  void process(char byte, double arrival, double now);
  void apply(const ParsedCommand& command, double arrival, double now);
  void start_stream(double now, bool from_b);
  void note_stream_event(StreamEvent::Kind kind, double now);
  double next_packet_due() const;
  void emit_packet();
  PacketCounts board_counts(const SignalFrame& frame, int first_channel) const;
  std::array<std::int16_t, 3> accelerometer();
  // The digital-read aux words of the packet `packets_since_b_`, logging each pin that rises.
  std::array<std::int16_t, 3> trigger_words();

  EmulatorConfig config_;
  CommandParser parser_;
  SignalModel signal_;
  Random accel_random_;
  Random fault_random_;

  std::vector<std::string> outbox_;
  std::vector<long long> outbox_packets_;  // parallel to outbox_
  std::vector<long long> last_output_packets_;
  int late_packets_ = 0;  // still to send after an "s" (packets_after_stop)
  std::vector<LogEntry> log_;
  PacketTally run_tally_;
  PacketTally total_tally_;
  bool run_open_ = false;                   // a `b` not yet followed by a stop
  std::optional<std::string> reset_reply_;  // the `v` text, sent at busy_until_
  double busy_until_ = 0.0;
  std::deque<std::pair<char, double>> backlog_;  // bytes received while resetting, with arrival

  double stream_origin_ = 0.0;
  std::uint64_t packet_index_ = 0;  // since the last (re)start; the low byte is the counter
  std::uint64_t packets_since_b_ = 0;
  std::array<bool, 3> pin_high_{};  // in the last digital-read packet
  std::uint64_t tick_ = 0;          // every conversion since power-up: phase of the test tones
  bool stalled_ = false;            // silent until the next `b`
  bool stall_done_ = false;         // the timed stall of this `b` is over
  std::array<std::int32_t, MAX_CHANNELS> previous_counts_{};  // last conversion, for the Daisy mean
};

}  // namespace corvane::emulator
