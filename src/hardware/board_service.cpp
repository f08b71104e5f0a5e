// The board service: channel-setting rules, the text-command protocol and the connection
// lifecycle. The operations run on the GUI thread and block it for every board call.
#include "hardware/board_service.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QEventLoop>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSerialPortInfo>
#include <QStringList>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <functional>
#include <regex>
#include <thread>
#include <utility>

#include "config.h"
#include "gui/app.h"
#include "gui/board_config_panel.h"
#include "gui/dialogs.h"
#include "gui/headplot_panel.h"
#include "gui/status_bar.h"
#include "gui/time_series_panel.h"
#include "hardware/acquisition.h"
#include "hardware/board_presence.h"
#include "hardware/impedance_service.h"
#include "hardware/port_lock.h"
#include "hardware/serial_port_help.h"
#include "logging_utils.h"
#include "markers/marker_session.h"
#include "settings/settings_operations.h"
#include "signal_processing/filters.h"
#include "state.h"

namespace corvane {

namespace {

std::string to_lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool contains(const std::string& text, const char* phrase) {
  return text.find(phrase) != std::string::npos;
}

void pause_seconds(double seconds) {
  if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\n\r\f\v");
  if (first == std::string::npos) return "";
  const auto last = text.find_last_not_of(" \t\n\r\f\v");
  return text.substr(first, last - first + 1);
}

// The pill of a running connect or disconnect ("Connecting...", its detail), to which each step
// adds what it is doing; inactive outside them, so that the steps say nothing when called alone.
struct ProgressPill {
  bool active = false;
  QString headline;
  QString detail;
};
ProgressPill progress_pill;

// The busy cursor and the progress pill for the life of one connect or disconnect. release() ends
// both early, so that a message box after a failure shows the normal cursor.
class BoardProgress {
 public:
  BoardProgress(const QString& headline, const QString& detail) {
    progress_pill = {true, headline, detail};
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
      QGuiApplication::setOverrideCursor(Qt::WaitCursor);
      cursor_set_ = true;
    }
  }
  ~BoardProgress() { release(); }
  BoardProgress(const BoardProgress&) = delete;
  BoardProgress& operator=(const BoardProgress&) = delete;

  void release() {
    progress_pill.active = false;
    if (cursor_set_) QGuiApplication::restoreOverrideCursor();
    cursor_set_ = false;
  }

