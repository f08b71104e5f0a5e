// Window assembly, start-up, shutdown and panel views of the main window. GUI thread only.
#include "gui/app.h"

#include <qcustomplot.h>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QFont>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <set>

#include "command_line.h"
#include "config.h"
#include "gui/bar_fitting.h"
#include "gui/board_config_panel.h"
#include "gui/demo_board.h"
#include "gui/dialogs.h"
#include "gui/display_controls.h"
#include "gui/fft_panel.h"
#include "gui/headplot_panel.h"
#include "gui/impedance_panel.h"
#include "gui/plot_widgets.h"
#include "gui/shortcuts.h"
#include "gui/spectrum_controls.h"
#include "gui/status_bar.h"
#include "gui/termination_signals.h"
#include "gui/theme.h"
#include "gui/time_series_panel.h"
#include "gui/tooltips.h"
#include "hardware/acquisition.h"
#include "hardware/board_service.h"
#include "hardware/impedance_service.h"
#include "hardware/lsl_outlet.h"
#include "hardware/lsl_service.h"
#include "logging_utils.h"
#include "markers/lsl_markers.h"
#include "markers/marker_controls.h"
#include "markers/marker_session.h"
#include "markers/sample_clock.h"
#include "review/review_session.h"
#include "settings/settings_operations.h"
#include "signal_processing/fft_processing.h"
#include "signal_processing/filters.h"
#include "signal_processing/heatmap_processing.h"
#include "state.h"

namespace corvane {

namespace {

// The main window: a plain top-level widget whose resize and close events take the
// application's own road.
class MainWindow : public QWidget {
 public:
  // This exposes QWidget's own resize handling, so that _autofit_resize_event can run the default
  // layout before its own step.
  void base_resize_event(QResizeEvent* event) { QWidget::resizeEvent(event); }

