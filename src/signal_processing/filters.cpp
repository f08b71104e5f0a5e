// Filter design and second-order-section filtering over plain data; no Qt, no shared state.
#include "signal_processing/filters.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "config.h"

namespace corvane {

namespace {

using Complex = std::complex<double>;

// Designs digital Butterworth band-pass and band-stop filters in stages. It builds an analogue
// low-pass prototype as zeros, poles and gain, shifts it onto the band, maps it to the z-plane
// with the bilinear transform and groups the roots into second-order sections. A one-section notch
// is built directly, and the line-notch helpers choose between the two designs from the rate and
// the line frequency. The sections run in transposed direct form II, either block by block with
// per-channel state carried between calls, or as a forward-backward zero-phase pass over padded
// rows. Small helpers format the active filters as text.
constexpr double kPi = 3.14159265358979323846;

// Factored transfer function: numerator roots, denominator roots and a scalar gain. Each design
// stage below takes one and returns a new one.
struct Zpk {
  std::vector<Complex> zeros;
  std::vector<Complex> poles;
  double gain = 1.0;
};

// Analogue Butterworth low-pass prototype of the given order (cut-off 1 rad/s).
Zpk butterworth_prototype(int order) {
  Zpk zpk;
  // For order N, m runs -N+1, -N+3, ..., N-1, giving N poles on the unit circle in the left
  // half-plane with no zeros and gain 1. Order 2 gives m = -1 and 1, so the poles are -0.707 ±
  // 0.707j.
  for (int m = -order + 1; m < order; m += 2) {
    zpk.poles.push_back(-std::exp(Complex(0.0, kPi * m / (2.0 * order))));
  }
  return zpk;
}

// Each prototype pole p becomes the two roots of s^2 - p*bw*s + wo^2 = 0, so N poles become 2N,
// centred on wo with bandwidth bw. The surplus of poles over zeros becomes that many zeros at s =
// 0, and the gain is scaled by bw to that power.
Zpk lowpass_to_bandpass(const Zpk& lp, double wo, double bw) {
  Zpk bp;
  for (const Complex& p : lp.poles) {
    const Complex scaled = p * (bw / 2.0);
    const Complex root = std::sqrt(scaled * scaled - wo * wo);
    bp.poles.push_back(scaled + root);
    bp.poles.push_back(scaled - root);
  }
  const std::size_t degree = lp.poles.size() - lp.zeros.size();
  bp.zeros.assign(degree, Complex(0.0, 0.0));
  bp.gain = lp.gain * std::pow(bw, static_cast<double>(degree));
  return bp;
}

// Each pole p becomes the two roots around bw/(2p), the reciprocal form of the band-pass mapping.
// Each surplus pole adds one zero at +j*wo and one at -j*wo, and the gain is divided by the
// product of -p over the prototype poles.
Zpk lowpass_to_bandstop(const Zpk& lp, double wo, double bw) {
  Zpk bs;
  Complex pole_product(1.0, 0.0);
  for (const Complex& p : lp.poles) {
    const Complex inverted = (bw / 2.0) / p;
    const Complex root = std::sqrt(inverted * inverted - wo * wo);
    bs.poles.push_back(inverted + root);
    bs.poles.push_back(inverted - root);
    // The prototype poles come in conjugate pairs, so this product is real up to rounding, and
    // only its real part is used for the gain.
    pole_product *= -p;
  }
  const std::size_t degree = lp.poles.size() - lp.zeros.size();
  for (std::size_t i = 0; i < degree; ++i) bs.zeros.push_back(Complex(0.0, wo));
  for (std::size_t i = 0; i < degree; ++i) bs.zeros.push_back(Complex(0.0, -wo));
  bs.gain = lp.gain * (Complex(1.0, 0.0) / pole_product).real();
  return bs;
}

// Bilinear transform at the normalised rate fs = 2 used by the pre-warped edges.
Zpk bilinear(const Zpk& analog) {
  // 2 * fs with fs = 2. Each root r maps to (4 + r) / (4 - r), and the gain picks up prod(4 - z) /
  // prod(4 - p).
  const double fs2 = 4.0;
  Zpk digital;
  Complex num(1.0, 0.0);
  Complex den(1.0, 0.0);
  for (const Complex& z : analog.zeros) {
    digital.zeros.push_back((fs2 + z) / (fs2 - z));
    num *= fs2 - z;
  }
  for (const Complex& p : analog.poles) {
    digital.poles.push_back((fs2 + p) / (fs2 - p));
    den *= fs2 - p;
  }
  // Poles in surplus correspond to zeros at infinity, which land at z = -1. This gives the digital
  // zpk as many zeros as poles, so zpk_to_sections finds one zero pair for each pole pair.
  digital.zeros.resize(digital.poles.size(), Complex(-1.0, 0.0));
  digital.gain = analog.gain * (num / den).real();
  return digital;
}

// Splits roots into pairs: complex roots with their conjugates, real roots two by two.
std::vector<std::array<Complex, 2>> pair_roots(std::vector<Complex> roots) {
  // A root counts as real when its imaginary part is within 1e-10 of max(1, |r|). Only upper-half
  // complex roots are kept, each paired with its own conjugate, so lower-half partners are taken
  // on trust and checked only by the count below.
  const double tol = 1e-10;
  std::vector<std::array<Complex, 2>> pairs;
  std::vector<Complex> reals;
  std::vector<Complex> upper;
  for (const Complex& r : roots) {
    if (std::abs(r.imag()) <= tol * std::max(1.0, std::abs(r))) {
      reals.push_back(Complex(r.real(), 0.0));
    } else if (r.imag() > 0) {
      upper.push_back(r);
    }
  }
  for (const Complex& r : upper) pairs.push_back({r, std::conj(r)});
  std::sort(reals.begin(), reals.end(),
            [](const Complex& a, const Complex& b) { return a.real() < b.real(); });
  for (std::size_t i = 0; i + 1 < reals.size(); i += 2) pairs.push_back({reals[i], reals[i + 1]});
  // Example: roots {1+j, 1-j, 0.5} leave one real root and throw; roots {1+j, 0.5, 0.7} yield 2
  // pairs for 3 roots and also throw.
  if (reals.size() % 2 != 0 || pairs.size() * 2 != roots.size()) {
    throw std::runtime_error("roots cannot be split into conjugate pairs");
  }
  return pairs;
}

// Sections from a digital zpk with as many zeros as poles. Poles closest to the unit circle come
// last, each with the zero pair nearest to it; the overall gain sits in the first section.
SectionList zpk_to_sections(const Zpk& zpk) {
  auto pole_pairs = pair_roots(zpk.poles);
  auto zero_pairs = pair_roots(zpk.zeros);
  // Pole pairs are ordered by magnitude, smallest first, so the pairs nearest the unit circle end
  // up in the last sections.
  std::sort(pole_pairs.begin(), pole_pairs.end(),
            [](const auto& a, const auto& b) { return std::abs(a[0]) < std::abs(b[0]); });
  SectionList sos;
  for (const auto& pp : pole_pairs) {
    // For each pole pair, this picks the zero pair having the member nearest to the pair's first
    // pole. That zero pair is then removed, so each one is used in exactly one section.
    std::size_t best = 0;
    double best_distance = INFINITY;
    for (std::size_t i = 0; i < zero_pairs.size(); ++i) {
      const double d =
          std::min(std::abs(zero_pairs[i][0] - pp[0]), std::abs(zero_pairs[i][1] - pp[0]));
      if (d < best_distance) {
        best_distance = d;
        best = i;
      }
    }
    const auto zp = zero_pairs[best];
    zero_pairs.erase(zero_pairs.begin() + static_cast<std::ptrdiff_t>(best));
    // The coefficients come from (1 - r0 z^-1)(1 - r1 z^-1) = 1 - (r0 + r1) z^-1 + r0 r1 z^-2. The
    // imaginary parts cancel for conjugate or real pairs, so only the real parts are stored.
    sos.push_back({1.0, -(zp[0] + zp[1]).real(), (zp[0] * zp[1]).real(), 1.0,
                   -(pp[0] + pp[1]).real(), (pp[0] * pp[1]).real()});
  }
  if (sos.empty()) throw std::runtime_error("empty design");
  // The overall gain scales only b0..b2 of the first section.
  for (int k = 0; k < 3; ++k) sos.front()[k] *= zpk.gain;
  return sos;
}

void check_band(int order, double low_hz, double high_hz, double fs) {
  // Each test is a negated comparison, so a NaN argument fails it and throws as well.
  if (!(order > 0) || !(fs > 0) || !(low_hz > 0) || !(high_hz > low_hz) || !(high_hz < fs / 2.0)) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "Digital filter critical frequencies must be 0 < low < high < fs/2 "
                  "(low=%g, high=%g, fs=%g)",
                  low_hz, high_hz, fs);
    throw std::invalid_argument(text);
  }
}

