// The one shared record of the running application.
//
// Threading contract:
// - The GUI thread owns every field: all reads and writes happen there.
// - The acquisition worker touches exactly one field, `acq_queue`, into which it only puts sample
//   blocks; it receives the board handle and its data rows when it is created.
// - The impedance worker touches no field: it gets what it needs at creation and reports through
//   queued signals handled on the GUI thread.
// No lock guards the other fields.
#pragma once

#include <QMap>
#include <QPointer>
#include <QRect>
#include <QString>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "bdf_recording.h"
#include "hardware/acquisition.h"
#include "hardware/brainflow.h"
#include "hardware/channel_config.h"
#include "hardware/impedance_service.h"
#include "hardware/lsl_outlet.h"
#include "logging_utils.h"
#include "markers/marker.h"
#include "matrix.h"
#include "signal_processing/filters.h"

class QAction;
class QApplication;
class QScreen;
class QWidget;
class QDialog;
class QFrame;
class QLabel;
class QPushButton;
class QToolButton;
class QComboBox;
class QCheckBox;
class QLineEdit;
class QDoubleSpinBox;
class QSpinBox;
class QListWidget;
class QTableWidget;
class QTabWidget;
class QGroupBox;
class QScrollArea;
class QSplitter;
class QTimer;
class QCPLayer;
class QLayout;
class QBoxLayout;
class QHBoxLayout;
class QVBoxLayout;
class QGridLayout;
class QCustomPlot;
class QCPAxisRect;
class QCPGraph;
class QCPBars;
class QCPItemText;
class QCPItemPixmap;
class QCPCurve;

namespace corvane {

class AcquisitionThread;
class FileSourceThread;
struct MarkerSession;
class HeadSpotScatter;
class TracePlotWidget;

struct State {
  // Board and connection (present before the window is built).
  std::shared_ptr<BoardInterface> board;
  bool board_prepared = false;
  bool streaming = false;
  std::string SERIAL_PORT;
  std::string BOARD_MODE = "cyton8";
  std::optional<int> BOARD_ID;
  int FS = 250;
  int EEG_CHANNEL_COUNT = 8;
  std::vector<int> eeg_channels;
  BrainFlowInputParams params;
  std::vector<ChannelConfig> channel_config_state = std::vector<ChannelConfig>(16);
  // Port of the emulated board that `--demo` started; empty otherwise.
  QString demo_port;
  // True once the user has picked or typed a port: the toolbar's Connect then uses it as it is.
  bool port_chosen_by_user = false;

  // Acquisition hand-off.
  AcquisitionThread* acq_thread = nullptr;
  SampleQueue acq_queue;
  // Packets the worker saw and missed since the stream started, copied from it each refresh.
  long long packets_received = 0;
  long long packets_lost = 0;
  long long samples_lost = 0;  // samples with any value missing (the console's count)
  long long samples_lost_logged = 0;
  // Samples the refresh cycle took out of the queue since the stream started.
  long long samples_received_total = 0;
  double last_packet_loss_log = 0.0;

  // Channel selection: three parallel lists, row r of every block belongs to entry r.
  std::vector<QString> selected_channels;
  std::vector<int> selected_board_channels;
  std::vector<int> selected_logical_indices;

  // Display rings and playback. The rings hold DISPLAY_RING_SECONDS; the time-series rows show
  // the newest DISPLAY_WINDOW_SAMPLES of them. raw_samples_written counts the samples written
  // since the rings were last emptied (it places the sweep).
  int DISPLAY_BUFFER_SAMPLES = 5000;
  int DISPLAY_WINDOW_SAMPLES = 1250;
  std::vector<double> DISPLAY_TIME_AXIS;
  RowMatrix raw_ring;
  int raw_write_pos = 0;
  int raw_valid_count = 0;
  long long raw_samples_written = 0;
  // raw_samples_written when the sweep was last drawn; -1: draw the whole sweep next.
  long long sweep_drawn_samples = -1;
  std::optional<PlaybackBacklog> playback_buffer;
  bool playback_started = false;
  std::optional<double> last_playback_time;
  double playback_fractional_samples = 0.0;
  // Each row's last received value, which a lost sample shows as on the display.
  std::vector<double> display_held_values;