 protected:
  // Both event handlers pass the event on to free functions, which work through state() rather
  // than the widget's members.
  void resizeEvent(QResizeEvent* event) override { _autofit_resize_event(event); }
  void closeEvent(QCloseEvent* event) override { _fast_close_event(event); }
};

// A bar in its own background with a divider line on one side ("top" or "bottom").
void style_lined_bar(QWidget* bar, const QString& bg, const QString& side) {
  // The one style sheet sets background, text colour and a 1 px divider on the named side only;
  // "border: none" clears the other three sides.
  theme::style_container(bar, QString("background-color: %1; color: %2; border: none; "
                                      "border-%3: 1px solid %4;")
                                  .arg(bg, theme::TEXT_PRIMARY, side, theme::DIVIDER));
}

// A bar of fixed height with a divider line at its bottom; returns its horizontal layout.
QHBoxLayout* fill_fixed_bar(QWidget* bar, int height, const QString& bg) {
  // The bar's height is fixed, so the button rule below can take its minimum height from that
  // height.
  bar->setFixedHeight(height);
  style_lined_bar(bar, bg, "bottom");
  // Buttons fit the bar: its height less the 4 px margins, the padding and the border.
  const int button_height = height - 2 * theme::SPACE_XS - 2 * theme::SPACE_XS - 2;
  theme::add_container_rules(bar, QString("QPushButton { min-height: %1px; }").arg(button_height));
  auto* layout = new QHBoxLayout(bar);
  layout->setContentsMargins(theme::SPACE_MD, theme::SPACE_XS, theme::SPACE_MD, theme::SPACE_XS);
  layout->setSpacing(theme::SPACE_SM);
  // At 1280 px the bars are a few pixels short: narrower gaps keep every caption whole.
  narrow_spacing_when_short(bar, layout, theme::SPACE_XS);
  return layout;
}

QPushButton* tertiary_button(const QString& caption) {
  auto* button = new QPushButton(caption);
  theme::make_tertiary(button);
  return button;
}

QLabel* styled_label(const QString& text, const QString& style) {
  auto* label = new QLabel(text);
  label->setStyleSheet(style);
  return label;
}

// The order of the addWidget calls is the left-to-right order of the bar. Each widget is kept in
// state() so that wire_signals and the status code can reach it later.
void build_system_bar() {
  State& s = state();
  s.system_bar = new QWidget();
  s.system_bar_layout = fill_fixed_bar(s.system_bar, 48, theme::BG_SYSTEM_BAR);

  s.system_button = tertiary_button("\u2699  Device Setup");
  s.system_bar_layout->addWidget(s.system_button);
  s.settings_button = tertiary_button("Settings \u25be");
  // The caption carries the arrow; the button's own menu arrow would be a second one.
  s.settings_button->setStyleSheet(
      QStringLiteral("QPushButton::menu-indicator { image: none; width: 0px; }"));
  auto* settings_menu = new QMenu(s.settings_button);
  settings_menu->setStyleSheet(
      QStringLiteral("QMenu { background-color: %1; color: %2; border: 1px solid %3; "
                     "padding: 4px 0px; } QMenu::item { padding: 6px 24px 6px 16px; } "
                     "QMenu::item:selected { background-color: %4; }")
          .arg(theme::BG_SURFACE_RAISED, theme::TEXT_PRIMARY, theme::BORDER,
               theme::BG_SURFACE_HOVER));
  // The two actions are stored in state(), so that wire_signals can connect them to save and load.
  s.save_settings_action = settings_menu->addAction("Save Settings\u2026");
  s.load_settings_action = settings_menu->addAction("Load Settings\u2026");
  s.settings_button->setMenu(settings_menu);
  s.system_bar_layout->addWidget(s.settings_button);
  // The control bar has no room left at 1280 px.
  add_marker_controls(s.system_bar_layout);
  // This stretch and the one after the title group share the free space, which keeps the title
  // group between the left-hand buttons and the status pill.
  s.system_bar_layout->addStretch(1);

  s.header_title_group = new QWidget();
  s.header_title_group_layout = new QHBoxLayout(s.header_title_group);
  s.header_title_group_layout->setContentsMargins(0, 0, 0, 0);
  s.header_title_group_layout->setSpacing(8);
  s.app_title_label =
      styled_label("Corvane EEG", theme::label(true, theme::ACCENT, theme::TYPE_TITLE));
  s.app_title_label->setAlignment(Qt::AlignCenter);
  s.header_recording_badge =
      styled_label("\u25cf REC", theme::label(true, theme::STATUS_ERROR, theme::TYPE_CAPTION));
  // The badge starts hidden and is shown only while a recording runs.
  s.header_recording_badge->setVisible(false);
  s.header_title_group_layout->addWidget(s.app_title_label);
  s.header_title_group_layout->addWidget(s.header_recording_badge);
  s.system_bar_layout->addWidget(s.header_title_group);
  s.system_bar_layout->addStretch(1);

  // A frame, so that the pill's padding from the style sheet applies.
  s.connection_status_container = new QFrame();
  s.connection_status_container->setMinimumWidth(240);
  theme::style_container(s.connection_status_container, theme::status_pill_container("idle"));
  s.connection_status_container_layout = new QVBoxLayout(s.connection_status_container);
  s.connection_status_container_layout->setContentsMargins(0, 0, 0, 0);
  s.connection_status_container_layout->setSpacing(0);
  // The pill gives way first where the bar is short of room: its lines end in an ellipsis.
  s.connection_status_label = new ElidedLabel("\u25cf Disconnected");
  s.connection_status_label->setStyleSheet(
      theme::label(true, theme::status_tone_color("idle"), theme::TYPE_BODY));
  s.connection_status_detail_label = new ElidedLabel();
  s.connection_status_detail_label->setStyleSheet(
      theme::label(false, theme::TEXT_SECONDARY, {}, true));
  // The detail line starts hidden; update_connection_status is given a detail text and decides
  // whether it shows.
  s.connection_status_detail_label->setVisible(false);
  s.connection_status_container_layout->addWidget(s.connection_status_label);
  s.connection_status_container_layout->addWidget(s.connection_status_detail_label);
  s.system_bar_layout->addWidget(s.connection_status_container);

  s.session_info_toggle_button = tertiary_button("Session Info \u25be");
  s.system_bar_layout->addWidget(s.session_info_toggle_button);
  s.help_button = tertiary_button("Help");
  s.system_bar_layout->addWidget(s.help_button);
  s.system_bar_layout->addWidget(theme::divider());
  s.close_button = tertiary_button("Exit");
  s.system_bar_layout->addWidget(s.close_button);
  // This runs last so that it also reaches buttons that add_marker_controls placed in the bar.
  for (QPushButton* button : s.system_bar->findChildren<QPushButton*>())
    theme::keep_caption_whole(button);
}

// Only Connect and LSL start enabled here; the stream, recording, impedance and disconnect buttons
// wait for a board.
void build_control_bar() {
  State& s = state();
  s.control_bar = new QWidget();
  s.control_bar_layout = fill_fixed_bar(s.control_bar, 44, theme::BG_CONTROL_BAR);

  s.connect_button = new QPushButton("\u2713 Connect");
  theme::make_primary(s.connect_button);
  s.disconnect_button = new QPushButton("\u2715 Disconnect");
  theme::make_destructive_outline(s.disconnect_button);
  s.disconnect_button->setEnabled(false);
  s.start_button = new QPushButton("\u25b6  Start Stream");
  s.start_button->setEnabled(false);
  s.stop_button = new QPushButton("\u25a0  Stop Stream");
  s.stop_button->setEnabled(false);
  s.start_logging_button = new QPushButton("\u25cf Start Recording");
  theme::make_recording(s.start_logging_button);
  s.start_logging_button->setEnabled(false);
  s.stop_logging_button = new QPushButton("Stop Recording");
  s.stop_logging_button->setEnabled(false);
  s.logging_time_label = styled_label("Rec: 00:00", theme::label(true, theme::TEXT_SECONDARY));
  s.logging_time_label->setAlignment(Qt::AlignCenter);
  s.logging_time_label->setMinimumWidth(92);
  s.impedance_button = new QPushButton("Impedance");
  s.impedance_button->setEnabled(false);
  s.impedance_button->setMinimumWidth(95);
  s.lsl_button = new QPushButton("LSL");
  // LSL is a toggle: its toggled signal, wired in wire_signals, both switches the outlet and
  // updates the status bar.
  s.lsl_button->setCheckable(true);
  s.lsl_button->setChecked(false);
  theme::fit_checked_caption(s.lsl_button);

  s.control_bar_layout->addWidget(s.connect_button);
  s.control_bar_layout->addWidget(s.disconnect_button);
  s.control_bar_layout->addWidget(theme::divider());
  s.control_bar_layout->addWidget(s.start_button);
  s.control_bar_layout->addWidget(s.stop_button);
  s.control_bar_layout->addWidget(theme::divider());
  s.control_bar_layout->addWidget(s.start_logging_button);
  s.control_bar_layout->addWidget(s.stop_logging_button);
  s.control_bar_layout->addWidget(s.logging_time_label);
  s.control_bar_layout->addWidget(theme::divider());
  s.control_bar_layout->addWidget(s.impedance_button);
  s.control_bar_layout->addWidget(theme::divider());
  s.control_bar_layout->addWidget(s.lsl_button);
  s.control_bar_layout->addStretch(1);

  // Created with the control bar, placed by the device setup dialog and the time-series header.
  s.port_label = styled_label("Port:", theme::label(true));
  s.port_combo = new QComboBox();
  s.port_combo->setEditable(true);
  s.refresh_ports_button = tertiary_button("\u21bb Refresh");
  s.board_mode_label = styled_label("Board:", theme::label(true));
  s.board_mode_combo = new QComboBox();
  // The item data matches the --mode values, and apply_board_options finds the entry by that data.
  s.board_mode_combo->addItem("8ch Cyton only \u2022 FS 250 Hz", "cyton8");
  s.board_mode_combo->addItem("16ch Cyton + Daisy \u2022 FS 125 Hz", "daisy16");
  s.stream_status_label =
      styled_label("Stream: idle", theme::label(false, theme::TEXT_SECONDARY, {}, true));
  s.time_full_button = tertiary_button("\u2922 Time");
}

// The panel is built hidden; toggle_session_info shows it and changes the caption's arrow.
void build_session_info_panel() {
  State& s = state();
  s.session_info_panel = new QWidget();
  style_lined_bar(s.session_info_panel, theme::BG_CONTENT, "bottom");
  s.session_info_panel_layout = new QHBoxLayout(s.session_info_panel);
  s.session_info_panel_layout->setContentsMargins(12, 8, 12, 8);
  // The stream line runs to well over 1280 px with a Daisy: it wraps rather than widen the window.
  s.stream_status_label->setWordWrap(true);
  // With stretch factor 1 the stream line takes the panel's spare width before the fixed labels to
  // its right.
  s.session_info_panel_layout->addWidget(s.stream_status_label, 1);
  s.packet_loss_label =
      styled_label(packet_loss_text(0, 0), theme::label(false, theme::TEXT_SECONDARY, {}, true));
  s.session_info_panel_layout->addSpacing(theme::SPACE_LG);
  s.session_info_panel_layout->addWidget(s.packet_loss_label);
  s.session_info_panel_layout->addSpacing(theme::SPACE_LG);
  s.session_recording_label =
      styled_label("Not recording", theme::label(false, theme::TEXT_SECONDARY, {}, true));
  s.session_info_panel_layout->addWidget(s.session_recording_label);
  s.session_info_panel_layout->addSpacing(theme::SPACE_LG);
  s.session_info_panel_layout->addWidget(build_measured_rate_label());
  add_session_notice(s.session_info_panel_layout);
  add_marker_info(s.session_info_panel_layout);
  s.session_info_panel_layout->addStretch(1);
  s.session_info_panel->setVisible(false);
}

// The three panels must exist before the splitters take their widgets, and root_layout must
// already hold the bars so that the splitter lands below them.
void build_splitters() {
  State& s = state();
  build_time_series_panel();
  build_fft_panel();
  build_headplot_panel();

  s.right_splitter = new QSplitter(Qt::Vertical);
  s.right_splitter->addWidget(s.fft_panel_widget);
  s.right_splitter->addWidget(s.heatmap_panel_widget);
  s.right_splitter->setStretchFactor(0, 1);
  s.right_splitter->setStretchFactor(1, 1);
  // The two right-hand plots start at equal heights; apply_panel_view restores 450/450 when it
  // returns to the normal view.
  s.right_splitter->setSizes({450, 450});

  s.main_splitter = new QSplitter(Qt::Horizontal);
  s.main_splitter->addWidget(s.left_panel_widget);
  s.main_splitter->addWidget(s.right_splitter);
  s.main_splitter->setStretchFactor(0, 48);
  s.main_splitter->setStretchFactor(1, 52);
  // These starting sizes add up to 1920 px; set_main_splitter_default_ratio later replaces them
  // with 48 % of the real width.
  s.main_splitter->setSizes({922, 998});
  s.root_layout->addWidget(s.main_splitter, 1);
}

void build_bottom_bar() {
  State& s = state();
  // The bar has the window as its parent, but it never joins root_layout.
  s.bottom_bar = new QWidget(s.win);
  style_lined_bar(s.bottom_bar, theme::BG_SYSTEM_BAR, "top");
  s.bottom_bar_layout = new QHBoxLayout(s.bottom_bar);
  s.bottom_bar_layout->setContentsMargins(10, 4, 10, 4);
  s.bottom_bar_layout->setSpacing(8);
  s.channel_selector_label = styled_label("Channels", theme::label(true));
  s.channel_selector = new QListWidget();
  s.channel_selector->setSelectionMode(QAbstractItemView::MultiSelection);
  s.channel_selector->setFlow(QListView::LeftToRight);
  s.channel_selector->setWrapping(true);
  s.channel_selector->setResizeMode(QListView::Adjust);
  s.channel_selector->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  s.channel_selector->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  s.channel_selector->setMaximumHeight(58);
  s.channel_selector->setMinimumWidth(440);
  s.bottom_hint = styled_label(
      "Select channels \u2022 Left: Time Series \u2022 Right top: FFT \u2022 Right bottom: Head "
      "Plot",
      theme::label(true, theme::TEXT_SECONDARY));
  s.bottom_bar_layout->addWidget(s.channel_selector_label);
  s.bottom_bar_layout->addWidget(s.channel_selector, 1);
  s.bottom_bar_layout->addWidget(s.bottom_hint);
  // Never placed in the window's layout: the selector only holds the current selection.
  s.bottom_bar->setVisible(false);
}

// Every widget connected here must already exist, so build_app calls this only after all the build
// steps. Each lambda reads state() when it fires, not when it is connected.
void wire_signals() {
  State& s = state();
  // Close and Cancel both only hide the device setup dialog.
  auto hide_setup = [] { state().board_config_dialog->hide(); };
  QObject::connect(s.refresh_ports_button, &QPushButton::clicked, [] { refresh_serial_ports(); });
  QObject::connect(s.system_button, &QPushButton::clicked, [] { show_system_control_panel(); });
  QObject::connect(s.config_board_mode_combo, qOverload<int>(&QComboBox::currentIndexChanged),
                   [] { on_config_board_mode_changed(); });
  QObject::connect(s.config_reset_button, &QPushButton::clicked,
                   [] { reset_board_channel_defaults(); });
  QObject::connect(s.config_apply_button, &QPushButton::clicked,
                   [] { apply_board_config_dialog(); });
  QObject::connect(s.config_close_button, &QPushButton::clicked, hide_setup);
  QObject::connect(s.board_mode_combo, qOverload<int>(&QComboBox::currentIndexChanged),
                   [] { on_top_board_mode_changed(); });
  // Connecting a board ends the review of a recording.
  auto connect_to_board = [] {
    close_recording_review();
    connect_board();
  };
  QObject::connect(s.connect_button, &QPushButton::clicked, [] {
    close_recording_review();
    connect_from_toolbar();
  });
  // Qt sends activated and textEdited only on user action, so a port set by code does not count as
  // the user's choice.
  QObject::connect(s.port_combo, qOverload<int>(&QComboBox::activated),
                   [] { state().port_chosen_by_user = true; });
  QObject::connect(s.port_combo->lineEdit(), &QLineEdit::textEdited,
                   [] { state().port_chosen_by_user = true; });
  QObject::connect(s.disconnect_button, &QPushButton::clicked, [] { disconnect_board(); });
  QObject::connect(s.dialog_connect_button, &QPushButton::clicked, connect_to_board);
  QObject::connect(s.dialog_cancel_button, &QPushButton::clicked, hide_setup);
  QObject::connect(s.fft_min_spin, qOverload<double>(&QDoubleSpinBox::valueChanged),
                   [] { on_fft_range_changed(); });
  QObject::connect(s.fft_max_spin, qOverload<double>(&QDoubleSpinBox::valueChanged),
                   [] { on_fft_range_changed(); });
  QObject::connect(s.fft_window_combo, &QComboBox::currentTextChanged,
                   [](const QString& text) { on_fft_window_changed(text); });
  QObject::connect(s.fft_view_combo, qOverload<int>(&QComboBox::currentIndexChanged),
                   [] { update_right_plot_layout(); });
  QObject::connect(s.fft_filter_button, &QPushButton::toggled, [] {
    update_fft_filter_button_text();
    update_right_plot_layout();
  });
  QObject::connect(s.fft_yscale_combo, qOverload<int>(&QComboBox::currentIndexChanged), [] {
    refill_spectrum_ymax_choices();
    update_fft_yscale_label();
    set_fft_plot_labels();
    update_right_plot_layout();
  });
  QObject::connect(s.heat_metric_combo, qOverload<int>(&QComboBox::currentIndexChanged),
                   [] { on_heatmap_control_changed(); });
  // Each head plot control redraws from the current ring contents at once, without waiting for the
  // next timer refresh.
  auto redraw_head = [] { update_heatmap_display(ordered_ring_view()); };
  QObject::connect(s.target_freq_spin, qOverload<double>(&QDoubleSpinBox::valueChanged),
                   redraw_head);
  QObject::connect(s.heat_auto_scale_button, &QPushButton::toggled, redraw_head);
  QObject::connect(s.heat_min_spin, qOverload<double>(&QDoubleSpinBox::valueChanged), redraw_head);
  QObject::connect(s.heat_max_spin, qOverload<double>(&QDoubleSpinBox::valueChanged), redraw_head);
  QObject::connect(s.heat_contour_button, &QPushButton::toggled, redraw_head);
  QObject::connect(s.node_assign_button, &QPushButton::clicked,
                   [] { assign_selected_node_channel(); });
  QObject::connect(s.node_channel_combo, qOverload<int>(&QComboBox::currentIndexChanged),
                   [] { update_node_assign_button_text(); });
  // The filter's cache is reset before the redraw, so that the rows are filtered again with the
  // new setting rather than continuing the old state.
  QObject::connect(s.time_bp_button, &QPushButton::toggled, [] {
    reset_time_bandpass_cache();
    update_notch_button_text();
    update_bandpass_button_text();
    redraw_time_rows_now();
  });
  QObject::connect(s.time_notch_button, &QPushButton::toggled, [] {
    reset_time_bandpass_cache();
    update_notch_button_text();
    redraw_time_rows_now();
  });
  // A change of the low edge leaves the notch caption alone; only the high edge and the two
  // toggles refresh it.
  QObject::connect(s.time_bp_low_spin, qOverload<double>(&QDoubleSpinBox::valueChanged), [] {
    reset_time_bandpass_cache();
    redraw_time_rows_now();
  });
  QObject::connect(s.time_bp_high_spin, qOverload<double>(&QDoubleSpinBox::valueChanged), [] {
    reset_time_bandpass_cache();
    update_notch_button_text();
    redraw_time_rows_now();
  });
  QObject::connect(s.time_full_button, &QPushButton::clicked, [] { toggle_time_full(); });
  QObject::connect(s.fft_full_button, &QPushButton::clicked, [] { toggle_fft_full(); });
  QObject::connect(s.heatmap_full_button, &QPushButton::clicked, [] { toggle_heatmap_full(); });
  QObject::connect(s.channel_selector, &QListWidget::itemSelectionChanged,
                   [] { update_selected_channels(); });
  QObject::connect(s.start_button, &QPushButton::clicked, [] { start_acquisition(); });
  QObject::connect(s.stop_button, &QPushButton::clicked, [] { stop_acquisition(); });
  // Every refresh of data and display is driven by this timer's timeout through update_plot.
  QObject::connect(s.timer, &QTimer::timeout, [] { update_plot(); });
  QObject::connect(s.start_logging_button, &QPushButton::clicked, [] { start_logging(); });
  QObject::connect(s.stop_logging_button, &QPushButton::clicked, [] { finish_recording(); });
  QObject::connect(s.lsl_button, &QPushButton::toggled, [](bool checked) {
    on_lsl_button_toggled(checked);
    set_status_lsl(checked);
  });
  // The Exit button asks before quitting while a recording runs; close_app's default for
  // ask_while_recording is not shown here.
  QObject::connect(s.close_button, &QPushButton::clicked, [] { close_app(true); });
  QObject::connect(s.save_settings_action, &QAction::triggered, [] { save_settings_file(); });
  QObject::connect(s.load_settings_action, &QAction::triggered, [] { load_settings_file(); });
  QObject::connect(s.help_button, &QPushButton::clicked, [] { show_help_dialog(); });
  QObject::connect(s.session_info_toggle_button, &QPushButton::clicked,
                   [] { toggle_session_info(); });
  QObject::connect(s.impedance_button, &QPushButton::clicked, [] { show_impedance_dialog(); });
  QObject::connect(s.impedance_test_one_button, &QPushButton::clicked,
                   [] { start_impedance_single(); });
  QObject::connect(s.impedance_test_selected_button, &QPushButton::clicked,
                   [] { start_impedance_selected(); });
  QObject::connect(s.impedance_stop_button, &QPushButton::clicked, [] { stop_impedance_test(); });
  QObject::connect(s.impedance_reset_button, &QPushButton::clicked,
                   [] { reset_impedance_table(); });
  QObject::connect(s.impedance_export_button, &QPushButton::clicked,
                   [] { export_impedance_csv(); });
}

// The self-check lines go to the console first; update_action_hierarchy runs last, so its emphasis
// follows the disconnected state set earlier.
void make_startup_calls() {
  run_static_configuration_checks();
  rebuild_board_config_table();
  apply_default_headplot_assignments(state().EEG_CHANNEL_COUNT, false);
  refresh_serial_ports();
  set_connected_ui(false);
  update_heat_control_visibility();
  update_fft_filter_button_text();
  update_fft_yscale_label();
  update_fft_header_visibility();
  update_bandpass_button_text();
  update_notch_button_text();
  update_connection_status("Disconnected", "Select a COM port and board mode, then Connect.", false,
                           false);
  refresh_impedance_channels();
  std::string lsl_why;
  // lsl_why receives the reason when the library is unavailable, and apply_lsl_availability is
  // given it whichever way the check went.
  lsl_library_available(&lsl_why);
  apply_lsl_availability(lsl_why);
  show_empty_states();
  update_action_hierarchy();
}

// --record: connects to the port the chooser offers first (the demo board with --demo, the port
// --port names) and records to the file; a failure has shown its message, also on the console,
// and leaves the window as it is, except a name that is taken: nobody is there to choose another,
// so the run ends. With --duration the run ends once the file holds that many seconds of samples.
void record_from_start(const std::string& path, double duration_s) {
  connect_board();
  // board_prepared is false when connect_board failed; connect_board has already reported why.
  if (!state().board_prepared) {
    console_line("Recording not started: no board connected");
    return;
  }
  bool refused_existing = false;
  // refused_existing separates a taken file name from other failures: only a taken name ends the
  // run.
  if (!start_logging_to(path, &refused_existing)) {
    if (refused_existing) {
      close_app();
      // This asks the event loop to end with EXIT_RECORDING_FILE_EXISTS; run_app returns what exec
      // gives back.
      QCoreApplication::exit(EXIT_RECORDING_FILE_EXISTS);
    }
    return;
  }
  // With no --duration, the recording runs until the user stops it.
  if (duration_s <= 0.0) return;
  // The timer is a child of the window, so it is freed with it.
  auto* timer = new QTimer(state().win);
  // FS is read after connect_board, so the count follows the connected mode: 10 s at 250 Hz gives
  // 2500 samples, and ceil turns 2.001 s at 250 Hz (500.25) into 501.
  const long long samples = static_cast<long long>(std::ceil(duration_s * state().FS));
  // The timer checks every 100 ms. It stops itself if the recording ended some other way, and it
  // closes the app once sample_counter reaches the target.
  QObject::connect(timer, &QTimer::timeout, [timer, samples] {
    State& s = state();
    if (!s.logging_active) {
      timer->stop();
      return;
    }
    if (s.sample_counter < samples) return;
    timer->stop();
    console_line("Recording duration reached");
    close_app();
  });
  timer->start(100);
}

// --port and --mode: the port and mode a connect uses, as if chosen in the window.
void apply_board_options(const AppOptions& options) {
  State& s = state();
  // A mode that no combo entry carries is passed over without a message; the parser admits only
  // cyton8 and daisy16.
  if (!options.mode.empty() && s.board_mode_combo) {
    const int index = s.board_mode_combo->findData(QString::fromStdString(options.mode));
    if (index >= 0) s.board_mode_combo->setCurrentIndex(index);
  }
  if (!options.port.empty() && s.port_combo) {
    const QString port = QString::fromStdString(options.port);
    // The list is refreshed first so that a port that is present is chosen as it is; a port not in
    // the list is added as a new entry, so a connect still tries it.
    refresh_serial_ports();
    const int index = s.port_combo->findData(port);
    if (index >= 0) {
      s.port_combo->setCurrentIndex(index);
    } else {
      s.port_combo->addItem(port, port);
      s.port_combo->setCurrentIndex(s.port_combo->count() - 1);
    }
    // The port counts as the user's choice, as if it had been picked in the window.
    s.port_chosen_by_user = true;
  }
}

// Qt's X11 platform ends the process with exit() when its display connection breaks: the open
// recording is closed as an orderly exit closes it, with no box (there is no display to show one).
void close_recording_at_exit() {
  // This runs as an atexit handler, so it does nothing unless a recording is still open. Messages
  // go to the console only, because there may be no display left.
  State& s = state();
  if (!s.logging_active) return;
  set_message_echo(MessageEcho::console_only);
  console_line("Closing the recording before the exit");
  // No exception may leave an atexit handler, so every failure is turned into a console line.
  try {
    finish_recording();
  } catch (const std::exception& e) {
    console_line(std::string("Close warning: ") + e.what());
  } catch (...) {
    console_line("Close warning: unknown error");
  }
}

}  // namespace

QString idle_window_title() {
  return QStringLiteral("Corvane EEG - Time Series | Spectrum | Head Plot");
}

// For example, an available area of 1920x1040 gives 1881x988, truncated toward zero.
QSize normal_window_size(const QRect& available) {
  return QSize(static_cast<int>(available.width() * 0.98),
               static_cast<int>(available.height() * 0.95));
}

void build_app() {
  State& s = state();
  // An empty argument list: Qt's own command-line options are not honoured.
  static int qt_argc = 1;
  static char program_name[] = "corvane-eeg";
  static char* qt_argv[] = {program_name, nullptr};
  // An application object that already exists is reused; the GL variable is set only before a new
  // one is created, since it must be set before the platform loads.
  s.app = qobject_cast<QApplication*>(QCoreApplication::instance());
  // Nothing here draws with OpenGL; without this the X11 platform loads Mesa's software renderer
  // (about 50 MB resident) just to probe for it.
  if (!s.app) qputenv("QT_XCB_GL_INTEGRATION", "none");
  if (!s.app) s.app = new QApplication(qt_argc, qt_argv);
  // The style sheet names one family list; let Qt fall back through it and to Arial's
  // metric-compatible twin where neither is installed.
  QFont::insertSubstitutions("Segoe UI, Arial", {"Segoe UI", "Arial", "Liberation Sans"});
  QFont::insertSubstitutions("Segoe UI", {"Arial", "Liberation Sans"});
  s.app->setStyleSheet(theme::GLOBAL_QSS);

  s.win = new MainWindow();
  s.win->setWindowTitle(idle_window_title());
  theme::style_bar(s.win, theme::BG_APP);
  s.screen = QGuiApplication::primaryScreen();
  // Without a primary screen, available_geom keeps whatever value it already had.
  if (s.screen) s.available_geom = s.screen->availableGeometry();
  s.win->resize(normal_window_size(s.available_geom));

  s.root_layout = new QVBoxLayout(s.win);
  s.root_layout->setContentsMargins(0, 0, 0, 0);
  s.root_layout->setSpacing(0);
  // The bars are built first and then added top to bottom; the splitters, status bar and bottom
  // bar follow in the order of the window.
  build_system_bar();
  build_control_bar();
  build_session_info_panel();
  s.root_layout->addWidget(s.system_bar, 0);
  s.root_layout->addWidget(s.control_bar, 0);
  s.root_layout->addWidget(s.session_info_panel, 0);

  build_review_controls();
  build_board_config_dialog();
  build_splitters();
  s.root_layout->addWidget(build_status_bar(), 0);
  build_bottom_bar();
  build_impedance_dialog();

  initialize_runtime_state();
  // wire_signals, the shortcuts and the tooltips come after every build step, since they reach the
  // widgets through state().
  wire_signals();
  register_window_shortcuts();
  install_display_shortcuts();
  add_tooltips();
  register_marker_keys();
  make_startup_calls();

  // Style sheets set minimum sizes only when a widget is polished; polish now so that the window
  // keeps its normal size instead of growing to the unpolished minimums when it is first shown.
  s.win->ensurePolished();
  for (QWidget* child : s.win->findChildren<QWidget*>()) child->ensurePolished();
  s.root_layout->activate();
  // The second resize undoes any growth that polishing caused; restore_user_settings then runs
  // last, so its values override these defaults.
  s.win->resize(normal_window_size(s.available_geom));
  restore_user_settings();
}

// The command line is read before any QApplication exists, so --help, --version and usage errors
// need no display.
int run_app(int argc, char** argv) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  const CommandLine command_line = parse_command_line(arguments);
  if (command_line.exit_status) {
    // Status 0 (--help and --version) prints to standard output, and any other status to standard
    // error.
    std::fputs(command_line.output.c_str(), *command_line.exit_status == 0 ? stdout : stderr);
    return *command_line.exit_status;
  }
  const AppOptions& options = command_line.options;
  std::string signal_error;
  if (!install_termination_signal_handlers(&signal_error))
    console_line("Signal handling warning: " + signal_error);
  // The demo board lives on this stack frame across exec, and every return after it is started
  // calls stop. A failed start is only a warning, and the run goes on without a demo port.
  DemoBoard demo;
  if (options.demo) {
    std::string error;
    if (demo.start(&error)) {
      state().demo_port = QString::fromStdString(demo.port());
    } else {
      console_line("Demo board warning: " + error);
    }
  }
  // The settings file is named before build_app, whose last step restores the user settings.
  set_user_settings_file(default_user_settings_file());
  build_app();
  State& s = state();
  if (!options.settings_path.empty()) {
    // Applied before the window shows: what it says goes to the console, and a refused file
    // ends the run as a bad option does.
    set_message_echo(MessageEcho::console_only);
    const bool loaded = load_settings_from_file(QString::fromStdString(options.settings_path));
    // Echo goes back to none, so later messages of a run without --record go to the window only.
    set_message_echo(MessageEcho::none);
    if (!loaded) {
      demo.stop();
      // A refused settings file ends the run with the same status as a bad option, before the
      // window is ever shown.
      return EXIT_USAGE;
    }
  }
  if (s.start_maximized) {
    s.win->showMaximized();
  } else {
    s.win->show();
  }
  // Without a window manager nothing sizes a maximised window, and its first layout pass can
  // widen it past the screen; fit it to the available area then.
  QTimer::singleShot(0, [] {
    State& st = state();
    const QRect area = st.available_geom;
    if (area.isValid() && (st.win->width() > area.width() || st.win->height() > area.height())) {
      st.win->setGeometry(area);
    }
  });
  // At 300 ms the splitter is first set from its real width, and the remembered sizes then
  // override that where any exist.
  QTimer::singleShot(300, [] {
    set_main_splitter_default_ratio();
    apply_remembered_splitter_sizes();
  });
  // The rows are fitted at 420 ms, after the splitter sizes of the 300 ms step.
  QTimer::singleShot(420, [] { refresh_time_row_heights(); });
  // A termination signal is turned into an ordinary close, so an open recording is finished the
  // same way the Exit button finishes it.
  watch_termination_signals([](const char* name) {
    console_line(std::string("Received ") + name + ", exiting");
    close_app();
  });
  // The atexit hook is registered after the window exists, since close_recording_at_exit reads
  // state().
  std::atexit(close_recording_at_exit);
  // The board options go after build_app, when the combos exist, and before the recording starts,
  // so that its connect uses them.
  apply_board_options(options);
  if (options.lsl && s.lsl_button) {
    // A disabled LSL button means the outlet cannot be used; its tooltip, which carries the
    // reason, goes to the console instead.
    if (s.lsl_button->isEnabled()) {
      s.lsl_button->setChecked(true);
    } else {
      console_line("--lsl: " + s.lsl_button->toolTip().toStdString());
    }
  }
  if (!options.record_path.empty()) {
    // With --record, messages go to the console as well as the window.
    set_message_echo(MessageEcho::console_too);
    // A zero delay runs the recording once exec has started, after the window is shown; path and
    // duration are copied into the lambda.
    QTimer::singleShot(0, [path = options.record_path, duration = options.duration_s] {
      record_from_start(path, duration);
    });
  } else if (!options.recording.empty()) {
    const QString recording = QString::fromStdString(options.recording);
    // Review opens at 450 ms, after the layout steps at 300 and 420 ms.
    QTimer::singleShot(450, [recording] { open_recording_file(recording); });
  }
  s.exit_code = s.app->exec();
  demo.stop();
  return s.exit_code;
}

