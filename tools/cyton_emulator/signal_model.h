// The voltages the emulated electrodes deliver, one 250 Hz conversion at a time: believable EEG
// (an alpha rhythm strongest over the occipital sites, 1/f background, mains, blinks, drift and
// DC offsets), or a flat test signal. Deterministic for a given start value.
#pragma once

#include <array>
#include <cstdint>

#include "board_state.h"
#include "random.h"

namespace corvane::emulator {

enum class SignalKind {
  eeg,
  flat,  // channel k carries exactly k x 100 uV, with no noise anywhere
};

constexpr double SAMPLE_RATE_HZ = 250.0;
constexpr double FLAT_STEP_UV = 100.0;

struct SignalFrame {
  std::array<double, MAX_CHANNELS> electrode_uv{};        // what a NORMAL input sees
  std::array<double, MAX_CHANNELS> amplifier_noise_uv{};  // added to every input, also SHORTED
};

class SignalModel {
 public:
  SignalModel(SignalKind kind, std::uint64_t start_value);

  // The next conversion; call once per 4 ms tick, whether or not its packet is sent.
  SignalFrame next();
  SignalKind kind() const { return kind_; }

 private:
  struct Channel {
    double dc_uv;
    double alpha_uv;
    double alpha_phase;
    double mains_uv;
    double mains_phase;
    double pink_scale;
    double pink[3];
    double drift_uv[2];
    double drift_hz[2];
    double drift_phase[2];
    double blink_weight;
  };

  SignalKind kind_;
  Random random_;
  std::array<Channel, MAX_CHANNELS> channels_{};
  std::uint64_t tick_ = 0;
  double alpha_hz_ = 10.0;
  double alpha_phase_ = 0.0;
  double alpha_wobble_ = 0.0;  // slow random variation of the alpha frequency
  double envelope_hz_ = 0.1;
  double envelope_phase_ = 0.0;
  double mains_phase_ = 0.0;
  double blink_uv_ = 120.0;
  double blink_centre_s_ = 2.0;
};

}  // namespace corvane::emulator