  // Filtered display ring and display-filter caches.
  RowMatrix time_bp_ring;
  int time_bp_write_pos = 0;
  int time_bp_valid_count = 0;
  std::optional<SectionState> time_bp_zi;
  // Keys: (FS, low, high) and (FS, band-pass on, low, high, notch on, notch available, line
  // frequency), with the edges rounded to 3 decimals.
  std::optional<SectionList> time_bp_sos_cache;
  std::optional<std::tuple<int, double, double>> time_bp_cache_key;
  std::optional<SectionList> time_display_sos_cache;
  std::optional<std::tuple<int, bool, double, double, bool, bool, double>> time_display_cache_key;

  // Spectrum settings.
  double FFT_WINDOW_SEC = 4.0;
  int FFT_NWIN = 0;
  double FFT_FMAX = 50.0;

  // Head-plot assignment: node number to channel number.
  std::map<int, int> electrode_channel_assignments;
  std::set<int> assigned_electrode_nodes;
  std::optional<int> selected_electrode_node;

  // Refresh-cycle clocks (monotonic seconds).
  QTimer* timer = nullptr;
  double last_fft_update = 0.0;
  double last_y_range_update = 0.0;
  double last_status_update = 0.0;

  // No-data watchdog.
  std::optional<double> last_data_receive_time;
  bool lost_connection_warning_active = false;
  bool lost_connection_modal_shown = false;
  // The status pill shows the silence warning; it outlives a stream stop, so that the next
  // stream's first samples still put "Connected" back. Any other connection status clears it.
  bool no_data_warning_on_pill = false;

  // Recording: the open file (no value when none) and the rows waiting for the next flush; or the
  // open BDF+ file, which keeps its own partial data record.
  std::optional<CsvFile> file_handle;
  std::optional<CsvWriter> csv_writer;
  std::optional<BdfFile> bdf_file;
  bool logging_active = false;
  long long sample_counter = 0;
  long long last_flush_sample = 0;
  // The file being recorded, or the last one recorded: the status bar names it.
  std::string recording_path;

  // Review of a recording: the file source in the acquisition worker's place while a file is open,
  // and the speed it plays at (1 when live).
  FileSourceThread* review_source = nullptr;
  double playback_speed = 1.0;

  // Markers of the running stream: sources add them, sinks subscribe. The sources' and sinks' own
  // records (pin levels, labels of inserted values, the events file, lines on the traces) are in
  // marker_session, created with the window.
  MarkerHub marker_hub;
  std::shared_ptr<MarkerSession> marker_session;
  // While connected the board reports its trigger pins (digital-read mode); a device setting.
  bool TRIGGER_INPUTS = false;

  // Lab Streaming Layer: the open outlet while streaming with the "LSL" button checked.
  std::unique_ptr<LslOutlet> lsl_outlet;

  // Impedance test. The last result of each tested channel (by channel number) and the settings
  // of the last test started, kept until the table is cleared: the head plot and the export read
  // them.
  ImpedanceTestThread* impedance_thread = nullptr;
  bool impedance_testing = false;
  std::map<int, ImpedanceResult> impedance_results;
  ImpedanceTestSettings impedance_test_settings;

  // Display controls of the time-series header (set through the operations of
  // gui/display_controls.h, which keep the widgets in step): the shown window in seconds; the
  // fixed vertical scale in +- µV (nothing: Auto, each row fitted); sweep instead of scroll; the
  // line-notch frequency; the channel rows hidden from view (by channel name); traces held still.
  double display_window_seconds = 5.0;
  std::optional<double> time_fixed_range_uv;
  bool time_sweep_mode = false;
  double line_notch_hz = 60.0;
  std::set<QString> hidden_time_channels;
  bool time_frozen = false;
  // The spectrum's fixed Y maximum in the unit of its scale (nothing: Auto).
  std::optional<double> fft_fixed_y_max;

  // View: 'normal', 'time', 'fft' or 'heatmap'.
  QString current_full_view = "normal";

