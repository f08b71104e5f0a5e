// The shared session record and its run-time initialisation.
#include "state.h"

#include <QTimer>
#include <QWidget>

#include "config.h"
#include "signal_processing/fft_processing.h"
#include "signal_processing/heatmap_processing.h"

namespace corvane {

// A function-local static: it is built on the first call and lives until the process exits.
State& state() {
  static State instance;
  return instance;
}

// Clears the per-widget item collections and the filter caches, and empties the rings. It then
// derives the ring and window lengths from FS, seeds the head assignment, and creates the refresh
// timer.
void initialize_runtime_state() {
  State& s = state();
  s.curves.clear();
  s.plots.clear();
  s.time_plot_widgets.clear();
  s.time_row_parts.clear();
  s.time_row_widgets.clear();
  s.time_label_widgets.clear();
  s.time_status_text_items.clear();
  s.time_quality_badge_labels.clear();
  s.time_gutter_dot_labels.clear();
  s.right_fft_plot.clear();
  s.right_fft_curves.clear();
  s.right_band_bar_items.clear();
  s.right_band_value_text_items.clear();
  s.heatmap_plot.clear();
  s.heatmap_scatter.clear();
  s.heatmap_colorbar_scatter.clear();
  s.heatmap_min_text.clear();
  s.heatmap_max_text.clear();
  s.heatmap_contour_img.clear();
  s.heatmap_text_items.clear();
  s.heatmap_value_text_items.clear();
  s.heatmap_contour_items.clear();
  s.selected_electrode_node.reset();

  s.current_full_view = "normal";

  s.time_bp_sos_cache.reset();
  s.time_bp_cache_key.reset();
  s.time_display_sos_cache.reset();
  s.time_display_cache_key.reset();
  s.time_bp_zi.reset();
  s.time_bp_write_pos = 0;
  s.time_bp_valid_count = 0;

  s.impedance_thread = nullptr;
  s.impedance_testing = false;

  // The window length is FS times the shown seconds. With the defaults, 250 × 5.0 gives 1250
  // samples.
  s.DISPLAY_BUFFER_SAMPLES = static_cast<int>(s.FS * config::DISPLAY_RING_SECONDS);
  s.DISPLAY_WINDOW_SAMPLES = static_cast<int>(s.FS * s.display_window_seconds);
  // Each time-axis entry is k / FS seconds. At 250 Hz, k = 250 is 1.0 s.
  s.DISPLAY_TIME_AXIS.resize(s.DISPLAY_BUFFER_SAMPLES);
  for (int k = 0; k < s.DISPLAY_BUFFER_SAMPLES; ++k) {
    s.DISPLAY_TIME_AXIS[k] = static_cast<double>(k) / s.FS;
  }

  // Both rings start with zero rows but already have their full column width.
  s.time_bp_ring = RowMatrix(0, s.DISPLAY_BUFFER_SAMPLES);

  s.selected_channels.clear();
  s.selected_board_channels.clear();
  s.selected_logical_indices.clear();

  // assigned_electrode_nodes mirrors the assignment's node keys and must be rebuilt whenever the
  // assignment changes.
  s.electrode_channel_assignments = make_default_head_assignments(s.EEG_CHANNEL_COUNT);
  s.assigned_electrode_nodes.clear();
  for (const auto& entry : s.electrode_channel_assignments) {
    s.assigned_electrode_nodes.insert(entry.first);
  }

  s.raw_ring = RowMatrix(0, s.DISPLAY_BUFFER_SAMPLES);
  s.raw_write_pos = 0;
  s.raw_valid_count = 0;
  s.raw_samples_written = 0;

  // The timer is parented to the window, so Qt deletes it together with the window. This needs win
  // to be set before this call.
  s.timer = new QTimer(s.win);
  s.timer->setTimerType(Qt::PreciseTimer);

  s.last_fft_update = 0.0;
  s.last_y_range_update = 0.0;
  s.last_status_update = 0.0;

  s.last_data_receive_time.reset();
  s.lost_connection_warning_active = false;
  s.lost_connection_modal_shown = false;

  s.playback_buffer.reset();
  s.playback_started = false;
  s.last_playback_time.reset();
  s.playback_fractional_samples = 0.0;

  // The spectrum settings are written before rebuild_fft_cache runs.
  s.FFT_WINDOW_SEC = 4.0;
  s.FFT_NWIN = 0;
  s.FFT_FMAX = 50.0;
  rebuild_fft_cache();

  s.file_handle.reset();
  s.csv_writer.reset();
  s.logging_active = false;
  s.sample_counter = 0;
  s.last_flush_sample = 0;
}

}  // namespace corvane
