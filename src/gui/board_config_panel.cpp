// The device setup dialog, the connection status pill and the connected/disconnected enabling of
// the window's controls. GUI thread only.
#include "gui/board_config_panel.h"

#include <QBrush>
#include <QColor>
#include <QComboBox>
#include <QDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStringList>
#include <QTabWidget>
#include <QTableWidget>
#include <QTableWidgetItem>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

#include "gui/dialogs.h"
#include "gui/headplot_panel.h"
#include "gui/theme.h"
#include "gui/tooltips.h"
#include "markers/marker_controls.h"
#include "hardware/board_service.h"
#include "logging_utils.h"
#include "state.h"

namespace corvane {

namespace {

// The table always has this many rows, enough for the 16-channel mode; rows past the active
// channel count stay visible but are marked inactive and read-only, and the record vector is grown
// to at least this size so every row has a record.
constexpr int CONFIG_TABLE_ROWS = 16;
// Column indices of the channel table. Every column from COL_ON_OFF to COL_SRB1 holds a combo
// cell, and the tooltip loop in rebuild_board_config_table walks that range, so the order must
// match the header labels set in build_channel_config_tab.
enum ConfigColumn {
  COL_CHANNEL = 0,
  COL_ON_OFF,
  COL_GAIN,
  COL_INPUT,
  COL_BIAS,
  COL_SRB2,
  COL_SRB1
};

// The item data of the current item, such as "cyton8", not its label. It is empty for a null combo
// or one with no current item, and callers treat empty as "ask the next source".
std::string combo_mode(const QComboBox* combo) {
  return combo ? combo->currentData().toString().toStdString() : std::string();
}

// Makes the item with that mode current; a combo already on it emits nothing, which is what lets
// the two mode combos settle after one exchange.
void show_mode(QComboBox* combo, const std::string& mode) {
  // An empty or unknown mode leaves the combo as it is, because findData returns -1 for a code it
  // lacks.
  if (!combo || mode.empty()) return;
  const int index = combo->findData(QString::fromStdString(mode));
  if (index >= 0) combo->setCurrentIndex(index);
}

void set_enabled(QWidget* widget, bool enabled) {
  if (widget) widget->setEnabled(enabled);
}

// The mode the table shows: the Channel Configuration combo, else the Connection combo, else the
// last connection's mode.
std::string table_mode() {
  // Falling back from the dialog's combo to the Connection combo to BOARD_MODE means a missing or
  // empty combo still yields a mode for the row count.
  State& s = state();
  std::string mode = combo_mode(s.config_board_mode_combo);
  if (mode.empty()) mode = combo_mode(s.board_mode_combo);
  if (mode.empty()) mode = s.BOARD_MODE;
  return mode;
}

// The combo is the connection's context object, so the connection goes away when clearContents or
// setCellWidget deletes the combo; each change of a cell re-reads all combos into the records and
// rewrites the preview.
void connect_to_preview(QComboBox* combo) {
  QObject::connect(combo, qOverload<int>(&QComboBox::currentIndexChanged), combo,
                   [] { update_config_preview_from_table(); });
}

QLabel* make_label(const QString& text, const QString& style, QWidget* parent = nullptr) {
  auto* label = new QLabel(text, parent);
  label->setStyleSheet(style);
  return label;
}

// The tab has no parent here; it is owned by the tab widget once added. The tab's layout is handed
// back through `layout_out` so the caller can keep it in the state.
QWidget* make_tab(QVBoxLayout** layout_out) {
  auto* tab = new QWidget;
  tab->setStyleSheet(theme::GLOBAL_QSS);
  auto* layout = new QVBoxLayout(tab);
  layout->setContentsMargins(theme::SPACE_LG, theme::SPACE_LG, theme::SPACE_LG, theme::SPACE_LG);
  layout->setSpacing(theme::SPACE_MD);
  *layout_out = layout;
  return tab;
}

// Places widgets made elsewhere into a grid: row 0 is the port chooser and Refresh, row 1 its
// hint, row 2 the board mode, row 3 its hint, and rows from 4 on the trigger inputs. Any of those
// widgets that is null leaves its cell empty.
void build_connection_tab() {
  State& s = state();
  s.connection_tab = make_tab(&s.connection_tab_layout);

  s.connection_group = new QGroupBox(QStringLiteral("Connection"), s.connection_tab);
  s.connection_group_layout = new QGridLayout(s.connection_group);
  s.connection_group_layout->setContentsMargins(12, 16, 12, 12);
  s.connection_group_layout->setHorizontalSpacing(12);
  s.connection_group_layout->setVerticalSpacing(4);

  const QString hint_style = theme::label(false, theme::TEXT_SECONDARY, {}, true);
  // The hint labels are made without a parent; adding them to the grid makes them children of the
  // group box.
  s.port_hint_label =
      make_label(QStringLiteral("Select the OpenBCI dongle's COM port."), hint_style);
  s.board_mode_hint_label = make_label(
      QStringLiteral("8ch for a Cyton board, 16ch if a Daisy module is attached."), hint_style);

  QGridLayout* grid = s.connection_group_layout;
  if (s.port_label) grid->addWidget(s.port_label, 0, 0);
  if (s.port_combo) {
    s.port_combo->setMinimumWidth(320);
    grid->addWidget(s.port_combo, 0, 1, 1, 2);
  }
  if (s.refresh_ports_button) {
    s.refresh_ports_button->setMinimumWidth(90);
    grid->addWidget(s.refresh_ports_button, 0, 3);
  }
  grid->addWidget(s.port_hint_label, 1, 1, 1, 3);
  if (s.board_mode_label) grid->addWidget(s.board_mode_label, 2, 0);
  if (s.board_mode_combo) {
    s.board_mode_combo->setMinimumWidth(320);
    grid->addWidget(s.board_mode_combo, 2, 1, 1, 2);
  }
  grid->addWidget(s.board_mode_hint_label, 3, 1, 1, 3);
  // Row 4 is the first free row below the four rows filled above.
  add_trigger_inputs_setting(grid, 4);

  s.connection_tab_layout->addWidget(s.connection_group);
  // The stretch keeps the group at the top of the tab instead of spreading it over the tab's
  // height.
  s.connection_tab_layout->addStretch();
}

void build_channel_config_tab() {
  State& s = state();
  s.channel_config_tab = make_tab(&s.channel_config_tab_layout);

  s.board_config_info_label = make_label(
      QStringLiteral("Configure Cyton channel settings before Connect. Settings are sent after "
                     "board mode selection and default reset."),
      theme::label(true, theme::TEXT_SECONDARY));
  s.board_config_info_label->setWordWrap(true);
  s.channel_config_tab_layout->addWidget(s.board_config_info_label);

  s.board_config_top_layout = new QHBoxLayout;
  s.board_config_top_layout->setSpacing(theme::SPACE_SM);
  s.config_board_mode_label = make_label(QStringLiteral("Board mode:"), theme::label(true));
  // The item data codes are what combo_mode returns and what show_mode searches for, so this combo
  // and the Connection combo have to carry the same codes for the two to mirror each other.
  s.config_board_mode_combo = new QComboBox;
  s.config_board_mode_combo->addItem(QStringLiteral("8ch Cyton only \u2022 FS 250 Hz"),
                                     QStringLiteral("cyton8"));
  s.config_board_mode_combo->addItem(QStringLiteral("16ch Cyton + Daisy \u2022 FS 125 Hz"),
                                     QStringLiteral("daisy16"));
  s.config_board_mode_combo->setMinimumWidth(220);
  s.board_config_top_layout->addWidget(s.config_board_mode_label);
  s.board_config_top_layout->addWidget(s.config_board_mode_combo);
  s.board_config_top_layout->addStretch();
  s.channel_config_tab_layout->addLayout(s.board_config_top_layout);

  s.board_config_actions_layout = new QHBoxLayout;
  s.board_config_actions_layout->setSpacing(theme::SPACE_SM);
  s.config_reset_button = new QPushButton(QStringLiteral("Reset Defaults"));
  theme::make_tertiary(s.config_reset_button);
  s.config_close_button = new QPushButton(QStringLiteral("Close"));
  theme::make_tertiary(s.config_close_button);
  s.config_apply_button = new QPushButton(QStringLiteral("Apply"));
  theme::make_primary(s.config_apply_button);
  s.board_config_actions_layout->addWidget(s.config_reset_button);
  s.board_config_actions_layout->addStretch();
  s.board_config_actions_layout->addWidget(s.config_close_button);
  s.board_config_actions_layout->addWidget(s.config_apply_button);
  s.channel_config_tab_layout->addLayout(s.board_config_actions_layout);

  // Seven columns, one for each ConfigColumn value, in the same order as the header labels below.
  s.config_channel_table = new QTableWidget(CONFIG_TABLE_ROWS, 7);
  s.config_channel_table->setHorizontalHeaderLabels(
      {QStringLiteral("Channel"), QStringLiteral("ON/OFF"), QStringLiteral("Gain_set"),
       QStringLiteral("Input_type"), QStringLiteral("Bias_include"), QStringLiteral("SRB2"),
       QStringLiteral("SRB1")});
  s.config_channel_table->verticalHeader()->setVisible(false);
  // Cells change only through their combo boxes, which keep the records in step.
  s.config_channel_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  s.config_channel_table->horizontalHeader()->setStretchLastSection(true);
  s.config_channel_table->setSelectionBehavior(QAbstractItemView::SelectRows);
  // Compact cell editors, so that all 16 rows fit the dialog on a 1920 x 1080 screen.
  theme::add_container_rules(s.config_channel_table,
                             QStringLiteral("QComboBox { min-height: 22px; padding: 0px %1px; }")
                                 .arg(theme::SPACE_SM));
  // Stretch factor 1 gives the table all the spare height of the tab.
  s.channel_config_tab_layout->addWidget(s.config_channel_table, 1);

  s.config_preview_label = make_label(QStringLiteral("SDK command preview: default EEG mode"),
                                      theme::label(false, theme::TEXT_SECONDARY) +
                                          QStringLiteral(" font-family: Consolas, monospace;"));
  s.config_preview_label->setWordWrap(true);
  s.channel_config_tab_layout->addWidget(s.config_preview_label);
}

}  // namespace

// Returns the label of the first option whose code matches. An unknown code comes back as itself,
// so the caller always has something to show.
std::string option_label(const std::vector<config::Option>& options, const std::string& value) {
  for (const config::Option& option : options) {
    if (option.code == value) return option.label;
  }
  return value;
}

// An unmatched bool falls back to text_form(value).
std::string option_label(const std::vector<config::BoolOption>& options, bool value) {
  for (const config::BoolOption& option : options) {
    if (option.code == value) return option.label;
  }
  return text_form(value);
}

// The dialog is a child of the main window and is destroyed with it. build_connection_tab places
// port and mode widgets that must already exist when this runs; any that are still null are
// skipped.
void build_board_config_dialog() {
  State& s = state();
  s.board_config_dialog = new QDialog(s.win);
  QDialog* dialog = s.board_config_dialog;
  dialog->setWindowTitle(QStringLiteral("Corvane EEG - Device Setup"));
  dialog->resize(700, 480);
  dialog->setSizeGripEnabled(true);
  dialog->setStyleSheet(theme::GLOBAL_QSS);

  s.board_config_layout = new QVBoxLayout(dialog);
  s.board_config_layout->setContentsMargins(theme::SPACE_LG, theme::SPACE_LG, theme::SPACE_LG,
                                            theme::SPACE_LG);
  s.board_config_layout->setSpacing(theme::SPACE_MD);

  s.hardware_setup_title = make_label(QStringLiteral("Device Setup"),
                                      theme::label(true, theme::TEXT_PRIMARY, theme::TYPE_SECTION));
  s.hardware_setup_subtitle = make_label(
      QStringLiteral("Connect an OpenBCI Cyton or Cyton-Daisy board and configure channels."),
      theme::label(false, theme::TEXT_SECONDARY, {}, true));
  s.hardware_setup_subtitle->setWordWrap(true);

  s.hardware_setup_tabs = new QTabWidget;
  s.hardware_setup_tabs->setStyleSheet(QStringLiteral("QTabBar::tab { min-width: 150px; }"));
  build_connection_tab();
  build_channel_config_tab();
  s.hardware_setup_tabs->addTab(s.connection_tab, QStringLiteral("Connection"));
  s.hardware_setup_tabs->addTab(s.channel_config_tab, QStringLiteral("Channel Configuration"));

  s.dialog_footer_layout = new QHBoxLayout;
  s.dialog_footer_layout->setSpacing(theme::SPACE_SM);
  s.dialog_cancel_button = new QPushButton(QStringLiteral("Cancel"));
  theme::make_tertiary(s.dialog_cancel_button);
  s.dialog_connect_button = new QPushButton(QStringLiteral("\u2713 Connect"));
  theme::make_primary(s.dialog_connect_button);
  s.dialog_footer_layout->addStretch();
  s.dialog_footer_layout->addWidget(s.dialog_cancel_button);
  s.dialog_footer_layout->addWidget(s.dialog_connect_button);

  s.board_config_layout->addWidget(s.hardware_setup_title);
  s.board_config_layout->addWidget(s.hardware_setup_subtitle);
  s.board_config_layout->addWidget(s.hardware_setup_tabs, 1);
  s.board_config_layout->addLayout(s.dialog_footer_layout);

  // A dialog makes its first auto-default button the default one, and Enter in any field then
  // clicks it: Enter in the port chooser would press Refresh and lose the typed port. Enter
  // belongs to the field it is typed in.
  for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
    // Both flags are cleared: setDefault(false) alone would leave the dialog free to pick an
    // auto-default button again.
    button->setAutoDefault(false);
    button->setDefault(false);
  }
}