  // Remembered between runs: each board mode's own electrode assignment ("cyton8", "daisy16"; a
  // mode without one gets the default), the folder and format of the last recording (empty
  // folder: the default one), whether the window opens maximised, and the port the store held
  // (kept when a demo run's emulated port is in use).
  std::map<QString, std::map<int, int>> electrode_assignments_by_mode;
  QString last_recording_folder;
  QString last_recording_format = "csv";
  bool start_maximized = true;
  QString remembered_port;

  // Application.
  QApplication* app = nullptr;
  QWidget* win = nullptr;
  QScreen* screen = nullptr;
  QRect available_geom;
  int exit_code = 0;

  // Widgets: window frame and system bar.
  QVBoxLayout* root_layout = nullptr;
  QWidget* system_bar = nullptr;
  QHBoxLayout* system_bar_layout = nullptr;
  QPushButton* system_button = nullptr;
  QPushButton* settings_button = nullptr;
  QAction* save_settings_action = nullptr;
  QAction* load_settings_action = nullptr;
  QWidget* header_title_group = nullptr;
  QHBoxLayout* header_title_group_layout = nullptr;
  QLabel* app_title_label = nullptr;
  QLabel* header_recording_badge = nullptr;
  QWidget* connection_status_container = nullptr;
  QVBoxLayout* connection_status_container_layout = nullptr;
  QLabel* connection_status_label = nullptr;
  QLabel* connection_status_detail_label = nullptr;
  QPushButton* session_info_toggle_button = nullptr;
  QPushButton* help_button = nullptr;
  QPushButton* close_button = nullptr;

  // Widgets: status bar along the bottom (simple setters in gui/status_bar.h fill it).
  QWidget* status_bar = nullptr;
  QLabel* status_board_label = nullptr;
  QLabel* status_rate_label = nullptr;
  QLabel* status_packets_label = nullptr;
  QLabel* status_recording_label = nullptr;
  QPushButton* status_open_folder_button = nullptr;
  QLabel* status_lsl_label = nullptr;
  QLabel* status_notice_label = nullptr;
  QLabel* session_notice_label = nullptr;     // the same notice in the session info
  QLabel* session_recording_label = nullptr;  // the same recording line in the session info

  // Widgets: control bar.
  QWidget* control_bar = nullptr;
  QHBoxLayout* control_bar_layout = nullptr;
  QPushButton* connect_button = nullptr;
  QPushButton* disconnect_button = nullptr;
  QPushButton* start_button = nullptr;
  QPushButton* stop_button = nullptr;
  QPushButton* start_logging_button = nullptr;
  QPushButton* stop_logging_button = nullptr;
  QLabel* logging_time_label = nullptr;
  QPushButton* impedance_button = nullptr;
  QPushButton* lsl_button = nullptr;
  QPushButton* time_full_button = nullptr;
  QPushButton* marker_button = nullptr;
  QSpinBox* marker_value_spin = nullptr;
  QLineEdit* marker_label_edit = nullptr;

  // Widgets: session info panel.
  QWidget* session_info_panel = nullptr;
  QHBoxLayout* session_info_panel_layout = nullptr;
  QLabel* stream_status_label = nullptr;
  QLabel* packet_loss_label = nullptr;
  QLabel* marker_info_label = nullptr;

  // Widgets: connection controls (placed in the device setup dialog).
  QLabel* port_label = nullptr;
  QComboBox* port_combo = nullptr;
  QPushButton* refresh_ports_button = nullptr;
  QLabel* board_mode_label = nullptr;
  QComboBox* board_mode_combo = nullptr;

