// What the application remembers between runs: a plain record of every remembered setting, and
// its two forms, a settings file (JSON, carried to another machine) and the per-user store
// (QSettings keys). Reading either form checks each key on its own: a valid key replaces the
// current value, a missing one keeps it, and a bad one is refused with a line naming it.
// Pure: no widgets, no `state`; any thread.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <map>
#include <optional>
#include <vector>

#include "hardware/channel_config.h"

namespace corvane {

// The settings file's marker and the newest format this build reads and writes.
inline constexpr const char* SETTINGS_FORMAT_NAME = "corvane-eeg-settings";
inline constexpr int SETTINGS_FORMAT_VERSION = 1;

// The main window's place on this machine's screen.
struct WindowPlacement {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool maximized = true;

  bool operator==(const WindowPlacement& o) const {
    return x == o.x && y == o.y && width == o.width && height == o.height &&
           maximized == o.maximized;
  }
};

// Every remembered setting; the defaults are the application's own start-up values.
struct SettingsRecord {
  // This machine only (the per-user store; a settings file neither writes nor reads them).
  QString port;
  QString board_mode = "cyton8";  // "cyton8" or "daisy16"
  std::optional<WindowPlacement> window;

  // Channel settings: 16 records, index 0 for channel 1; 8-channel mode uses the first 8.
  std::vector<ChannelConfig> channels = std::vector<ChannelConfig>(16);

  // Time-series display filters.
  bool bandpass_on = true;
  double bandpass_low_hz = 1.0;    // 0.1 .. 60
  double bandpass_high_hz = 50.0;  // 1 .. 120
  bool notch_on = true;
  int notch_hz = 60;  // line frequency: 50 or 60

  // Time-series display.
  int time_window_sec = 5;  // 1, 2, 5, 10 or 20
  int time_scale_uv = 0;    // 0: Auto (each row fitted); else +-10, 25, 50, 100, 200, 500, 1000
  bool sweep = false;       // Sweep instead of Scroll

  // Spectrum panel.
  QString fft_view = "fft";  // "fft" or "band_power"
  int fft_window_sec = 4;    // 2, 4, 5, 8 or 10
  double fft_min_hz = 0.0;   // 0 .. 50
  double fft_max_hz = 50.0;  // 0.1 .. 50
  bool fft_filtered = true;
  QString fft_y_scale = "linear";   // "linear" or "log"
  std::optional<double> fft_y_max;  // fixed top of the amplitude axis (nothing: Auto)

  // Head plot.
  QString head_metric = "rms";   // "rms", "alpha", "beta", "gamma", "target" or "impedance"
  double head_target_hz = 10.0;  // 0.5 .. 60
  bool head_auto_scale = true;
  bool head_contour = true;
  double head_min_uv = 0.0;    // 0 .. 1e7
  double head_max_uv = 100.0;  // 0.01 .. 1e7
  // Electrode node -> channel number, per board mode ("cyton8", "daisy16"); a mode without an
  // entry uses the default assignment.
  std::map<QString, std::map<int, int>> electrodes;

  // Layout: which panels fill the window and the splitters' sizes (empty: the default split).
  QString full_view = "normal";  // "normal", "time", "fft" or "heatmap"
  std::vector<int> main_splitter;
  std::vector<int> right_splitter;

  // Recording: the folder last recorded to (empty: the default folder) and the file format.
  QString recording_folder;
  QString recording_format = "csv";  // "csv" or "bdf"

  // Markers: the board's trigger pins read at the next connect.
  bool trigger_inputs = false;
};

bool operator==(const SettingsRecord& a, const SettingsRecord& b);
inline bool operator!=(const SettingsRecord& a, const SettingsRecord& b) {
  return !(a == b);
}

// The outcome of reading a settings file or the store.
struct SettingsReadResult {
  // False when the source as a whole is unusable (corrupt, foreign, newer); `error` says why and
  // `record` is the current one unchanged.
  bool ok = false;
  QString error;
  // The current record with every valid key of the source over it.
  SettingsRecord record;
  // One line per refused key: "{key}: {reason}".
  QStringList refused;
  // How many channel records the source held (0 when it held none).
  int channels_read = 0;
  // Board modes whose electrode assignment the source held.
  QStringList electrode_modes_read;
};

// The settings file: a JSON object with the format marker and version, then the settings in
// groups. The window, port and board mode stay on this machine; `channel_count` (8 or 16) is how
// many channel records the file carries.
QByteArray settings_to_json(const SettingsRecord& record, int channel_count);
SettingsReadResult settings_from_json(const QByteArray& bytes, const SettingsRecord& current);

// The per-user store: one key per setting ("group/key"), every setting included.
QVariantMap settings_to_store_map(const SettingsRecord& record);
SettingsReadResult settings_from_store_map(const QVariantMap& map, const SettingsRecord& current);

}  // namespace corvane
