// Spectrum, band power and their display rules over plain data. FFTW plans are made lazily on
// the calling thread, which is the GUI thread in the application.
#include "signal_processing/fft_processing.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace corvane {

namespace {

// Pi to double precision for the Hann window's cosine.
constexpr double kPi = 3.14159265358979323846;

// One r2c plan with its own aligned buffers, kept for the life of the process.
struct RealPlan {
  // The transform length, fixed at construction; `in` holds n samples and `out` n / 2 + 1 complex
  // bins, so n = 1000 gives 501 bins.
  int n = 0;
  double* in = nullptr;
  fftw_complex* out = nullptr;
  fftw_plan plan = nullptr;

  explicit RealPlan(int length) : n(length) {
    in = fftw_alloc_real(static_cast<std::size_t>(n));
    out = fftw_alloc_complex(static_cast<std::size_t>(n / 2 + 1));
    // FFTW_ESTIMATE picks a plan without trial transforms. The plan is bound to these two buffers,
    // so each transform must first copy its data into `in`.
    plan = fftw_plan_dft_r2c_1d(n, in, out, FFTW_ESTIMATE);
  }
  // The plan is destroyed first, then the buffers it was made for.
  ~RealPlan() {
    fftw_destroy_plan(plan);
    fftw_free(in);
    fftw_free(out);
  }
  // Copying is refused because two copies would free the same FFTW buffers twice.
  RealPlan(const RealPlan&) = delete;
  RealPlan& operator=(const RealPlan&) = delete;
};

// Holds one plan per length, made on first use and never removed. The static map has no lock, so
// all callers must stay on one thread.
RealPlan& plan_for(int n) {
  static std::map<int, std::unique_ptr<RealPlan>> plans;
  auto& slot = plans[n];
  if (!slot) slot = std::make_unique<RealPlan>(n);
  return *slot;
}

// The last n columns, each row less its mean, times the Hann window.
RowMatrix windowed_tail(const RowMatrix& block, int n) {
  // The window is cached by length, so repeated calls with the same n reuse one vector.
  const std::vector<double>& w = hann_window(n);
  RowMatrix x = block.rightCols(n);
  for (int r = 0; r < x.rows(); ++r) {
    // Each row's mean is subtracted before windowing so a constant offset does not dominate bin 0
    // and its neighbour.
    const double mean = x.row(r).mean();
    for (int j = 0; j < n; ++j) x(r, j) = (x(r, j) - mean) * w[j];
  }
  return x;
}

// Formats the magnitude with no decimals and adds the thousands commas: 1234567.4 prints as
// "1234567", then commas go in at 4 and 1, giving "1,234,567".
std::string grouped_integer(double value) {
  char digits[64];
  std::snprintf(digits, sizeof digits, "%.0f", std::fabs(value));
  std::string text = digits;
  // Commas are inserted from the right every three digits; stopping at pos > 0 keeps a comma off
  // the front.
  for (int pos = static_cast<int>(text.size()) - 3; pos > 0; pos -= 3) text.insert(pos, ",");
  // "%.0f" of a value just below zero can print "-0"; keep the sign only for real negatives.
  if (value < 0 && text != "0") text = "-" + text;
  return text;
}

}  // namespace

const std::vector<double>& hann_window(int n) {
  static std::map<int, std::vector<double>> cache;
  auto found = cache.find(n);
  if (found != cache.end()) return found->second;
  // A length of zero or less gives an empty window.
  std::vector<double> w(static_cast<std::size_t>(std::max(0, n)));
  // n = 1 is set to 1 directly because the formula would divide by n - 1 = 0.
  if (n == 1) w[0] = 1.0;
  // For n = 5 the window is 0, 0.5, 1, 0.5, 0. References stay valid because std::map nodes never
  // move.
  for (int j = 0; n > 1 && j < n; ++j) w[j] = 0.5 - 0.5 * std::cos(2.0 * kPi * j / (n - 1));
  return cache.emplace(n, std::move(w)).first->second;
}

RowMatrix real_dft_power(const RowMatrix& block) {
  const int n = static_cast<int>(block.cols());
  const int bins = n / 2 + 1;
  RowMatrix power(block.rows(), bins);
  // An empty block returns rows by 0 columns without making a zero-length plan.
  if (n == 0) return RowMatrix(block.rows(), 0);
  RealPlan& p = plan_for(n);
  for (int r = 0; r < block.rows(); ++r) {
    // Each row is copied into the plan's own buffer, since the plan only transforms at that
    // address.
    std::copy(block.row(r).data(), block.row(r).data() + n, p.in);
    fftw_execute(p.plan);
    // The squared magnitude re^2 + im^2, with no scaling; callers apply their own.
    for (int k = 0; k < bins; ++k)
      power(r, k) = p.out[k][0] * p.out[k][0] + p.out[k][1] * p.out[k][1];
  }
  return power;
}

