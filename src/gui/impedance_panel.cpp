// The impedance test dialog: its widgets, the result table with status colours, and the handlers
// of the worker's signals. GUI thread only.
#include "gui/impedance_panel.h"

#include <QAbstractItemView>
#include <QBrush>
#include <QColor>
#include <QComboBox>
#include <QDateTime>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QTableWidget>
#include <QTableWidgetItem>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>

#include "gui/dialogs.h"
#include "gui/headplot_panel.h"
#include "gui/theme.h"
#include "hardware/impedance_service.h"
#include "logging_utils.h"
#include "state.h"

namespace corvane {

namespace {

// One row per channel, channel N in row N-1. on_impedance_result drops results for channels
// outside these rows.
constexpr int TABLE_ROWS = 16;
// Columns of the result table.
enum { COL_CHANNEL, COL_ELECTRODE, COL_INPUT, COL_VRMS, COL_KOHM, COL_STATUS, COL_COUNT };
// Relative to the working directory. export_impedance_csv creates it before offering the save
// dialog.
constexpr const char* DEFAULT_EXPORT_FOLDER = "./DataLog";

// Returns a parentless label. The layout it is later added to takes it into the dialog's widget
// tree.
QLabel* make_label(const QString& text, const QString& style) {
  auto* label = new QLabel(text);
  label->setStyleSheet(style);
  return label;
}

// All spin boxes show one decimal. The duration box, for example, runs 1.0 to 8.0 s in 0.5 steps
// and starts at 4.0.
QDoubleSpinBox* make_spin(double low, double high, double step, double value, const QString& suffix,
                          int max_width) {
  auto* spin = new QDoubleSpinBox;
  spin->setRange(low, high);
  spin->setSingleStep(step);
  spin->setDecimals(1);
  spin->setValue(value);
  spin->setSuffix(suffix);
  spin->setMaximumWidth(max_width);
  return spin;
}

// Always builds a new item. QTableWidget deletes any item already in that cell and owns the new
// one. Needs impedance_table to exist.
void set_cell(int row, int column, const QString& text) {
  auto* item = new QTableWidgetItem(text);
  state().impedance_table->setItem(row, column, item);
}

// The 10-20 electrode the channel feeds on the head plot, or a dash.
QString electrode_text(int channel) {
  return get_electrode_name_for_channel(QVariant(channel)).value_or(QStringLiteral("\u2014"));
}

// Rows are zero-based and channels one-based: row 0 gets "Ch1" and the electrode of channel 1.
void set_channel_cells(int row) {
  set_cell(row, COL_CHANNEL, QString("Ch%1").arg(row + 1));
  set_cell(row, COL_ELECTRODE, electrode_text(row + 1));
}

// Checks the label, so status updates are harmless before the dialog has been built.
void set_status(const QString& text) {
  if (QLabel* label = state().impedance_status_label) label->setText(text);
}

}  // namespace

// Built once. The list's order is the input combo's index order, since build_impedance_dialog
// fills the combo from it in sequence.
const std::vector<ImpedanceInputChoice>& impedance_input_choices() {
  static const std::vector<ImpedanceInputChoice> choices = {
      {QStringLiteral("N input"), 0, 1},
      {QStringLiteral("P input"), 1, 0},
      {QStringLiteral("P + N"), 1, 1},
  };
  return choices;
}

// With no combo, or no current item (index -1), the first choice ("N input") is used.
ImpedanceInputChoice current_impedance_input_choice() {
  const auto& choices = impedance_input_choices();
  const QComboBox* combo = state().impedance_input_combo;
  const int index = combo ? combo->currentIndex() : 0;
  if (index < 0 || index >= static_cast<int>(choices.size())) return choices.front();
  return choices[index];
}

// Exact statuses are checked first, then prefixes. So "Low tone: short/open" gets the low-tone
// colour, "No data…" gets the very-high colour, and any other text the unknown colour.
QString impedance_status_color(const QString& status) {
  if (status == "Good") return theme::IMPEDANCE_GOOD;
  if (status == "OK") return theme::IMPEDANCE_OK;
  if (status == "High") return theme::IMPEDANCE_HIGH;
  if (status == "Very high") return theme::IMPEDANCE_VERY_HIGH;
  if (status.startsWith("No lead-off") || status.startsWith("Invalid") ||
      status.startsWith("No data")) {
    return theme::IMPEDANCE_VERY_HIGH;
  }
  if (status.startsWith("Low tone")) return theme::IMPEDANCE_LOW_TONE;
  if (status.startsWith("Error") || status.startsWith("Board lost")) {
    return theme::IMPEDANCE_VERY_HIGH;
  }
  return theme::IMPEDANCE_UNKNOWN;
}

// NaN or infinite values give empty text, so the cell stays blank. 3.14159 becomes "3.14", and
// impedance_kohm_text turns 48.26 into "48.3".
QString impedance_vrms_text(double vrms_uv) {
  return std::isfinite(vrms_uv) ? QString::number(vrms_uv, 'f', 2) : QString();
}

QString impedance_kohm_text(double impedance_kohm) {
  return std::isfinite(impedance_kohm) ? QString::number(impedance_kohm, 'f', 1) : QString();
}

// Fills the dialog's fields in state(). show_impedance_dialog and reset_impedance_table use the
// dialog and table without null checks, so this must run first.
void build_impedance_dialog() {
  State& s = state();
  s.impedance_dialog = new QDialog(s.win);
  QDialog* dialog = s.impedance_dialog;
  dialog->setWindowTitle(QStringLiteral("Corvane EEG - Impedance Test"));
  dialog->resize(720, 520);
  dialog->setModal(false);
  dialog->setStyleSheet(theme::GLOBAL_QSS);

  s.impedance_layout = new QVBoxLayout(dialog);
  s.impedance_layout->setContentsMargins(theme::SPACE_LG, theme::SPACE_LG, theme::SPACE_LG,
                                         theme::SPACE_LG);
  s.impedance_layout->setSpacing(theme::SPACE_MD);

  s.impedance_info_label = make_label(
      QStringLiteral("Cyton impedance test injects a small 31.5 Hz lead-off signal into one "
                     "channel at a time. Stop normal EEG streaming before testing."),
      theme::label(true, theme::TEXT_SECONDARY));
  s.impedance_info_label->setWordWrap(true);

  s.impedance_controls = new QWidget;
  auto* controls = new QHBoxLayout(s.impedance_controls);
  controls->setContentsMargins(0, 0, 0, 0);
  controls->setSpacing(theme::SPACE_SM);
  s.impedance_channel_label = make_label(QStringLiteral("Channel:"), theme::label());
  s.impedance_channel_combo = new QComboBox;
  // A bare minimum width would let the crowded row squeeze the combo down to its arrow; "Ch16"
  // always stays readable.
  s.impedance_channel_combo->setMinimumContentsLength(4);
  s.impedance_channel_combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  // Takes the wider of 20 px and the combo's size hint for four characters.
  s.impedance_channel_combo->setMinimumWidth(
      std::max(20, s.impedance_channel_combo->minimumSizeHint().width()));
  s.impedance_input_label = make_label(QStringLiteral("Input:"), theme::label());
  s.impedance_input_combo = new QComboBox;
  for (const auto& choice : impedance_input_choices()) {
    s.impedance_input_combo->addItem(choice.caption);
  }
  s.impedance_input_combo->setMinimumWidth(90);
  s.impedance_duration_label = make_label(QStringLiteral("Duration:"), theme::label());
  s.impedance_duration_spin = make_spin(1.0, 8.0, 0.5, 4.0, QStringLiteral(" s"), 90);
  s.impedance_zero_label = make_label(QStringLiteral("Zero:"), theme::label());
  // Zero runs 0–150 µV in 5 µV steps, starting at 20.
  s.impedance_zero_spin = make_spin(0.0, 150.0, 5.0, 20.0, QStringLiteral(" µV"), 95);
  s.impedance_test_one_button = new QPushButton(QStringLiteral("Test Ch"));
  s.impedance_test_selected_button = new QPushButton(QStringLiteral("Test All"));
  theme::make_primary(s.impedance_test_selected_button);
  s.impedance_stop_button = new QPushButton(QStringLiteral("Stop"));
  // Stop and Export start disabled. set_impedance_ui_running enables Stop during a test, and the
  // first result enables Export.
  s.impedance_stop_button->setEnabled(false);
  s.impedance_reset_button = new QPushButton(QStringLiteral("Clear Table"));
  theme::make_tertiary(s.impedance_reset_button);
  s.impedance_export_button = new QPushButton(QStringLiteral("Export CSV\u2026"));
  theme::make_tertiary(s.impedance_export_button);
  s.impedance_export_button->setEnabled(false);
  s.impedance_help_button = new QPushButton(QStringLiteral("How this test works \u25b8"));
  s.impedance_help_button->setCheckable(true);
  theme::make_tertiary(s.impedance_help_button);
  for (QWidget* widget : std::initializer_list<QWidget*>{
           s.impedance_channel_label, s.impedance_channel_combo, s.impedance_input_label,
           s.impedance_input_combo, s.impedance_duration_label, s.impedance_duration_spin,
           s.impedance_zero_label, s.impedance_zero_spin}) {
    controls->addWidget(widget);
  }
  controls->addStretch(1);
  for (QWidget* widget :
       std::initializer_list<QWidget*>{s.impedance_test_one_button,
                                       s.impedance_test_selected_button, s.impedance_stop_button}) {
    controls->addWidget(widget);
  }
  // The table's own actions sit under it, so that the crowded control row never clips them.
  auto* footer = new QHBoxLayout;
  footer->setSpacing(theme::SPACE_SM);
  footer->addWidget(s.impedance_help_button);
  footer->addStretch(1);
  footer->addWidget(s.impedance_reset_button);
  footer->addWidget(s.impedance_export_button);

  s.impedance_status_label =
      make_label(QStringLiteral("Status: idle"), theme::label(true, theme::ACCENT));

  s.impedance_table = new QTableWidget(TABLE_ROWS, COL_COUNT);
  s.impedance_table->setHorizontalHeaderLabels(
      {QStringLiteral("Channel"), QStringLiteral("Electrode"), QStringLiteral("Input"),
       QStringLiteral("Raw Vrms @31.5Hz (µV)"), QStringLiteral("Corrected Z (kΩ)"),
       QStringLiteral("Status")});
  s.impedance_table->verticalHeader()->setVisible(false);
  s.impedance_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  s.impedance_table->setSelectionBehavior(QAbstractItemView::SelectRows);
  s.impedance_table->horizontalHeader()->setStretchLastSection(true);
  // Columns follow their contents as results arrive ("N input" would not fit the empty column).
  for (int column = 0; column < COL_STATUS; ++column) {
    s.impedance_table->horizontalHeader()->setSectionResizeMode(column,
                                                                QHeaderView::ResizeToContents);
  }
  // Every cell gets an item from the start, so later reads of any cell find one.
  for (int row = 0; row < TABLE_ROWS; ++row) {
    set_channel_cells(row);
    for (int column = COL_INPUT; column < COL_COUNT; ++column) set_cell(row, column, QString());
  }

  s.impedance_note_label = make_label(
      QStringLiteral(
          "General impedance calibration: Raw Vrms at 31.5 Hz is converted to kΩ using one "
          "internal resistor-validation curve: 0, 50, 100, and 200 kΩ. Zero sets the "
          "residual-noise deadband only; it does not reprogram ADS1299 lead-off current. Daisy "
          "channels use SDK tokens Q/W/E/R/T/Y/U/I for Ch9–Ch16. Open/floating channels may show "
          "very low Vrms because there is no valid lead-off return path; therefore low Vrms is "
          "marked as Low tone: short/open instead of automatically Good. For validation, use N "
          "input and connect the resistor between channel N and SRB2/reference."),
      theme::label(false, theme::TEXT_SECONDARY));
  s.impedance_note_label->setWordWrap(true);
  // The calibration notes are for a second look: folded away at first, and on hand as a tip.
  s.impedance_note_label->setVisible(false);
  // The tip copies the note's text as it is at build time.
  s.impedance_help_button->setToolTip(s.impedance_note_label->text());
  // The handler looks widgets up in state() rather than capturing pointers.
  QObject::connect(s.impedance_help_button, &QPushButton::toggled, [](bool shown) {
    State& st = state();
    st.impedance_note_label->setVisible(shown);
    st.impedance_help_button->setText(shown ? QStringLiteral("How this test works \u25be")
                                            : QStringLiteral("How this test works \u25b8"));
  });

  s.impedance_layout->addWidget(s.impedance_info_label);
  s.impedance_layout->addWidget(s.impedance_controls);
  s.impedance_layout->addWidget(s.impedance_status_label);
  s.impedance_layout->addWidget(s.impedance_table, 1);
  s.impedance_layout->addLayout(footer);
  s.impedance_layout->addWidget(s.impedance_note_label);
}

// Electrode names follow the head-plot node assignment, which may change while the dialog is open
// or hidden. Only cells whose text differs, or that have no item, are rewritten.
void refresh_impedance_electrodes() {
  State& s = state();
  if (!s.impedance_table) return;
  for (int row = 0; row < s.impedance_table->rowCount(); ++row) {
    const QTableWidgetItem* item = s.impedance_table->item(row, COL_ELECTRODE);
    const QString text = electrode_text(row + 1);
    if (!item || item->text() != text) set_cell(row, COL_ELECTRODE, text);
  }
}

// Channels, electrodes and button states are refreshed before showing, since the board or the
// assignment may have changed since the dialog was last seen. raise and activateWindow bring an
// already open dialog to the front.
void show_impedance_dialog() {
  State& s = state();
  refresh_impedance_channels();
  refresh_impedance_electrodes();
  set_impedance_ui_running(board_busy_with_impedance());
  s.impedance_dialog->show();
  s.impedance_dialog->raise();
  s.impedance_dialog->activateWindow();
}

// Clearing the stored results lets update_impedance_metric_choice take the impedance metric off
// the head plot. Exports stay disabled until a new result arrives.
void reset_impedance_table() {
  State& s = state();
  for (int row = 0; row < s.impedance_table->rowCount(); ++row) {
    set_channel_cells(row);
    for (int column = COL_INPUT; column < COL_COUNT; ++column) set_cell(row, column, QString());
  }
  s.impedance_results.clear();
  if (s.impedance_export_button) s.impedance_export_button->setEnabled(false);
  update_impedance_metric_choice();
  set_status(QStringLiteral("Status: table cleared"));
}

// "Connected" means a board exists and is prepared. Starting a test needs connected and not
// running. The input, duration and zero settings only depend on whether a test runs. Stop is
// enabled only while running.
void set_impedance_ui_running(bool is_running) {
  State& s = state();
  const bool connected = s.board && s.board_prepared;
  auto enable = [](QWidget* widget, bool on) {
    if (widget) widget->setEnabled(on);
  };
  enable(s.impedance_test_one_button, !is_running && connected);
  enable(s.impedance_test_selected_button, !is_running && connected);
  enable(s.impedance_channel_combo, !is_running && connected);
  enable(s.impedance_stop_button, is_running);
  enable(s.impedance_input_combo, !is_running);
  enable(s.impedance_duration_spin, !is_running);
  enable(s.impedance_zero_spin, !is_running);
  // Stays available during a test: the dialog holds the only Stop, and closing it must not
  // leave the user without a way back to it.
  enable(s.impedance_button, connected);
}

// channel is one-based: channel 3 fills row 2, while 0 or 17 is ignored. The channel and electrode
// cells are rewritten too, and the Input column shows the combo's caption at the moment the result
// is handled.
void on_impedance_result(int channel, double vrms_uv, double impedance_kohm,
                         const QString& status) {
  State& s = state();
  const int row = channel - 1;
  if (!s.impedance_table || row < 0 || row >= s.impedance_table->rowCount()) return;
  const QString vrms = impedance_vrms_text(vrms_uv);
  const QString kohm = impedance_kohm_text(impedance_kohm);
  set_channel_cells(row);
  set_cell(row, COL_INPUT, current_impedance_input_choice().caption);
  set_cell(row, COL_VRMS, vrms);
  set_cell(row, COL_KOHM, kohm);
  // The status cell gets its own item so that it can carry its status colour and a bold font.
  auto* status_item = new QTableWidgetItem(status);
  status_item->setForeground(QBrush(QColor(impedance_status_color(status))));
  QFont bold = status_item->font();
  bold.setBold(true);
  status_item->setFont(bold);
  s.impedance_table->setItem(row, COL_STATUS, status_item);
  // Keyed by channel, so a repeated test of a channel replaces its earlier result both here and in
  // the table.
  s.impedance_results[channel] = {channel, vrms_uv, impedance_kohm, status.toStdString()};
  if (s.impedance_export_button) s.impedance_export_button->setEnabled(true);
  // Lets the head plot offer the impedance metric as soon as there is a result to show.
  update_impedance_metric_choice();
  // For example "Status: Ch3 = 48.3 kΩ (Good)". The kΩ part is empty when the value is not finite.
  set_status(QString("Status: Ch%1 = %2 kΩ (%3)").arg(channel).arg(kohm, status));
  debug_log("impedance", "result Ch" + std::to_string(channel), "vrms=" + vrms.toStdString(),
            "kohm=" + kohm.toStdString(), status.toStdString());
}

void on_impedance_status(const QString& message) {
  set_status(QStringLiteral("Status: ") + message);
  debug_log("impedance", message.toStdString());
}

// The lost-board reason has to be read before impedance_thread is cleared. The testing flag and
// buttons are reset before note_board_lost runs, so it finds the test already ended.
void on_impedance_finished() {
  State& s = state();
  // The worker has written its last field before it reported its finish.
  const std::optional<std::string> board_lost =
      s.impedance_thread ? s.impedance_thread->board_lost() : std::nullopt;
  s.impedance_testing = false;
  s.impedance_thread = nullptr;
  set_impedance_ui_running(false);
  if (board_lost) {
    set_status(QStringLiteral("Status: stopped, the board is gone"));
    debug_log("impedance", "stopped: board lost");
    // The board's session ends once this finish has been handled.
    note_board_lost(*board_lost);
    return;
  }
  set_status(QStringLiteral("Status: finished"));
  debug_log("impedance", "finished");
}

// Each stored result becomes one export row. Its electrode name is looked up at export time, and
// left empty when the channel has no assigned electrode. The recorded test settings head the CSV.
std::string impedance_export_text() {
  const State& s = state();
  std::vector<ImpedanceExportRow> rows;
  for (const auto& [channel, result] : s.impedance_results) {
    const auto electrode = get_electrode_name_for_channel(QVariant(channel));
    rows.push_back({channel, electrode ? electrode->toStdString() : std::string(), result.vrms_uv,
                    result.impedance_kohm, result.status});
  }
  return impedance_csv_text(s.impedance_test_settings, rows);
}

void export_impedance_csv() {
  State& s = state();
  // The save dialog runs its own event loop.
  static bool exporting = false;
  // The static flag blocks a second export started from inside the save dialog's event loop. The
  // rollback guard clears it on every return path.
  if (exporting || s.impedance_results.empty()) return;
  const QScopedValueRollback<bool> guard(exporting, true);
  std::error_code folder_error;
  // Failure to create the folder is ignored. The dialog is still shown and the user can pick
  // another place.
  std::filesystem::create_directories(DEFAULT_EXPORT_FOLDER, folder_error);
  // Gives "./DataLog/Impedance_<MODE>_<timestamp>.csv", with the board mode in upper case and the
  // current local time in the name.
  const QString default_path =
      QStringLiteral("%1/Impedance_%2_%3.csv")
          .arg(QString::fromLatin1(DEFAULT_EXPORT_FOLDER),
               QString::fromStdString(s.BOARD_MODE).toUpper(),
               QDateTime::currentDateTime().toString(QStringLiteral("yyyy_MM_dd_HH_mm_ss")));
  const QString chosen =
      ask_save_file_name(s.impedance_dialog, QStringLiteral("Export impedance results"),
                         default_path, QStringLiteral("CSV Files (*.csv);;All Files (*)"));
  if (chosen.isEmpty()) return;
  // encodeName gives the file name in the platform's local encoding. QFile::decodeName turns it
  // back for the status text after a successful write.
  const std::string path = with_csv_suffix(QFile::encodeName(chosen).toStdString());
  // Formatted after the dialog: results that arrived while it was open are included.
  std::string text = impedance_export_text();
  // Declared outside the try so that the catch can close it and check whether a path was set.
  CsvFile file;
  try {
    // The save dialog asked before an existing file is replaced.
    file = open_csv_file(path, FileCreation::replace);
    write_csv_rows(file, text);
    close_csv_file(file);
  } catch (const std::exception& e) {
    // Closing may throw again after a failed write. That error is swallowed so the original error
    // is the one reported.
    try {
      close_csv_file(file);
    } catch (...) {
    }
    // A cut-off export would read as a shorter but complete one.
    if (!file.path.empty()) {
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
    }
    show_message(
        MessageKind::Critical, QStringLiteral("Export failed"),
        QStringLiteral("Cannot write the impedance CSV file:\n") + QString::fromStdString(e.what()),
        s.impedance_dialog);
    return;
  }
  set_status(QStringLiteral("Status: exported to ") + QFile::decodeName(path.c_str()));
  debug_log("impedance", "exported", path);
}

}  // namespace corvane
