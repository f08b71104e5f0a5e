// Head-map operations over the running application: metric values of the selected channels and
// the colour scale from the header controls. GUI thread only.
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QSignalBlocker>

#include "gui/time_series_panel.h"
#include "hardware/board_service.h"
#include "signal_processing/heatmap_processing.h"
#include "state.h"

namespace corvane {

// Builds the head plot's channel-number-to-value map. The metric key comes from the combo's item
// data and the target frequency from its spin box, with "rms" and 10 Hz used while those widgets
// do not exist. The rate and spectrum settings come from the state. Row r of the block belongs to
// selected_channels[r]. A missing block, a block with no columns, or a failed metric gives an
// empty map.
std::map<int, double> compute_heatmap_values(const std::optional<RowMatrix>& display_matrix) {
  const State& s = state();
  std::map<int, double> values;
  if (!display_matrix || display_matrix->cols() == 0) return values;
  HeatmapMetricSettings settings;
  settings.metric =
      s.heat_metric_combo ? s.heat_metric_combo->currentData().toString().toStdString() : "rms";
  settings.fs = s.FS;
  settings.target_hz = s.target_freq_spin ? s.target_freq_spin->value() : 10.0;
  settings.fft_nwin = s.FFT_NWIN;
  settings.fft_fmax = s.FFT_FMAX;
  const auto rows = heatmap_row_values(*display_matrix, settings);
  if (!rows) return values;
  // The loop stops at the shorter of the result and the selection. A name with no "ch" number is
  // skipped. When two names carry the same number, the later row's value overwrites the earlier
  // one.
  for (std::size_t r = 0; r < rows->size() && r < s.selected_channels.size(); ++r) {
    if (const auto channel = channel_number_from_name(s.selected_channels[r])) {
      values[*channel] = (*rows)[r];
    }
  }
  return values;
}

// Builds one full scale per selected row, taken from that row's gain code. The row's logical index
// comes from selected_logical_indices while that list is long enough; otherwise row r uses index
// r.
std::set<int> compute_railed_heatmap_channels(const std::optional<RowMatrix>& display_matrix) {
  const State& s = state();
  std::set<int> railed;
  if (!display_matrix || display_matrix->cols() == 0) return railed;
  std::vector<double> full_scale;
  for (std::size_t r = 0; r < s.selected_channels.size(); ++r) {
    const std::optional<int> logical =
        r < s.selected_logical_indices.size() ? s.selected_logical_indices[r] : static_cast<int>(r);
    full_scale.push_back(ads1299_fullscale_uv_for_gain(get_gain_code_for_logical_index(logical)));
  }
  const std::vector<bool> rows = railed_rows(*display_matrix, full_scale);
  for (std::size_t r = 0; r < rows.size() && r < s.selected_channels.size(); ++r) {
    if (!rows[r]) continue;
    if (const auto channel = channel_number_from_name(s.selected_channels[r])) {
      railed.insert(*channel);
    }
  }
  return railed;
}

// Non-finite values are dropped first, so a map holding only NaN gives (0, 1), like an empty map.
std::pair<double, double> resolve_heatmap_scale(const std::map<int, double>& values_dict) {
  const State& s = state();
  std::vector<double> values;
  for (const auto& entry : values_dict) {
    if (std::isfinite(entry.second)) values.push_back(entry.second);
  }
  if (values.empty()) return {0.0, 1.0};
  // Auto scaling is used when the toggle is checked, and also when the toggle does not exist.
  if (!s.heat_auto_scale_button || s.heat_auto_scale_button->isChecked()) {
    const auto [vmin, vmax] = auto_heatmap_scale(values);
    // The auto limits are mirrored into the spin boxes with their signals blocked, so writing them
    // does not run their change handlers. The boxes are floored at 0 and 0.01, but the returned
    // pair is not. For example, values from -3 to 5 show 0 and 5 while the map still uses (-3, 5).
    if (s.heat_min_spin && s.heat_max_spin) {
      const QSignalBlocker block_min(s.heat_min_spin);
      const QSignalBlocker block_max(s.heat_max_spin);
      s.heat_min_spin->setValue(std::max(0.0, vmin));
      s.heat_max_spin->setValue(std::max(0.01, vmax));
    }
    return {vmin, vmax};
  }
  return manual_heatmap_scale(s.heat_min_spin->value(), s.heat_max_spin->value());
}

}  // namespace corvane