 private:
  bool cursor_set_ = false;
};

// Shows "{headline} ({step})" in the pill and paints it before the next blocking board call.
// User input is left queued for the event loop, so no click or key runs inside the operation;
// timers and queued calls do run, which the connect/disconnect guard below covers.
void show_progress(const QString& step) {
  if (!progress_pill.active) return;
  update_connection_status(
      progress_pill.headline + QStringLiteral(" (") + step + QStringLiteral(")"),
      progress_pill.detail);
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

// Runs one blocking board call on a thread of its own while the GUI thread keeps painting; user
// input stays queued, as in show_progress. Rethrows the call's error on the GUI thread.
void run_while_painting(const std::function<void()>& call) {
  std::exception_ptr error;
  QEventLoop loop;
  std::thread worker([&] {
    try {
      call();
    } catch (...) {
      error = std::current_exception();
    }
    // Queued, so a quit that arrives before the loop runs still ends it.
    QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
  });
  // An application already told to quit (Exit or a termination signal during the connect) no
  // longer runs nested loops; join then simply waits.
  loop.exec(QEventLoop::ExcludeUserInputEvents);
  worker.join();
  if (error) std::rethrow_exception(error);
}

}  // namespace

double gain_code_to_value(const std::string& code) {
  for (const auto& [key, value] : config::GAIN_CODE_TO_VALUE) {
    if (key == code) return value;
  }
  return 24.0;
}

double gain_code_to_value(int code) {
  return gain_code_to_value(std::to_string(code));
}

std::string gain_code_to_label(const std::string& code) {
  const double factor = gain_code_to_value(code);
  const double rounded = std::round(factor);
  if (std::fabs(factor - rounded) <= 1e-9) {
    return std::to_string(static_cast<long long>(rounded)) + "x";
  }
  char text[32];
  std::snprintf(text, sizeof text, "%g", factor);
  return std::string(text) + "x";
}

double ads1299_fullscale_uv_for_gain(const std::string& code) {
  return config::ADS1299_VREF_UV / std::max(gain_code_to_value(code), 1e-9);
}

ChannelConfig make_default_channel_config() {
  return ChannelConfig{};
}

std::vector<ChannelConfig> make_default_channel_configs() {
  return std::vector<ChannelConfig>(16, make_default_channel_config());
}

bool is_default_eeg_channel_config(const ChannelConfig& record) {
  return record == make_default_channel_config();
}

int channel_count_for_mode(const std::string& board_mode) {
  return board_mode == "cyton8" ? 8 : 16;
}

std::vector<int> custom_channel_numbers(const std::vector<ChannelConfig>& records,
                                        int active_count) {
  std::vector<int> channels;
  const int count = std::min<int>(active_count, static_cast<int>(records.size()));
  for (int index = 0; index < count; ++index) {
    if (!is_default_eeg_channel_config(records[index])) channels.push_back(index + 1);
  }
  return channels;
}

std::string build_channel_setting_command(int channel, const ChannelConfig& record) {
  if (channel < 1 || channel > static_cast<int>(config::CHANNEL_CMD_CHARS.size())) {
    throw std::out_of_range("channel " + std::to_string(channel) + " is outside 1..16");
  }
  // A powered-down channel keeps gain and input type, but must not drive bias or the references.
  const bool on = record.enabled;
  return "x" + config::CHANNEL_CMD_CHARS[channel - 1] + (on ? "0" : "1") + record.gain +
         record.input_type + (on ? record.bias : "0") + (on ? record.srb2 : "0") +
         (on ? record.srb1 : "0") + "X";
}

std::string channel_config_summary(int channel, const ChannelConfig& record) {
  return "Ch" + std::to_string(channel) + ": " + (record.enabled ? "ON" : "OFF") +
         ", Gain=" + option_label(config::GAIN_OPTIONS, record.gain) +
         ", Input=" + option_label(config::INPUT_TYPE_OPTIONS, record.input_type) +
         ", BIAS=" + option_label(config::INCLUDE_OPTIONS, record.bias) +
         ", SRB2=" + option_label(config::CONNECT_OPTIONS, record.srb2) +
         ", SRB1=" + option_label(config::CONNECT_OPTIONS, record.srb1);
}

std::optional<bool> parse_daisy_detection(const std::optional<std::string>& reply) {
  const std::string text = to_lower(reply.value_or(""));
  if (text.find_first_not_of(" \t\n\r\f\v") == std::string::npos) return std::nullopt;

  // Missing phrases come first: "no daisy attached" must not read as "daisy attached".
  for (const char* phrase : {"daisy removed", "daisy not detected", "no daisy", "not attached",
                             "not present", "daisy absent", "daisy failed"}) {
    if (contains(text, phrase)) return false;
  }

  static const std::regex device_id(
      "on[ \\t\\n\\r\\f\\v]+daisy[ \\t\\n\\r\\f\\v]+ads1299[ \\t\\n\\r\\f\\v]+device"
      "[ \\t\\n\\r\\f\\v]+id:[ \\t\\n\\r\\f\\v]*(0x[0-9a-f]+)");
  std::smatch match;
  if (std::regex_search(text, match, device_id)) {
    // An absent chip reads back as all zeros or all ones on the SPI bus.
    const std::string id = match[1].str();
    return !(id == "0x00" || id == "0xff");
  }
  if (contains(text, "daisy ads1299 device id") && contains(text, "0x3e")) return true;
  if (contains(text, "daisy attached") || contains(text, "daisy present")) return true;
  return std::nullopt;
}

BoardModeInfo board_mode_info(const std::string& board_mode) {
  if (board_mode == "cyton8") {
    return {CYTON_BOARD, 8, 250, "8ch Cyton only", "c", "8-channel Cyton mode"};
  }
  return {CYTON_DAISY_BOARD, 16, 125, "16ch Cyton + Daisy", "C", "16-channel Cyton-Daisy mode"};
}

std::string rate_note(int fs, int expected_rate) {
  std::string note = "FS = " + std::to_string(fs) + " Hz";
  if (fs != expected_rate) note += " (expected " + std::to_string(expected_rate) + " Hz)";
  return note;
}

std::string daisy_note(const std::string& board_mode, std::optional<bool> daisy_status) {
  if (board_mode == "cyton8") return "";
  if (daisy_status == true) return " \u2022 Daisy detected";
  if (!daisy_status) return " \u2022 Daisy not verified";
  return "";
}

bool channel_setting_refused(const std::string& reply) {
  static const std::string END = "$$$";
  std::string last = trimmed(reply);
  if (last.size() >= END.size() && last.compare(last.size() - END.size(), END.size(), END) == 0) {
    last.resize(last.size() - END.size());
  }
  const auto previous_end = last.rfind(END);
  if (previous_end != std::string::npos) last = last.substr(previous_end + END.size());
  return trimmed(last).rfind("Failure", 0) == 0;
}

bool is_usb_serial_device(const QString& device) {
  const QString name = device.section(QLatin1Char('/'), -1);
  for (const char* prefix :
       {"ttyUSB", "ttyACM", "cu.usbserial", "cu.usbmodem", "tty.usbserial", "tty.usbmodem"}) {
    if (name.startsWith(QLatin1String(prefix))) return true;
  }
  return false;
}

PortChoice port_chooser_entries(const std::vector<SerialPortDescription>& ports,
                                const QString& remembered, const QString& demo_port,
                                const QString& connected_port) {
  PortChoice choice;
  // The emulated board is listed first, so that it is current at start-up.
  if (!demo_port.isEmpty()) {
    choice.entries.push_back(
        {demo_port + QStringLiteral("  |  Emulated Cyton board (demo)"), demo_port});
  }
  // The dongle is a USB serial device; a built-in UART listed first would be tried by Connect.
  std::vector<SerialPortDescription> ordered = ports;
  std::stable_partition(ordered.begin(), ordered.end(), [](const SerialPortDescription& port) {
    return is_usb_serial_device(port.device);
  });
  for (const SerialPortDescription& port : ordered) {
    if (!demo_port.isEmpty() && port.device == demo_port) continue;
    choice.entries.push_back(
        {port.device + QStringLiteral("  |  ") + port.description, port.device});
  }
  // The remembered port is matched by its name alone: a name that merely contains it (COM3 in
  // COM30) is another device. One that is not listed is kept as typed, marked, and current, so
  // that Connect never opens a port the user did not choose.
  const QString remembered_port = port_name_from_entry(QVariant(), remembered);
  if (!remembered_port.isEmpty() && connected_port.isEmpty()) {
    const auto listed = std::find_if(choice.entries.begin(), choice.entries.end(),
                                     [&](const PortEntry& e) { return e.data == remembered_port; });
    if (listed == choice.entries.end()) {
      choice.entries.push_back(
          {remembered_port + QStringLiteral("  |  not present"), remembered_port});
      choice.current_index = static_cast<int>(choice.entries.size()) - 1;
    } else {
      choice.current_index = static_cast<int>(listed - choice.entries.begin());
    }
  } else if (remembered_port.isEmpty() && choice.entries.empty() && connected_port.isEmpty()) {
    for (const char* name : {"COM9", "COM11", "/dev/ttyUSB0", "/dev/ttyUSB1"}) {
      choice.entries.push_back({QString::fromLatin1(name), QString::fromLatin1(name)});
    }
  }
  if (!connected_port.isEmpty()) {
    // The port in use is current whatever was typed or listed: a port the system does not
    // enumerate (a typed name, a pseudo-terminal) would otherwise vanish from the chooser.
    const auto in_use = std::find_if(choice.entries.begin(), choice.entries.end(),
                                     [&](const PortEntry& e) { return e.data == connected_port; });
    if (in_use == choice.entries.end()) {
      choice.entries.insert(choice.entries.begin(), {connected_port, connected_port});
      choice.current_index = 0;
    } else {
      choice.current_index = static_cast<int>(in_use - choice.entries.begin());
    }
  }
  return choice;
}

QString port_name_from_entry(const QVariant& data, const QString& text) {
  if (data.userType() == QMetaType::QString && !data.toString().trimmed().isEmpty()) {
    return data.toString().trimmed();
  }
  const int bar = text.indexOf(QLatin1Char('|'));
  if (bar >= 0) return text.left(bar).trimmed();
  return text.trimmed();
}

std::string send_board_command_to(BoardInterface* board, const std::string& command,
                                  const std::string& description, double pause) {
  if (!board) return "";
  try {
    std::string reply = board->config_board(command);
    const std::string echoed = description.empty()
                                   ? quoted_form(command)
                                   : quoted_form(command) + " (" + description + ")";
    console_line("config " + echoed + ": " + quoted_form(reply));
    pause_seconds(pause);
    return reply;
  } catch (const std::exception& error) {
    console_line("Board config warning " + quoted_form(command) + " (" + description +
                 "): " + error.what());
    note_board_failure(error);
  } catch (...) {
    console_line("Board config warning " + quoted_form(command) + " (" + description +
                 "): unknown error");
  }
  return "";
}

int active_config_channel_count(const std::optional<std::string>& board_mode) {
  std::string mode = board_mode.value_or("");
  if (mode.empty() && state().board_mode_combo) {
    mode = state().board_mode_combo->currentData().toString().toStdString();
  }
  if (mode.empty()) mode = state().BOARD_MODE;
  return channel_count_for_mode(mode);
}

std::vector<int> custom_channel_numbers_for_mode(const std::optional<std::string>& board_mode) {
  return custom_channel_numbers(state().channel_config_state,
                                active_config_channel_count(board_mode));
}

std::string send_board_command(const std::string& command, const std::string& description,
                               double pause) {
  return send_board_command_to(state().board.get(), command, description, pause);
}

std::vector<ChannelCommandResult> apply_custom_channel_settings_to_board() {
  State& s = state();
  if (!s.board) return {};
  sync_board_config_from_table();
  const std::vector<int> channels = custom_channel_numbers_for_mode(s.BOARD_MODE);
  if (channels.empty()) {
    debug_log("config", "all active channels use default EEG settings; skip custom x commands");
    return {};
  }
  std::vector<ChannelCommandResult> sent;
  for (const int channel : channels) {
    show_progress(
        QStringLiteral("sending channel %1 of %2").arg(sent.size() + 1).arg(channels.size()));
    const ChannelConfig& record = s.channel_config_state[channel - 1];
    const std::string command = build_channel_setting_command(channel, record);
    const std::string summary = channel_config_summary(channel, record);
    const std::string reply = send_board_command(command, summary, 0.015);
    if (channel_setting_refused(reply)) {
      console_line("Board refused channel setting " + quoted_form(command) + " (" + summary +
                   "): " + quoted_form(reply));
    }
    sent.push_back({channel, command, reply});
  }
  debug_log("config", "custom channel commands applied", "count=" + text_form(sent.size()));
  return sent;
}

void refresh_serial_ports() {
  QComboBox* combo = state().port_combo;
  if (!combo) return;
  const QString remembered = combo->currentText().trimmed();

  std::vector<SerialPortDescription> ports;
  try {
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
#ifdef Q_OS_WIN
      const QString device = info.portName();
#else
      // BrainFlow opens a path on POSIX systems ("/dev/ttyUSB0"), a COM name on Windows.
      const QString device = info.systemLocation();
#endif
      ports.push_back({device, info.description()});
    }
  } catch (const std::exception& error) {
    console_line(std::string("Port scan warning: ") + error.what());
  }

