// Reading and applying the remembered settings through the window's controls, the per-user
// store and the settings file commands.
#include "settings/settings_operations.h"

#include <sys/stat.h>
#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <QSplitter>
#include <QStandardPaths>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>
#include <vector>

#include "gui/app.h"
#include "gui/board_config_panel.h"
#include "gui/dialogs.h"
#include "gui/display_controls.h"
#include "gui/fft_panel.h"
#include "gui/headplot_panel.h"
#include "gui/spectrum_controls.h"
#include "gui/status_bar.h"
#include "hardware/board_service.h"
#include "logging_utils.h"
#include "state.h"

namespace corvane {

namespace {

// Empty until set_user_settings_file() is called. While it is empty, restore_user_settings() and
// save_user_settings() do nothing.
QString& store_path() {
  static QString path;
  return path;
}

// A settings file is a few kilobytes; anything far larger is not one, and is not read whole.
constexpr qint64 MAX_SETTINGS_FILE_BYTES = 1 << 20;

// Why the file at `path` cannot be a settings file, naming it `name`; empty when it may be read
// (or does not exist: opening it says so). It is looked at without being opened, as opening a
// named pipe waits for a writer.
struct SettingsFileRefusal {
  QString text;
  bool regular_file = false;  // a regular file, only too large
};
SettingsFileRefusal settings_file_refusal(const QString& path, const QString& name) {
  struct stat info {};
  // stat() follows symbolic links, so a link is judged by what it points to. A path stat() cannot
  // examine gives no refusal, and the later open reports the failure.
  if (::stat(QFile::encodeName(path).constData(), &info) != 0) return {};
  const auto not_a_file = [&name](const char* what) {
    return SettingsFileRefusal{QStringLiteral("%1 is %2, not a settings file").arg(name, what)};
  };
  if (S_ISDIR(info.st_mode)) return not_a_file("a folder");
  if (S_ISFIFO(info.st_mode)) return not_a_file("a named pipe");
  if (S_ISSOCK(info.st_mode)) return not_a_file("a socket");
  // Anything left that is not a regular file is named "a device".
  if (!S_ISREG(info.st_mode)) return not_a_file("a device");
  // Example: a regular file of 2 MB is refused as too large, with regular_file set.
  if (info.st_size > MAX_SETTINGS_FILE_BYTES) {
    return {QStringLiteral("%1 is %2, larger than a settings file can be")
                .arg(name, QString::fromStdString(file_size_text(info.st_size))),
            true};
  }
  return {};
}

QString combo_data(const QComboBox* combo) {
  return combo ? combo->currentData().toString() : QString();
}

void select_data(QComboBox* combo, const QString& data) {
  if (!combo) return;
  const int index = combo->findData(data);
  // Data that no item carries leaves the current choice in place.
  if (index >= 0) combo->setCurrentIndex(index);
}

void set_checked(QAbstractButton* button, bool checked) {
  if (button) button->setChecked(checked);
}

void set_value(QDoubleSpinBox* spin, double value) {
  if (spin) spin->setValue(value);
}

// The mode the channel settings and the head plot follow: the connected one, else the chooser's.
QString current_mode() {
  const State& s = state();
  // While a board is connected, the chooser may show a different mode, but the mode in use is the
  // connected one.
  if (s.board_prepared) return QString::fromStdString(s.BOARD_MODE);
  const QString chosen = combo_data(s.board_mode_combo);
  return chosen.isEmpty() ? QString::fromStdString(s.BOARD_MODE) : chosen;
}

std::vector<int> splitter_sizes(const QSplitter* splitter) {
  if (!splitter) return {};
  std::vector<int> sizes;
  for (int size : splitter->sizes()) sizes.push_back(size);
  // Returns empty unless there are exactly two panes with a positive total, so a splitter that was
  // never shown, with sizes {0, 0}, is not remembered.
  if (sizes.size() != 2 || std::accumulate(sizes.begin(), sizes.end(), 0) <= 0) return {};
  return sizes;
}

void set_splitter_sizes(QSplitter* splitter, const std::vector<int>& sizes) {
  if (!splitter || sizes.size() != 2 || sizes[0] + sizes[1] <= 0) return;
  splitter->setSizes({sizes[0], sizes[1]});
}

// The remembered splitter sizes, applied after the window's own default split.
std::vector<int>& remembered_main_split() {
  static std::vector<int> sizes;
  return sizes;
}
std::vector<int>& remembered_right_split() {
  static std::vector<int> sizes;
  return sizes;
}

void place_window(const WindowPlacement& placement) {
  State& s = state();
  if (!s.win) return;
  QRect rect(placement.x, placement.y, placement.width, placement.height);
  const QRect area = s.available_geom;
  // Example: on a 1920x1080 screen area at 0,0, a saved 2400x900 window at 3000,100 becomes
  // 1920x900. It then no longer lies inside the area, so it moves to 0,0.
  if (area.isValid()) {
    // Another screen layout since the last run: keep the size that fits, on the screen.
    rect.setWidth(std::min(rect.width(), area.width()));
    rect.setHeight(std::min(rect.height(), area.height()));
    if (!area.contains(rect)) rect.moveTopLeft(area.topLeft());
  }
  s.win->setGeometry(rect);
  // Only recorded here in State, with no call to the window; setGeometry() above sets the normal
  // size.
  s.start_maximized = placement.maximized;
}

// Holds a command against a second start while its dialog or message box runs the event loop.
class ReentryGuard {
 public:
  // entered_ is true only if nobody held the flag. The flag is set either way. The destructor
  // clears it only when this guard set it, so a refused second attempt cannot release the first
  // command's hold.
  explicit ReentryGuard(bool* busy) : busy_(busy), entered_(!*busy) { *busy_ = true; }
  ~ReentryGuard() {
    if (entered_) *busy_ = false;
  }
  ReentryGuard(const ReentryGuard&) = delete;
  ReentryGuard& operator=(const ReentryGuard&) = delete;
  bool entered() const { return entered_; }

