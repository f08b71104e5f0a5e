// The device setup dialog (port, board mode, per-channel ADS1299 settings with a live command
// preview), the connection status pill of the system bar and the enabling of the window's
// connection-dependent controls. GUI thread only, except option_label, which is a pure lookup.
#pragma once

#include <QRect>
#include <QSize>
#include <QString>
#include <string>
#include <vector>

#include "config.h"

class QComboBox;

namespace corvane {

// Builds the dialog with `state().win` as parent and places the connection widgets that the
// control bar created (port_label, port_combo, refresh_ports_button, board_mode_label,
// board_mode_combo) in its Connection tab. Call once, after the control bar exists. Connects
// nothing but the table's combo boxes to the preview.
void build_board_config_dialog();

// Opens Device Setup as a normal dialog over the main window, sized by fit_setup_dialog.
void show_system_control_panel();
// Sizes Device Setup to show every channel row of the chosen mode and the command preview, as far
// as the screen allows, centred over the main window.
void fit_setup_dialog();
// The dialog's place: the wanted size within the available area (less room for a window frame),
// centred over `over` and moved inside the available area.
QRect setup_dialog_geometry(const QSize& wanted, const QRect& over, const QRect& available);
// The toolbar's Connect: connects to the chosen port when it is a USB serial device, the demo
// board or one the user picked or typed; otherwise (a built-in UART listed first, or nothing)
// opens Device Setup to choose one.
void connect_from_toolbar();
void rebuild_board_config_table();
// A table cell editor: one item per (label, code) pair with the code as data, the item whose code
// equals current_value current (else the first), and its index change tied to the preview only
// once it is filled.
QComboBox* create_config_combo(const std::vector<config::Option>& options,
                               const std::string& current_value, bool enabled = true);
QComboBox* create_config_combo(const std::vector<config::BoolOption>& options, bool current_value,
                               bool enabled = true);
// The combo box in that cell of the channel table, or null.
QComboBox* config_cell_combo(int row, int col);
void sync_board_config_from_table();
void update_config_preview_from_table();
void reset_board_channel_defaults();
void apply_board_config_dialog();
void on_config_board_mode_changed();
void on_top_board_mode_changed();

void set_connected_ui(bool is_connected);
// The pill shows "● {headline}" in the tone's colour (success when ok, else warn when warn, else
// idle) and the detail line only when it is not empty.
void update_connection_status(const QString& headline, const QString& detail = {}, bool ok = false,
                              bool warn = false);

// The label of the first pair whose code equals value, else the value's text form.
std::string option_label(const std::vector<config::Option>& options, const std::string& value);
std::string option_label(const std::vector<config::BoolOption>& options, bool value);

}  // namespace corvane