  const QString connected_port =
      state().board_prepared ? QString::fromStdString(state().SERIAL_PORT) : QString();
  const PortChoice choice =
      port_chooser_entries(ports, remembered, state().demo_port, connected_port);
  const bool was_blocked = combo->blockSignals(true);
  combo->clear();
  for (const PortEntry& entry : choice.entries) {
    combo->addItem(entry.text, entry.data.isEmpty() ? QVariant() : QVariant(entry.data));
  }
  combo->setCurrentIndex(choice.current_index);
  combo->blockSignals(was_blocked);
}

QString selected_port_text() {
  QComboBox* combo = state().port_combo;
  if (!combo) return {};
  const int index = combo->currentIndex();
  const QString entry_text = index >= 0 ? combo->itemText(index) : QString();
  // A name typed into the chooser but not yet confirmed with Enter is what the user means, even
  // though the chooser's current entry is still the previous one.
  if (combo->isEditable() && combo->currentText().trimmed() != entry_text.trimmed()) {
    return port_name_from_entry(QVariant(), combo->currentText());
  }
  if (index < 0) return port_name_from_entry(QVariant(), combo->currentText());
  return port_name_from_entry(combo->itemData(index), entry_text);
}

std::optional<bool> configure_board_for_selected_mode(
    std::vector<ChannelCommandResult>* custom_results) {
  State& s = state();
  sync_board_config_from_table();
  debug_log("config", "configuring board", s.BOARD_MODE);

  const BoardModeInfo mode = board_mode_info(s.BOARD_MODE);
  show_progress(QStringLiteral("sending ") + QString::fromStdString(mode.command_description));
  const std::string mode_reply = send_board_command(mode.command, mode.command_description, 0.05);

  std::optional<bool> daisy_status;
  if (s.BOARD_MODE != "cyton8") {
    daisy_status = parse_daisy_detection(mode_reply);
    std::string verify_reply;
    if (!daisy_status) {
      show_progress(QStringLiteral("verifying Daisy presence"));
      verify_reply = send_board_command("v", "verify Daisy presence", 0.03);
      daisy_status = parse_daisy_detection(mode_reply + "\n" + verify_reply);
    }
    if (daisy_status == false) {
      throw DaisyBoardNotDetectedError(
          "16ch Cyton + Daisy mode was selected, but the Daisy board was not detected. Check the "
          "Daisy connection/orientation/power, or select 8ch Cyton only.");
    }
    if (!daisy_status) {
      debug_log("config", "Daisy verification unclear", "mode_reply=" + quoted_form(mode_reply),
                "verify_reply=" + quoted_form(verify_reply));
    }
  }

  show_progress(QStringLiteral("sending default channel settings"));
  send_board_command("d", "default EEG channel baseline", 0.05);
  const auto custom = apply_custom_channel_settings_to_board();
  if (custom_results) *custom_results = custom;
  debug_log("config", "board configuration finished", "mode=" + s.BOARD_MODE,
            "custom_channels=" + text_form(custom.size()),
            "daisy_detected=" + text_form(daisy_status));
  return daisy_status;
}