 private:
  bool* busy_;
  bool entered_;
};

// One command at a time: the save and load commands share it.
bool settings_command_busy = false;

int active_channel_count() {
  const State& s = state();
  // A connected board's real count wins; otherwise the count follows the mode in the chooser.
  if (s.board_prepared) return s.EEG_CHANNEL_COUNT;
  return channel_count_for_mode(current_mode().toStdString());
}

}  // namespace

void set_user_settings_file(const QString& path) {
  store_path() = path;
}

QString user_settings_file() {
  return store_path();
}

QString default_user_settings_file() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         QStringLiteral("/Corvane/corvane-eeg.conf");
}

// Reads straight from the window's controls, so it is meaningful only once they have been built.
SettingsRecord read_app_settings() {
  State& s = state();
  SettingsRecord r;
  // The port of the last connection attempt; the chooser's own suggestions are not a choice.
  // The emulated board's pseudo-terminal is gone after a demo run: the stored port stays.
  r.port = QString::fromStdString(s.SERIAL_PORT);
  // Example: after a demo run, SERIAL_PORT is the demo's pseudo-terminal, which equals demo_port.
  // The remembered port is saved instead of it.
  if (r.port.isEmpty() || (!s.demo_port.isEmpty() && r.port == s.demo_port)) {
    r.port = s.remembered_port;
  }
  r.board_mode = current_mode();
  if (s.win) {
    const bool maximized = s.win->isMaximized();
    const QRect rect = maximized ? s.win->normalGeometry() : s.win->geometry();
    // A geometry under 100 px on either side is not saved, and the record's window stays empty.
    if (rect.width() >= 100 && rect.height() >= 100) {
      r.window = WindowPlacement{rect.x(), rect.y(), rect.width(), rect.height(), maximized};
    }
  }

  // The table is synced only when no board is connected, since a connected board keeps the
  // settings it was connected with.
  if (!s.board_prepared && s.config_channel_table) sync_board_config_from_table();
  r.channels = s.channel_config_state;
  // Padded or trimmed to 16 entries, so the record always covers 16 channels.
  r.channels.resize(16);

  r.bandpass_on = s.time_bp_button->isChecked();
  r.bandpass_low_hz = s.time_bp_low_spin->value();
  r.bandpass_high_hz = s.time_bp_high_spin->value();
  r.notch_on = s.time_notch_button->isChecked();
  r.notch_hz = static_cast<int>(std::lround(s.line_notch_hz));
  r.time_window_sec = static_cast<int>(std::lround(s.display_window_seconds));
  r.time_scale_uv =
      s.time_fixed_range_uv ? static_cast<int>(std::lround(*s.time_fixed_range_uv)) : 0;
  r.sweep = s.time_sweep_mode;

  r.fft_view = combo_data(s.fft_view_combo);
  // The first word of the item's text: "4 s" gives 4. Text that does not start with a number gives
  // 0.
  r.fft_window_sec = s.fft_window_combo->currentText().section(' ', 0, 0).toInt();
  r.fft_min_hz = s.fft_min_spin->value();
  r.fft_max_hz = s.fft_max_spin->value();
  r.fft_filtered = s.fft_filter_button->isChecked();
  r.fft_y_scale = combo_data(s.fft_yscale_combo);
  r.fft_y_max = s.fft_fixed_y_max;

  r.head_metric = combo_data(s.heat_metric_combo);
  r.head_target_hz = s.target_freq_spin->value();
  r.head_auto_scale = s.heat_auto_scale_button->isChecked();
  r.head_contour = s.heat_contour_button->isChecked();
  r.head_min_uv = s.heat_min_spin->value();
  r.head_max_uv = s.heat_max_spin->value();
  r.electrodes = s.electrode_assignments_by_mode;
  // The live assignments of the current mode replace the stored copy for that mode.
  r.electrodes[current_mode()] = s.electrode_channel_assignments;

  r.full_view = s.current_full_view;
  r.main_splitter = splitter_sizes(s.main_splitter);
  r.right_splitter = splitter_sizes(s.right_splitter);

  r.recording_folder = s.last_recording_folder;
  r.recording_format = s.last_recording_format;
  r.trigger_inputs = s.TRIGGER_INPUTS;
  return r;
}

