// Spectrum and band power: Hann window, one-sided amplitude spectrum through FFTW3, display
// formatting, the automatic Y range and the five band powers. The pure functions use no Qt
// widgets and no shared state; FFTW plans are cached per length and must be made on the GUI
// thread (FFTW's planner is not thread-safe). The operations at the end read `state`.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "matrix.h"

namespace corvane {

// The symmetric Hann window of length n, cached per length: 0.5 - 0.5 cos(2 pi j / (n - 1)).
const std::vector<double>& hann_window(int n);

// Squared magnitudes |X[k]|^2 of the real DFT of each row (n = block.cols(), n / 2 + 1 bins),
// through an FFTW r2c plan cached for n.
RowMatrix real_dft_power(const RowMatrix& block);

// The analysis window in samples: max(64, min(display_samples, round-half-even(seconds * fs))).
int fft_window_samples(double window_sec, double fs, int display_samples);
// The highest frequency the panel offers: min(50, fs / 2).
double fft_max_frequency(double fs);
// Both spin values clamped to [0, fmax]; the full range when min >= max.
std::pair<double, double> clamp_fft_range(double fmin, double fmax, double fft_fmax);

struct AmplitudeSpectrum {
  std::vector<double> freqs;  // Hz, k * fs / n
  RowMatrix amplitude;        // µV, one row per channel
};
// One-sided amplitude spectrum of the last n = max(8, min(nwin, columns)) columns, each row
// mean-removed and Hann-windowed, scaled by 2 / sum(w) (every bin) so a sine of peak A reads A.
// Nothing with fewer than 8 columns or fs <= 0.
std::optional<AmplitudeSpectrum> amplitude_spectrum(const RowMatrix& block, double fs, int nwin);

// Linear: unchanged; logarithmic: 20 log10(max(a, 1e-6)) dB re 1 µV.
RowMatrix format_amplitude_for_display(const RowMatrix& amplitude, bool log_scale);
// Linear: unchanged; logarithmic: 10 log10(max(p, 1e-12)) dB re 1 µV²/Hz.
std::vector<double> format_band_power_for_display(const std::vector<double>& power, bool log_scale);

// Percentile q (0...100) with linear interpolation between the closest ranks; values must be
// non-empty. Reorders nothing in the caller's data.
double percentile(std::vector<double> values, double q);

// The spectrum plot's Y range for the shown values, non-finite values ignored: the top is the
// highest value with headroom (linear: 0 to max(1, 1.1 x max) µV; dB: the 5th percentile to the
// maximum, at least 10 dB apart, padded by max(3 dB, 10 % of the span)).
std::pair<double, double> fft_y_range(const std::vector<double>& values, bool log_scale);
// The automatic Y range of a spectrum (`display_values`: one row per channel, one column per
// bin of `freqs`), fitted to the bins within [f_low, f_high] at or above `low_cut_hz`: a DC or
// drift bin below a band-pass's low cut-off may be cut, the highest peak above it never is. With
// no bin at or above the cut-off, every bin in the range counts.
std::pair<double, double> spectrum_auto_y_range(const std::vector<double>& freqs,
                                                const RowMatrix& display_values, double f_low,
                                                double f_high, double low_cut_hz, bool log_scale);

struct BandLimits {
  double low;
  double high;
};
// Mean power spectral density (µV²/Hz) per band over all rows of the last
// n = max(16, min(nwin, columns)) columns; bins with low <= f < high (high capped just below
// Nyquist). Nothing with fewer than 16 columns or fs <= 0.
std::optional<std::vector<double>> band_powers(const RowMatrix& block, double fs, int nwin,
                                               const std::vector<BandLimits>& bands);

// The band-power plot's Y range and bar baseline for the displayed values.
struct BandPowerRange {
  double ymin;
  double ymax;
  double baseline;
};
BandPowerRange band_power_y_range(const std::vector<double>& display_values, bool log_scale);

// The text above a bar: "{d} dB" (one decimal) on the log scale; on the linear one "{p} µV²"
// with comma-grouped thousands and no decimals from 1000 on, else two decimals.
std::string band_power_label(double power, double display_value, bool log_scale);

// Operations over the running application (GUI thread).
void rebuild_fft_cache();
std::pair<double, double> get_fft_range();
std::optional<RowMatrix> get_fft_source_matrix(const std::optional<RowMatrix>& raw,
                                               const std::optional<RowMatrix>& filtered);
std::optional<RowMatrix> apply_fft_bandpass_fallback(const std::optional<RowMatrix>& block);
std::optional<AmplitudeSpectrum> compute_fft_amplitude(const std::optional<RowMatrix>& block);
RowMatrix format_fft_for_display(const RowMatrix& amplitude);
void set_fft_y_range_from_display(const std::vector<double>& display_values);
// The same fitted to the shown spectrum's bins above the band-pass's low cut-off when the
// band-pass is on.
void set_fft_y_range_from_spectrum(const std::vector<double>& freqs,
                                   const RowMatrix& display_values);
std::optional<std::vector<double>> compute_band_power_values(const std::optional<RowMatrix>& block);
std::vector<double> format_band_power_for_display(const std::vector<double>& power);

}  // namespace corvane