// The shipped tables are copied into one value, so that static_configuration_report can check
// them; the electrode nodes come out in the map's ascending key order.
ConfigurationTables shipped_configuration_tables() {
  ConfigurationTables tables;
  tables.channel_cmd_chars = config::CHANNEL_CMD_CHARS;
  tables.default_head_channel_to_node = config::DEFAULT_HEAD_CHANNEL_TO_NODE;
  for (const auto& entry : config::ELECTRODE_POSITIONS)
    tables.electrode_nodes.push_back(entry.first);
  tables.impedance_raw_calibration_points_uv = config::IMPEDANCE_RAW_CALIBRATION_POINTS_UV;
  for (const auto& band : config::BAND_POWER_BANDS) {
    tables.bands.push_back({band.name, band.low, band.high});
  }
  return tables;
}

std::vector<std::string> static_configuration_report(const ConfigurationTables& tables) {
  std::vector<std::string> findings;
  // Each group is guarded on its own so that one failing group never hides the next.
  try {
    const auto n = tables.channel_cmd_chars.size();
    // 16 is the channel count with the Daisy, the longest channel list.
    if (n != 16)
      findings.push_back("CHANNEL_CMD_CHARS length=" + std::to_string(n) + "; expected 16");
  } catch (const std::exception& e) {
    findings.push_back(std::string("CHANNEL_CMD_CHARS check failed: ") + e.what());
  }
  try {
    const std::set<int> nodes(tables.electrode_nodes.begin(), tables.electrode_nodes.end());
    // Both channel counts are built from the same node set, so a default node missing from
    // ELECTRODE_POSITIONS shows up as a short assignment.
    const auto a8 = make_default_head_assignments(8, tables.default_head_channel_to_node, nodes);
    const auto a16 = make_default_head_assignments(16, tables.default_head_channel_to_node, nodes);
    if (a8.size() != 8) {
      findings.push_back("8ch default head assignment has " + std::to_string(a8.size()) +
                         " nodes; expected 8");
    }
    if (a16.size() != 16) {
      findings.push_back("16ch default head assignment has " + std::to_string(a16.size()) +
                         " nodes; expected 16");
    }
    std::set<int> channels;
    for (const auto& entry : a16) channels.insert(entry.second);
    // Fewer than 16 distinct channels among the 16-channel assignment means two nodes share a
    // channel.
    if (channels.size() != 16)
      findings.push_back("16ch default head assignment has duplicate channels");
  } catch (const std::exception& e) {
    findings.push_back(std::string("head assignment check failed: ") + e.what());
  }
  try {
    const auto& points = tables.impedance_raw_calibration_points_uv;
    // The points must number exactly four, each above the one before; the shipped {0, 235.25,
    // 455.46, 697.39} pass.
    bool increasing = points.size() == 4;
    for (std::size_t i = 1; increasing && i < points.size(); ++i) {
      increasing = points[i] > points[i - 1];
    }
    if (!increasing)
      findings.push_back("impedance raw calibration points are not strictly increasing");
  } catch (const std::exception& e) {
    findings.push_back(std::string("impedance calibration check failed: ") + e.what());
  }
  try {
    for (const auto& band : tables.bands) {
      // The negated test also reports NaN edges, which fail every comparison.
      if (!(band.high > band.low)) {
        findings.push_back("band power range invalid for " + band.name + ": " +
                           real_text(band.low) + "-" + real_text(band.high));
      }
    }
  } catch (const std::exception& e) {
    findings.push_back(std::string("band power check failed: ") + e.what());
  }

  // The report is either the single OK line, or a header followed by one " - " line per finding.
  if (findings.empty()) return {"Corvane final self-check: OK"};
  std::vector<std::string> report = {"Corvane final self-check warnings:"};
  for (const auto& finding : findings) report.push_back(" - " + finding);
  return report;
}

