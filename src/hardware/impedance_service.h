// The electrode impedance test: the lead-off command format, the tone estimate and calibration as
// pure functions, the worker thread that drives the board one channel at a time, and the control
// functions the dialog and the connection lifecycle call. The worker runs in its own thread and
// touches no `state` field; every other function here runs on the GUI thread.
#pragma once

#include <QThread>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hardware/board_presence.h"
#include "hardware/brainflow.h"

namespace corvane {

// The channel token of the lead-off and channel-setting commands: "1".."8" for channels 1..8,
// "Q","W","E","R","T","Y","U","I" for 9..16. Throws std::out_of_range for any other channel.
std::string impedance_channel_token(int channel);
// "z{token}{P}{N}Z": zQ01Z switches channel 9's lead-off current onto its N input, zQ00Z off.
std::string impedance_command(int channel, int p_input, int n_input);

// Raw tone level (µV RMS) to kΩ on the fixed calibration curve (0, 50, 100, 200 kΩ at the zero
// threshold, 235.25, 455.46 and 697.39 µV; straight on above). The threshold is clamped to
// 0..150 µV; levels at or below it read 0. NaN for a level that is not finite.
double calculate_impedance_kohm(double raw_vrms_uv, double zero_threshold_uv);

// The status of a measured tone, NaN impedance meaning that none was computed.
std::string impedance_status(double vrms_uv, double impedance_kohm);

struct ImpedanceEstimate {
  double vrms_uv;         // NaN when there was too little data
  double impedance_kohm;  // NaN when there is no value
  std::string status;
  double peak_hz;  // frequency of the strongest tone in the search band
};
// The lead-off tone in one channel's recording (µV, oldest first): drops non-finite samples and
// the settling time, keeps the last `duration_sec`, removes the mean, and searches 29-34 Hz in
// 0.05 Hz steps on the Hann-windowed signal.
ImpedanceEstimate estimate_impedance_tone(const std::vector<double>& signal_uv, int fs,
                                          double duration_sec, double zero_threshold_uv);

// Samples of the board's ring buffer for one channel's recording.
int impedance_stream_buffer_samples(int fs, double duration_sec);

// One result of the test; NaN numbers mean no value.
struct ImpedanceResult {
  int channel;
  double vrms_uv;
  double impedance_kohm;
  std::string status;
};

// The settings a test ran with, stated above the rows of an impedance export.
struct ImpedanceTestSettings {
  std::string date_time;  // local start time, "2026-03-05 14:07:09"
  std::string board_mode;
  std::string port;
  std::string input;  // caption of the input choice, "N input"
  double duration_sec = 0.0;
  double zero_threshold_uv = 0.0;
};

// One row of an impedance export; `electrode` is empty for a channel on no head-plot electrode.
struct ImpedanceExportRow {
  int channel;
  std::string electrode;
  double vrms_uv;
  double impedance_kohm;
  std::string status;
};

// The text of an impedance export file: one "name,value" line per setting, then a header row and
// one row per channel in the given order. Vrms with 2 decimals and kΩ with 1, empty for a number
// that is not finite (as the dialog's table shows them); fields quoted only where CSV needs it;
// lines end in CR LF, like the recorder's.
std::string impedance_csv_text(const ImpedanceTestSettings& settings,
                               const std::vector<ImpedanceExportRow>& rows);

// Measures channel after channel on a prepared board whose stream is stopped. Created on the GUI
// thread with everything it needs; `run` executes on the worker thread and reports only through
// the signals (queued to the GUI thread). The only cross-thread access is `stop()`.
class ImpedanceTestThread : public QThread {
  Q_OBJECT

 public:
  // Every wait of the worker goes through this, so that tests can run it without sleeping.
  using PauseFunction = std::function<void(double seconds)>;

  ImpedanceTestThread(std::shared_ptr<BoardInterface> board_ref, std::vector<int> eeg_rows,
                      std::vector<int> channels, int fs, int p_input, int n_input,
                      double duration_sec, double zero_threshold_uv, QObject* parent = nullptr);