// Sizes and places the setup dialog. With an available area of 0,0 1920x1080 and a wanted size of
// 2000x600, room is 1896x1032 and the size 1896x600; the dialog is centred over the window, then
// its left edge is clamped into [0, 24]. Its top is never above available.top()+24. The margin
// taken off `room` keeps each clamp's upper bound at or above its lower one. With no valid area,
// nothing is shrunk or clamped.
QRect setup_dialog_geometry(const QSize& wanted, const QRect& over, const QRect& available) {
  // Room is left for the window manager's frame and title bar.
  const QSize room = available.isValid() ? available.size() - QSize(24, 48) : wanted;
  // expandedTo keeps at least 1x1 when `wanted` is empty or the room is negative.
  const QSize size = wanted.boundedTo(room).expandedTo(QSize(1, 1));
  QRect rect(QPoint(0, 0), size);
  rect.moveCenter(over.isValid() ? over.center() : available.center());
  if (available.isValid()) {
    rect.moveLeft(std::clamp(rect.left(), available.left(), available.right() - size.width() + 1));
    rect.moveTop(
        std::clamp(rect.top(), available.top() + 24, available.bottom() - size.height() + 1));
  }
  return rect;
}

// Sizes the dialog so that only the active mode's rows show in full, while every column fits. The
// table's own size hint is swapped for the computed one inside the dialog's hint. The result is
// never below the 700x480 set when the dialog is built.
void fit_setup_dialog() {
  State& s = state();
  QDialog* dialog = s.board_config_dialog;
  QTableWidget* table = s.config_channel_table;
  if (!dialog || !table) return;
  // Style sheets set the controls' sizes only once they are polished.
  dialog->ensurePolished();
  for (QWidget* child : dialog->findChildren<QWidget*>()) child->ensurePolished();
  table->resizeRowsToContents();
  // With the 8-channel mode this counts 8 rows; the rest lie below and are reached by scrolling.
  const int rows = active_config_channel_count(table_mode());
  // A few pixels spare: the header's hint and the style sheet's border round differently.
  int table_height = table->horizontalHeader()->sizeHint().height() + 2 * table->frameWidth() + 6;
  for (int r = 0; r < std::min(rows, table->rowCount()); ++r) table_height += table->rowHeight(r);
  // Rows of the other mode lie below: the scroll bar takes its width beside the columns.
  int table_width = 2 * table->frameWidth() + table->verticalScrollBar()->sizeHint().width();
  for (int c = 0; c < table->columnCount(); ++c) table_width += table->columnWidth(c);
  // Activating the layout before reading sizeHint makes the hint include the polished sizes
  // computed just above.
  if (QLayout* layout = dialog->layout()) layout->activate();
  const QSize hint = dialog->sizeHint();
  const QSize table_hint = table->sizeHint();
  const QSize wanted(std::max({700, hint.width(), hint.width() - table_hint.width() + table_width}),
                     std::max(480, hint.height() - table_hint.height() + table_height));
  const QRect over = s.win ? s.win->frameGeometry() : QRect();
  // The stored available geometry is used first; the window's screen is used only when that
  // geometry is invalid.
  QRect available = s.available_geom;
  if (!available.isValid() && s.win && s.win->screen()) {
    available = s.win->screen()->availableGeometry();
  }
  dialog->setGeometry(setup_dialog_geometry(wanted, over, available));
}