SettingsApplyNotes apply_app_settings(const SettingsRecord& r, bool channels) {
  State& s = state();
  SettingsApplyNotes notes;
  // Port and mode change only while no board is connected; a connected board keeps both.
  if (!s.board_prepared) {
    s.remembered_port = r.port;
    // A demo run keeps its emulated board current.
    if (s.demo_port.isEmpty() && s.port_combo && !r.port.isEmpty()) {
      s.port_combo->setEditText(r.port);
      refresh_serial_ports();
    }
    // The mode combo's own handlers bring the channel table and the head plot along.
    select_data(s.board_mode_combo, r.board_mode);
  }
  if (channels) {
    if (s.board_prepared) {
      notes.lines << QStringLiteral(
          "Channel settings were not applied: a board is connected and uses the settings it "
          "was connected with. Disconnect, then load the file again.");
    } else {
      // Replaced whole and padded back to 16 entries. The table is then rebuilt from it.
      s.channel_config_state = r.channels;
      s.channel_config_state.resize(16);
      rebuild_board_config_table();
    }
  }
  if (r.window) place_window(*r.window);

  set_checked(s.time_bp_button, r.bandpass_on);
  set_value(s.time_bp_low_spin, r.bandpass_low_hz);
  set_value(s.time_bp_high_spin, r.bandpass_high_hz);
  set_checked(s.time_notch_button, r.notch_on);
  set_line_notch_hz(r.notch_hz);
  set_display_window_seconds(r.time_window_sec);
  set_time_fixed_range(r.time_scale_uv > 0 ? std::optional<double>(r.time_scale_uv) : std::nullopt);
  set_time_sweep_mode(r.sweep);

  select_data(s.fft_view_combo, r.fft_view);
  // For a combo that cannot be edited, setCurrentText() selects only an item with exactly this
  // text; any other text leaves the choice unchanged.
  if (s.fft_window_combo)
    s.fft_window_combo->setCurrentText(QString::number(r.fft_window_sec) + " s");
  set_value(s.fft_min_spin, r.fft_min_hz);
  set_value(s.fft_max_spin, r.fft_max_hz);
  set_checked(s.fft_filter_button, r.fft_filtered);
  select_data(s.fft_yscale_combo, r.fft_y_scale);
  // The fixed maxima on offer depend on the scale, which is set just above.
  const std::vector<double> maxima = spectrum_ymax_choices(is_fft_log_scale());
  // The saved maximum must be one of the choices for the scale now selected. If it is not, the
  // fixed maximum is cleared to Auto and a note says so.
  if (r.fft_y_max && std::find(maxima.begin(), maxima.end(), *r.fft_y_max) == maxima.end()) {
    notes.lines << QStringLiteral("spectrum.y_max: %1 is not offered on the %2 scale; Auto kept.")
                       .arg(*r.fft_y_max)
                       .arg(is_fft_log_scale() ? "logarithmic" : "linear");
    set_fft_fixed_y_max(std::nullopt);
  } else {
    set_fft_fixed_y_max(r.fft_y_max);
  }

  // The impedance map is only offered once a test has results; otherwise the metric stays.
  select_data(s.heat_metric_combo, r.head_metric);
  set_value(s.target_freq_spin, r.head_target_hz);
  set_checked(s.heat_auto_scale_button, r.head_auto_scale);
  set_checked(s.heat_contour_button, r.head_contour);
  set_value(s.heat_min_spin, r.head_min_uv);
  set_value(s.heat_max_spin, r.head_max_uv);

  if (s.streaming) {
    // While streaming, a note appears only when the file's assignments actually differ.
    if (r.electrodes != s.electrode_assignments_by_mode) {
      notes.lines << QStringLiteral(
          "Electrode assignments were not applied: they cannot change while streaming.");
    }
  } else {
    s.electrode_assignments_by_mode = r.electrodes;
    // Rebuilds the head plot with the new per-mode assignments for the channel count in use.
    apply_default_headplot_assignments(active_channel_count(), true);
  }

  // Called only when the view differs, so an unchanged view keeps its current split.
  if (r.full_view != s.current_full_view) apply_panel_view(r.full_view);
  remembered_main_split() = r.main_splitter;
  remembered_right_split() = r.right_splitter;
  // After the panel view's own split, which it sets 80 ms after a change.
  QTimer::singleShot(120, [] { apply_remembered_splitter_sizes(); });

  s.last_recording_folder = r.recording_folder;
  s.last_recording_format = r.recording_format;
  // Read from the next connect on; a connected board keeps the mode it was connected in.
  s.TRIGGER_INPUTS = r.trigger_inputs;
  set_checked(s.trigger_inputs_check, r.trigger_inputs);
  return notes;
}