// Pre-warped analogue edges at the normalised rate 2: 4 * tan(pi * f / fs).
std::pair<double, double> warped_edges(double low_hz, double high_hz, double fs) {
  // Example: fs = 250 and low = 1 Hz give 4 * tan(pi / 250), which is about 0.0503.
  return {4.0 * std::tan(kPi * low_hz / fs), 4.0 * std::tan(kPi * high_hz / fs)};
}

// Runs one row through the cascade from the given per-section state (two values per section).
void run_row(const SectionList& sos, double* x, int n, double* state) {
  // Per section, with a0 taken as 1 (c[3] is never read): y = b0 x + s1, s1 = b1 x - a1 y + s2, s2
  // = b2 x - a2 y. Each section overwrites the whole row before the next one runs, so section k's
  // output is section k+1's input, and the final state is written back for the next call.
  for (std::size_t k = 0; k < sos.size(); ++k) {
    const Section& c = sos[k];
    double s1 = state[2 * k];
    double s2 = state[2 * k + 1];
    for (int i = 0; i < n; ++i) {
      const double in = x[i];
      const double y = c[0] * in + s1;
      s1 = c[1] * in - c[4] * y + s2;
      s2 = c[2] * in - c[5] * y;
      x[i] = y;
    }
    state[2 * k] = s1;
    state[2 * k + 1] = s2;
  }
}

}  // namespace

