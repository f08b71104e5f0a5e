// The time-series panel: its header, scroll area and full-view toggle. GUI thread only.
#pragma once

namespace corvane {

// Builds the left side of the main splitter: header and scroll area (fields of state()).
void build_time_series_panel();

void toggle_time_full();

}  // namespace corvane
