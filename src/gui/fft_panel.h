// The spectrum panel: its header, captions and full-view toggle. GUI thread only.
#pragma once

namespace corvane {

// Builds the spectrum panel widget (header and plot area; fields of state()).
void build_fft_panel();

bool is_band_power_view();
bool is_fft_log_scale();
void update_fft_header_visibility();
void update_fft_filter_button_text();
void update_fft_yscale_label();
void toggle_fft_full();

}  // namespace corvane