// An empty port always opens the setup dialog. Otherwise Connect goes straight through for a port
// the user picked, the demo port, a USB serial device, or while a board is already prepared; any
// other port sends the user to the dialog to choose.
void connect_from_toolbar() {
  const State& s = state();
  const QString port = selected_port_text();
  const bool usable = !port.isEmpty() && (s.port_chosen_by_user || port == s.demo_port ||
                                          is_usb_serial_device(port) || s.board_prepared);
  if (usable) {
    connect_board();
  } else {
    show_system_control_panel();
  }
}

void show_system_control_panel() {
  State& s = state();
  if (!s.board_config_dialog) return;
  // The Connection combo's mode is copied into the dialog's combo before the rebuild, because
  // table_mode reads the dialog's combo first and the row count depends on it.
  std::string mode = combo_mode(s.board_mode_combo);
  if (mode.empty()) mode = s.BOARD_MODE;
  show_mode(s.config_board_mode_combo, mode);

  rebuild_board_config_table();
  refresh_serial_ports();

  // While a board is prepared, every setup control is disabled and only Disconnect is enabled, the
  // same split set_connected_ui makes.
  const bool editable = !s.board_prepared;
  for (QWidget* widget : std::initializer_list<QWidget*>{
           s.config_board_mode_combo, s.config_reset_button, s.config_apply_button,
           s.board_mode_combo, s.port_combo, s.refresh_ports_button, s.connect_button,
           s.dialog_connect_button}) {
    set_enabled(widget, editable);
  }
  set_enabled(s.disconnect_button, !editable);

  // The dialog always opens on the Connection tab and is sized before it is shown, so it first
  // appears at its fitted geometry.
  if (s.hardware_setup_tabs) s.hardware_setup_tabs->setCurrentIndex(0);
  fit_setup_dialog();
  s.board_config_dialog->show();
  s.board_config_dialog->raise();
  s.board_config_dialog->activateWindow();
  s.board_config_dialog->setFocus();
}

