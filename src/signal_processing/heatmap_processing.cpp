// Head-map numbers over plain data; no Qt widgets, no shared state.
#include "signal_processing/heatmap_processing.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <limits>

#include "config.h"
#include "signal_processing/fft_processing.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace corvane {

namespace {

#if defined(__x86_64__) && defined(__GNUC__)
// Computes the numbers behind a head map. It derives a per-channel value from a block (the largest
// windowed centred RMS, or the mean spectral amplitude in a band), detects railed channels, picks
// colour scales and builds a smooth grid over the unit disc. The grid uses inverse-distance
// weights from electrode positions to each grid point inside the disc; HeadGridWeights builds them
// once per layout, they stay cached, and each refresh applies them as one matrix-vector product.
// An edge fade, cached per grid size, softens the rim. fill_head_image turns the grid into RGBA
// pixels through the same colour stops as heatmap_rgb.
__attribute__((target("avx"))) void zero_upper_avx() {
  _mm256_zeroupper();
}
#endif

// Library string functions built for wide vector units can leave the upper halves of the vector
// registers in use; this build's plain SSE2 code then pays a state transition at every call into
// the maths library's AVX code (each pow() below), which made building the weights about eight
// times slower in the running window than in isolation. Clearing the state first avoids it.
void clear_upper_vector_state() {
#if defined(__x86_64__) && defined(__GNUC__)
  // The CPU check runs once and is kept in a function-local static. On CPUs without AVX nothing is
  // done.
  static const bool avx = __builtin_cpu_supports("avx");
  if (avx) zero_upper_avx();
#endif
}

// Electrodes farther than 0.9 from the centre are pulled in to that radius along their own
// direction.
constexpr double kNodeRadiusLimit = 0.9;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::vector<double> grid_axis(int grid_n) {
  std::vector<double> axis(static_cast<std::size_t>(grid_n));
  for (int i = 0; i < grid_n; ++i) {
    // grid_n = 5 gives -1, -0.5, 0, 0.5, 1. A single point sits at -1.
    axis[i] = grid_n == 1 ? -1.0 : -1.0 + 2.0 * i / (grid_n - 1);
  }
  return axis;
}
}  // namespace

std::map<int, int> make_default_head_assignments(int max_channels) {
  return make_default_head_assignments(max_channels, config::DEFAULT_HEAD_CHANNEL_TO_NODE,
                                       config::ELECTRODE_POSITIONS);
}

NodePosition get_node_position(int node_id) {
  // at() throws std::out_of_range for an unknown id. Example: (0.6, 0.8) has r = 1 and becomes
  // (0.54, 0.72).
  const config::Electrode& e = config::ELECTRODE_POSITIONS.at(node_id);
  double x = e.x;
  double y = e.y;
  const double r = std::hypot(x, y);
  if (r > kNodeRadiusLimit) {
    x *= kNodeRadiusLimit / r;
    y *= kNodeRadiusLimit / r;
  }
  return {e.label, x, y};
}

std::optional<int> channel_number_from_name(const QString& name) {
  // Spaces may stand between "ch" and the digits, as in "eeg CH 11".
  static const QRegularExpression pattern("ch\\s*(\\d+)",
                                          QRegularExpression::CaseInsensitiveOption);
  // Only the first match counts. Digits too long for an int make toInt fail, which gives nullopt.
  const QRegularExpressionMatch match = pattern.match(name);
  if (!match.hasMatch()) return std::nullopt;
  bool ok = false;
  const int number = match.captured(1).toInt(&ok);
  if (!ok) return std::nullopt;
  return number;
}

namespace {

// RMS about the window's own mean: the electrode's DC offset (often thousands of µV) is not
// amplitude.
template <typename Row>
double centred_rms(const Row& row) {
  const double mean = row.mean();
  return std::sqrt((row.array() - mean).square().sum() / static_cast<double>(row.size()));
}

}  // namespace