void run_static_configuration_checks() {
  for (const auto& line : static_configuration_report(shipped_configuration_tables())) {
    console_line(line);
  }
}

namespace {
// True when the user agrees to stop the running recording and quit.
bool exit_while_recording_confirmed() {
  // The question names the recorded time (from sample_counter and FS) and the current file size,
  // so the user can see what stopping would keep.
  const State& s = state();
  const QString text =
      QStringLiteral("A recording is running (%1, %2). Stop it and quit?")
          .arg(QString::fromStdString(recording_duration_text(s.sample_counter, s.FS)),
               QString::fromStdString(
                   file_size_text(QFileInfo(QString::fromStdString(s.recording_path)).size())));
  return ask_question(QStringLiteral("Stop recording?"), text, QStringLiteral("Stop and quit"),
                      s.win);
}
}  // namespace

// close_app returns false only when the user declines to stop a recording. Otherwise it finishes
// the recording, ends any review, stops impedance, disconnects, and asks the event loop to quit.
bool close_app(bool ask_while_recording) {
  State& s = state();
  // A signal handled inside the events processed below would start the same shutdown again.
  static bool closing = false;
  if (closing) return true;
  // The question comes only while the message echo is none; a --record run sets console_too, so
  // there it closes without asking.
  if (ask_while_recording && s.logging_active && message_echo_setting() == MessageEcho::none &&
      !exit_while_recording_confirmed()) {
    return false;
  }
  // The guard stays set for the rest of this call, so a call re-entered through processEvents
  // returns true at once; Done clears it on every way out.
  closing = true;
  struct Done {
    ~Done() { closing = false; }
  } done;
  try {
    s.close_button->setEnabled(false);
    // The user settings are saved before anything is torn down, while the widgets still hold the
    // values.
    save_user_settings();
    s.stream_status_label->setText("Exiting ...");
    // This lets "Exiting ..." paint before the slower steps below.
    QCoreApplication::processEvents();
    try {
      if (s.timer) s.timer->stop();
    } catch (...) {
    }
    // The recording is finished first; finish_recording hands over the samples still queued, so
    // they reach the file before the board goes.
    if (s.logging_active) finish_recording();
    close_recording_review();
    try {
      stop_impedance_test();
    } catch (...) {
    }
    disconnect_board(false, true);
  } catch (const std::exception& e) {
    console_line(std::string("Close warning: ") + e.what());
  } catch (...) {
    console_line("Close warning: unknown error");
  }
  // The quit is asked for even when a step above failed, so a failing step never keeps the window
  // open.
  QCoreApplication::quit();
  return true;
}

