// Tool tips of the window's and the dialogs' controls. GUI thread only.
#include "gui/tooltips.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QWidget>
#include <utility>
#include <vector>

#include "state.h"

namespace corvane {

// Walks a fixed table of widget and text pairs read from state(), so the controls must already be
// built when it runs; a control still null at that point is skipped rather than dereferenced, and
// it gets no tip from a later call unless this runs again.
void add_tooltips() {
  const State& s = state();
  // Each entry stands alone, so their order does not matter, and two widgets may share one text,
  // as board_mode_combo and config_board_mode_combo do; adding a control takes one pair here and a
  // matching field in State.
  const std::vector<std::pair<QWidget*, const char*>> tips = {
      {s.system_button, "Choose the serial port and board mode, and set up each channel"},
      {s.settings_button, "Save the window's settings to a file, or load them from one"},
      {s.session_info_toggle_button, "Show or hide the stream details and the recording file"},
      {s.help_button, "Keyboard shortcuts and the versions of the application (F1)"},
      {s.close_button, "Stop the stream and any recording, disconnect and quit (Ctrl+Q)"},
      {s.connect_button, "Connect to the board on the chosen port"},
      {s.disconnect_button, "Stop everything and release the board"},
      {s.start_button, "Start streaming EEG from the board (F5)"},
      {s.stop_button, "Stop the stream (F5)"},
      {s.start_logging_button, "Record the selected channels to a CSV or BDF+ file (Ctrl+R)"},
      {s.stop_logging_button, "Stop recording and close the file (Ctrl+R)"},
      {s.logging_time_label, "Length of the current or last recording"},
      {s.impedance_button, "Measure each electrode's impedance (the stream is stopped for it)"},
      {s.time_full_button, "Show only the time series, or all panels again (Ctrl+1)"},
      {s.port_combo, "The board's USB dongle; pick one or type its name"},
      {s.refresh_ports_button, "List the serial ports again"},
      {s.board_mode_combo, "8 channels for a Cyton board, 16 with a Daisy module"},
      {s.config_board_mode_combo, "8 channels for a Cyton board, 16 with a Daisy module"},
      {s.config_reset_button, "Every channel back to the default EEG settings"},
      {s.config_close_button, "Close; edits made in the table are kept"},
      {s.config_apply_button, "Keep these settings; they are sent to the board at Connect"},
      {s.dialog_cancel_button, "Close without connecting"},
      {s.dialog_connect_button, "Connect to the board with these settings"},
      {s.time_bp_button, "Band-pass filter the traces (display only; recordings stay raw)"},
      {s.time_bp_low_spin, "Lower cut-off of the display band-pass"},
      {s.time_bp_high_spin, "Upper cut-off of the display band-pass"},
      {s.time_notch_button, "Remove mains hum from the traces (display only)"},
      {s.fft_view_combo, "Spectrum lines or the power of the five EEG bands"},
      {s.fft_window_combo, "Length of the data each spectrum is computed from"},
      {s.fft_min_spin, "Lowest frequency shown"},
      {s.fft_max_spin, "Highest frequency shown"},
      {s.fft_filter_button, "Spectrum from the filtered traces, or from the raw samples"},
      {s.fft_full_button, "Show only the spectrum, or all panels again (Ctrl+2)"},
      {s.heat_metric_combo, "What colours the head: amplitude, a band's power or impedance"},
      {s.target_freq_spin, "Centre of the 1.5 Hz band for the target-frequency map"},
      {s.heat_auto_scale_button,
       "Fit the colour scale to the values shown (railed channels left out)"},
      {s.heat_contour_button, "Interpolate a smooth map between the electrodes"},
      {s.node_channel_combo, "Channel for the selected electrode"},
      {s.node_assign_button, "Assign the channel to the selected electrode, or clear it"},
      {s.heat_min_spin, "Low end of the colour scale (µV) when Auto is off"},
      {s.heat_max_spin, "High end of the colour scale (µV) when Auto is off"},
      {s.heatmap_full_button, "Show only the head plot, or all panels again (Ctrl+3)"},
      {s.impedance_channel_combo, "Channel for Test Ch"},
      {s.impedance_input_combo, "Which input of the channel gets the test current"},
      {s.impedance_duration_spin, "How long each channel is measured"},
      {s.impedance_zero_spin, "Residual noise below which a reading counts as zero"},
      {s.impedance_test_one_button, "Test the chosen channel"},
      {s.impedance_test_selected_button, "Test every selected channel, one after another"},
      {s.impedance_stop_button, "Stop the test after the current channel"},
      {s.impedance_reset_button, "Clear the results"},
      {s.impedance_export_button, "Save the results as a CSV file"},
  };
  // The structured binding copies only the pointers from each pair; the vector itself is rebuilt
  // on every call.
  for (const auto& [widget, tip] : tips) {
    // A tip the control already has is left as it is, so a tip that follows the control's state is
    // never overwritten here, and calling this twice changes nothing. fromUtf8 keeps non-ASCII
    // text such as the µ in the colour scale tips intact.
    if (widget && widget->toolTip().isEmpty()) widget->setToolTip(QString::fromUtf8(tip));
  }
}

// Maps a column of the channel configuration table to its tip text. The returned pointers are
// string literals with static storage, so callers may keep them without copying and must not free
// them.
const char* channel_setting_tooltip(int column) {
  switch (column) {
    case 1:
      return "Channel on or off (off: powered down, not sent)";
    case 2:
      return "Programmable gain of the channel's amplifier";
    case 3:
      return "What the channel's input is connected to";
    case 4:
      return "Include the channel in the bias (driven ground) signal";
    case 5:
      return "Reference the channel's negative input to SRB2";
    case 6:
      return "Connect all negative inputs to SRB1";
    // Column 0, columns past 6 and negative indexes all land here and get an empty string rather
    // than null, so a caller can pass the result straight on without a null check.
    default:
      return "";
  }
}

}  // namespace corvane