std::optional<std::vector<double>> heatmap_row_values(const RowMatrix& block,
                                                      const HeatmapMetricSettings& settings) {
  const int n = static_cast<int>(block.cols());
  if (n == 0) return std::nullopt;
  std::vector<double> values(static_cast<std::size_t>(block.rows()), 0.0);
  if (settings.metric == "rms") {
    // The window w is half a second of samples, at least 1. The row is cut into whole windows
    // aligned to its newest end, any older leftover is ignored, and the largest window RMS wins.
    // Example: fs = 250 and n = 300 give w = 125 and two windows starting at column 50.
    const int w = std::max(1, static_cast<int>(std::nearbyint(0.5 * settings.fs)));
    for (int r = 0; r < block.rows(); ++r) {
      if (n < w) {
        values[r] = centred_rms(block.row(r));
        continue;
      }
      const int windows = n / w;
      const int start = n - windows * w;
      double best = -INFINITY;
      for (int k = 0; k < windows; ++k) {
        const double rms = centred_rms(block.row(r).segment(start + k * w, w));
        // A NaN window makes the channel's value NaN, so the caller leaves it out.
        if (std::isnan(rms)) {
          best = kNaN;
          break;
        }
        best = std::max(best, rms);
      }
      values[r] = best;
    }
    return values;
  }
  double lo = 0.0;
  double hi = 0.0;
  if (settings.metric == "alpha") {
    lo = 8.0, hi = 13.0;
  } else if (settings.metric == "beta") {
    lo = 13.0, hi = 30.0;
  } else if (settings.metric == "gamma") {
    lo = 30.0, hi = 45.0;
  } else {
    // Any other metric name is read as a target frequency with a band of ±0.75 Hz around it.
    lo = settings.target_hz - 0.75, hi = settings.target_hz + 0.75;
  }
  const auto spectrum = amplitude_spectrum(block, settings.fs, settings.fft_nwin);
  if (!spectrum) return std::nullopt;
  // The band is clipped to [0, fft_fmax]. If no bin falls inside it, every channel keeps the value
  // 0.
  lo = std::max(0.0, lo);
  hi = std::min(settings.fft_fmax, hi);
  std::vector<int> bins;
  for (std::size_t k = 0; k < spectrum->freqs.size(); ++k) {
    if (spectrum->freqs[k] >= lo && spectrum->freqs[k] <= hi) bins.push_back(static_cast<int>(k));
  }
  if (bins.empty()) return values;
  for (int r = 0; r < block.rows(); ++r) {
    double sum = 0.0;
    for (int k : bins) sum += spectrum->amplitude(r, k);
    values[r] = sum / static_cast<double>(bins.size());
  }
  return values;
}

std::vector<bool> railed_rows(const RowMatrix& block, const std::vector<double>& full_scale_uv) {
  std::vector<bool> railed(static_cast<std::size_t>(block.rows()), false);
  for (Eigen::Index r = 0; r < block.rows(); ++r) {
    // A row without a positive full-scale entry (missing, zero, negative or NaN) is never railed.
    // Non-finite samples are skipped when finding the peak. Example: a peak of 180 against a full
    // scale of 200 is 90 percent.
    const double full_scale =
        static_cast<std::size_t>(r) < full_scale_uv.size() ? full_scale_uv[r] : 0.0;
    if (!(full_scale > 0.0)) continue;
    double peak = 0.0;
    for (Eigen::Index c = 0; c < block.cols(); ++c) {
      const double v = block(r, c);
      if (std::isfinite(v)) peak = std::max(peak, std::abs(v));
    }
    railed[r] = peak / full_scale * 100.0 >= config::RAILED_STATUS_PERCENT;
  }
  return railed;
}

double min_node_spacing() {
  // Measured after the radius pull-in. With fewer than two electrodes the result stays infinite.
  double spacing = INFINITY;
  for (auto a = config::ELECTRODE_POSITIONS.begin(); a != config::ELECTRODE_POSITIONS.end(); ++a) {
    const NodePosition pa = get_node_position(a->first);
    for (auto b = std::next(a); b != config::ELECTRODE_POSITIONS.end(); ++b) {
      const NodePosition pb = get_node_position(b->first);
      spacing = std::min(spacing, std::hypot(pa.x - pb.x, pa.y - pb.y));
    }
  }
  return spacing;
}

double head_spot_diameter(double radius_px, double node_r, double min_spacing, double full_px) {
  // A tenth of the spacing stays free between neighbours, and a pixel inside the outline.
  const double by_neighbours = 0.9 * min_spacing * radius_px;
  const double by_outline = 2.0 * ((1.0 - node_r) * radius_px - 1.0);
  return std::max(4.0, std::min({full_px, by_neighbours, by_outline}));
}

std::pair<double, double> auto_heatmap_scale(const std::vector<double>& values) {
  double vmin = INFINITY;
  double vmax = -INFINITY;
  for (double v : values) {
    if (!std::isfinite(v)) continue;
    vmin = std::min(vmin, v);
    vmax = std::max(vmax, v);
  }
  // If no value is finite the scale is 0..1. A flat set is widened by max(1, 10% of |v|), so all
  // values at 50 give 45..55.
  if (!std::isfinite(vmin)) return {0.0, 1.0};
  if (vmax <= vmin) {
    const double pad = std::max(1.0, 0.1 * std::fabs(vmin));
    vmin -= pad;
    vmax += pad;
  }
  return {vmin, vmax};
}

