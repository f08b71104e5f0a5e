// The emulated board's timing, stream and fault injection; see emulator.h.
#include "emulator.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace corvane::emulator {

namespace {

constexpr double INFINITE_TIME = std::numeric_limits<double>::infinity();
// After a suspend (SIGSTOP, a sleeping laptop) longer than this the stream goes on from now
// instead of catching up with a burst of old packets that would only overflow the pty.
constexpr double MAX_LATENESS_S = 10.0;
constexpr double TEMPERATURE_INPUT_UV = 145300.0;   // ADS1299 temperature sensor near 25 C
constexpr double SUPPLY_INPUT_UV = 2.5e6;           // (AVDD - AVSS) / 2
constexpr int TEST_SIGNAL_HALF_PERIOD_TICKS = 128;  // f_CLK / 2^21: 1.024 s period at 250 SPS
constexpr int MAX_GARBAGE_BYTES = 8;
// The measured lead-off response: (kOhm, uV RMS), and its slope beyond the last point.
constexpr double LEAD_OFF_RESPONSE[][2] = {
    {0.0, 20.0}, {50.0, 235.25}, {100.0, 455.46}, {200.0, 697.39}};
// The Daisy's firmware sends the mean of two conversions, which scales a 31.25 Hz tone at 250 SPS
// by cos(pi / 8); the tone is raised by as much there so that a Daisy channel reads what a board
// channel reads.
constexpr double DAISY_MEAN_GAIN_AT_TONE = 0.92387953251128674;
constexpr std::uint8_t DIGITAL_BOARD_MODE = 3;

bool stream_packet_has_accel(std::uint8_t board_mode) {
  return board_mode != 2 && board_mode != 3 && board_mode != 4;
}

}  // namespace

double lead_off_tone_rms_uv(double kohm) {
  const auto& r = LEAD_OFF_RESPONSE;
  constexpr int last = static_cast<int>(std::size(LEAD_OFF_RESPONSE)) - 1;
  kohm = std::max(0.0, kohm);
  int i = 1;
  while (i < last && kohm > r[i][0]) ++i;
  // Between the two points around kohm, or on along the last segment beyond the last point.
  return r[i - 1][1] + (kohm - r[i - 1][0]) * (r[i][1] - r[i - 1][1]) / (r[i][0] - r[i - 1][0]);
}

Emulator::Emulator(const EmulatorConfig& config)
    : config_(config),
      parser_(config.firmware),
      signal_(config.signal, config.random_start),
      accel_random_(config.random_start, 2),
      fault_random_(config.random_start, 3) {}

void Emulator::receive(std::string_view bytes, double now) {
  for (char byte : bytes) {
    if (reset_reply_ || !backlog_.empty()) {
      backlog_.emplace_back(byte, now);
    } else {
      process(byte, now, now);
    }
  }
}

void Emulator::process(char byte, double arrival, double now) {
  if (auto command = parser_.feed(byte, now)) apply(*command, arrival, now);
}

void Emulator::apply(const ParsedCommand& command, double arrival, double now) {
  log_.push_back({ReceivedCommand{arrival, command.text}, std::nullopt, std::nullopt});
  if (command.stream == StreamChange::stop && run_open_) {
    // A late stop: the board sends a few more packets before it acts on the "s".
    if (command.text == "s" && late_packets_ == 0 && config_.packets_after_stop > 0) {
      late_packets_ = config_.packets_after_stop;
    } else {
      late_packets_ = 0;
      note_stream_event(StreamEvent::Kind::stop, now);
    }
  }
  if (command.stream == StreamChange::start) {
    if (run_open_) note_stream_event(StreamEvent::Kind::stop, now);
    start_stream(now, true);
    note_stream_event(StreamEvent::Kind::start, now);
  }
  if (command.stream == StreamChange::restart) start_stream(now, false);
  if (command.reply_delay_s > 0.0) {
    busy_until_ = now + command.reply_delay_s;
    reset_reply_ = command.reply;
  } else if (!command.reply.empty()) {
    outbox_.push_back(command.reply);
    outbox_packets_.push_back(-1);
  }
}

void Emulator::start_stream(double now, bool from_b) {
  stream_origin_ = now;
  packet_index_ = 0;
  if (from_b) {
    late_packets_ = 0;
    packets_since_b_ = 0;
    pin_high_ = {};
    stalled_ = false;
    stall_done_ = false;
    run_tally_ = {};
  }
}

void Emulator::note_stream_event(StreamEvent::Kind kind, double now) {
  run_open_ = kind == StreamEvent::Kind::start;
  log_.push_back({std::nullopt, StreamEvent{now, kind, run_tally_, total_tally_}, std::nullopt});
}

std::optional<StreamEvent> Emulator::final_stop(double now) const {
  if (!run_open_) return std::nullopt;
  return StreamEvent{now, StreamEvent::Kind::stop, run_tally_, total_tally_};
}

double Emulator::next_packet_due() const {
  if ((!board().streaming && late_packets_ == 0) || stalled_) return INFINITE_TIME;
  return stream_origin_ + static_cast<double>(packet_index_ + 1) * PACKET_PERIOD_S;
}