  // Widgets: device setup dialog.
  QDialog* board_config_dialog = nullptr;
  QVBoxLayout* board_config_layout = nullptr;
  QLabel* hardware_setup_title = nullptr;
  QLabel* hardware_setup_subtitle = nullptr;
  QTabWidget* hardware_setup_tabs = nullptr;
  QWidget* connection_tab = nullptr;
  QVBoxLayout* connection_tab_layout = nullptr;
  QGroupBox* connection_group = nullptr;
  QGridLayout* connection_group_layout = nullptr;
  QLabel* port_hint_label = nullptr;
  QLabel* board_mode_hint_label = nullptr;
  QCheckBox* trigger_inputs_check = nullptr;
  QWidget* channel_config_tab = nullptr;
  QVBoxLayout* channel_config_tab_layout = nullptr;
  QLabel* board_config_info_label = nullptr;
  QHBoxLayout* board_config_top_layout = nullptr;
  QLabel* config_board_mode_label = nullptr;
  QComboBox* config_board_mode_combo = nullptr;
  QHBoxLayout* board_config_actions_layout = nullptr;
  QPushButton* config_reset_button = nullptr;
  QPushButton* config_close_button = nullptr;
  QPushButton* config_apply_button = nullptr;
  QTableWidget* config_channel_table = nullptr;
  QLabel* config_preview_label = nullptr;
  QHBoxLayout* dialog_footer_layout = nullptr;
  QPushButton* dialog_cancel_button = nullptr;
  QPushButton* dialog_connect_button = nullptr;

  // Widgets: splitters.
  QSplitter* main_splitter = nullptr;
  QSplitter* right_splitter = nullptr;

  // Widgets: time-series panel and the hidden bottom bar.
  QWidget* left_panel_widget = nullptr;
  QVBoxLayout* left_panel_layout = nullptr;
  QWidget* time_header = nullptr;
  QHBoxLayout* time_header_layout = nullptr;
  QLabel* time_header_label = nullptr;
  QPushButton* time_bp_button = nullptr;
  QLabel* time_bp_low_label = nullptr;
  QDoubleSpinBox* time_bp_low_spin = nullptr;
  QLabel* time_bp_high_label = nullptr;
  QDoubleSpinBox* time_bp_high_spin = nullptr;
  QPushButton* time_notch_button = nullptr;
  QLabel* time_window_label = nullptr;
  QComboBox* time_window_combo = nullptr;
  QLabel* time_scale_label = nullptr;
  QComboBox* time_scale_combo = nullptr;
  QComboBox* time_sweep_combo = nullptr;
  QComboBox* time_notch_freq_combo = nullptr;
  QPushButton* time_freeze_button = nullptr;
  QToolButton* time_hidden_button = nullptr;
  QScrollArea* time_scroll_area = nullptr;
  QWidget* time_scroll_widget = nullptr;
  QVBoxLayout* time_scroll_layout = nullptr;
  QWidget* bottom_bar = nullptr;
  QHBoxLayout* bottom_bar_layout = nullptr;
  QLabel* bottom_hint = nullptr;
  QLabel* channel_selector_label = nullptr;
  QListWidget* channel_selector = nullptr;

  // Widgets: spectrum panel.
  QWidget* fft_panel_widget = nullptr;
  QVBoxLayout* fft_panel_layout = nullptr;
  QWidget* fft_header = nullptr;
  QHBoxLayout* fft_header_layout = nullptr;
  QComboBox* fft_view_combo = nullptr;
  QLabel* fft_window_label = nullptr;
  QComboBox* fft_window_combo = nullptr;
  QLabel* fft_min_label = nullptr;
  QDoubleSpinBox* fft_min_spin = nullptr;
  QLabel* fft_max_label = nullptr;
  QDoubleSpinBox* fft_max_spin = nullptr;
  QPushButton* fft_filter_button = nullptr;
  QLabel* fft_yscale_label = nullptr;
  QComboBox* fft_yscale_combo = nullptr;
  QPushButton* fft_full_button = nullptr;
  QLabel* fft_ymax_label = nullptr;
  QComboBox* fft_ymax_combo = nullptr;
  QCustomPlot* fft_plot_area = nullptr;