// The close is refused only when close_app returns false; an exception leaves closed true, so the
// window still closes.
void _fast_close_event(QCloseEvent* event) {
  bool closed = true;
  try {
    closed = close_app(true);
  } catch (...) {
  }
  event->setAccepted(closed);
}

// Qt's own resize runs first. The rows are then refitted 60 ms later, once the layout has settled,
// and only while channels are selected.
void _autofit_resize_event(QResizeEvent* event) {
  State& s = state();
  try {
    if (auto* window = dynamic_cast<MainWindow*>(s.win)) window->base_resize_event(event);
  } catch (...) {
  }
  if (!s.selected_channels.empty()) QTimer::singleShot(60, [] { refresh_time_row_heights(); });
}

// Each call clears all four buttons and then emphasises one by precedence: Connect without a
// board, then Stop Recording while logging, then Stop Stream while streaming, else Start Stream.
void update_action_hierarchy() {
  State& s = state();
  for (QPushButton* button :
       {s.connect_button, s.start_button, s.stop_button, s.stop_logging_button}) {
    theme::clear_emphasis(button);
  }
  if (!s.board_prepared) {
    theme::make_primary(s.connect_button);
  } else if (s.logging_active) {
    theme::make_recording(s.stop_logging_button);
  } else if (s.streaming) {
    theme::make_primary(s.stop_button);
  } else {
    theme::make_primary(s.start_button);
  }
  // The recording time turns to the error colour while a recording runs.
  s.logging_time_label->setStyleSheet(
      theme::label(true, s.logging_active ? theme::STATUS_ERROR : theme::TEXT_SECONDARY));
}