double Emulator::next_deadline() const {
  double deadline = next_packet_due();
  if (reset_reply_) deadline = std::min(deadline, busy_until_);
  if (auto expiry = parser_.multi_byte_deadline()) deadline = std::min(deadline, *expiry);
  return deadline;
}

std::vector<std::string> Emulator::take_output(double now) {
  for (;;) {
    const double reset_due = reset_reply_ ? busy_until_ : INFINITE_TIME;
    const auto expiry = parser_.multi_byte_deadline();
    const double expiry_due = expiry ? *expiry : INFINITE_TIME;
    const double packet_due = next_packet_due();
    const double due = std::min({reset_due, expiry_due, packet_due});
    if (due > now) break;

    if (due == reset_due) {
      outbox_.push_back(std::move(*reset_reply_));
      outbox_packets_.push_back(-1);
      reset_reply_.reset();
      // The board reads its UART buffer once it is back; another `v` in it waits again.
      while (!backlog_.empty() && !reset_reply_) {
        const auto [byte, arrival] = backlog_.front();
        backlog_.pop_front();
        process(byte, arrival, due);
      }
    } else if (due == expiry_due) {
      if (auto command = parser_.expire(due)) apply(*command, due, due);
    } else {
      if (now - packet_due > MAX_LATENESS_S) {
        stream_origin_ = now - static_cast<double>(packet_index_ + 1) * PACKET_PERIOD_S;
      }
      emit_packet();
      if (!board().streaming && late_packets_ > 0 && --late_packets_ == 0)
        note_stream_event(StreamEvent::Kind::stop, due);
    }
  }
  last_output_packets_ = std::move(outbox_packets_);
  outbox_packets_.clear();
  return std::move(outbox_);
}

std::vector<LogEntry> Emulator::take_log() {
  return std::move(log_);
}

void Emulator::emit_packet() {
  if (config_.stall_after_s && !stall_done_ &&
      static_cast<double>(packets_since_b_) >= *config_.stall_after_s * SAMPLE_RATE_HZ) {
    if (!config_.stall_for_s) {
      stalled_ = true;
      return;
    }
    // The schedule moves on by the silence, so the counter goes on without a gap: the host
    // sees a pause, not lost packets.
    stall_done_ = true;
    stream_origin_ += *config_.stall_for_s;
    return;
  }
  const BoardState& state = board();
  const SignalFrame frame = signal_.next();
  std::array<std::int32_t, MAX_CHANNELS> counts{};
  const PacketCounts board_part = board_counts(frame, 0);
  const PacketCounts daisy_part = board_counts(frame, BOARD_CHANNELS);
  std::copy(board_part.begin(), board_part.end(), counts.begin());
  std::copy(daisy_part.begin(), daisy_part.end(), counts.begin() + BOARD_CHANNELS);

  PacketFields fields;
  fields.sample_number = static_cast<std::uint8_t>(packet_index_ & 0xFF);
  // The firmware's first packet after a (re)start carries a stale mean from before it; starting
  // the mean afresh instead keeps every sample of a flat test signal exact.
  if (packet_index_ == 0) previous_counts_ = counts;
  if (state.daisy_attached) {
    // Even counters carry the Daisy chip, odd ones the board chip, each a two-sample mean.
    const int first = (packet_index_ % 2 == 0) ? BOARD_CHANNELS : 0;
    PacketCounts previous{}, current{};
    std::copy_n(previous_counts_.begin() + first, BOARD_CHANNELS, previous.begin());
    std::copy_n(counts.begin() + first, BOARD_CHANNELS, current.begin());
    fields.counts = average_counts(previous, current);
  } else {
    fields.counts = board_part;
  }
  previous_counts_ = counts;
  if (stream_packet_has_accel(state.board_mode)) {
    if (packet_index_ % ACCEL_EVERY_N_PACKETS == 0) fields.aux = accelerometer();
  } else {
    fields.stop_byte = STOP_BYTE_RAW_AUX;
    if (state.board_mode == DIGITAL_BOARD_MODE) fields.aux = trigger_words();
  }

  ++packet_index_;
  ++packets_since_b_;
  ++tick_;

  // Draw both fault numbers every packet so one rate never changes where the other one strikes.
  const bool drop = fault_random_.uniform() < config_.drop_rate;
  const bool garbage = fault_random_.uniform() < config_.garbage_rate;
  const int garbage_length = 1 + static_cast<int>(fault_random_.next_u64() % MAX_GARBAGE_BYTES);
  if (drop) {
    ++run_tally_.dropped;
    ++total_tally_.dropped;
    return;
  }
  ++run_tally_.sent;
  ++total_tally_.sent;
  std::string chunk;
  if (garbage) {
    // Never the start byte: stray bytes then cost BrainFlow nothing but a resync, and a test
    // that wants lost packets asks for --drop.
    for (int i = 0; i < garbage_length; ++i) {
      auto byte = static_cast<std::uint8_t>(fault_random_.next_u64() & 0xFF);
      if (byte == PACKET_START_BYTE) byte = 0x00;
      chunk.push_back(static_cast<char>(byte));
    }
  }
  const Packet packet = encode_packet(fields);
  chunk.append(reinterpret_cast<const char*>(packet.data()), packet.size());
  outbox_.push_back(std::move(chunk));
  outbox_packets_.push_back(static_cast<long long>(packets_since_b_) - 1);
}

