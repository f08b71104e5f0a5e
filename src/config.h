// Static configuration of Corvane EEG: tuning values, hardware constants, lookup tables and the
// option lists the dialogs offer. Read from any thread; nothing assigns to these at run time.
#pragma once

#include <array>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace corvane::config {

// Diagnostics log switches.
inline constexpr bool DEBUG_MODE = true;
// Ordered category switches; a category missing here counts as off.
extern const std::vector<std::pair<std::string, bool>> DEBUG_CATEGORIES;

// Display timing. DISPLAY_SECONDS is the window shown at start; the rings hold the longest
// window of the choices, so that a longer window shows history at once.
inline constexpr double DISPLAY_SECONDS = 5.0;
inline constexpr double DISPLAY_RING_SECONDS = 20.0;
inline constexpr std::array<double, 5> DISPLAY_WINDOW_CHOICES = {1.0, 2.0, 5.0, 10.0, 20.0};
// Fixed vertical scales of the time-series rows, +- µV.
inline constexpr std::array<double, 7> TIME_FIXED_RANGES_UV = {10.0,  25.0,  50.0,  100.0,
                                                               200.0, 500.0, 1000.0};
inline constexpr int DISPLAY_TIMER_MS = 40;
inline constexpr double FFT_UPDATE_SEC = 0.2;
inline constexpr double YRANGE_UPDATE_SEC = 0.5;
inline constexpr double STATUS_UPDATE_SEC = 1.0;

// Time-series rows.
inline constexpr int TIME_ROW_MIN_HEIGHT = 56;
inline constexpr int TIME_ROW_MAX_HEIGHT = 170;
inline constexpr int TIME_ROW_SPACING = 2;
inline constexpr double TIME_Y_PADDING_RATIO = 0.01;
inline constexpr double TIME_Y_MIN_SPAN_UV = 1.0;
inline constexpr double TIME_Y_PERCENTILE_LOW = 0.1;
inline constexpr double TIME_Y_PERCENTILE_HIGH = 99.9;

// No-data watchdog.
inline constexpr double NO_DATA_WARNING_SEC = 3.0;
inline constexpr double NO_DATA_ERROR_SEC = 8.0;
inline constexpr double NO_DATA_MODAL_SEC = 10.0;

// Playback pacing and the board's stream buffer.
inline constexpr double PLAYBACK_INITIAL_BUFFER_SEC = 0.16;
inline constexpr double PLAYBACK_TARGET_BACKLOG_SEC = 0.24;
inline constexpr double PLAYBACK_CATCHUP_BACKLOG_SEC = 0.45;
inline constexpr double PLAYBACK_MAX_BACKLOG_SEC = 1.2;
inline constexpr double PLAYBACK_MAX_CHUNK_SEC = 0.16;
inline constexpr double PLAYBACK_MAX_SPEED = 1.65;
inline constexpr int STREAM_BUFFER_SECONDS = 120;

// Line-noise notch.
inline constexpr double LINE_NOTCH_HZ = 60.0;
inline constexpr std::array<double, 2> LINE_NOTCH_CHOICES_HZ = {50.0, 60.0};
inline constexpr double LINE_NOTCH_Q = 18.0;
inline constexpr double LINE_NOTCH_EDGE_MARGIN_HZ = 0.35;
inline constexpr double LINE_NOTCH_CLOSE_NYQUIST_BW_LOW_HZ = 2.0;
inline constexpr double LINE_NOTCH_CLOSE_NYQUIST_BW_HIGH_HZ = 1.7;

// Analogue front end.
inline constexpr double ADS1299_VREF_UV = 4500000.0;
inline constexpr double RAILED_WARNING_PERCENT = 95.0;
inline constexpr double RAILED_STATUS_PERCENT = 99.0;

// Board channel protocol: the token of channel n is CHANNEL_CMD_CHARS[n - 1].
extern const std::vector<std::string> CHANNEL_CMD_CHARS;

// A (label, code) pair of a dialog option list; the code is what a channel record stores.
struct Option {
  std::string label;
  std::string code;
};
struct BoolOption {
  std::string label;
  bool code;
};

extern const std::vector<Option> GAIN_OPTIONS;
extern const std::vector<std::pair<std::string, double>> GAIN_CODE_TO_VALUE;
extern const std::vector<Option> INPUT_TYPE_OPTIONS;
extern const std::vector<BoolOption> ON_OFF_OPTIONS;
extern const std::vector<Option> INCLUDE_OPTIONS;
extern const std::vector<Option> CONNECT_OPTIONS;

// Impedance measurement.
inline constexpr double IMPEDANCE_FREQ_HZ = 31.5;
inline constexpr double IMPEDANCE_FREQ_SEARCH_LOW_HZ = 29.0;
inline constexpr double IMPEDANCE_FREQ_SEARCH_HIGH_HZ = 34.0;
inline constexpr double IMPEDANCE_SETTLING_SEC = 0.5;
inline constexpr int IMPEDANCE_CONFIG_RETRY_COUNT = 3;
inline constexpr double IMPEDANCE_CONFIG_RETRY_DELAY_SEC = 0.2;
inline constexpr double IMPEDANCE_POST_STOP_FLUSH_SEC = 0.25;
inline constexpr double IMPEDANCE_POST_COMMAND_SETTLE_SEC = 0.2;
inline constexpr double IMPEDANCE_BETWEEN_CHANNEL_SEC = 0.12;
inline constexpr double IMPEDANCE_MIN_VALID_VRMS_UV = 1.0;
inline constexpr double IMPEDANCE_LOW_TONE_AMBIGUOUS_UV = 30.0;
// How long disconnect and exit wait for a stopped impedance test to leave the board. A stop can
// catch the worker in a command whose three attempts each take BrainFlow's 1 s reply window.
inline constexpr int IMPEDANCE_STOP_WAIT_MS = 10000;
// How often the connected board's port is looked at: a vanished board is let go within this.
inline constexpr int BOARD_PORT_CHECK_MS = 500;
// Raw test-tone levels (µV) of the impedance calibration; the first follows the zero threshold.
extern const std::vector<double> IMPEDANCE_RAW_CALIBRATION_POINTS_UV;

// Head plot: 10-20 electrode layout in head units (unit circle, +y toward the nose).
struct Electrode {
  std::string label;
  double x;
  double y;
};
extern const std::map<int, Electrode> ELECTRODE_POSITIONS;
// Default node of each board channel; entry 0 belongs to channel 1.
extern const std::vector<int> DEFAULT_HEAD_CHANNEL_TO_NODE;

// Head plot: colour scale and interpolation.
extern const std::array<std::array<double, 3>, 5> HEATMAP_COLOR_STOPS;
inline constexpr int HEATMAP_SMOOTH_GRID_N = 140;
inline constexpr int HEATMAP_CONTOUR_ALPHA = 150;
inline constexpr double HEATMAP_EDGE_FADE_WIDTH = 0.08;
inline constexpr double HEATMAP_IDW_POWER = 3.2;
inline constexpr double HEATMAP_IDW_EPS = 0.0001;
inline constexpr double HEATMAP_NODE_LOCK_RADIUS = 0.035;

// Band power: the five EEG bands in display order; the range labels use an en dash.
struct Band {
  std::string name;
  std::string range_label;
  double low;
  double high;
};
extern const std::vector<Band> BAND_POWER_BANDS;
extern const std::array<std::array<int, 4>, 5> BAND_POWER_COLORS;

}  // namespace corvane::config
