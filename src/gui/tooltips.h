// Tool tips of the window's and the dialogs' controls. GUI thread only.
#pragma once

namespace corvane {

// Gives every control built with the window its tool tip; controls whose tip depends on their
// state (the LSL button, the spectrum's scale) are set where that state changes.
void add_tooltips();

// The tool tip of a channel setting column in the channel configuration table.
const char* channel_setting_tooltip(int column);

}  // namespace corvane