std::pair<double, double> manual_heatmap_scale(double vmin, double vmax) {
  // An equal or reversed range is made one unit wide above vmin.
  if (vmax <= vmin) vmax = vmin + 1.0;
  return {vmin, vmax};
}

namespace {

// The colour of a normalised value, inlined into the per-pixel loops.
inline std::array<int, 3> scale_colour(double norm) {
  const auto& stops = config::HEATMAP_COLOR_STOPS;
  const int last = static_cast<int>(stops.size()) - 1;
  // NaN counts as the low end, so that a missing value never picks an undefined stop.
  norm = std::isnan(norm) ? 0.0 : std::clamp(norm, 0.0, 1.0);
  // Linear interpolation between neighbouring stops. With five stops, norm 0.6 gives s = 2.4, i =
  // 2 and f = 0.4; norm 1 gives i = last - 1 and f = 1, which is the final stop.
  const double s = norm * last;
  // s is never negative here, so truncation is the floor (and no library call per pixel).
  const int i = std::min(static_cast<int>(s), last - 1);
  const double f = s - i;
  std::array<int, 3> rgb{};
  for (int c = 0; c < 3; ++c) {
    const double v = (1.0 - f) * stops[i][c] + f * stops[i + 1][c];
    rgb[c] = static_cast<int>(std::clamp(v, 0.0, 255.0));
  }
  return rgb;
}

}  // namespace

std::array<int, 3> heatmap_rgb(double norm) {
  return scale_colour(norm);
}

std::vector<std::uint8_t> heatmap_rgb_array(const std::vector<double>& norm) {
  // Packed RGB, three bytes per value, with no alpha.
  std::vector<std::uint8_t> out(norm.size() * 3);
  for (std::size_t k = 0; k < norm.size(); ++k) {
    const auto rgb = heatmap_rgb(norm[k]);
    for (int c = 0; c < 3; ++c) out[k * 3 + c] = static_cast<std::uint8_t>(rgb[c]);
  }
  return out;
}

HeadGridWeights::HeadGridWeights(const std::vector<std::pair<double, double>>& nodes, int grid_n)
    : grid_n_(grid_n), nodes_(nodes) {
  const std::vector<double> axis = grid_axis(grid_n);
  // Only points inside the unit disc get a weight row; each is stored in inside_ as the flat index
  // i * grid_n + j.
  for (int i = 0; i < grid_n; ++i) {
    for (int j = 0; j < grid_n; ++j) {
      if (std::hypot(axis[i], axis[j]) <= 1.0) inside_.push_back(i * grid_n + j);
    }
  }
  const int k_nodes = static_cast<int>(nodes.size());
  weights_.setZero(static_cast<Eigen::Index>(inside_.size()), k_nodes);
  const double half_power = config::HEATMAP_IDW_POWER / 2.0;
  const double lock_sq = config::HEATMAP_NODE_LOCK_RADIUS * config::HEATMAP_NODE_LOCK_RADIUS;
  // Called just before the pow() loop; the comment on clear_upper_vector_state gives the reason.
  clear_upper_vector_state();
  for (std::size_t p = 0; p < inside_.size(); ++p) {
    const double x = axis[inside_[p] / grid_n];
    const double y = axis[inside_[p] % grid_n];
    int nearest = -1;
    double nearest_sq = INFINITY;
    double sum = 0.0;
    for (int k = 0; k < k_nodes; ++k) {
      const double dx = x - nodes[k].first;
      const double dy = y - nodes[k].second;
      const double d_sq = dx * dx + dy * dy;
      if (d_sq < nearest_sq) {
        nearest_sq = d_sq;
        nearest = k;
      }
      // 1 / (d^2 + eps)^(p/2) is 1 / d^p softened by eps, so a point lying on a node does not
      // divide by zero.
      const double w = 1.0 / std::pow(d_sq + config::HEATMAP_IDW_EPS, half_power);
      weights_(static_cast<Eigen::Index>(p), k) = w;
      sum += w;
    }
    // With a single node, every point copies it. Otherwise a point within the lock radius of its
    // nearest node copies that node, and every other point gets weights normalised to sum to 1.
    if (k_nodes == 1) {
      weights_(static_cast<Eigen::Index>(p), 0) = 1.0;
    } else if (nearest >= 0 && nearest_sq <= lock_sq) {
      weights_.row(static_cast<Eigen::Index>(p)).setZero();
      weights_(static_cast<Eigen::Index>(p), nearest) = 1.0;
    } else {
      weights_.row(static_cast<Eigen::Index>(p)) /= std::max(sum, 1e-12);
    }
  }
}