// Example: fs = 250 gives N = 125, so low = 130 and high = 140 come out as 124.8 and 124.9.
BandpassEdges clamp_bandpass_edges(double low, double high, double fs) {
  const double nyquist = std::max(1.0, fs / 2.0);
  const double lo = std::max(0.05, std::min(low, nyquist - 0.2));
  const double hi = std::max(lo + 0.1, std::min(high, nyquist - 0.2));
  return {lo, hi};
}

SectionList design_butter_bandpass(int order, double low_hz, double high_hz, double fs) {
  check_band(order, low_hz, high_hz, fs);
  // The band centre is the geometric mean of the warped edges and the bandwidth is their
  // difference, so after the bilinear map the band edges fall at low_hz and high_hz.
  const auto [w1, w2] = warped_edges(low_hz, high_hz, fs);
  return zpk_to_sections(
      bilinear(lowpass_to_bandpass(butterworth_prototype(order), std::sqrt(w1 * w2), w2 - w1)));
}

SectionList design_butter_bandstop(int order, double low_hz, double high_hz, double fs) {
  check_band(order, low_hz, high_hz, fs);
  const auto [w1, w2] = warped_edges(low_hz, high_hz, fs);
  return zpk_to_sections(
      bilinear(lowpass_to_bandstop(butterworth_prototype(order), std::sqrt(w1 * w2), w2 - w1)));
}

SectionList design_iir_notch(double f0_hz, double q, double fs) {
  if (!(fs > 0) || !(f0_hz > 0) || !(f0_hz < fs / 2.0) || !(q > 0)) {
    throw std::invalid_argument("notch frequency must be 0 < f0 < fs/2 and Q positive");
  }
  // w0 is in radians per sample. The numerator g(1 - 2c z^-1 + z^-2) puts zeros on the unit circle
  // at ±w0, and the denominator puts the poles just inside. Example: fs = 250, f0 = 50, q = 30
  // gives w0 ≈ 1.257, bw ≈ 0.0419 and g ≈ 0.9795.
  const double w0 = 2.0 * kPi * f0_hz / fs;
  const double bw = w0 / q;
  const double g = 1.0 / (1.0 + std::tan(bw / 2.0));
  const double c = std::cos(w0);
  return {{g, -2.0 * g * c, g, 1.0, -2.0 * g * c, 2.0 * g - 1.0}};
}

