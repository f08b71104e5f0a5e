// The head-plot panel: its header, control visibility and full-view toggle. GUI thread only.
#pragma once

namespace corvane {

// Builds the head-plot panel widget (header and plot area; fields of state()).
void build_headplot_panel();

void update_heat_control_visibility();
void on_heatmap_control_changed();
void toggle_heatmap_full();

}  // namespace corvane