Eigen::VectorXd HeadGridWeights::interpolate(const Eigen::VectorXd& node_values) const {
  // One value per inside point, in inside_points() order.
  return weights_ * node_values;
}

HeadGrid compute_smooth_head_grid(const std::vector<std::pair<int, double>>& node_values,
                                  int grid_n) {
  HeadGrid grid;
  grid.xs = grid_axis(grid_n);
  grid.ys = grid.xs;
  // Points outside the disc stay NaN. Nodes with non-finite values or unknown ids are dropped, and
  // if none remain the whole grid stays NaN.
  grid.value = RowMatrix::Constant(grid_n, grid_n, kNaN);
  // The fade depends only on the grid size: computed once per size.
  static std::optional<RowMatrix> fade;
  // The fade is 1 out to radius 1 - width, falls linearly to 0 at the rim, and is 0 outside the
  // disc. It is kept in a function-local static shared by all callers and rebuilt only when the
  // row count changes.
  if (!fade || fade->rows() != grid_n) {
    fade = RowMatrix::Zero(grid_n, grid_n);
    const double inner = 1.0 - config::HEATMAP_EDGE_FADE_WIDTH;
    for (int i = 0; i < grid_n; ++i) {
      for (int j = 0; j < grid_n; ++j) {
        const double r = std::hypot(grid.xs[i], grid.ys[j]);
        if (r > 1.0) continue;
        (*fade)(i, j) =
            r <= inner ? 1.0 : std::clamp((1.0 - r) / config::HEATMAP_EDGE_FADE_WIDTH, 0.0, 1.0);
      }
    }
  }
  grid.fade = *fade;
  std::vector<std::pair<double, double>> positions;
  std::vector<double> values;
  for (const auto& [node, value] : node_values) {
    if (!std::isfinite(value) || !config::ELECTRODE_POSITIONS.count(node)) continue;
    const NodePosition pos = get_node_position(node);
    positions.emplace_back(pos.x, pos.y);
    values.push_back(value);
  }
  if (positions.empty()) return grid;
  // The weights depend only on the layout; keep the last one, which is what every refresh uses.
  static std::optional<HeadGridWeights> cached;
  // The weights are rebuilt when the grid size or the position list, order included, differs from
  // the cached one.
  if (!cached || cached->grid_n() != grid_n || cached->nodes() != positions) {
    cached.emplace(positions, grid_n);
  }
  const Eigen::VectorXd inside =
      cached->interpolate(Eigen::Map<const Eigen::VectorXd>(values.data(), values.size()));
  double* out = grid.value.data();
  const std::vector<int>& points = cached->inside_points();
  // The flat indices address the row-major value matrix directly.
  for (std::size_t p = 0; p < points.size(); ++p) out[points[p]] = inside[p];
  return grid;
}

void fill_head_image(const HeadGrid& grid, double vmin, double vmax, int alpha,
                     std::uint8_t* pixels, int stride) {
  const int g = static_cast<int>(grid.value.rows());
  // Each pixel is 4 bytes and rows are stride bytes apart. Grid row i becomes image column i and
  // grid column j becomes image row g - 1 - j. Bytes 0-2 get the colour and byte 3 the alpha.
  const double span = std::max(1e-12, vmax - vmin);
  // Grid row i is image column i, read along the grid's rows (its memory order).
  for (int i = 0; i < g; ++i) {
    const double* values = &grid.value(i, 0);
    const double* fades = &grid.fade(i, 0);
    for (int j = 0; j < g; ++j) {
      const double v = values[j];
      const bool has_value = !std::isnan(v);
      const auto rgb = scale_colour(has_value ? (v - vmin) / span : 0.0);
      std::uint8_t* px = pixels + static_cast<std::ptrdiff_t>(g - 1 - j) * stride + 4 * i;
      px[0] = static_cast<std::uint8_t>(rgb[0]);
      px[1] = static_cast<std::uint8_t>(rgb[1]);
      px[2] = static_cast<std::uint8_t>(rgb[2]);
      // NaN points take the low-end colour with alpha 0. All other points get alpha times the
      // fade, clamped to 0..255.
      px[3] = has_value ? static_cast<std::uint8_t>(std::clamp(alpha * fades[j], 0.0, 255.0)) : 0;
    }
  }
}

}  // namespace corvane