bool is_line_notch_available_at(double fs, double line_hz) {
  // A non-positive or NaN rate makes the notch unavailable.
  if (!(fs > 0)) return false;
  return line_hz < fs / 2.0 - config::LINE_NOTCH_EDGE_MARGIN_HZ;
}

std::optional<SectionList> design_line_notch(double fs, double line_hz) {
  if (!is_line_notch_available_at(fs, line_hz)) return std::nullopt;
  const double nyquist = fs / 2.0;
  const double f0 = line_hz;
  // Within 6 Hz of Nyquist, an order-3 band-stop is built between the config bounds instead. Its
  // lower edge is at least 0.1 Hz and its upper edge stays below Nyquist less the margin. A band
  // 0.2 Hz wide or narrower yields no notch.
  if (nyquist - f0 <= 6.0) {
    const double lower = std::max(0.1, f0 - config::LINE_NOTCH_CLOSE_NYQUIST_BW_LOW_HZ);
    const double upper = std::min(nyquist - config::LINE_NOTCH_EDGE_MARGIN_HZ,
                                  f0 + config::LINE_NOTCH_CLOSE_NYQUIST_BW_HIGH_HZ);
    if (upper <= lower + 0.2) return std::nullopt;
    return design_butter_bandstop(3, lower, upper, fs);
  }
  return design_iir_notch(f0, config::LINE_NOTCH_Q, fs);
}

bool notch_relevant_to_bandpass(bool bandpass_on, double high_edge_hz, double line_hz) {
  // Example: for a 50 Hz line, a band-pass that is on counts as relevant only when its high edge
  // is 44 Hz or more.
  if (!bandpass_on) return true;
  return high_edge_hz >= line_hz - 6.0;
}

std::complex<double> section_response(const SectionList& sos, double f_hz, double fs) {
  // Each section is evaluated at z^-1 = exp(-j 2 pi f / fs) and the results are multiplied. Unlike
  // run_row, this divides by the full denominator, so c[3] takes part here.
  const Complex z1 = std::exp(Complex(0.0, -2.0 * kPi * f_hz / fs));
  const Complex z2 = z1 * z1;
  Complex h(1.0, 0.0);
  for (const Section& c : sos) {
    h *= (c[0] + c[1] * z1 + c[2] * z2) / (c[3] + c[4] * z1 + c[5] * z2);
  }
  return h;
}

// With a constant input the state stops changing, so y equals the section's DC gain times the
// input, and s2 and then s1 follow from the update equations. Each section's steady output is the
// constant input of the next one.
std::vector<std::array<double, 2>> steady_state_unit_step(const SectionList& sos) {
  std::vector<std::array<double, 2>> zi;
  double input = 1.0;
  for (const Section& c : sos) {
    const double dc_gain = (c[0] + c[1] + c[2]) / (c[3] + c[4] + c[5]);
    const double y = dc_gain * input;
    const double s2 = c[2] * input - c[5] * y;
    const double s1 = c[1] * input - c[4] * y + s2;
    zi.push_back({s1, s2});
    input = y;
  }
  return zi;
}

// The recurrences are linear, so the steady state for a constant input v is v times the unit one.
// A block with no columns starts every channel from zero.
SectionState initial_state_for_block(const SectionList& sos, const RowMatrix& block) {
  const auto unit = steady_state_unit_step(sos);
  SectionState st;
  st.sections = static_cast<int>(sos.size());
  st.channels = static_cast<int>(block.rows());
  st.values.assign(static_cast<std::size_t>(st.sections) * st.channels * 2, 0.0);
  for (int k = 0; k < st.sections; ++k) {
    for (int ch = 0; ch < st.channels; ++ch) {
      const double first = block.cols() > 0 ? block(ch, 0) : 0.0;
      double* s = st.at(k, ch);
      s[0] = unit[k][0] * first;
      s[1] = unit[k][1] * first;
    }
  }
  return st;
}

