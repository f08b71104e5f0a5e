// The board service: per-channel ADS1299 settings and the board's text-command protocol, and the
// connection lifecycle (port list, connect, configure, disconnect). The pure rules take plain data;
// the operations read and write `state` and widgets and run on the GUI thread only, blocking it
// for BrainFlow's calls and the pauses after commands.
#pragma once

#include <QString>
#include <QVariant>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "hardware/brainflow.h"
#include "hardware/channel_config.h"

namespace corvane {

// Gain codes ("0".."6") to amplifier factors; a code outside the table counts as 24x.
double gain_code_to_value(const std::string& code);
double gain_code_to_value(int code);
// "24x"; a non-integral factor in the general format with up to six significant digits.
std::string gain_code_to_label(const std::string& code);
// Positive full-scale input range in µV: ADS1299_VREF_UV / factor (187500 µV at 24x).
double ads1299_fullscale_uv_for_gain(const std::string& code);

ChannelConfig make_default_channel_config();
std::vector<ChannelConfig> make_default_channel_configs();
bool is_default_eeg_channel_config(const ChannelConfig& record);

// 8 for "cyton8", 16 for any other mode.
int channel_count_for_mode(const std::string& board_mode);
// Channel numbers 1..active_count whose record differs from the default, ascending; records
// beyond active_count are never looked at.
std::vector<int> custom_channel_numbers(const std::vector<ChannelConfig>& records,
                                        int active_count);

// The nine-character "x{token}{power}{gain}{input}{bias}{srb2}{srb1}X" command of channel 1..16;
// throws std::out_of_range for another channel number.
std::string build_channel_setting_command(int channel, const ChannelConfig& record);
// "Ch1: ON, Gain=24x, Input=NORMAL, BIAS=include, SRB2=connect, SRB1=disconnect".
std::string channel_config_summary(int channel, const ChannelConfig& record);

// Daisy presence read from a board reply: true, false, or no value when the reply says nothing.
std::optional<bool> parse_daisy_detection(const std::optional<std::string>& reply);

// A 16-channel connection whose board reports the Daisy missing.
class DaisyBoardNotDetectedError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a board mode means for the connection.
struct BoardModeInfo {
  int board_id;
  int channel_count;
  int expected_rate;    // Hz
  std::string label;    // "8ch Cyton only"
  std::string command;  // "c"
  std::string command_description;
};
BoardModeInfo board_mode_info(const std::string& board_mode);

// "FS = 250 Hz", with " (expected 250 Hz)" appended when the rates differ.
std::string rate_note(int fs, int expected_rate);
// " • Daisy detected" / " • Daisy not verified" in 16-channel mode; empty otherwise.
std::string daisy_note(const std::string& board_mode, std::optional<bool> daisy_status);

// Whether the board refused a channel-setting command, read from the command's reply: the last
// "$$$"-ended message of the reply starts with "Failure". Earlier messages are bytes left over
// from a reply that came after BrainFlow stopped reading, and say nothing about this command.
bool channel_setting_refused(const std::string& reply);

// One serial port as the system enumerates it.
struct SerialPortDescription {
  QString device;
  QString description;
};
// One entry of the port chooser; an empty data means an entry without data.
struct PortEntry {
  QString text;
  QString data;
};
struct PortChoice {
  std::vector<PortEntry> entries;
  int current_index = 0;
};
// True for the device names of USB serial adapters, such as the board's dongle ("/dev/ttyUSB0",
// "/dev/ttyACM1", macOS "/dev/cu.usbserial-..."), as opposed to built-in UARTs ("/dev/ttyS0").
bool is_usb_serial_device(const QString& device);

// The port chooser's entries after a refresh: the demo port first when there is one, then the
// enumerated ports, USB serial devices ahead of the others; the entry of the remembered port (the
// remembered text up to its first "|") is current. A remembered port that is not listed gets an
// entry "{port}  |  not present", current. With nothing listed and nothing remembered, the four
// usual names. While connected, `connected_port` is current instead (its entry is added
// when none has it as data).
PortChoice port_chooser_entries(const std::vector<SerialPortDescription>& ports,
                                const QString& remembered, const QString& demo_port = {},
                                const QString& connected_port = {});
// The port name of a chooser entry: its data when that is a non-blank text, else the part of
// the shown text before the first "|", trimmed.
QString port_name_from_entry(const QVariant& data, const QString& text);

// Sends one text command to `board` (nothing, and "", when it is null), echoes
// "config {command} ({description}): {reply}" and pauses. A failure prints
// "Board config warning ..." and gives "" without the pause; it is never raised.
std::string send_board_command_to(BoardInterface* board, const std::string& command,
                                  const std::string& description = "", double pause = 0.02);

// Operations over `state` (GUI thread).

// The mode argument when given and not empty, else the main mode combo's data, else BOARD_MODE.
int active_config_channel_count(const std::optional<std::string>& board_mode = std::nullopt);
std::vector<int> custom_channel_numbers_for_mode(
    const std::optional<std::string>& board_mode = std::nullopt);

// send_board_command_to on `state().board`.
std::string send_board_command(const std::string& command, const std::string& description = "",
                               double pause = 0.02);

struct ChannelCommandResult {
  int channel;
  std::string command;
  std::string reply;
};
// Sends the channel-setting command of each custom channel of the connected mode, in order.
// Prints "Board refused channel setting ..." for each one the board answers with a Failure.
std::vector<ChannelCommandResult> apply_custom_channel_settings_to_board();

void refresh_serial_ports();
QString selected_port_text();
// Mode command, Daisy check, defaults, custom channels. Returns true or no value (Daisy status;
// no value in 8-channel mode); raises DaisyBoardNotDetectedError when the Daisy is missing.
// The custom channel commands and their replies go to `custom_results` when it is given.
std::optional<bool> configure_board_for_selected_mode(
    std::vector<ChannelCommandResult>* custom_results = nullptr);
// Both show a busy cursor and their progress in the connection status pill, painted between
// board commands without handling user input; timers, queued calls and a failure's message box
// can still call them again meanwhile. A connect or disconnect asked for during a connect does
// not run inside it: a connect is ignored, a disconnect runs once the connect has finished.
// The connect locks the port for the session (port_lock.h); a port another program holds is
// refused before anything is sent to the board.
void connect_board();
void disconnect_board(bool reset_impedance = true, bool fast = false);
// True while a connect or a disconnect runs.
bool board_operation_running();

}  // namespace corvane
