// The time-series display controls (window, vertical scale, scroll or sweep, notch frequency,
// hidden rows, freeze) and the drawing of the rows at a refresh. Each control has a field of
// state() and a setter here that applies it and keeps its widget in step; the widgets call the
// same setters. GUI thread only.
#pragma once

#include <QString>
#include <optional>
#include <set>

#include "matrix.h"

class QHBoxLayout;
class QWidget;

namespace corvane {

// Fills the two header groups of the time-series panel: the notch frequency after the notch
// button in `filters`, and the window, scale, mode, freeze and hidden-rows controls in `display`.
void build_time_display_controls(QHBoxLayout* filters, QHBoxLayout* display);
// A click on a row's label (its gutter) hides that channel's row.
void hide_row_on_click(QWidget* gutter, const QString& channel_name);
// The display controls' window-wide keys, added to the shortcut registry (so Help lists them).
void install_display_shortcuts();

// Shown window in seconds (one of config::DISPLAY_WINDOW_CHOICES); the history already held
// fills it at once.
void set_display_window_seconds(double seconds);
// Fixed vertical scale of every row in +- µV (one of config::TIME_FIXED_RANGES_UV), or nothing
// for Auto (each row fitted to its own samples).
void set_time_fixed_range(std::optional<double> half_range_uv);
// One step to a larger (+1) or smaller (-1) fixed range; from Auto, the fixed range nearest to
// what the rows show.
void step_time_scale(int direction);
// Sweep (true) or scroll (false).
void set_time_sweep_mode(bool sweep);
// Line-notch frequency, 50 or 60 Hz.
void set_line_notch_hz(double hz);
// Hides or shows one channel's row (display only: recording, LSL, spectrum and head plot keep
// every selected channel); set_hidden_time_channels replaces the whole set.
void set_time_channel_hidden(const QString& channel_name, bool hidden);
void set_hidden_time_channels(const std::set<QString>& channel_names);
// The header's "Hidden: N" menu button for the current selection (shown only when N > 0).
void update_hidden_rows_button();
// Holds the traces still (true) while acquisition goes on; releasing shows the newest samples.
void set_time_frozen(bool frozen);

// Draws the time-series rows from the shown window: `series` is what the rows show (filtered or
// raw), `display_matrix` the raw window; `y_due` refits the Y ranges and quality badges.
void draw_time_rows(const Eigen::Ref<const RowMatrix>& display_matrix,
                    const Eigen::Ref<const RowMatrix>& series, bool y_due);
// Draws the rows at once from the rings (after a control changed, also while stopped).
void redraw_time_rows_now();

}  // namespace corvane