  // Replaces the real sleep; call before start().
  void set_pause_function(PauseFunction pause) { pause_ = std::move(pause); }
  // Lets the worker look at the board's port while it measures, so that a vanished board ends
  // the test at once; call before start(). Without it only failed writes tell.
  void set_board_watch(std::string port, PortPresenceCheck check) {
    port_ = std::move(port);
    port_check_ = std::move(check);
  }

  // Asks the worker to stop; returns at once. The current channel is still analysed and its
  // lead-off switched off before `finished_signal`.
  void stop() { running_.store(false); }
  bool stop_requested() const { return !running_.load(); }

  // The whole test; public so that tests can run it on their own thread.
  void run() override;

  // One channel: steps from the pre-command flush to the result, with lead-off switched off
  // again whatever happens. Never throws.
  ImpedanceResult test_channel(int channel);

  // Board steps.
  void flush_after_stream_stop(bool drain_data = true);
  void robust_stop_stream();
  struct CommandOutcome {
    std::string reply;
    bool accepted;
  };
  CommandOutcome robust_config_board(const std::string& cmd, const std::string& description,
                                     bool required = true);
  void enable_impedance_channel(int channel);
  void disable_impedance_channel(int channel);
  void disable_current_impedance_channel();
  ImpedanceEstimate estimate_impedance(const std::vector<double>& signal_uv);
  double calculate_impedance_kohm(double raw_vrms_uv) const;

  std::optional<int> channel_under_test() const { return channel_under_test_; }
  // The plain message once the board has been found gone; no value until then.
  const std::optional<std::string>& board_lost() const { return board_lost_; }
  const std::vector<int>& channels() const { return channels_; }

 signals:
  void result_signal(int channel, double vrms_uv, double impedance_kohm, QString status);
  void status_signal(QString message);
  void finished_signal();

 private:
  void pause(double seconds);
  void discard_board_data();
  // True once the board is known gone: looks at the port when a watch is set, and takes the
  // error of a failed call into account when one is given. The first time, says so by
  // status_signal.
  bool board_gone(const std::exception* failure = nullptr);

  std::shared_ptr<BoardInterface> board_ref_;
  std::vector<int> eeg_rows_;
  std::vector<int> channels_;
  int fs_;
  int p_input_;
  int n_input_;
  double duration_sec_;
  double zero_threshold_uv_;
  std::atomic<bool> running_{true};
  // Worker-thread only from start() on.
  bool stream_started_ = false;
  std::optional<int> channel_under_test_;
  std::optional<std::string> board_lost_;
  PauseFunction pause_;
  std::string port_;
  PortPresenceCheck port_check_;
};

// Control functions (GUI thread).

// True from the start of a test until its worker has finished: the worker then owns the board,
// and nothing on the GUI thread may stream, send a command or release it.
bool board_busy_with_impedance();

// Channel numbers of the channels selected in the time-series panel, or 1..EEG_CHANNEL_COUNT
// when none is selected and a board is connected; sorted, without repeats.
std::vector<int> selected_impedance_channels();
void refresh_impedance_channels();
void start_impedance_single();
void start_impedance_selected();
void start_impedance_test(const std::vector<int>& channels);
// Asks a running worker to stop; does not wait.
void stop_impedance_test();
// Asks a running worker to stop and waits up to `timeout_ms` for it to leave the board. True
// when no worker is running afterwards. The worker's own signals are handled later by the event
// loop, as usual.
bool wait_for_impedance_test_to_end(int timeout_ms);
// Switches lead-off off on channels 1..EEG_CHANNEL_COUNT of the connected board, 10 ms apart,
// ignoring failures channel by channel; does nothing without a prepared board. `progress`, when
// given, is told (channel, channel count) before each channel's command.
void reset_impedance_registers(const std::function<void(int channel, int count)>& progress = {});

}  // namespace corvane
