// Spectrum operations over the running application: window cache, range, source choice, the
// spectrum, its display values and the plot's Y range. GUI thread only (FFTW plans are made
// here).
#include <qcustomplot.h>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <exception>

#include "config.h"
#include "gui/fft_panel.h"
#include "logging_utils.h"
#include "signal_processing/fft_processing.h"
#include "signal_processing/filters.h"
#include "state.h"

namespace corvane {

void rebuild_fft_cache() {
  State& s = state();
  // With no sample rate yet, the cached maximum and window keep their old values.
  if (s.FS <= 0) return;
  s.FFT_FMAX = fft_max_frequency(s.FS);
  s.FFT_NWIN = fft_window_samples(s.FFT_WINDOW_SEC, s.FS, s.DISPLAY_BUFFER_SAMPLES);
  if (s.fft_max_spin) {
    // The blocker stops the range and value changes below from emitting valueChanged.
    const QSignalBlocker blocker(s.fft_max_spin);
    // The value is read before setRange, which would otherwise clamp it first.
    const double value = std::min(s.fft_max_spin->value(), s.FFT_FMAX);
    s.fft_max_spin->setRange(0.1, s.FFT_FMAX);
    // At 250 Hz, a spin showing 60 becomes 50. A value at or below the 0.1 minimum resets to the
    // full maximum.
    s.fft_max_spin->setValue(value <= 0.1 ? s.FFT_FMAX : value);
  }
}

std::pair<double, double> get_fft_range() {
  const State& s = state();
  const double fmin = s.fft_min_spin ? s.fft_min_spin->value() : 0.0;
  const double fmax = s.fft_max_spin ? s.fft_max_spin->value() : s.FFT_FMAX;
  return clamp_fft_range(fmin, fmax, s.FFT_FMAX);
}

std::optional<RowMatrix> get_fft_source_matrix(const std::optional<RowMatrix>& raw,
                                               const std::optional<RowMatrix>& filtered) {
  const State& s = state();
  // With the filter button missing or unchecked, the spectrum uses the raw data.
  if (!s.fft_filter_button || !s.fft_filter_button->isChecked()) return raw;
  // The time display's filtered data is reused only if that filter is on and the block has at
  // least the 8 columns amplitude_spectrum needs. Otherwise the raw block is filtered here.
  if (is_time_display_filter_enabled() && filtered && filtered->size() > 0 &&
      filtered->cols() >= 8) {
    return filtered;
  }
  return apply_fft_bandpass_fallback(raw);
}

std::optional<RowMatrix> apply_fft_bandpass_fallback(const std::optional<RowMatrix>& block) {
  // An empty or absent block passes through unchanged.
  if (!block || block->size() == 0) return block;
  try {
    const std::optional<SectionList> sos = get_time_display_filter_sos();
    if (!sos) return block;
    return zero_phase_filter(*sos, *block);
  } catch (const std::exception& e) {
    console_line(std::string("FFT band-pass warning: ") + e.what());
    return block;
  }
}

std::optional<AmplitudeSpectrum> compute_fft_amplitude(const std::optional<RowMatrix>& block) {
  if (!block) return std::nullopt;
  const State& s = state();
  // Uses FFT_NWIN as last set by rebuild_fft_cache.
  return amplitude_spectrum(*block, s.FS, s.FFT_NWIN);
}

RowMatrix format_fft_for_display(const RowMatrix& amplitude) {
  return format_amplitude_for_display(amplitude, is_fft_log_scale());
}

namespace {
// The fitted range, or the fixed maximum the user chose.
void set_fft_y_range(double low, double high) {
  QCPAxisRect* plot = state().right_fft_plot;
  // Without the plot nothing is set.
  if (!plot) return;
  const State& s = state();
  const bool log = is_fft_log_scale();
  if (s.fft_fixed_y_max) {
    high = *s.fft_fixed_y_max;
    // The linear axis starts at 0; the dB axis keeps its fitted bottom, at least 10 dB down.
    low = log ? std::min(low, high - 10.0) : 0.0;
  }
  plot->axis(QCPAxis::atLeft)->setRange(low, high);
}
}  // namespace

void set_fft_y_range_from_display(const std::vector<double>& display_values) {
  const auto [low, high] = fft_y_range(display_values, is_fft_log_scale());
  set_fft_y_range(low, high);
}

void set_fft_y_range_from_spectrum(const std::vector<double>& freqs,
                                   const RowMatrix& display_values) {
  const State& s = state();
  const auto [f_low, f_high] = get_fft_range();
  const bool band_pass_on = s.time_bp_button && s.time_bp_button->isChecked();
  // With the band-pass off, the cut-off is 0 and every bin in range counts.
  const double low_cut = band_pass_on ? get_time_bandpass_params().first : 0.0;
  const auto [low, high] =
      spectrum_auto_y_range(freqs, display_values, f_low, f_high, low_cut, is_fft_log_scale());
  set_fft_y_range(low, high);
}

std::optional<std::vector<double>> compute_band_power_values(
    const std::optional<RowMatrix>& block) {
  if (!block) return std::nullopt;
  const State& s = state();
  std::vector<BandLimits> bands;
  // Bands keep config order, so the result's order matches config::BAND_POWER_BANDS.
  for (const auto& b : config::BAND_POWER_BANDS) bands.push_back({b.low, b.high});
  return band_powers(*block, s.FS, s.FFT_NWIN, bands);
}

std::vector<double> format_band_power_for_display(const std::vector<double>& power) {
  return format_band_power_for_display(power, is_fft_log_scale());
}

}  // namespace corvane
