// The spectrum panel: its header, the spectrum and band-power plots, captions and full-view
// toggle. GUI thread only.
#pragma once

#include <QString>
#include <vector>

#include "matrix.h"

namespace corvane {

// Builds the spectrum panel widget (header and plot area; fields of state()).
void build_fft_panel();

bool is_band_power_view();
bool is_fft_log_scale();
void update_fft_header_visibility();
void update_fft_filter_button_text();
void update_fft_yscale_label();
void toggle_fft_full();
QString fft_panel_mode_text();
void set_fft_plot_labels();
// Rebuilds the plot of the current view from scratch.
void create_right_fft_layout();
// Sets the band-power Y range for the displayed values and returns the bars' baseline.
double set_band_power_y_range(const std::vector<double>& display_values);
void update_band_power_display(const RowMatrix& display_matrix);
void on_fft_range_changed();
void on_fft_window_changed(const QString& text);

}  // namespace corvane
