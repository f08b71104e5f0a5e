// What the emulated firmware remembers: per-channel ADS1299 settings, lead-off, the Daisy and the
// stream flag. Plain data, changed only by the command parser.
#pragma once

#include <array>
#include <cstdint>

namespace corvane::emulator {

constexpr int MAX_CHANNELS = 16;
constexpr int BOARD_CHANNELS = 8;

// ADS1299 input multiplexer settings, in the order of the digit of the x...X command.
enum class InputType : std::uint8_t {
  normal = 0,
  shorted = 1,
  bias_measure = 2,
  supply = 3,
  temperature = 4,
  test_signal = 5,
  bias_drive_p = 6,
  bias_drive_n = 7,
};

struct ChannelSettings {
  bool powered_down = false;
  std::uint8_t gain_code = 6;  // 0..6 -> gain 1, 2, 4, 6, 8, 12, 24
  InputType input = InputType::normal;
  bool bias = true;
  bool srb2 = true;
  bool srb1 = false;
  bool lead_off_p = false;
  bool lead_off_n = false;
};

// The ADS1299 internal test signal as the test-signal commands set it (CONFIG2).
struct TestSignal {
  bool double_amplitude = false;
  bool fast = false;  // period 128 samples instead of 256 at 250 SPS
  bool dc = false;
};

struct BoardState {
  std::array<ChannelSettings, MAX_CHANNELS> channels{};
  TestSignal test_signal{};
  bool daisy_attached = false;
  bool streaming = false;
  std::uint8_t sample_rate_code = 6;  // 250 SPS
  std::uint8_t board_mode = 0;        // 0 default, 1 debug, 2 analog, 3 digital, 4 marker, 5 BLE
  bool time_stamps = false;

  int channel_count() const { return daisy_attached ? MAX_CHANNELS : BOARD_CHANNELS; }
};

int gain_for_code(std::uint8_t gain_code);

}  // namespace corvane::emulator