void toggle_session_info() {
  State& s = state();
  // The panel's hidden flag decides the toggle, so it also works when something else has shown or
  // hidden the panel.
  const bool show = s.session_info_panel->isHidden();
  s.session_info_panel->setVisible(show);
  s.session_info_toggle_button->setText(show ? "Session Info \u25b4" : "Session Info \u25be");
  // The panel takes its height from the rows: they are fitted again, as after a resize, so that
  // the last row's time axis stays on screen.
  if (!s.selected_channels.empty()) QTimer::singleShot(60, [] { refresh_time_row_heights(); });
}

// Every item is taken out of the layout. Widgets are detached and deleted later, nested layouts
// are emptied recursively, and then each item is deleted, including spacers and the nested
// layouts.
void clear_qt_layout(QLayout* layout) {
  if (!layout) return;
  while (layout->count() > 0) {
    QLayoutItem* item = layout->takeAt(0);
    if (QWidget* widget = item->widget()) {
      // Removing the parent takes the widget off screen at once; deleteLater leaves the actual
      // delete until control returns to the event loop.
      widget->setParent(nullptr);
      widget->deleteLater();
    } else if (QLayout* nested = item->layout()) {
      clear_qt_layout(nested);
    }
    delete item;
  }
}

Placeholder _empty_state_placeholder(const QString& message) {
  auto* widget = new QWidget();
  auto* layout = new QVBoxLayout(widget);
  layout->setAlignment(Qt::AlignCenter);
  layout->setSpacing(theme::SPACE_MD);
  auto* text = new QLabel(message);
  text->setAlignment(Qt::AlignCenter);
  text->setWordWrap(true);
  text->setStyleSheet(theme::label(false, theme::TEXT_SECONDARY));
  layout->addWidget(text);
  return {widget, layout};
}

namespace {

// The text is placed at plot coordinates (0, 0); the callers set the ranges around 0, which puts
// it in the middle of the plot.
QCPItemText* add_centred_text(QCustomPlot* area, QCPAxisRect* plot, const QString& text) {
  auto* item = new QCPItemText(area);
  item->setClipAxisRect(plot);
  item->position->setAxes(plot->axis(QCPAxis::atBottom), plot->axis(QCPAxis::atLeft));
  item->position->setType(QCPItemPosition::ptPlotCoords);
  item->position->setCoords(0, 0);
  item->setPositionAlignment(Qt::AlignCenter);
  item->setTextAlignment(Qt::AlignCenter);
  item->setText(text);
  item->setColor(QColor(theme::TEXT_SECONDARY));
  return item;
}

// The area is cleared and left with one plot that has no axes and no drag or zoom, so a
// placeholder cannot be moved.
QCPAxisRect* add_bare_plot(QCustomPlot* area) {
  clear_plot_area(area);
  QCPAxisRect* plot = add_plot(area);
  for (QCPAxis* axis : plot->axes()) axis->setVisible(false);
  plot->setRangeDrag(Qt::Orientations());
  plot->setRangeZoom(Qt::Orientations());
  return plot;
}

}  // namespace

// All three panels get their idle content: a prompt with a setup button in the time rows, a
// message in the spectrum, and an empty head circle with a message.
void show_empty_states() {
  State& s = state();
  clear_qt_layout(s.time_scroll_layout);
  Placeholder time_placeholder = _empty_state_placeholder(
      "No EEG stream is currently active.\nStart streaming to display real-time channel signals.");
  auto* open_setup = new QPushButton("Open Device Setup");
  open_setup->setToolTip("Choose the serial port and board mode, then connect");
  theme::make_primary(open_setup);
  QObject::connect(open_setup, &QPushButton::clicked, [] { show_system_control_panel(); });
  time_placeholder.layout->addWidget(open_setup, 0, Qt::AlignHCenter);
  s.time_scroll_layout->addWidget(time_placeholder.widget);

  QCPAxisRect* fft_plot = add_bare_plot(s.fft_plot_area);
  add_centred_text(s.fft_plot_area, fft_plot,
                   "FFT analysis will appear after sufficient\nEEG data is collected.");
  fft_plot->axis(QCPAxis::atBottom)->setRange(-1, 1);
  fft_plot->axis(QCPAxis::atLeft)->setRange(-1, 1);
  redraw_plot(s.fft_plot_area);

  QCPAxisRect* head_plot = add_bare_plot(s.heatmap_plot_area);
  add_unit_circle(head_plot, QPen(QColor(theme::BORDER), 1.5));
  add_centred_text(s.heatmap_plot_area, head_plot,
                   "Start streaming and\nassign electrode positions\nto display the scalp map.");
  // The equal aspect over -1.3..1.3 keeps the unit circle round whatever the panel's shape.
  lock_equal_aspect(s.heatmap_plot_area, head_plot, -1.3, 1.3, -1.3, 1.3);
  redraw_plot(s.heatmap_plot_area);
}

// The modes are "normal", "time", "fft" and "heatmap"; any other value is stored but changes no
// visibility. Zeroing last_fft_update makes the next refresh redraw the right-hand panels at once.
void apply_panel_view(const QString& mode) {
  State& s = state();
  s.current_full_view = mode;
  if (mode == "normal") {
    s.left_panel_widget->setVisible(true);
    s.right_splitter->setVisible(true);
    s.fft_panel_widget->setVisible(true);
    s.heatmap_panel_widget->setVisible(true);
    set_main_splitter_default_ratio();
    s.right_splitter->setSizes({450, 450});
  } else if (mode == "time") {
    s.left_panel_widget->setVisible(true);
    s.right_splitter->setVisible(false);
  } else if (mode == "fft") {
    s.left_panel_widget->setVisible(false);
    s.right_splitter->setVisible(true);
    s.fft_panel_widget->setVisible(true);
    s.heatmap_panel_widget->setVisible(false);
  } else if (mode == "heatmap") {
    s.left_panel_widget->setVisible(false);
    s.right_splitter->setVisible(true);
    s.fft_panel_widget->setVisible(false);
    s.heatmap_panel_widget->setVisible(true);
  }
  s.last_fft_update = 0.0;
  // Both layout steps are delayed, so that they run after the visibility changes have resized the
  // widgets.
  QTimer::singleShot(50, [] { update_right_plot_layout(); });
  QTimer::singleShot(80, [] { set_main_splitter_default_ratio(); });
}

// The width is clamped to at least 2, and the left part is truncated: 1000 gives {480, 520}, and 2
// gives {0, 2}.
std::pair<int, int> splitter_default_sizes(int width) {
  width = std::max(2, width);
  const int left = static_cast<int>(width * 0.48);
  return {left, width - left};
}

void set_main_splitter_default_ratio() {
  State& s = state();
  s.main_splitter->setStretchFactor(0, 48);
  s.main_splitter->setStretchFactor(1, 52);
  const auto [left, right] = splitter_default_sizes(s.main_splitter->width());
  s.main_splitter->setSizes({left, right});
}

void set_stream_warning_status(const QString& message) {
  State& s = state();
  // The message is split at its first newline: "No data\nCheck the cable" gives the headline "No
  // data" and the detail "Check the cable"; with no newline the detail is empty.
  const int split = message.indexOf(QLatin1Char('\n'));
  const QString headline = split < 0 ? message : message.left(split);
  const QString detail = split < 0 ? QString() : message.mid(split + 1);
  update_connection_status(headline, detail, false, true);
  if (s.stream_status_label) {
    QString line = message;
    // The stream line is a single line, so each newline becomes a bullet.
    line.replace(QLatin1Char('\n'), QStringLiteral(" \u2022 "));
    s.stream_status_label->setText(line);
  }
}

void update_packet_loss_display() {
  State& s = state();
  // The counters are copied from the acquisition thread only while it exists, so the last values
  // stay shown after it ends.
  if (s.acq_thread) {
    s.packets_received = s.acq_thread->packets_received();
    s.packets_lost = s.acq_thread->packets_lost();
    s.samples_lost = s.acq_thread->samples_lost();
  }
  if (s.packet_loss_label) {
    const QString text = packet_loss_text(s.packets_received, s.packets_lost);
    // The label is set only when its text has changed, which spares a relayout on every refresh.
    if (s.packet_loss_label->text() != text) s.packet_loss_label->setText(text);
  }
  set_status_packets(s.packets_lost, s.packets_received);
}