// Item data holds each option's code. Adding the first item makes index 0 current, so an unknown
// `current_value` shows the first option, and the next sync writes that option's code into the
// record. The preview connection is made after the index is set, so building a combo triggers no
// preview.
QComboBox* create_config_combo(const std::vector<config::Option>& options,
                               const std::string& current_value, bool enabled) {
  auto* combo = new QComboBox;
  for (const config::Option& option : options) {
    combo->addItem(QString::fromStdString(option.label), QString::fromStdString(option.code));
  }
  const int index = combo->findData(QString::fromStdString(current_value));
  if (index >= 0) combo->setCurrentIndex(index);
  combo->setEnabled(enabled);
  connect_to_preview(combo);
  return combo;
}

// The bool variant stores the code as a bool QVariant and finds the current value the same way.
QComboBox* create_config_combo(const std::vector<config::BoolOption>& options, bool current_value,
                               bool enabled) {
  auto* combo = new QComboBox;
  for (const config::BoolOption& option : options) {
    combo->addItem(QString::fromStdString(option.label), option.code);
  }
  const int index = combo->findData(current_value);
  if (index >= 0) combo->setCurrentIndex(index);
  combo->setEnabled(enabled);
  connect_to_preview(combo);
  return combo;
}

// Null when there is no table, the cell has no widget, or the widget is not a combo.
QComboBox* config_cell_combo(int row, int col) {
  QTableWidget* table = state().config_channel_table;
  if (!table) return nullptr;
  return qobject_cast<QComboBox*>(table->cellWidget(row, col));
}