namespace {

QWidget* message_parent() {
  State& s = state();
  if (s.board_config_dialog && s.board_config_dialog->isVisible()) return s.board_config_dialog;
  return s.win;
}

// Which of connect and disconnect is running. Both let Qt process events, so a click or Exit can
// call them again from inside; a nested connect would fail on BrainFlow's session of the outer
// one, and its clean-up would release that session under the outer connect.
enum class BoardOperation { none, connecting, disconnecting };
BoardOperation running_operation = BoardOperation::none;
// A disconnect asked for during a connect, as (reset_impedance, fast); run when the connect ends.
std::optional<std::pair<bool, bool>> disconnect_after_connect;

class RunningOperation {
 public:
  explicit RunningOperation(BoardOperation operation) { running_operation = operation; }
  ~RunningOperation() { running_operation = BoardOperation::none; }
  RunningOperation(const RunningOperation&) = delete;
  RunningOperation& operator=(const RunningOperation&) = delete;
};

// The lock on the session's port, taken before the board library opens it and kept until the
// session is released, so that a second program cannot send its commands to our board.
PortLock session_port_lock;

// A connect refused because another program holds the port; nothing was sent to the board.
class PortInUseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Back to the disconnected values after a failed connect; the session is released if one was
// created, and a failing release cannot make things worse.
void abandon_connection() {
  State& s = state();
  s.board_prepared = false;
  s.streaming = false;
  if (s.board) {
    try {
      s.board->release_session();
    } catch (...) {
    }
  }
  s.board.reset();
  session_port_lock.release();
}

// While a connect or disconnect runs, no control that would use the board looks usable; the
// connected or disconnected state set at its end enables them again.
void disable_board_actions() {
  const State& s = state();
  for (QWidget* widget : std::initializer_list<QWidget*>{
           s.connect_button, s.dialog_connect_button, s.start_button, s.stop_button,
           s.start_logging_button, s.stop_logging_button, s.impedance_button}) {
    if (widget) widget->setEnabled(false);
  }
}

// The connect itself, guarded by connect_board.
void open_connection();

}  // namespace