// A line is logged at most once a second unless final is set, and only for new losses: with 30
// lost and 10 already logged, the line reports 20 new and 30 in all.
void log_packet_loss(double now, bool final) {
  State& s = state();
  if (!final && now - s.last_packet_loss_log < 1.0) return;
  s.last_packet_loss_log = now;
  // A total below the logged count means the counter started again, so logging counts from zero.
  if (s.samples_lost < s.samples_lost_logged) s.samples_lost_logged = 0;
  if (s.samples_lost == s.samples_lost_logged) return;
  console_line(sample_loss_line(s.samples_lost - s.samples_lost_logged, s.samples_lost));
  s.samples_lost_logged = s.samples_lost;
}

namespace {

// A panel that a full view hides is not computed; apply_panel_view has the next refresh catch it
// up when it is shown again.
bool panel_shown(const QWidget* panel) {
  // A panel counts as shown only when neither it nor the right-hand splitter is hidden.
  const State& s = state();
  return panel && !panel->isHidden() && s.right_splitter && !s.right_splitter->isHidden();
}

void refresh_spectrum_panel(const RowMatrix& display_matrix, const RowMatrix& series) {
  State& s = state();
  const std::optional<RowMatrix> source = get_fft_source_matrix(display_matrix, series);
  // Nothing is computed from fewer than 8 columns; the band power view and the spectrum curves are
  // the two alternatives.
  if (source && source->cols() >= 8) {
    if (is_band_power_view()) {
      update_band_power_display(*source);
    } else if (const auto spectrum =
                   s.right_fft_plot ? compute_fft_amplitude(source) : std::nullopt) {
      const auto [low, high] = get_fft_range();
      std::vector<int> bins;
      for (std::size_t k = 0; k < spectrum->freqs.size(); ++k) {
        // Both edges are included: with a range of 1–40 Hz, bins at exactly 1 Hz and 40 Hz are
        // drawn.
        if (spectrum->freqs[k] >= low && spectrum->freqs[k] <= high) {
          bins.push_back(static_cast<int>(k));
        }
      }
      QVector<double> freqs;
      for (int k : bins) freqs.append(spectrum->freqs[static_cast<std::size_t>(k)]);
      const RowMatrix shown = format_fft_for_display(spectrum->amplitude);
      for (std::size_t r = 0; r < s.selected_channels.size(); ++r) {
        const auto curve = s.right_fft_curves.find(s.selected_channels[r]);
        // Row r of the shown spectrum belongs to selected_channels[r]; a channel with no curve, or
        // one beyond the computed rows, is skipped.
        if (curve == s.right_fft_curves.end() || static_cast<Eigen::Index>(r) >= shown.rows()) {
          continue;
        }
        QVector<double> values;
        for (int k : bins) values.append(shown(static_cast<Eigen::Index>(r), k));
        curve->second->setData(freqs, values, true);
      }
      set_fft_y_range_from_spectrum(spectrum->freqs, shown);
      redraw_plot(s.fft_plot_area);
    }
  }
}

// The spectrum (or band power) from the chosen source over the history it needs, then the head
// plot from the unfiltered shown window; each only while it is shown. The history is copied out
// of the rings only for a spectrum shown.
void refresh_right_panels(const Eigen::Ref<const RowMatrix>& display_matrix, bool filter_on) {
  const State& s = state();
  if (panel_shown(s.fft_panel_widget)) {
    // The spectrum's window may reach beyond the shown one, into the history the rings hold.
    const int history = std::max(s.FFT_NWIN, s.DISPLAY_WINDOW_SAMPLES);
    const RowMatrix raw_history = ring_history_view(history);
    const RowMatrix filtered_history = filter_on ? time_bp_history_view(history) : RowMatrix();
    // With the filter off, filtered_history is empty, so the raw history serves as both arguments.
    refresh_spectrum_panel(raw_history,
                           filtered_history.cols() > 0 ? filtered_history : raw_history);
  }
  if (panel_shown(s.heatmap_panel_widget)) update_heatmap_display(display_matrix);
}

QString build_status_line(const Eigen::Ref<const RowMatrix>& display_matrix) {
  const State& s = state();
  const QString bullet = QStringLiteral(" \u2022 ");
  // The range shown is the minimum and maximum of the first row, labelled with the first selected
  // channel's name.
  const auto first = display_matrix.row(0);
  const double minimum = first.minCoeff();
  const double maximum = first.maxCoeff();
  const QString panel_mode = fft_panel_mode_text();
  const QString source = s.fft_filter_button && s.fft_filter_button->isChecked()
                             ? QStringLiteral("Filtered")
                             : QStringLiteral("Raw");
  const QString scale = is_fft_log_scale() ? QStringLiteral("Log") : QStringLiteral("Linear");
  return QStringLiteral("Stream: ") + QString::fromStdString(s.SERIAL_PORT) + bullet +
         QStringLiteral("selected %1/%2ch")
             .arg(s.selected_channels.size())
             .arg(s.EEG_CHANNEL_COUNT) +
         bullet + QStringLiteral("FS %1 Hz").arg(s.FS) + bullet +
         QStringLiteral("display %1s").arg(s.display_window_seconds, 0, 'f', 0) + bullet +
         get_time_filter_description() + bullet + panel_mode + QStringLiteral(" (") + source +
         QStringLiteral(", ") + scale + QStringLiteral(") + Head Plot") + bullet +
         s.selected_channels.front() + QStringLiteral(" ") + QString::number(minimum, 'f', 1) +
         QStringLiteral("\u2026") + QString::number(maximum, 'f', 1) + QStringLiteral(" \u00b5V");
}

// Every received sample, unpaced and unfiltered: to the recorder, the network outlet and the
// playback buffer. False, with a console line, for a block shaped for another selection.
bool hand_over_block(DrainResult& drained) {
  const State& s = state();
  if (!drained.block || drained.block->cols() == 0) return true;
  // The caller has already added this block to samples_received_total, so subtracting the block's
  // count gives the index of its first sample: a total of 1000 after 50 new samples puts the
  // block's first sample at 950.
  add_event_row_markers(drained, s.samples_received_total - drained.samples);
  const RowMatrix& block = *drained.block;
  // Before the shape check, so the model's sample count stays that of the samples received.
  const std::vector<double> lsl_stamps = clock_drained_block(drained);
  const int channels = static_cast<int>(s.selected_channels.size());
  if (block.rows() != channels) {
    console_line("Channel-count mismatch: block has " + std::to_string(block.rows()) +
                 " rows, GUI expects " + std::to_string(channels) + " channels.");
    return false;
  }
  // The file and the outlet receive the block before the held values are filled in place below, so
  // they still see lost samples as NaN.
  write_log_block(block);
  push_lsl_block(block, lsl_stamps);
  // The file and the outlet keep a lost sample as NaN; the display shows the last value held.
  hold_missing_values(*drained.block, state().display_held_values);
  // Playback receives the block with held values, so the display draws no gaps.
  append_playback_buffer(*drained.block);
  return true;
}

// Hands every block the worker has queued on at once, as a refresh does.
void hand_over_queued_samples() {
  State& s = state();
  DrainResult drained = drain_acq_queue();
  s.samples_received_total += drained.samples;
  hand_over_block(drained);
}

}  // namespace

void finish_recording() {
  // Draining first puts the samples still queued into the file before the logger stops.
  hand_over_queued_samples();
  stop_logging();
}

void update_plot() {
  State& s = state();
  // A board's stream, or a recording under review in its place.
  const bool live = s.streaming && s.board;
  // A refresh does nothing without a live stream or a review source, or with no board channels
  // chosen.
  if ((!live && !s.review_source) || s.selected_board_channels.empty()) return;
  const double now = monotonic_seconds();

  DrainResult drained = drain_acq_queue();
  // The running total is updated before hand_over_block, which works out marker positions from it.
  s.samples_received_total += drained.samples;
  // A paused review delivers nothing, and that is no fault.
  if (live) check_no_data_watchdog(now, drained.samples);
  update_packet_loss_display();
  log_packet_loss(now);
  update_measured_rate_display();

  // A block of the wrong shape ends this refresh before anything is drawn.
  if (!hand_over_block(drained)) return;
  place_network_markers();

  const bool filter_on = is_time_display_filter_enabled();
  // pop_playback_samples is paced by now, so the rings fill at the stream's rate rather than in
  // bursts.
  const std::optional<RowMatrix> chunk = pop_playback_samples(now);
  if (chunk && chunk->cols() > 0) {
    append_ring(*chunk);
    // The filtered ring is fed only while the filter is on; turning the filter on resets its cache
    // in wire_signals.
    if (filter_on) {
      if (const std::optional<RowMatrix> filtered = process_time_bp_chunk(chunk)) {
        append_time_bp_ring(filtered);
      }
    }
  }

  // The shown windows are read in place, copied only where they wrap round their rings' ends.
  RowMatrix raw_scratch, filtered_scratch;
  const RingColumns display_matrix = ordered_ring_columns(raw_scratch);
  // Nothing is drawn until the ring holds at least one column.
  if (display_matrix.cols() == 0) return;
  const RingColumns series =
      filter_on ? ordered_time_bp_ring_columns(filtered_scratch) : display_matrix;
  if (series.cols() == 0) return;

  // The vertical ranges are rescaled at most every YRANGE_UPDATE_SEC; the timestamp moves only
  // after a draw that used y_due.
  const bool y_due = now - s.last_y_range_update >= config::YRANGE_UPDATE_SEC;
  draw_time_rows(display_matrix, series, y_due);
  update_marker_display();
  if (y_due) s.last_y_range_update = now;

  // The right-hand panels are redrawn every FFT_UPDATE_SEC at most; apply_panel_view and
  // update_plot_layout zero the timestamp to force an early redraw.
  if (now - s.last_fft_update >= config::FFT_UPDATE_SEC) {
    s.last_fft_update = now;
    refresh_right_panels(display_matrix, filter_on);
  }

  // During a silence the line keeps the watchdog's warning instead of flipping back every second.
  if (now - s.last_status_update >= config::STATUS_UPDATE_SEC && display_matrix.rows() > 0 &&
      display_matrix.cols() > 0 && !s.lost_connection_warning_active) {
    s.stream_status_label->setText(build_status_line(display_matrix));
    s.last_status_update = now;
  }
}