  // Widgets: head-plot panel.
  QWidget* heatmap_panel_widget = nullptr;
  QVBoxLayout* heatmap_panel_layout = nullptr;
  QWidget* heat_header = nullptr;
  QHBoxLayout* heat_header_layout = nullptr;
  QLabel* heatmap_title_label = nullptr;
  QLabel* heat_metric_label = nullptr;
  QComboBox* heat_metric_combo = nullptr;
  QLabel* target_freq_label = nullptr;
  QDoubleSpinBox* target_freq_spin = nullptr;
  QPushButton* heat_auto_scale_button = nullptr;
  QPushButton* heat_contour_button = nullptr;
  QLabel* node_assign_label = nullptr;
  QComboBox* node_channel_combo = nullptr;
  QPushButton* node_assign_button = nullptr;
  QLabel* heat_selected_value_label = nullptr;
  QLabel* heat_min_label = nullptr;
  QDoubleSpinBox* heat_min_spin = nullptr;
  QLabel* heat_max_label = nullptr;
  QDoubleSpinBox* heat_max_spin = nullptr;
  QPushButton* heatmap_full_button = nullptr;
  QCustomPlot* heatmap_plot_area = nullptr;

  // Widgets: impedance dialog.
  QDialog* impedance_dialog = nullptr;
  QVBoxLayout* impedance_layout = nullptr;
  QLabel* impedance_info_label = nullptr;
  QWidget* impedance_controls = nullptr;
  QLabel* impedance_channel_label = nullptr;
  QComboBox* impedance_channel_combo = nullptr;
  QLabel* impedance_input_label = nullptr;
  QComboBox* impedance_input_combo = nullptr;
  QLabel* impedance_duration_label = nullptr;
  QDoubleSpinBox* impedance_duration_spin = nullptr;
  QLabel* impedance_zero_label = nullptr;
  QDoubleSpinBox* impedance_zero_spin = nullptr;
  QPushButton* impedance_test_one_button = nullptr;
  QPushButton* impedance_test_selected_button = nullptr;
  QPushButton* impedance_stop_button = nullptr;
  QPushButton* impedance_reset_button = nullptr;
  QPushButton* impedance_export_button = nullptr;
  QPushButton* impedance_help_button = nullptr;  // folds the calibration notes out
  QLabel* impedance_status_label = nullptr;
  QTableWidget* impedance_table = nullptr;
  QLabel* impedance_note_label = nullptr;

  // Per-channel time-series items, keyed by channel name; rebuilt with the selection.
  std::map<QString, QCPAxisRect*> plots;
  std::map<QString, QCPGraph*> curves;
  std::map<QString, TracePlotWidget*> time_plot_widgets;
  // The same rows' trace, widget and plot in the order they were laid out, for the refresh to
  // read without a lookup by name.
  struct TimeRowParts {
    QString name;
    QCPGraph* curve;
    TracePlotWidget* widget;
    QCPAxisRect* plot;
  };
  std::vector<TimeRowParts> time_row_parts;
  std::map<QString, QWidget*> time_row_widgets;
  std::map<QString, QWidget*> time_label_widgets;
  std::map<QString, QLabel*> time_status_text_items;
  std::map<QString, QLabel*> time_quality_badge_labels;
  std::map<QString, QLabel*> time_gutter_dot_labels;

  // Spectrum plot items, rebuilt with the right-hand layout. The plot and the head-plot items
  // below are guarded pointers: the placeholders and an empty selection clear the plot areas,
  // and a control changed afterwards must find no plot rather than a deleted one.
  QPointer<QCPAxisRect> right_fft_plot;
  std::map<QString, QCPGraph*> right_fft_curves;
  std::vector<QCPBars*> right_band_bar_items;
  std::vector<QCPItemText*> right_band_value_text_items;

  // Head-plot items, rebuilt with the right-hand layout.
  QPointer<QCPAxisRect> heatmap_plot;
  QPointer<HeadSpotScatter> heatmap_scatter;
  QPointer<HeadSpotScatter> heatmap_colorbar_scatter;
  QPointer<QCPItemText> heatmap_min_text;
  QPointer<QCPItemText> heatmap_max_text;
  QPointer<QCPItemPixmap> heatmap_contour_img;
  std::map<int, QCPItemText*> heatmap_text_items;
  std::map<int, QCPItemText*> heatmap_value_text_items;
  std::vector<QCPItemPixmap*> heatmap_contour_items;
};

// The one instance, for the life of the process.
State& state();

// The run-time initialisation step, run once by the window construction after the last widget
// exists and before the signal wiring.
void initialize_runtime_state();

}  // namespace corvane