bool board_operation_running() {
  return running_operation != BoardOperation::none;
}

void connect_board() {
  debug_log("board", "connect_board called");
  if (running_operation != BoardOperation::none) {
    debug_log("board", "connect_board ignored: a connect or disconnect is running");
    return;
  }
  if (state().board_prepared) return;
  // A worker that outlived a disconnect's bounded wait still drives the old session, and a new
  // session on the same port would be the same BrainFlow session.
  if (board_busy_with_impedance()) {
    show_message(MessageKind::Information, QStringLiteral("Impedance test running"),
                 QStringLiteral("Wait for the impedance test to end before connecting."),
                 message_parent());
    return;
  }
  {
    RunningOperation running(BoardOperation::connecting);
    open_connection();
  }
  if (disconnect_after_connect) {
    const auto [reset_impedance, fast] = *disconnect_after_connect;
    disconnect_after_connect.reset();
    // After a failed connect there is nothing left to take down.
    if (state().board_prepared) disconnect_board(reset_impedance, fast);
  }
}

namespace {

void open_connection() {
  State& s = state();
  const QString port = selected_port_text();
  s.SERIAL_PORT = port.toStdString();
  if (port.isEmpty()) {
    show_message(MessageKind::Warning, QStringLiteral("No COM port"),
                 QStringLiteral("Select or type the OpenBCI dongle COM port first."),
                 message_parent());
    return;
  }

  sync_board_config_from_table();
  if (s.board_mode_combo) {
    const std::string mode = s.board_mode_combo->currentData().toString().toStdString();
    if (!mode.empty()) s.BOARD_MODE = mode;
  }
  const BoardModeInfo mode = board_mode_info(s.BOARD_MODE);
  s.BOARD_ID = mode.board_id;
  s.EEG_CHANNEL_COUNT = mode.channel_count;
  const QString mode_label = QString::fromStdString(mode.label);

  s.params = BrainFlowInputParams{};
  s.params.serial_port = s.SERIAL_PORT;

  disable_board_actions();
  const QString connecting = QStringLiteral("Connecting...");
  const QString connecting_detail = mode_label + QStringLiteral(" \u00b7 ") + port;
  update_connection_status(connecting, connecting_detail);
  BoardProgress progress(connecting, connecting_detail);
  // Paint the status once before the GUI thread blocks in BrainFlow.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);

  try {
    PortLockAttempt lock = lock_serial_port(s.SERIAL_PORT);
    if (lock.in_use) throw PortInUseError(port_in_use_message(s.SERIAL_PORT, lock.holder_pid));
    session_port_lock = std::move(lock.lock);
    s.board = std::make_shared<BoardShim>(mode.board_id, s.params);
    show_progress(QStringLiteral("opening session"));
    // A port where nothing answers takes BrainFlow about 6 s to give up.
    run_while_painting([board = s.board] { board->prepare_session(); });
    s.FS = BoardShim::get_sampling_rate(mode.board_id);
    std::vector<int> rows = BoardShim::get_eeg_channels(mode.board_id);
    if (static_cast<int>(rows.size()) > s.EEG_CHANNEL_COUNT) rows.resize(s.EEG_CHANNEL_COUNT);
    s.eeg_channels = rows;

    std::vector<ChannelCommandResult> custom;
    const std::optional<bool> daisy_status = configure_board_for_selected_mode(&custom);
    s.board_prepared = true;
    s.streaming = false;
    if (s.TRIGGER_INPUTS) show_progress(QStringLiteral("trigger inputs"));
    enable_trigger_inputs();
    progress.release();

    apply_default_headplot_assignments(s.EEG_CHANNEL_COUNT, false);
    populate_channel_selector();
    refresh_node_channel_choices();
    refresh_impedance_channels();

    const QString rate = QString::fromStdString(rate_note(s.FS, mode.expected_rate));
    const QString daisy = QString::fromStdString(daisy_note(s.BOARD_MODE, daisy_status));
    const QString dot = QStringLiteral(" \u00b7 ");
    const QString bullet = QStringLiteral(" \u2022 ");
    QString detail = mode_label + dot + port + dot + rate + daisy + dot +
                     QString::number(s.EEG_CHANNEL_COUNT) + QStringLiteral("ch");
    QStringList refused;
    for (const ChannelCommandResult& result : custom) {
      if (channel_setting_refused(result.reply)) {
        refused << QStringLiteral("Ch") + QString::number(result.channel);
      }
    }
    // The board runs on without them, so the connection stands, but not as a plain success.
    if (!refused.isEmpty()) {
      detail += dot + QStringLiteral("Channel settings refused: ") + refused.join(", ");
    }
    update_connection_status(QStringLiteral("Connected"), detail, refused.isEmpty(),
                             !refused.isEmpty());
    if (s.stream_status_label) {
      s.stream_status_label->setText(QStringLiteral("Stream: connected") + bullet + mode_label +
                                     bullet + rate + daisy);
    }
    if (s.win) {
      s.win->setWindowTitle(QStringLiteral("Corvane EEG - ") + mode_label + QStringLiteral(" - ") +
                            rate);
    }
    set_status_board(mode_label, s.FS);
    set_connected_ui(true);
    update_notch_button_text();
    update_action_hierarchy();
    // A port and mode that connect are worth keeping at once, not only at a clean exit.
    save_user_settings();
    watch_board_port();
    try {
      if (s.board_config_dialog && s.board_config_dialog->isVisible()) {
        s.board_config_dialog->hide();
      }
    } catch (...) {
    }
    debug_log("board", "connect complete", "mode=" + s.BOARD_MODE, "fs=" + text_form(s.FS),
              "channels=" + text_form(s.EEG_CHANNEL_COUNT),
              "selected=" + text_form(s.selected_channels.size()));
#ifdef Q_OS_LINUX
    const std::string latency =
        latency_timer_advice(inspect_serial_port("/", s.SERIAL_PORT, current_user_identity()));
    if (!latency.empty()) console_line("Serial port note: " + latency);
#endif
  } catch (const DaisyBoardNotDetectedError& error) {
    progress.release();
    debug_log("error", "connect failed", "port=" + s.SERIAL_PORT,
              "error=" + quoted_form(error.what()));
    abandon_connection();
    update_connection_status(QStringLiteral("Daisy Not Detected"),
                             QStringLiteral("Select 8ch mode or check the Daisy module."), false,
                             true);
    show_message(MessageKind::Warning, QStringLiteral("Daisy board not detected"),
                 QString::fromStdString(error.what()), message_parent());
    set_connected_ui(false);
  } catch (const std::exception& error) {
    progress.release();
    debug_log("error", "connect failed", "port=" + s.SERIAL_PORT,
              "error=" + quoted_form(error.what()));
    abandon_connection();
    update_connection_status(QStringLiteral("Connection Failed"), QStringLiteral("Port ") + port,
                             false, true);
    QString text =
        QStringLiteral("Cannot connect to OpenBCI board:\n") + QString::fromStdString(error.what());
    const bool port_in_use = dynamic_cast<const PortInUseError*>(&error) != nullptr;
    // A run with nobody at the window learns why it has no board; the other program's session
    // is the cause, so the advice about names and permissions would mislead.
    if (port_in_use) console_line(std::string("Connection failed: ") + error.what());
#ifdef Q_OS_LINUX
    // The usual Linux reasons a dongle will not open: wrong name, missing group membership.
    const std::string help = port_in_use ? std::string()
                                         : serial_port_failure_help(inspect_serial_port(
                                               "/", s.SERIAL_PORT, current_user_identity()));
    if (!help.empty()) text += QStringLiteral("\n\n") + QString::fromStdString(help);
#endif
    show_message(MessageKind::Critical, QStringLiteral("Connection failed"), text,
                 message_parent());
    set_connected_ui(false);
  }
}

}  // namespace

