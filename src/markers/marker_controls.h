// The markers' widgets (GUI thread): the Marker button with its value and label in the control
// bar, the digit keys, the "Trigger inputs" device setting, the session info line and the marker
// lines on the traces.
#pragma once

#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "gui/display_rules.h"
#include "markers/marker.h"

class QGridLayout;
class QHBoxLayout;
class QWidget;

namespace corvane {

// Adds the Marker button, with its value box and label field in the menu of an arrow beside it,
// to a bar of the window.
void add_marker_controls(QHBoxLayout* bar);
// Adds the "Trigger inputs" check box to the device setup's connection grid at `row`.
void add_trigger_inputs_setting(QGridLayout* grid, int row);
// Adds the marker count and the last marker to the session info panel.
void add_marker_info(QHBoxLayout* panel);
// The "Markers…" dialog: the network's LSL marker streams, each ticked to subscribe to it. Shown
// at once; the streams are looked for off the GUI thread for a few seconds.
void show_marker_streams_dialog();
// Registers the digit keys 1-9, each adding the marker "Key <digit>" to the running stream.
void register_marker_keys();

// One drawn marker line: its x in seconds on the display's time axis and its label.
struct MarkerLinePlace {
  double x = 0.0;
  std::string label;
};
// What the time-series rows show: the stream's samples up to `end - 1`, the newest `count` of
// them (at most `window`) at `fs`; in Sweep (`sweep` set) laid out as the sweep is.
struct MarkerView {
  long long end = 0;
  int count = 0;
  int window = 1;
  int fs = 250;
  std::optional<SweepLayout> sweep;
};
// The lines for markers (in sample order) on that display: markers off it are left out, and a
// marker closer than `min_gap_s` to the last line drawn is not drawn (the display thins a dense
// burst; the files keep every marker). In Scroll the newest sample is at the right; in Sweep a
// line stays where its sample was drawn until the erase gap reaches it.
std::vector<MarkerLinePlace> marker_line_places(const std::vector<Marker>& markers,
                                                const MarkerView& view, double min_gap_s);

// Once per refresh, after the traces are drawn: the session info line and the lines on the
// traces (left as they are while the traces are frozen).
void update_marker_display();

}  // namespace corvane