void apply_remembered_splitter_sizes() {
  State& s = state();
  // Only the normal view has both splitters in their usual use, so other views are left as they
  // are.
  if (s.current_full_view != "normal") return;
  set_splitter_sizes(s.main_splitter, remembered_main_split());
  set_splitter_sizes(s.right_splitter, remembered_right_split());
}

void restore_user_settings() {
  const QString path = user_settings_file();
  if (path.isEmpty()) return;
  // The path names itself in the message, because the per-user store has no name the user chose.
  const SettingsFileRefusal refusal = settings_file_refusal(path, path);
  if (!refusal.text.isEmpty()) {
    const QString text = refusal.text + QStringLiteral("; the defaults are used");
    console_line("Settings store warning: " + text.toStdString());
    set_status_notice(text);
    return;
  }
  QSettings store(path, QSettings::IniFormat);
  QVariantMap map;
  for (const QString& key : store.allKeys()) map[key] = store.value(key);
  // An empty store is a first run: nothing is applied and the defaults stand.
  if (map.isEmpty()) return;  // a first run
  const SettingsReadResult read = settings_from_store_map(map, read_app_settings());
  // A store that cannot be read changes nothing; only a line is logged.
  if (!read.ok) {
    console_line("Settings store warning: " + read.error.toStdString() + "; using the defaults");
    return;
  }
  for (const QString& line : read.refused) {
    console_line("Settings store warning: " + line.toStdString());
  }
  apply_app_settings(read.record);
  // Set unconditionally, whereas apply_app_settings() sets it only when no board is connected.
  state().remembered_port = read.record.port;
  debug_log("config", "settings restored", path.toStdString());
}

void save_user_settings() {
  const QString path = user_settings_file();
  if (path.isEmpty()) return;
  const SettingsFileRefusal refusal = settings_file_refusal(path, path);
  if (!refusal.text.isEmpty()) {
    // The store is rewritten whole at each save, so a file too large to be one is replaced
    // (unread: reading it is what takes so long); anything else there is left alone.
    if (!refusal.regular_file || !QFile::remove(path)) {
      console_line("Settings store warning: " + refusal.text.toStdString() +
                   "; the settings are not saved");
      return;
    }
  }
  try {
    const QVariantMap map = settings_to_store_map(read_app_settings());
    QSettings store(path, QSettings::IniFormat);
    // The store is cleared first, so keys that are no longer written do not linger.
    store.clear();
    for (auto it = map.begin(); it != map.end(); ++it) store.setValue(it.key(), *it);
    store.sync();
    // sync() writes the store; a failure shows up only in status() and is logged here.
    if (store.status() != QSettings::NoError) {
      console_line("Settings store warning: cannot write " + path.toStdString());
    }
  } catch (const std::exception& e) {
    console_line(std::string("Settings store warning: ") + e.what());
  }
}