PacketCounts Emulator::board_counts(const SignalFrame& frame, int first_channel) const {
  const BoardState& state = board();
  PacketCounts counts{};
  for (int i = 0; i < CHANNELS_PER_PACKET; ++i) {
    const int c = first_channel + i;
    const ChannelSettings& settings = state.channels[c];
    if (settings.powered_down) continue;
    const int gain = gain_for_code(settings.gain_code);
    const double noise = frame.amplifier_noise_uv[c];
    double input_uv = noise;
    switch (settings.input) {
      case InputType::normal:
      case InputType::bias_drive_p:
      case InputType::bias_drive_n: {
        if (config_.railed[c]) {
          counts[i] = COUNT_MAX;
          continue;
        }
        input_uv += frame.electrode_uv[c];
        if (settings.lead_off_p || settings.lead_off_n) {
          // Only the tone's fundamental carries the reading. The square wave's harmonics are left
          // out: on the Daisy, whose samples come at 125 Hz, the third would fold onto the tone.
          double amplitude_uv = std::sqrt(2.0) * lead_off_tone_rms_uv(config_.impedance_kohm[c]);
          if (state.daisy_attached) amplitude_uv /= DAISY_MEAN_GAIN_AT_TONE;
          const double phase =
              TWO_PI * static_cast<double>(tick_ % LEAD_OFF_PERIOD_TICKS) / LEAD_OFF_PERIOD_TICKS;
          input_uv += amplitude_uv * std::sin(phase);
        }
        break;
      }
      case InputType::shorted:
      case InputType::bias_measure:
        break;
      case InputType::test_signal: {
        const TestSignal& test = state.test_signal;
        const double amplitude_uv = TEST_SIGNAL_UV * (test.double_amplitude ? 2.0 : 1.0);
        const std::uint64_t half_period = TEST_SIGNAL_HALF_PERIOD_TICKS / (test.fast ? 2 : 1);
        const bool high = test.dc || (tick_ / half_period) % 2 == 0;
        input_uv += high ? amplitude_uv : -amplitude_uv;
        break;
      }
      case InputType::temperature:
        input_uv += TEMPERATURE_INPUT_UV;
        break;
      case InputType::supply:
        input_uv += SUPPLY_INPUT_UV;
        break;
    }
    counts[i] = microvolts_to_counts(input_uv, gain);
  }
  return counts;
}

const char* trigger_pin_name(TriggerSchedule::Pin pin) {
  switch (pin) {
    case TriggerSchedule::Pin::d11:
      return "D11";
    case TriggerSchedule::Pin::d12:
      return "D12";
    case TriggerSchedule::Pin::d17:
      return "PROG";
  }
  return "D11";
}

std::array<std::int16_t, 3> Emulator::trigger_words() {
  std::array<bool, 3> high{};
  for (const TriggerSchedule& trigger : config_.triggers) {
    const auto period = static_cast<std::uint64_t>(std::llround(trigger.period_s * SAMPLE_RATE_HZ));
    if (period == 0) continue;
    const std::uint64_t phase = packets_since_b_ % period;
    if (packets_since_b_ >= period && phase < static_cast<std::uint64_t>(trigger.width_packets))
      high[static_cast<std::size_t>(trigger.pin)] = true;
  }
  for (std::size_t p = 0; p < high.size(); ++p) {
    if (high[p] && !pin_high_[p]) {
      LogEntry entry;
      entry.trigger =
          TriggerEvent{next_packet_due(), static_cast<TriggerSchedule::Pin>(p), packets_since_b_};
      log_.push_back(std::move(entry));
    }
  }
  pin_high_ = high;
  // word 0 = (D11 << 8) | D12, word 1 = (D13 << 8) | D17, word 2 = D18; D13 and D18 stay low.
  return {static_cast<std::int16_t>((high[0] ? 0x100 : 0) | (high[1] ? 1 : 0)),
          static_cast<std::int16_t>(high[2] ? 1 : 0), 0};
}

std::array<std::int16_t, 3> Emulator::accelerometer() {
  // 1 g is 8000 raw counts at +/-4 g. The board lies nearly flat. BrainFlow ignores a reading
  // whose X is exactly 0, so X never is.
  if (config_.signal == SignalKind::flat) return {800, 1600, 8000};
  auto axis = [this](double mean) {
    return static_cast<std::int16_t>(std::lround(mean + 6.0 * accel_random_.normal()));
  };
  std::array<std::int16_t, 3> g = {axis(160.0), axis(-240.0), axis(7920.0)};
  if (g[0] == 0) g[0] = 1;
  return g;
}

}  // namespace corvane::emulator
