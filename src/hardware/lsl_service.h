// The Lab Streaming Layer outlet of the running stream: the "LSL" button's operations, which open
// the outlet while streaming with the button checked, push every drained block, recreate the
// outlet when the selection changes and close it when the stream stops. GUI thread only.
#pragma once

#include <QString>
#include <string>
#include <vector>

#include "matrix.h"

namespace corvane {

// The button's tooltip: what it publishes, or why liblsl is unavailable.
QString lsl_button_tooltip(const std::string& unavailable_reason);

// Enables the button when liblsl is usable; otherwise disables and unchecks it, and its tooltip
// says why. An empty reason means usable.
void apply_lsl_availability(const std::string& unavailable_reason);
void on_lsl_button_toggled(bool checked);
// Opens the outlet for the current selection when streaming with the button checked; an open
// outlet whose stream no longer matches the selection is replaced. A failure is reported on the
// console and unchecks the button.
void open_lsl_outlet();
void close_lsl_outlet();
// Publishes one drained block (the recorder's raw samples) with its samples' LSL times.
void push_lsl_block(const RowMatrix& block, const std::vector<double>& lsl_stamps);

}  // namespace corvane
