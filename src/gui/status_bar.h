// The status bar along the bottom of the main window: board mode and sample rate, packets lost,
// the recording file (with its folder after the stop) and the network stream. Each field has a
// plain setter, so that any part of the application can fill it. GUI thread only.
#pragma once

#include <QString>
#include <functional>
#include <optional>

class QHBoxLayout;
class QWidget;

namespace corvane {

// Builds the bar (fields of state()); the caller places it.
QWidget* build_status_bar();

// "Disconnected", or the board mode and its nominal rate.
void set_status_board(const QString& mode_label, std::optional<int> nominal_fs);
// The sample rate measured by the stream's clock model and its deviation from the nominal rate,
// "measured 249.98 Hz (-0.01 %)", in the warning colour above 1 %; none empties the field.
void set_status_sample_rate(std::optional<double> measured_hz, int nominal_fs = 0);
void set_status_packets(long long lost, long long received);
void set_status_lsl(bool on);
// The recording line; `folder` non-empty offers "Open folder" for it.
void set_status_recording(const QString& text, const QString& folder = {});
// Something the user should know that was found without anyone asking (a settings store refused
// at start-up): in the status bar, in the warning colour and cut to fit, and whole in the session
// info. Empty hides it.
void set_status_notice(const QString& text);
// The session info's place for that notice; called once while the panel is built.
void add_session_notice(QHBoxLayout* panel);

// Called by the recorder: while recording, the progress line in the status bar and the session
// info (at most once a second of recording); at the stop, the saved line, which stays until
// the next recording starts.
void show_recording_progress(long long samples, int fs, bool force = false);
void show_recording_saved(long long samples, int fs);

// Opens a folder in the desktop's file manager; tests replace it.
using OpenFolderHandler = std::function<void(const QString& folder)>;
void set_open_folder_handler(OpenFolderHandler handler);
void open_folder(const QString& folder);

}  // namespace corvane