// All row widgets and the lookups that point to them are dropped and rebuilt for the current
// selection. The zeroed timestamps force a full redraw on the next refresh, and
// sweep_drawn_samples is set to -1.
void update_plot_layout() {
  State& s = state();
  clear_qt_layout(s.time_scroll_layout);
  s.plots.clear();
  s.curves.clear();
  s.time_plot_widgets.clear();
  s.time_row_parts.clear();
  s.time_row_widgets.clear();
  s.time_label_widgets.clear();
  s.time_status_text_items.clear();
  s.time_quality_badge_labels.clear();
  s.time_gutter_dot_labels.clear();
  s.last_fft_update = 0.0;
  s.last_y_range_update = 0.0;
  s.sweep_drawn_samples = -1;

  const int n = static_cast<int>(s.selected_channels.size());
  // With no channels selected, the rows stay empty and both right-hand plots are cleared.
  if (n == 0) {
    clear_plot_area(s.fft_plot_area);
    clear_plot_area(s.heatmap_plot_area);
    redraw_plot(s.fft_plot_area);
    redraw_plot(s.heatmap_plot_area);
    return;
  }
  const std::vector<QString> shown = visible_time_channels();
  // At least one row is assumed, so the height is worked out even when every selected row is
  // hidden.
  const int n_shown = std::max<int>(1, static_cast<int>(shown.size()));
  const int h = calculate_time_row_height(n_shown);
  s.time_scroll_layout->setSpacing(config::TIME_ROW_SPACING);
  QFont tick_font;
  tick_font.setPointSize(theme::CHART_TICK_POINT_SIZE);

  for (int i = 0; i < n; ++i) {
    const QString& name = s.selected_channels[static_cast<std::size_t>(i)];
    auto* row = new QWidget();
    // The last visible row gets extra height for its time axis and no bottom divider.
    const bool last_shown = !shown.empty() && name == shown.back();
    const int row_h = last_shown ? time_row_widget_height(h, 0, 1) : h;
    row->setMinimumHeight(row_h);
    row->setMaximumHeight(row_h);
    row->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    if (!last_shown) {
      theme::style_container(
          row, QStringLiteral("border-bottom: 1px solid %1;").arg(theme::BORDER_SOFT));
    }
    auto* row_layout = new QHBoxLayout(row);
    row_layout->setContentsMargins(0, 0, 0, 0);
    row_layout->setSpacing(theme::SPACE_XS);

    auto* gutter = new QWidget();
    gutter->setFixedWidth(84);
    auto* gutter_layout = new QVBoxLayout(gutter);
    gutter_layout->setContentsMargins(4, 4, 4, 4);
    gutter_layout->setSpacing(0);
    gutter_layout->setAlignment(Qt::AlignVCenter);
    QString clean_name = name;
    // "EEG 3" is shown as "3".
    clean_name.replace(QStringLiteral("EEG "), QString());
    auto* dot = styled_label(QStringLiteral("\u25cf  ") + clean_name,
                             theme::label(true, theme::TEXT_MUTED));
    // The 10-20 electrode the channel is assigned to on the head plot, or a dash.
    const std::optional<int> number = get_channel_number(name);
    std::optional<QString> electrode_name;
    // A channel with no number, or with number 0, shows a dash instead of an electrode name.
    if (number && *number != 0) electrode_name = get_electrode_name_for_channel(*number);
    auto* electrode = styled_label(electrode_name.value_or(QStringLiteral("\u2014")),
                                   theme::label(false, theme::TEXT_SECONDARY, {}, true));
    auto* badge =
        styled_label(QStringLiteral("\u2026"), theme::label(true, theme::TEXT_MUTED, {}, true));
    gutter_layout->addWidget(dot);
    gutter_layout->addWidget(electrode);
    gutter_layout->addWidget(badge);
    hide_row_on_click(gutter, name);

    auto* plot_widget = new TracePlotWidget();
    plot_widget->setMinimumHeight(row_h);
    plot_widget->setMaximumHeight(row_h);
    plot_widget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QCPAxisRect* plot = add_plot(plot_widget);
    for (QCPAxis* axis : {plot->axis(QCPAxis::atBottom), plot->axis(QCPAxis::atLeft)}) {
      axis->grid()->setVisible(true);
      // The grid alpha is 0.12 × 255 = 30.6, truncated to 30.
      axis->grid()->setPen(QPen(QColor(255, 255, 255, static_cast<int>(0.12 * 255))));
      axis->setTickLabelFont(tick_font);
    }
    plot->axis(QCPAxis::atLeft)->setLabel(QStringLiteral("\u00b5V"));
    plot->axis(QCPAxis::atLeft)->setLabelFont(tick_font);
    plot->axis(QCPAxis::atBottom)->setLabelFont(tick_font);
    plot->axis(QCPAxis::atBottom)->setRange(0.0, s.display_window_seconds);
    optimize_time_plot_item(plot_widget, plot, last_shown);
    TraceGraph* curve = plot_widget->add_trace(plot);
    plot_widget->set_sweep(s.time_sweep_mode);
    // The pen depends on the row's index among all n selected channels, not among the visible
    // ones.
    curve->setPen(get_channel_pen(i, n, 1.0));
    curve->setAdaptiveSampling(true);
    curve->setAntialiased(false);

    auto* metrics = new QWidget();
    metrics->setFixedWidth(96);
    auto* metrics_layout = new QVBoxLayout(metrics);
    metrics_layout->setContentsMargins(4, 4, 4, 4);
    metrics_layout->setAlignment(Qt::AlignVCenter);
    auto* metrics_label = styled_label(QString(), theme::label(false, theme::TEXT_MUTED, {}, true));
    metrics_label->setWordWrap(true);
    metrics_layout->addWidget(metrics_label);
    fit_time_quality_text(metrics_label, row_h);

    row_layout->addWidget(gutter, 0);
    row_layout->addWidget(plot_widget, 1);
    row_layout->addWidget(metrics, 0);
    s.time_scroll_layout->addWidget(row, 0);
    // Hidden channels still get a row, built invisible, so showing one again needs no rebuild.
    row->setVisible(!s.hidden_time_channels.count(name));

    s.plots[name] = plot;
    s.curves[name] = curve;
    s.time_plot_widgets[name] = plot_widget;
    s.time_row_parts.push_back({name, curve, plot_widget, plot});
    s.time_row_widgets[name] = row;
    s.time_label_widgets[name] = gutter;
    s.time_status_text_items[name] = metrics_label;
    s.time_quality_badge_labels[name] = badge;
    s.time_gutter_dot_labels[name] = dot;
  }
  // The scroll area's minimum height is (h + TIME_ROW_SPACING) per visible row plus one time axis:
  // with h = 100, spacing 2 and 4 rows, that is 408 px plus TIME_AXIS_HEIGHT_PX.
  s.time_scroll_widget->setMinimumHeight((h + config::TIME_ROW_SPACING) * n_shown +
                                         TIME_AXIS_HEIGHT_PX);
  update_hidden_rows_button();
  update_right_plot_layout();
  // The row heights are fitted again at 80 ms, once the new rows have been laid out.
  QTimer::singleShot(80, [] { refresh_time_row_heights(); });
}

void update_right_plot_layout() {
  // The control visibility is updated first, then the spectrum and head plot layouts are rebuilt
  // in that order.
  update_heat_control_visibility();
  create_right_fft_layout();
  create_right_heatmap_layout();
}

}  // namespace corvane