// Rebuilds all 16 rows from the stored records; the combos are made with the current values
// already set. Rows past the mode's channel count get an "inactive" name, grey text and disabled
// combos. One preview update runs at the end.
void rebuild_board_config_table() {
  State& s = state();
  QTableWidget* table = s.config_channel_table;
  if (!table) return;
  const int active = channel_count_for_mode(table_mode());
  if (s.channel_config_state.size() < CONFIG_TABLE_ROWS) {
    s.channel_config_state.resize(CONFIG_TABLE_ROWS);
  }

  // blockSignals returns the earlier state, which is restored below, so a caller that had already
  // blocked the table stays blocked.
  const bool was_blocked = table->blockSignals(true);
  // clearContents deletes the old items and cell widgets, and with them their preview connections.
  table->clearContents();
  table->setRowCount(CONFIG_TABLE_ROWS);
  for (int row = 0; row < CONFIG_TABLE_ROWS; ++row) {
    const int channel = row + 1;
    const bool active_row = channel <= active;
    const ChannelConfig& record = s.channel_config_state[row];

    auto* name =
        new QTableWidgetItem(active_row ? QStringLiteral("Ch%1").arg(channel)
                                        : QStringLiteral("Ch%1 (inactive in 8ch)").arg(channel));
    if (!active_row) name->setForeground(QBrush(QColor(theme::TEXT_DISABLED)));
    table->setItem(row, COL_CHANNEL, name);

    // Cells are editable only on active rows and only while no board is prepared.
    const bool editable = active_row && !s.board_prepared;
    table->setCellWidget(row, COL_ON_OFF,
                         create_config_combo(config::ON_OFF_OPTIONS, record.enabled, editable));
    table->setCellWidget(row, COL_GAIN,
                         create_config_combo(config::GAIN_OPTIONS, record.gain, editable));
    table->setCellWidget(
        row, COL_INPUT,
        create_config_combo(config::INPUT_TYPE_OPTIONS, record.input_type, editable));
    table->setCellWidget(row, COL_BIAS,
                         create_config_combo(config::INCLUDE_OPTIONS, record.bias, editable));
    table->setCellWidget(row, COL_SRB2,
                         create_config_combo(config::CONNECT_OPTIONS, record.srb2, editable));
    table->setCellWidget(row, COL_SRB1,
                         create_config_combo(config::CONNECT_OPTIONS, record.srb1, editable));
    for (int col = COL_ON_OFF; col <= COL_SRB1; ++col) {
      if (QWidget* cell = table->cellWidget(row, col)) {
        cell->setToolTip(QString::fromUtf8(channel_setting_tooltip(col)));
      }
    }
    table->setRowHidden(row, false);
  }
  table->resizeColumnsToContents();
  table->blockSignals(was_blocked);
  update_config_preview_from_table();
}