int fft_window_samples(double window_sec, double fs, int display_samples) {
  // For example, 4 s at 250 Hz asks for 1000 samples. With 1250 display samples the window is
  // 1000; with 500 it is 500.
  const int wanted = static_cast<int>(std::nearbyint(window_sec * fs));
  // The floor of 64 applies after the display cap, so it can exceed the display buffer;
  // amplitude_spectrum and band_powers cap again at the block's columns.
  return std::max(64, std::min(display_samples, wanted));
}

double fft_max_frequency(double fs) {
  // At 250 Hz this gives 50; at 80 Hz, 40 (Nyquist).
  return std::min(50.0, fs / 2.0);
}

std::pair<double, double> clamp_fft_range(double fmin, double fmax, double fft_fmax) {
  const double lo = std::clamp(fmin, 0.0, fft_fmax);
  const double hi = std::clamp(fmax, 0.0, fft_fmax);
  // An inverted or empty span falls back to the full range: (10, 5) with a maximum of 50 gives (0,
  // 50).
  if (lo >= hi) return {0.0, fft_fmax};
  return {lo, hi};
}

std::optional<AmplitudeSpectrum> amplitude_spectrum(const RowMatrix& block, double fs, int nwin) {
  // Writing `!(fs > 0)` refuses a NaN rate as well as zero or negative ones.
  if (block.cols() < 8 || !(fs > 0)) return std::nullopt;
  const int n = std::max(8, std::min(nwin, static_cast<int>(block.cols())));
  const std::vector<double>& w = hann_window(n);
  double wsum = 0.0;
  for (double v : w) wsum += v;
  AmplitudeSpectrum spectrum;
  // A Hann-windowed sine of peak A gives |X| of about A * sum(w) / 2 at its bin, so multiplying by
  // 2 / sum(w) reads A back.
  spectrum.amplitude = real_dft_power(windowed_tail(block, n)).cwiseSqrt() * (2.0 / wsum);
  const int bins = n / 2 + 1;
  spectrum.freqs.resize(bins);
  // At fs = 250 Hz and n = 1000, bins are 0.25 Hz apart, up to 125 Hz.
  for (int k = 0; k < bins; ++k) spectrum.freqs[k] = k * fs / n;
  return spectrum;
}

RowMatrix format_amplitude_for_display(const RowMatrix& amplitude, bool log_scale) {
  if (!log_scale) return amplitude;
  // The floor of 1e-6 µV maps to -120 dB, so a zero bin stays finite.
  return amplitude.unaryExpr([](double a) { return 20.0 * std::log10(std::max(a, 1e-6)); });
}

std::vector<double> format_band_power_for_display(const std::vector<double>& power,
                                                  bool log_scale) {
  if (!log_scale) return power;
  std::vector<double> out;
  // The floor of 1e-12 maps to -120 dB.
  for (double p : power) out.push_back(10.0 * std::log10(std::max(p, 1e-12)));
  return out;
}

double percentile(std::vector<double> values, double q) {
  std::sort(values.begin(), values.end());
  // For {1, 2, 3, 4, 5} with q = 5: rank = 0.2, so the result is 1 + (2 - 1) * 0.2 = 1.2. The copy
  // is sorted, not the caller's vector.
  const double rank = q / 100.0 * static_cast<double>(values.size() - 1);
  const auto below = static_cast<std::size_t>(std::floor(rank));
  const std::size_t above = std::min(values.size() - 1, below + 1);
  const double frac = rank - static_cast<double>(below);
  return values[below] + (values[above] - values[below]) * frac;
}

std::pair<double, double> fft_y_range(const std::vector<double>& values, bool log_scale) {
  std::vector<double> finite;
  for (double v : values) {
    if (std::isfinite(v)) finite.push_back(v);
  }
  if (finite.empty()) return log_scale ? std::pair{-120.0, 20.0} : std::pair{0.0, 1.0};
  // The top follows the highest value: a high percentile of all bins sits on the background and
  // cuts off a narrow peak such as the alpha rhythm, the spectrum's main feature.
  const double peak = *std::max_element(finite.begin(), finite.end());
  if (log_scale) {
    double low = percentile(finite, 5.0);
    double high = peak;
    // Trace with a 5th percentile of -20 and a peak of -15: low becomes min(-20, -25) = -25 and
    // high stays -15. The pad is 3, giving (-28, -12).
    low = std::max(-120.0, std::min(low, high - 10.0));
    high = std::min(120.0, std::max(high, low + 10.0));
    const double pad = std::max(3.0, 0.1 * (high - low));
    return {low - pad, high + pad};
  }
  // A peak of 20 µV gives (0, 22); a peak of 0.5 still gives (0, 1).
  return {0.0, std::max(1.0, 1.1 * peak)};
}