void filter_sections_in_place(const SectionList& sos, RowMatrix& block, SectionState& state) {
  if (state.sections != static_cast<int>(sos.size()) || state.channels != block.rows()) {
    throw std::invalid_argument("filter state does not match the design or the block");
  }
  // SectionState stores its values as [section][channel][2], while run_row wants one channel's
  // sections next to each other. Each row's state is therefore copied into a buffer, filtered, and
  // copied back.
  std::vector<double> row_state(sos.size() * 2);
  const int n = static_cast<int>(block.cols());
  for (int ch = 0; ch < block.rows(); ++ch) {
    for (int k = 0; k < state.sections; ++k) {
      row_state[2 * k] = state.at(k, ch)[0];
      row_state[2 * k + 1] = state.at(k, ch)[1];
    }
    run_row(sos, block.row(ch).data(), n, row_state.data());
    for (int k = 0; k < state.sections; ++k) {
      state.at(k, ch)[0] = row_state[2 * k];
      state.at(k, ch)[1] = row_state[2 * k + 1];
    }
  }
}

RowMatrix zero_phase_filter(const SectionList& sos, const RowMatrix& block) {
  const int n = static_cast<int>(block.cols());
  if (sos.empty() || block.rows() == 0 || n < 12) return block;
  const int sections = static_cast<int>(sos.size());
  // Example: 4 sections give edge = 27. A 20-sample row then gets one causal pass from zero state,
  // while a 100-sample row gets the padded forward-backward pass.
  const int edge = 3 * (2 * sections + 1);
  RowMatrix out = block;
  std::vector<double> row_state(2 * sos.size());
  if (n <= edge) {
    for (int ch = 0; ch < out.rows(); ++ch) {
      std::fill(row_state.begin(), row_state.end(), 0.0);
      run_row(sos, out.row(ch).data(), n, row_state.data());
    }
    return out;
  }
  const auto unit = steady_state_unit_step(sos);
  std::vector<double> ext(static_cast<std::size_t>(n + 2 * edge));
  for (int ch = 0; ch < block.rows(); ++ch) {
    const double* x = block.row(ch).data();
    // Odd extension through x[0]: ext[i] = 2 x[0] - x[edge - i], mirroring samples edge..1. This
    // needs n > edge, which the branch above ensures. The tail mirrors x[n-2] down to x[n-1-edge]
    // through x[n-1].
    for (int i = 0; i < edge; ++i) ext[i] = 2.0 * x[0] - x[edge - i];
    std::copy(x, x + n, ext.begin() + edge);
    for (int i = 0; i < edge; ++i) ext[edge + n + i] = 2.0 * x[n - 1] - x[n - 2 - i];
    auto scaled_state = [&](double first) {
      for (int k = 0; k < sections; ++k) {
        row_state[2 * k] = unit[k][0] * first;
        row_state[2 * k + 1] = unit[k][1] * first;
      }
    };
    const int total = static_cast<int>(ext.size());
    // Each pass starts from the steady state scaled by its first input, so the padding begins
    // without a step. The backward pass runs over the reversed forward output, which cancels the
    // phase. The second reversal restores time order before the middle n samples are copied out.
    scaled_state(ext[0]);
    run_row(sos, ext.data(), total, row_state.data());
    std::reverse(ext.begin(), ext.end());
    scaled_state(ext[0]);
    run_row(sos, ext.data(), total, row_state.data());
    std::reverse(ext.begin(), ext.end());
    std::copy(ext.begin() + edge, ext.begin() + edge + n, out.row(ch).data());
  }
  return out;
}

std::string general_number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

std::string describe_time_filter(bool bandpass_on, const BandpassEdges& edges, bool notch_on,
                                 bool notch_available, bool notch_relevant, double line_hz) {
  // Example: band-pass 1-50 Hz with an available, relevant 50 Hz notch gives "BP 1-50 Hz + 50 Hz
  // notch"; with nothing on, the result is "Raw".
  const std::string notch = general_number(line_hz) + " Hz notch";
  std::vector<std::string> parts;
  if (bandpass_on) {
    parts.push_back("BP " + general_number(edges.low) + "-" + general_number(edges.high) + " Hz");
  }
  if (notch_on) {
    if (!notch_available) {
      parts.push_back(notch + " unavailable");
    } else if (notch_relevant) {
      parts.push_back(notch);
    } else {
      parts.push_back(notch + " active, mostly after BP cutoff");
    }
  }
  if (parts.empty()) return "Raw";
  std::string text = parts[0];
  for (std::size_t i = 1; i < parts.size(); ++i) text += " + " + parts[i];
  return text;
}

}  // namespace corvane