// Copies every row's combo values into the records, inactive rows included, so their settings
// survive a mode change. The row count is the smallest of the table, the record vector and 16, so
// neither is indexed past its end, and a cell without a combo leaves its field unchanged.
void sync_board_config_from_table() {
  State& s = state();
  QTableWidget* table = s.config_channel_table;
  if (!table) return;
  const int rows = std::min(
      {CONFIG_TABLE_ROWS, table->rowCount(), static_cast<int>(s.channel_config_state.size())});
  for (int row = 0; row < rows; ++row) {
    ChannelConfig& record = s.channel_config_state[row];
    if (QComboBox* combo = config_cell_combo(row, COL_ON_OFF)) {
      record.enabled = combo->currentData().toBool();
    }
    // Pointers to members map each text column to its string field; ON/OFF holds a bool and is
    // read above.
    const std::pair<int, std::string ChannelConfig::*> text_columns[] = {
        {COL_GAIN, &ChannelConfig::gain},
        {COL_INPUT, &ChannelConfig::input_type},
        {COL_BIAS, &ChannelConfig::bias},
        {COL_SRB2, &ChannelConfig::srb2},
        {COL_SRB1, &ChannelConfig::srb1}};
    for (const auto& [col, field] : text_columns) {
      if (QComboBox* combo = config_cell_combo(row, col)) {
        record.*field = combo->currentData().toString().toStdString();
      }
    }
  }
}

// Syncs first, so the preview matches the combos. The channel count comes from the dialog's combo
// alone. Only the first four commands are shown: with 8 active channels, the preview holds
// channels 1 to 4 and then "  ...". Any exception, including `at` past the records or a failing
// command build, replaces the preview with the error text.
void update_config_preview_from_table() {
  State& s = state();
  if (!s.config_preview_label) return;
  try {
    sync_board_config_from_table();
    const int active = active_config_channel_count(combo_mode(s.config_board_mode_combo));
    QStringList commands;
    for (int channel = 1; channel <= active; ++channel) {
      commands << QString::fromStdString(
          build_channel_setting_command(channel, s.channel_config_state.at(channel - 1)));
    }
    QString text = QStringLiteral("SDK preview: ") + commands.mid(0, 4).join(QStringLiteral("  "));
    if (commands.size() > 4) text += QStringLiteral("  ...");
    s.config_preview_label->setText(text);
  } catch (const std::exception& error) {
    s.config_preview_label->setText(QStringLiteral("SDK preview unavailable: ") +
                                    QString::fromStdString(error.what()));
  }
}

