// Electrode signal generation for the board emulator; see signal_model.h.
#include "signal_model.h"

#include <cmath>

namespace corvane::emulator {

namespace {

// Relative alpha strength by the application's default head map: O1 Oz O2, P3 Pz P4, C3 C4,
// Cz T3 T4, F3 Fz F4, Fp1 Fp2. Alpha is an occipital rhythm and fades towards the front.
constexpr double ALPHA_WEIGHT[MAX_CHANNELS] = {1.0, 1.0,  1.0,  0.6,  0.6,  0.6,  0.35, 0.35,
                                               0.3, 0.25, 0.25, 0.15, 0.15, 0.15, 0.1,  0.1};
// Eye blinks show at the frontal poles and fade quickly behind them.
constexpr double BLINK_WEIGHT[MAX_CHANNELS] = {0.0,  0.0,  0.0,  0.0,  0.0, 0.0,  0.05, 0.05,
                                               0.08, 0.05, 0.05, 0.35, 0.4, 0.35, 1.0,  1.0};
constexpr double MAINS_HZ = 60.0;
constexpr double BLINK_WIDTH_S = 0.07;
constexpr double BLINK_REACH_S = 0.35;
// Kellet's three-pole approximation of a 1/f spectrum; its output RMS for unit white input.
constexpr double PINK_POLES[3] = {0.99765, 0.96300, 0.57000};
constexpr double PINK_GAINS[3] = {0.0990460, 0.2965164, 1.0526913};
constexpr double PINK_DIRECT = 0.1848;
constexpr double PINK_RMS = 2.24;
constexpr double AMPLIFIER_NOISE_UV = 0.35;  // RMS, input referred, what a shorted input shows

}  // namespace

SignalModel::SignalModel(SignalKind kind, std::uint64_t start_value)
    : kind_(kind), random_(start_value, 1) {
  alpha_hz_ = random_.uniform(9.5, 10.5);
  envelope_hz_ = random_.uniform(0.08, 0.15);
  envelope_phase_ = random_.uniform(0.0, TWO_PI);
  mains_phase_ = random_.uniform(0.0, TWO_PI);
  blink_uv_ = random_.uniform(90.0, 150.0);
  blink_centre_s_ = random_.uniform(1.5, 4.0);
  const double alpha_uv = random_.uniform(18.0, 26.0);
  for (int c = 0; c < MAX_CHANNELS; ++c) {
    Channel& ch = channels_[c];
    const double sign = random_.uniform() < 0.5 ? -1.0 : 1.0;
    ch.dc_uv = sign * random_.uniform(1000.0, 15000.0);
    ch.alpha_uv = alpha_uv * ALPHA_WEIGHT[c] * random_.uniform(0.85, 1.15);
    ch.alpha_phase = random_.uniform(-0.3, 0.3);
    ch.mains_uv = random_.uniform(2.0, 10.0);
    ch.mains_phase = random_.uniform(-0.2, 0.2);
    ch.pink_scale = random_.uniform(6.0, 10.0) / PINK_RMS;
    for (double& state : ch.pink) state = 0.0;
    ch.drift_uv[0] = random_.uniform(20.0, 60.0);
    ch.drift_uv[1] = random_.uniform(5.0, 20.0);
    ch.drift_hz[0] = random_.uniform(0.01, 0.05);
    ch.drift_hz[1] = random_.uniform(0.05, 0.2);
    ch.drift_phase[0] = random_.uniform(0.0, TWO_PI);
    ch.drift_phase[1] = random_.uniform(0.0, TWO_PI);
    ch.blink_weight = BLINK_WEIGHT[c];
  }
}

SignalFrame SignalModel::next() {
  SignalFrame frame;
  const std::uint64_t tick = tick_++;
  if (kind_ == SignalKind::flat) {
    for (int c = 0; c < MAX_CHANNELS; ++c) frame.electrode_uv[c] = FLAT_STEP_UV * (c + 1);
    return frame;
  }

  const double t = static_cast<double>(tick) / SAMPLE_RATE_HZ;
  // The alpha frequency wanders a little so the peak is not a single spectral line.
  alpha_wobble_ = 0.995 * alpha_wobble_ + 0.02 * random_.normal();
  alpha_phase_ += TWO_PI * (alpha_hz_ + alpha_wobble_) / SAMPLE_RATE_HZ;
  if (alpha_phase_ > TWO_PI) alpha_phase_ -= TWO_PI;
  // Alpha waxes and wanes over several seconds.
  const double envelope = 0.55 + 0.45 * std::sin(TWO_PI * envelope_hz_ * t + envelope_phase_);

  double blink = 0.0;
  if (t > blink_centre_s_ + BLINK_REACH_S) blink_centre_s_ += random_.uniform(2.5, 7.0);
  const double from_centre = t - blink_centre_s_;
  if (std::fabs(from_centre) < BLINK_REACH_S) {
    const double x = from_centre / BLINK_WIDTH_S;
    blink = blink_uv_ * std::exp(-x * x);
  }

  for (int c = 0; c < MAX_CHANNELS; ++c) {
    Channel& ch = channels_[c];
    const double white = random_.normal();
    double pink = PINK_DIRECT * white;
    for (int k = 0; k < 3; ++k) {
      ch.pink[k] = PINK_POLES[k] * ch.pink[k] + PINK_GAINS[k] * white;
      pink += ch.pink[k];
    }
    double drift = 0.0;
    for (int k = 0; k < 2; ++k) {
      drift += ch.drift_uv[k] * std::sin(TWO_PI * ch.drift_hz[k] * t + ch.drift_phase[k]);
    }
    frame.electrode_uv[c] =
        ch.dc_uv + drift + ch.pink_scale * pink +
        ch.alpha_uv * envelope * std::sin(alpha_phase_ + ch.alpha_phase) +
        ch.mains_uv * std::sin(TWO_PI * MAINS_HZ * t + mains_phase_ + ch.mains_phase) +
        ch.blink_weight * blink;
    frame.amplifier_noise_uv[c] = AMPLIFIER_NOISE_UV * random_.normal();
  }
  return frame;
}

}  // namespace corvane::emulator
