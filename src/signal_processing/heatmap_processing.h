// Head-map numbers: the default electrode assignment, node positions, per-channel metric values,
// the colour scale and ramp, and the interpolated head grid. The pure functions use no Qt and
// no shared state; the operations at the end read `state` and run on the GUI thread only.
#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "matrix.h"

namespace corvane {

// Node number to channel number for the first max_channels channels (clamped to 1..16), taken
// from the default table in order; nodes that the layout lacks are skipped.
std::map<int, int> make_default_head_assignments(int max_channels = 8);

// The same rule over explicit tables, so that broken tables can be checked.
template <typename NodeTable>
std::map<int, int> make_default_head_assignments(int max_channels,
                                                 const std::vector<int>& channel_to_node,
                                                 const NodeTable& nodes) {
  if (max_channels < 1) max_channels = 1;
  if (max_channels > 16) max_channels = 16;
  std::map<int, int> assignment;
  for (std::size_t i = 0; i < channel_to_node.size(); ++i) {
    const int channel = static_cast<int>(i) + 1;
    if (channel > max_channels) break;
    if (nodes.count(channel_to_node[i])) assignment[channel_to_node[i]] = channel;
  }
  return assignment;
}

// A node's label and its position, pulled in to radius 0.9 when it lies further out.
struct NodePosition {
  std::string label;
  double x;
  double y;
};
NodePosition get_node_position(int node_id);

// The channel number in a channel name: the digits after "ch" (any case, spaces allowed between),
// if any. Every part of the application reads channel numbers with this rule.
std::optional<int> channel_number_from_name(const QString& name);

// Per-channel metric over a sample block (rows = channels). Metric keys: 'rms' (the largest RMS
// of the half-second windows, each about its own mean), 'alpha', 'beta', 'gamma', 'target'. Returns
// one value per row, or nothing when the block is empty or the spectrum cannot be computed.
struct HeatmapMetricSettings {
  std::string metric = "rms";
  double fs = 250.0;
  double target_hz = 10.0;
  int fft_nwin = 1000;
  double fft_fmax = 50.0;
};
std::optional<std::vector<double>> heatmap_row_values(const RowMatrix& block,
                                                      const HeatmapMetricSettings& settings);

// Rows whose largest finite |sample| reaches the railed share (RAILED_STATUS_PERCENT) of their
// channel's full scale in µV, the rule of the channel quality badges. A row without a positive
// full scale is never railed.
std::vector<bool> railed_rows(const RowMatrix& block, const std::vector<double>& full_scale_uv);

// Automatic scale: smallest and largest finite value, widened when all are equal. Manual
// scale: the two limits, max raised to min + 1 when it is not above min. (0, 1) without finite
// values.
std::pair<double, double> auto_heatmap_scale(const std::vector<double>& values);
std::pair<double, double> manual_heatmap_scale(double vmin, double vmax);

// Colour ramp over the five colour stops; norm is clamped to [0, 1].
std::array<int, 3> heatmap_rgb(double norm);
// The same colours for many values: three bytes per value, in order.
std::vector<std::uint8_t> heatmap_rgb_array(const std::vector<double>& norm);

// The interpolated head grid: value and fade are G x G, index (i, j) at x = xs[i], y = ys[j];
// value is NaN outside the head (and everywhere without finite node values).
struct HeadGrid {
  std::vector<double> xs;
  std::vector<double> ys;
  RowMatrix value;
  RowMatrix fade;
};
// node_values: (node id, value) in the order given; non-finite values are left out.
// Drawing sizes: the smallest distance between two electrode sites (head units), and the
// diameter in pixels of a spot at distance node_r from the centre of a head drawn with
// radius_px: at most full_px, small enough that spots min_spacing apart keep a gap between them
// and that the spot stays inside the outline.
double min_node_spacing();
double head_spot_diameter(double radius_px, double node_r, double min_spacing, double full_px);

HeadGrid compute_smooth_head_grid(const std::vector<std::pair<int, double>>& node_values,
                                  int grid_n);

// Inverse-distance weights of every grid point against a node layout, normalised per point, with
// the points within the lock radius of a node tied to that node alone. Built once per layout;
// each refresh is then one matrix-vector product.
class HeadGridWeights {
 public:
  HeadGridWeights(const std::vector<std::pair<double, double>>& nodes, int grid_n);
  int grid_n() const { return grid_n_; }
  const std::vector<std::pair<double, double>>& nodes() const { return nodes_; }
  // Values at the inside points for the node values (same order as the layout).
  Eigen::VectorXd interpolate(const Eigen::VectorXd& node_values) const;
  // Flat grid index (i * G + j) of each inside point.
  const std::vector<int>& inside_points() const { return inside_; }

 private:
  int grid_n_;
  std::vector<std::pair<double, double>> nodes_;
  std::vector<int> inside_;
  Eigen::MatrixXd weights_;  // column-major: the product runs down contiguous columns
};

// Fills an RGBA image (G x G pixels, 4 bytes each, rows `stride` bytes apart, top row = y = +1)
// from a head grid: colour of (value - vmin) / (vmax - vmin) clamped, a missing value taken as
// vmin; opacity alpha x fade truncated, 0 where there is no value.
void fill_head_image(const HeadGrid& grid, double vmin, double vmax, int alpha,
                     std::uint8_t* pixels, int stride);

// Operations over the running application (GUI thread).
std::map<int, double> compute_heatmap_values(const std::optional<RowMatrix>& display_matrix);
// Channel numbers of the selected rows that are railed (the quality badges' rule and gains).
std::set<int> compute_railed_heatmap_channels(const std::optional<RowMatrix>& display_matrix);
std::pair<double, double> resolve_heatmap_scale(const std::map<int, double>& values_dict);

}  // namespace corvane