void save_settings_file() {
  // A second Save or Load while this one's dialog is open returns at once.
  const ReentryGuard guard(&settings_command_busy);
  if (!guard.entered()) return;
  State& s = state();
  QString path = ask_save_file_name(s.win, QStringLiteral("Save Settings"),
                                    QDir::homePath() + QStringLiteral("/corvane-settings.json"),
                                    QStringLiteral("Settings Files (*.json);;All Files (*)"));
  if (!path.isEmpty()) {
    // Example: "mine" becomes "mine.json", while "mine.txt" is kept as it is.
    if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".json");
    QSaveFile file(path);
    const QByteArray json = settings_to_json(read_app_settings(), active_channel_count());
    // QSaveFile writes to a temporary file and replaces the target only on commit(), so any
    // failure here leaves an earlier file unchanged. A short write counts as a failure.
    if (file.open(QIODevice::WriteOnly) && file.write(json) == json.size() && file.commit()) {
      console_line("Settings saved: " + path.toStdString());
    } else {
      show_message(
          MessageKind::Critical, QStringLiteral("Settings not saved"),
          QStringLiteral("Cannot write the settings file:\n%1\n%2").arg(path, file.errorString()),
          s.win);
    }
  }
}

void load_settings_file() {
  const ReentryGuard guard(&settings_command_busy);
  if (!guard.entered()) return;
  const QString path =
      ask_open_file_name(state().win, QStringLiteral("Load Settings"), QDir::homePath(),
                         QStringLiteral("Settings Files (*.json);;All Files (*)"));
  if (path.isEmpty()) {
    return;
  }
  load_settings_from_file(path);
}

bool load_settings_from_file(const QString& path) {
  State& s = state();
  const QString title = QStringLiteral("Settings not loaded");
  const QString not_changed = QStringLiteral("\nNo setting was changed.");
  // Messages name the file by its name only, not by its full path.
  const SettingsFileRefusal refusal = settings_file_refusal(path, QFileInfo(path).fileName());
  if (!refusal.text.isEmpty()) {
    show_message(MessageKind::Warning, title, refusal.text + QStringLiteral(".") + not_changed,
                 s.win);
    return false;
  }
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    show_message(
        MessageKind::Critical, title,
        QStringLiteral("Cannot read the settings file:\n%1\n%2").arg(path, file.errorString()),
        s.win);
    return false;
  }
  const SettingsReadResult read =
      settings_from_json(file.read(MAX_SETTINGS_FILE_BYTES), read_app_settings());
  if (!read.ok) {
    show_message(MessageKind::Warning, title,
                 QFileInfo(path).fileName() + QStringLiteral(": ") + read.error + not_changed,
                 s.win);
    return false;
  }
  // Clears a notice left by an earlier failure, such as a refused per-user store.
  set_status_notice({});

  QStringList lines;
  // Example: a file written with 8 channels, loaded while the chosen mode has 16 and no board is
  // connected, fills channels 1 to 8 only, and the note says so.
  if (read.channels_read == 8 && active_channel_count() == 16 && !s.board_prepared) {
    lines << QStringLiteral(
        "The file holds settings for 8 channels: they were applied to channels 1 to 8; "
        "channels 9 to 16 keep their settings.");
  }
  // Channel settings are applied only when the file held some.
  lines << apply_app_settings(read.record, read.channels_read > 0).lines;
  if (!read.refused.isEmpty()) {
    lines << QStringLiteral("Not applied (these keep their current value):");
    for (const QString& line : read.refused) lines << QStringLiteral("  ") + line;
  }
  // The loaded settings go to the per-user store at once, so they are also restored on the next
  // start.
  save_user_settings();
  console_line("Settings loaded: " + path.toStdString());
  QString text = QStringLiteral("Loaded the settings of %1.").arg(QFileInfo(path).fileName());
  if (!lines.isEmpty()) text += QStringLiteral("\n\n") + lines.join('\n');
  // The message is a warning when any setting was refused.
  show_message(read.refused.isEmpty() ? MessageKind::Information : MessageKind::Warning,
               QStringLiteral("Settings loaded"), text, s.win);
  return true;
}

}  // namespace corvane