void disconnect_board(bool reset_impedance, bool fast) {
  State& s = state();
  debug_log("board", "disconnect_board called");
  if (running_operation == BoardOperation::connecting) {
    // Exit or Disconnect during a connect: taking the board away would leave the connect
    // configuring a released session, so the disconnect waits for it.
    if (disconnect_after_connect) {
      disconnect_after_connect->first &= reset_impedance;
      disconnect_after_connect->second |= fast;
    } else {
      disconnect_after_connect = std::make_pair(reset_impedance, fast);
    }
    debug_log("board", "disconnect deferred until the running connect ends");
    return;
  }
  if (running_operation == BoardOperation::disconnecting) return;
  RunningOperation running(BoardOperation::disconnecting);
  if (!fast) disable_board_actions();
  // The quick shutdown on exit paints nothing: the window is going away.
  std::optional<BoardProgress> progress;
  if (!fast && s.board && s.board_prepared) {
    progress.emplace(QStringLiteral("Disconnecting..."),
                     QString::fromStdString(board_mode_info(s.BOARD_MODE).label) +
                         QStringLiteral(" \u00b7 ") + QString::fromStdString(s.SERIAL_PORT));
  }
  stop_impedance_test();
  if (s.streaming) show_progress(QStringLiteral("stopping stream"));
  stop_acquisition();
  // A worker still running after the stream stop gets the short timeouts when fast.
  stop_acquisition_thread(fast);
  if (s.logging_active) stop_logging();
  // Stopping the stream and the recording set their buttons for a connected board.
  if (!fast) disable_board_actions();
  // A running impedance test owns the board until its worker has ended.
  if (board_busy_with_impedance()) show_progress(QStringLiteral("ending impedance test"));
  if (!wait_for_impedance_test_to_end(config::IMPEDANCE_STOP_WAIT_MS)) {
    console_line("Impedance test warning: the worker did not end in time; disconnecting anyway");
  }
  if (reset_impedance) {
    reset_impedance_registers([](int channel, int count) {
      show_progress(QStringLiteral("lead-off off, %1 of %2").arg(channel).arg(count));
    });
  }

  if (s.board && s.board_prepared) {
    disable_trigger_inputs();
    show_progress(QStringLiteral("releasing session"));
    try {
      s.board->release_session();
    } catch (const std::exception& error) {
      console_line(std::string("release_session warning: ") + error.what());
    }
  }
  s.board.reset();
  session_port_lock.release();
  s.board_prepared = false;
  s.streaming = false;
  progress.reset();

  // Clearing the selector fires its selection handler with no channel selected, which tears
  // down the rows and buffers before the fields are emptied here.
  if (s.channel_selector) s.channel_selector->clear();
  s.selected_channels.clear();
  s.selected_board_channels.clear();
  s.selected_logical_indices.clear();

  show_empty_states();
  update_action_hierarchy();
  update_connection_status(QStringLiteral("Disconnected"));
  if (s.stream_status_label) s.stream_status_label->setText(QStringLiteral("Stream: idle"));
  if (s.win) s.win->setWindowTitle(idle_window_title());
  set_status_board(QStringLiteral("Disconnected"), std::nullopt);
  set_status_sample_rate(std::nullopt);
  set_connected_ui(false);

  for (QWidget* widget : std::initializer_list<QWidget*>{
           s.config_board_mode_combo, s.config_reset_button, s.config_apply_button, s.port_combo,
           s.refresh_ports_button, s.board_mode_combo, s.connect_button}) {
    if (widget) widget->setEnabled(true);
  }
  if (s.disconnect_button) s.disconnect_button->setEnabled(false);
}

}  // namespace corvane
