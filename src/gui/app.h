// Window assembly, start-up, shutdown and panel views of the main window. GUI thread only.
#pragma once

#include <QRect>
#include <QSize>
#include <QString>
#include <string>
#include <utility>
#include <vector>

class QCloseEvent;
class QLayout;
class QResizeEvent;
class QVBoxLayout;
class QWidget;

namespace corvane {

// Reads the command line (command_line.h), prints --help, --version or a usage error and returns
// its status without opening a display; otherwise builds, shows and runs the application and
// returns the event loop's result.
int run_app(int argc, char** argv);

// Builds the whole interface, initialises the run-time state, wires the controls and makes the
// start-up calls. Leaves the window built but not shown.
void build_app();

// The window's title while no board is connected.
QString idle_window_title();

// The window's normal (restored) size: 98 % of the available width and 95 % of its height.
QSize normal_window_size(const QRect& available);

// The static tables the start-up self-check looks at; the program checks the shipped ones.
struct ConfigurationTables {
  std::vector<std::string> channel_cmd_chars;
  std::vector<int> default_head_channel_to_node;
  std::vector<int> electrode_nodes;
  std::vector<double> impedance_raw_calibration_points_uv;
  struct BandLimits {
    std::string name;
    double low;
    double high;
  };
  std::vector<BandLimits> bands;
};
ConfigurationTables shipped_configuration_tables();
// The self-check report, one console line per element.
std::vector<std::string> static_configuration_report(const ConfigurationTables& tables);
void run_static_configuration_checks();

// Ends the session and quits. With `ask_while_recording` (a person's Exit or window close) and a
// recording running in a run somebody watches, asks first; false when the user declines, and
// then everything goes on. Termination signals and unattended runs never ask.
bool close_app(bool ask_while_recording = false);
void _fast_close_event(QCloseEvent* event);
void _autofit_resize_event(QResizeEvent* event);

void update_action_hierarchy();

// The refresh cycle: the display timer's handler while streaming.
void update_plot();
// Stops a recording at the user's request (its button, Stop Stream, Exit) after handing on the
// blocks the worker has queued, as a refresh does (recorder, network outlet, playback): the file
// keeps the samples received before the stop. A failing write stops the recording without this.
void finish_recording();
// Shows a stream warning: the first line in the status pill, the rest as its detail, the whole
// on the stream status line.
void set_stream_warning_status(const QString& message);
// "Packets lost: N (x.x %)" in the session info panel, from the running worker's counters.
void update_packet_loss_display();
// At most once a second, and once more when the stream stops (`final`), a console line for the
// samples lost since the last one, with the count the session label shows.
void log_packet_loss(double now, bool final = false);
void toggle_session_info();

// Plot layout and panel views.
void clear_qt_layout(QLayout* layout);
struct Placeholder {
  QWidget* widget;
  QVBoxLayout* layout;
};
Placeholder _empty_state_placeholder(const QString& message);
void show_empty_states();
// One row per selected channel in the time-series area, then the right-hand plots.
void update_plot_layout();
void update_right_plot_layout();
void apply_panel_view(const QString& mode);
void set_main_splitter_default_ratio();
// Left and right sizes of the main splitter for a width: 48 % (truncated) and the rest.
std::pair<int, int> splitter_default_sizes(int width);

}  // namespace corvane
