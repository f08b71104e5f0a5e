// The impedance test dialog: its widgets, the result table with status colours, and the handlers
// of the worker's signals. GUI thread only.
#pragma once

#include <QString>
#include <string>
#include <vector>

namespace corvane {

// An item of the input combo: its caption and the P and N digits of the lead-off command.
struct ImpedanceInputChoice {
  QString caption;
  int p_input;
  int n_input;
};
// "N input" (0, 1), the default; "P input" (1, 0); "P + N" (1, 1).
const std::vector<ImpedanceInputChoice>& impedance_input_choices();
// The choice now shown in the input combo (the default when there is no combo).
ImpedanceInputChoice current_impedance_input_choice();

// The theme colour of a status text: the quality levels, the failure statuses, "Low tone ...",
// and IMPEDANCE_UNKNOWN for anything else.
QString impedance_status_color(const QString& status);
// Cell texts: 2 and 1 decimals, empty for NaN.
QString impedance_vrms_text(double vrms_uv);
QString impedance_kohm_text(double impedance_kohm);

void build_impedance_dialog();
void show_impedance_dialog();
// The table's electrode column again from the head plot's assignment.
void refresh_impedance_electrodes();
void reset_impedance_table();
void set_impedance_ui_running(bool is_running);
void on_impedance_result(int channel, double vrms_uv, double impedance_kohm, const QString& status);
void on_impedance_status(const QString& message);
void on_impedance_finished();

// The settings of the last test and one row per stored result, in channel order, each with the
// head-plot electrode its channel is assigned to.
std::string impedance_export_text();
// Asks for a file (through the save-dialog seam) and writes the export there. A failure is told
// in a message box ("Export failed") and the partly written file is removed.
void export_impedance_csv();

}  // namespace corvane