// Replaces every record, then re-renders the table and the preview from them.
void reset_board_channel_defaults() {
  state().channel_config_state = make_default_channel_configs();
  rebuild_board_config_table();
  debug_log("config", "channel config reset to EEG defaults");
}

// Writes the combos into the records and mirrors the dialog's mode onto the Connection combo. It
// then switches to the Connection tab, since connecting happens there.
void apply_board_config_dialog() {
  State& s = state();
  sync_board_config_from_table();
  const std::string mode = combo_mode(s.config_board_mode_combo);
  show_mode(s.board_mode_combo, mode);
  update_config_preview_from_table();
  debug_log("config", "board config applied", mode);
  if (s.hardware_setup_tabs) s.hardware_setup_tabs->setCurrentIndex(0);
  show_message(
      MessageKind::Information, QStringLiteral("Channel configuration applied"),
      QStringLiteral(
          "Channel configuration has been applied. Open the Connection tab and press Connect."),
      s.board_config_dialog);
}

// Without a prepared board, the new mode goes to the Connection combo and the head-plot
// assignments reset for the new channel count. With a prepared board, only the table is rebuilt;
// it is read-only then.
void on_config_board_mode_changed() {
  State& s = state();
  if (!s.board_prepared) {
    const std::string mode = combo_mode(s.config_board_mode_combo);
    show_mode(s.board_mode_combo, mode);
    apply_default_headplot_assignments(channel_count_for_mode(mode), true);
  }
  rebuild_board_config_table();
  // The other mode has another number of rows to show.
  if (s.board_config_dialog && s.board_config_dialog->isVisible()) fit_setup_dialog();
}

// Ignored while a board is prepared; otherwise it mirrors the mode the other way and resets the
// head-plot assignments.
void on_top_board_mode_changed() {
  State& s = state();
  if (s.board_prepared) return;
  const std::string mode = combo_mode(s.board_mode_combo);
  show_mode(s.config_board_mode_combo, mode);
  apply_default_headplot_assignments(channel_count_for_mode(mode), true);
}

// Connected: setup controls off; Disconnect, impedance, Start and Start Logging on. Disconnected:
// the reverse. The channel selector is on only while connected and not logging.
void set_connected_ui(bool is_connected) {
  State& s = state();
  for (QWidget* widget : std::initializer_list<QWidget*>{
           s.port_combo, s.refresh_ports_button, s.board_mode_combo, s.config_board_mode_combo,
           s.config_reset_button, s.config_apply_button, s.connect_button,
           s.dialog_connect_button}) {
    set_enabled(widget, !is_connected);
  }
  set_enabled(s.disconnect_button, is_connected);
  // Also during a test: the impedance dialog holds the only Stop.
  set_enabled(s.impedance_button, is_connected);
  set_enabled(s.start_button, is_connected);
  set_enabled(s.start_logging_button, is_connected);
  set_enabled(s.channel_selector, is_connected && !s.logging_active);
}

// The pill now shows a connection status, so the no-data warning flag is cleared. `ok` takes
// precedence over `warn`, and neither gives the idle tone.
void update_connection_status(const QString& headline, const QString& detail, bool ok, bool warn) {
  State& s = state();
  s.no_data_warning_on_pill = false;
  const QString tone =
      ok ? QStringLiteral("success") : (warn ? QStringLiteral("warn") : QStringLiteral("idle"));
  if (s.connection_status_label) {
    s.connection_status_label->setText(QStringLiteral("\u25cf ") + headline);
    s.connection_status_label->setStyleSheet(
        theme::label(true, theme::status_tone_color(tone), theme::TYPE_BODY));
  }
  if (s.connection_status_detail_label) {
    s.connection_status_detail_label->setText(detail);
    s.connection_status_detail_label->setStyleSheet(
        theme::label(false, theme::TEXT_SECONDARY, {}, true));
    // An empty detail hides its label rather than leaving a blank line in the pill.
    s.connection_status_detail_label->setVisible(!detail.isEmpty());
  }
  if (s.connection_status_container) {
    theme::style_container(s.connection_status_container, theme::status_pill_container(tone));
  }
}

}  // namespace corvane