std::pair<double, double> spectrum_auto_y_range(const std::vector<double>& freqs,
                                                const RowMatrix& display_values, double f_low,
                                                double f_high, double low_cut_hz, bool log_scale) {
  std::vector<double> above_cut;
  std::vector<double> in_range;
  // Only bins present in both freqs and the matrix are read, so mismatched lengths never index
  // past either.
  const Eigen::Index bins =
      std::min(static_cast<Eigen::Index>(freqs.size()), display_values.cols());
  for (Eigen::Index k = 0; k < bins; ++k) {
    const double f = freqs[static_cast<std::size_t>(k)];
    // Both ends of the frequency range are inclusive.
    if (f < f_low || f > f_high) continue;
    for (Eigen::Index r = 0; r < display_values.rows(); ++r) {
      const double v = display_values(r, k);
      in_range.push_back(v);
      if (f >= low_cut_hz) above_cut.push_back(v);
    }
  }
  return fft_y_range(above_cut.empty() ? in_range : above_cut, log_scale);
}

std::optional<std::vector<double>> band_powers(const RowMatrix& block, double fs, int nwin,
                                               const std::vector<BandLimits>& bands) {
  if (block.cols() < 16 || !(fs > 0)) return std::nullopt;
  const int n = std::max(16, std::min(nwin, static_cast<int>(block.cols())));
  const std::vector<double>& w = hann_window(n);
  double wsq = 0.0;
  for (double v : w) wsq += v * v;
  // Periodogram density in µV²/Hz: |X|^2 / (fs * sum of w^2). The 1e-12 floor keeps the divisor
  // nonzero.
  RowMatrix density = real_dft_power(windowed_tail(block, n)) / std::max(1e-12, fs * wsq);
  const int bins = static_cast<int>(density.cols());
  // Every bin but the first and last is doubled to fold in the negative frequencies.
  if (bins > 2) density.middleCols(1, bins - 2) *= 2.0;
  std::vector<double> result;
  for (const BandLimits& band : bands) {
    const double lo = std::max(0.0, band.low);
    // With a high edge just under fs / 2, the test f < hi leaves out the bin at exactly fs / 2.
    const double hi = std::min(band.high, fs / 2.0 - 1e-09);
    double sum = 0.0;
    long count = 0;
    // A band with no width after capping yields a power of 0.
    if (hi > lo) {
      for (int k = 0; k < bins; ++k) {
        const double f = k * fs / n;
        if (f < lo || f >= hi) continue;
        for (int r = 0; r < density.rows(); ++r) {
          const double p = density(r, k);
          // NaN densities are left out of both the sum and the count.
          if (std::isnan(p)) continue;
          sum += p;
          ++count;
        }
      }
    }
    // The mean is over channels and bins together: 2 rows times 4 bins averages 8 values.
    result.push_back(count > 0 ? sum / static_cast<double>(count) : 0.0);
  }
  return result;
}

BandPowerRange band_power_y_range(const std::vector<double>& display_values, bool log_scale) {
  std::vector<double> finite;
  for (double v : display_values) {
    if (std::isfinite(v)) finite.push_back(v);
  }
  if (finite.empty()) return log_scale ? BandPowerRange{-80, 20, -80} : BandPowerRange{0, 1, 0};
  const auto [min_it, max_it] = std::minmax_element(finite.begin(), finite.end());
  if (log_scale) {
    double low = *min_it;
    double high = *max_it;
    // Flat data gets the span -80..20 instead: pad 15, range (-95, 35).
    if (high <= low) {
      low = -80.0;
      high = 20.0;
    }
    // Trace with values -30 to -10: the pad is max(5, 3) = 5, giving (-35, -5). The baseline
    // equals ymin so bars rise from the bottom.
    const double pad = std::max(5.0, 0.15 * (high - low));
    const double ymin = std::max(-140.0, low - pad);
    double ymax = std::min(140.0, high + pad);
    if (ymax <= ymin) ymax = ymin + 10.0;
    return {ymin, ymax, ymin};
  }
  double high = *max_it;
  if (high <= 0) high = 1.0;
  // A highest value of 2 gives (0, 2.6). All values at or below zero give (0, 1.3).
  return {0.0, std::max(1.0, 1.3 * high), 0.0};
}

std::string band_power_label(double power, double display_value, bool log_scale) {
  char text[64];
  if (log_scale) {
    std::snprintf(text, sizeof text, "%.1f dB", display_value);
    return text;
  }
  // The linear label uses the raw power, not display_value: 12345.6 prints as "12,346 µV²".
  if (std::fabs(power) >= 1000.0) return grouped_integer(power) + " \u00b5V\u00b2";
  std::snprintf(text, sizeof text, "%.2f \u00b5V\u00b2", power);
  return text;
}

}  // namespace corvane
