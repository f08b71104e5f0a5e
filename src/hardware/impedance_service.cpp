// The electrode impedance test: pure rules, the worker thread and the GUI-thread control
// functions. The worker's methods run on its own thread; the control functions on the GUI thread.
#include "hardware/impedance_service.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QLabel>
#include <QListWidget>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <limits>
#include <set>
#include <stdexcept>
#include <thread>

#include "config.h"
#include "gui/dialogs.h"
#include "gui/impedance_panel.h"
#include "gui/time_series_panel.h"
#include "hardware/acquisition.h"
#include "logging_utils.h"
#include "state.h"

namespace corvane {

namespace {

// Marks a missing Vrms or impedance. Every comparison with NaN is false, so impedance_status maps
// a NaN Vrms to "No lead-off signal".
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
// Extra gap after the post-stop flush before the next board command is sent.
constexpr double PRE_COMMAND_EXTRA_SEC = 0.05;
constexpr double STREAM_START_WAIT_SEC = 0.1;
// Poll step while measuring: 4.0 s gives 80 steps of 50 ms unless a stop or a board loss ends the
// loop early.
constexpr int MEASURE_STEP_MS = 50;
// Frequency grid resolution of the tone search in estimate_impedance_tone.
constexpr double SEARCH_STEP_HZ = 0.05;

// Two-decimal text for the debug log only.
std::string fixed2(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

// Raised inside a channel's steps once the board is known gone.
class BoardLostError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The statuses of a channel the test could not finish because the board went: its measurement
// was cut off (and is no result), or it had not begun.
constexpr const char* BOARD_LOST_STATUS = "Board lost";
// A channel that never reached start_stream gets this status; one whose stream was running gets
// BOARD_LOST_STATUS.
constexpr const char* NOT_TESTED_STATUS = "Not tested";

// A lead-off command that switches a current on (P or N digit 1).
bool switches_lead_off_on(const std::string& cmd) {
  // In impedance_command's five-character form, index 2 is the P digit and index 3 the N digit, so
  // a disable command (both '0') returns false and is sent even after a stop request.
  return cmd.size() == 5 && cmd[0] == 'z' && (cmd[2] == '1' || cmd[3] == '1');
}

// BrainFlow reports success whenever the bytes were written; a board (or the dongle for a board
// that is off) that refuses a command says so only in its reply.
std::optional<std::string> rejection_in_reply(const std::string& reply) {
  // Returns the text from "Failure" up to any "$$$", with trailing whitespace removed: "ok
  // Failure: x$$$\n" yields "Failure: x". A reply without "Failure" counts as accepted.
  const std::size_t at = reply.find("Failure");
  if (at == std::string::npos) return std::nullopt;
  std::string text = reply.substr(at);
  const std::size_t end = text.find("$$$");
  if (end != std::string::npos) text.erase(end);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

}  // namespace

// Channels are 1-based; anything outside 1..CHANNEL_CMD_CHARS.size() throws std::out_of_range
// instead of reading past the table.
std::string impedance_channel_token(int channel) {
  if (channel < 1 || channel > static_cast<int>(config::CHANNEL_CMD_CHARS.size())) {
    throw std::out_of_range("no lead-off channel token for channel " + std::to_string(channel));
  }
  return config::CHANNEL_CMD_CHARS[channel - 1];
}

// Any non-zero input counts as "1", so p_input 2 sends the same digit as 1.
std::string impedance_command(int channel, int p_input, int n_input) {
  return "z" + impedance_channel_token(channel) + (p_input ? "1" : "0") + (n_input ? "1" : "0") +
         "Z";
}

// Piecewise-linear interpolation through (z0, 0), (raw[1], 50), (raw[2], 100) and (raw[3], 200)
// kΩ. A value halfway between raw[1] and raw[2] gives 75. Non-finite input gives NaN, and anything
// at or below the clamped threshold gives 0.
double calculate_impedance_kohm(double v, double zero_threshold_uv) {
  if (!std::isfinite(v)) return NaN;
  const double z0 = std::clamp(zero_threshold_uv, 0.0, 150.0);
  if (v <= z0) return 0.0;
  const auto& raw = config::IMPEDANCE_RAW_CALIBRATION_POINTS_UV;
  // The first point follows the threshold but stays below the 50 kΩ point.
  const double xs[4] = {std::min(z0, raw[1] - 0.001), raw[1], raw[2], raw[3]};
  const double ys[4] = {0.0, 50.0, 100.0, 200.0};
  if (v <= xs[3]) {
    for (int i = 1; i < 4; ++i) {
      if (v <= xs[i])
        return ys[i - 1] + (v - xs[i - 1]) * (ys[i] - ys[i - 1]) / (xs[i] - xs[i - 1]);
    }
  }
  // Reached only above raw[3], where the last segment's slope is extended: v = raw[3] + (raw[3] -
  // raw[2]) gives 300.
  return std::max(0.0, ys[3] + (v - xs[3]) * (ys[3] - ys[2]) / (xs[3] - xs[2]));
}

// The order of the checks matters: a valid but low tone is reported as ambiguous before any band.
// After that, up to 50 is Good, up to 100 OK, up to 250 High, and above that Very high.
std::string impedance_status(double vrms_uv, double impedance_kohm) {
  if (!(vrms_uv >= config::IMPEDANCE_MIN_VALID_VRMS_UV)) return "No lead-off signal";
  if (vrms_uv < config::IMPEDANCE_LOW_TONE_AMBIGUOUS_UV) return "Low tone: short/open";
  if (impedance_kohm <= 50.0) return "Good";
  if (impedance_kohm <= 100.0) return "OK";
  if (impedance_kohm <= 250.0) return "High";
  return "Very high";
}

namespace {

// Non-finite values become an empty CSV cell rather than "nan" or "inf".
std::string fixed_text(double value, int decimals) {
  if (!std::isfinite(value)) return {};
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// Fields are joined by commas, each passed through append_csv_field, and every line ends in CRLF.
void append_csv_line(std::string& out, const std::vector<std::string>& fields) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ',';
    append_csv_field(out, fields[i]);
  }
  out += "\r\n";
}

}  // namespace

// Six key/value lines, then a column header line, then one line per row in the given order.
std::string impedance_csv_text(const ImpedanceTestSettings& settings,
                               const std::vector<ImpedanceExportRow>& rows) {
  std::string out;
  append_csv_line(out, {"Date and time", settings.date_time});
  append_csv_line(out, {"Board mode", settings.board_mode});
  append_csv_line(out, {"Port", settings.port});
  append_csv_line(out, {"Input", settings.input});
  append_csv_line(out, {"Duration (s)", fixed_text(settings.duration_sec, 1)});
  append_csv_line(out, {"Deadband (\u00b5V)", fixed_text(settings.zero_threshold_uv, 1)});
  append_csv_line(out, {"Channel", "Electrode", "Vrms (\u00b5V)", "Impedance (k\u03a9)", "Status"});
  for (const ImpedanceExportRow& row : rows) {
    append_csv_line(out, {std::to_string(row.channel), row.electrode, fixed_text(row.vrms_uv, 2),
                          fixed_text(row.impedance_kohm, 1), row.status});
  }
  return out;
}

// Non-finite samples are dropped, the settling start is cut, and only the last duration's worth is
// kept. The mean is removed and a Hann window applied. A DFT is then swept over the search band in
// 0.05 Hz steps, and the strongest bin's amplitude becomes Vrms.
ImpedanceEstimate estimate_impedance_tone(const std::vector<double>& signal_uv, int fs,
                                          double duration_sec, double zero_threshold_uv) {
  const ImpedanceEstimate no_data{NaN, NaN, "No data", config::IMPEDANCE_FREQ_HZ};
  // At least one second of samples and never fewer than 32: fs 250 needs 250, fs 16 needs 32.
  const std::size_t minimum = static_cast<std::size_t>(std::max(32, fs));
  std::vector<double> x;
  x.reserve(signal_uv.size());
  for (double v : signal_uv)
    if (std::isfinite(v)) x.push_back(v);
  if (x.size() < minimum) return no_data;

  // std::nearbyint rounds a half to the even neighbour: 62 settling samples at 125 Hz.
  const auto settling =
      static_cast<std::size_t>(std::nearbyint(config::IMPEDANCE_SETTLING_SEC * fs));
  // The settling cut happens only if more than fs samples would remain after it.
  if (x.size() > settling + static_cast<std::size_t>(fs)) x.erase(x.begin(), x.begin() + settling);
  // Example: fs 250 and 4 s give 1000; if more than that remain, only the last 1000 are kept.
  // Durations of one second or less keep everything.
  const auto wanted = static_cast<std::size_t>(std::max(0.0, std::nearbyint(duration_sec * fs)));
  if (wanted > static_cast<std::size_t>(fs) && x.size() > wanted) {
    x.erase(x.begin(), x.end() - static_cast<std::ptrdiff_t>(wanted));
  }
  const std::size_t n = x.size();
  if (n < minimum) return no_data;

  double mean = 0.0;
  for (double v : x) mean += v;
  mean /= static_cast<double>(n);
  std::vector<double> xw(n);
  double window_sum = 0.0;
  for (std::size_t j = 0; j < n; ++j) {
    // Hann window; n is at least 32 here, so n - 1 is never zero.
    const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(j) / (n - 1.0));
    window_sum += w;
    xw[j] = (x[j] - mean) * w;
  }

  double best_peak = 0.0;
  double best_hz = config::IMPEDANCE_FREQ_HZ;
  // Example: a 1 Hz wide band gives 20 steps and 21 frequencies, since k runs to steps inclusive.
  const int steps = static_cast<int>(
      std::lround((config::IMPEDANCE_FREQ_SEARCH_HIGH_HZ - config::IMPEDANCE_FREQ_SEARCH_LOW_HZ) /
                  SEARCH_STEP_HZ));
  for (int k = 0; k <= steps; ++k) {
    const double f = config::IMPEDANCE_FREQ_SEARCH_LOW_HZ + k * SEARCH_STEP_HZ;
    double re = 0.0, im = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
      // The phase uses the sample index over fs, so f is in Hz whatever the sampling rate.
      const double phase = 2.0 * M_PI * f * static_cast<double>(j) / fs;
      re += xw[j] * std::cos(phase);
      im += xw[j] * std::sin(phase);
    }
    // Dividing by the window sum undoes the window's amplitude loss, and the factor 2 accounts for
    // the one-sided spectrum, so a sine of amplitude A near a grid frequency reads about A.
    const double peak = 2.0 * std::sqrt(re * re + im * im) / window_sum;
    // The comparison is strict, so ties keep the lower frequency. A flat signal leaves best_hz at
    // IMPEDANCE_FREQ_HZ with a peak of 0.
    if (peak > best_peak) {
      best_peak = peak;
      best_hz = f;
    }
  }

  // Converts the sine's peak amplitude to RMS.
  const double vrms = best_peak / std::sqrt(2.0);
  // Below the minimum valid level the impedance is NaN, and impedance_status then reports "No
  // lead-off signal".
  const double kohm = vrms < config::IMPEDANCE_MIN_VALID_VRMS_UV
                          ? NaN
                          : calculate_impedance_kohm(vrms, zero_threshold_uv);
  return {vrms, kohm, impedance_status(vrms, kohm), best_hz};
}

// Capacity for the whole measurement plus one second, but never under four seconds: fs 250 and 4 s
// give 1250; 2 s gives max(750, 1000) = 1000.
int impedance_stream_buffer_samples(int fs, double duration_sec) {
  return std::max(static_cast<int>(std::floor(fs * (duration_sec + 1.0))),
                  static_cast<int>(std::floor(fs * 4.0)));
}

ImpedanceTestThread::ImpedanceTestThread(std::shared_ptr<BoardInterface> board_ref,
                                         std::vector<int> eeg_rows, std::vector<int> channels,
                                         int fs, int p_input, int n_input, double duration_sec,
                                         double zero_threshold_uv, QObject* parent)
    : QThread(parent),
      board_ref_(std::move(board_ref)),
      eeg_rows_(std::move(eeg_rows)),
      channels_(std::move(channels)),
      fs_(fs),
      p_input_(p_input),
      n_input_(n_input),
      duration_sec_(duration_sec),
      zero_threshold_uv_(zero_threshold_uv) {}

// The pause_ hook, when set, replaces the real sleep; non-positive durations return at once either
// way.
void ImpedanceTestThread::pause(double seconds) {
  if (seconds <= 0) return;
  if (pause_) {
    pause_(seconds);
  } else {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  }
}

// Errors are swallowed because this only empties the buffer; the returned data is never used.
void ImpedanceTestThread::discard_board_data() {
  try {
    board_ref_->get_board_data();
  } catch (...) {
  }
}

// Waits for the board to settle after a stop and optionally drains what arrived meanwhile, then
// leaves a gap before the next command.
void ImpedanceTestThread::flush_after_stream_stop(bool drain_data) {
  pause(config::IMPEDANCE_POST_STOP_FLUSH_SEC);
  if (drain_data) discard_board_data();
  pause(PRE_COMMAND_EXTRA_SEC);
}

// Sticky: once a loss is recorded, later calls return true without checking again, so the status
// is emitted once. Without an exception only the port check can report a loss.
bool ImpedanceTestThread::board_gone(const std::exception* failure) {
  if (board_lost_) return true;
  const bool write_failed = failure && is_board_write_error(*failure);
  BoardLossEvidence evidence{port_, std::nullopt, write_failed};
  if (port_check_) evidence = board_loss_evidence(port_, write_failed, port_check_);
  board_lost_ = board_loss_message(evidence);
  if (!board_lost_) return false;
  debug_log("impedance", "board lost", quoted_form(*board_lost_));
  emit status_signal(QStringLiteral("Board lost: ") + QString::fromStdString(*board_lost_));
  return true;
}

// Does nothing before a stream has started. The flag is cleared even if stop throws, so the final
// call in run does not try again.
void ImpedanceTestThread::robust_stop_stream() {
  if (!stream_started_) return;
  try {
    board_ref_->stop_stream();
  } catch (const std::exception& error) {
    board_gone(&error);
  } catch (...) {
  }
  stream_started_ = false;
  flush_after_stream_stop(true);
}

// Tries up to IMPEDANCE_CONFIG_RETRY_COUNT times and pauses between attempts, not after the last.
// It stops at once when the board is gone. A required command that never succeeds throws, and an
// optional one returns accepted = false.
ImpedanceTestThread::CommandOutcome ImpedanceTestThread::robust_config_board(
    const std::string& cmd, const std::string& description, bool required) {
  const int attempts = config::IMPEDANCE_CONFIG_RETRY_COUNT;
  std::string last_error = "no attempt made";
  // Nothing reaches a board that has gone, and trying again would only make the user wait.
  const auto board_went = [&]() -> CommandOutcome {
    if (required) throw BoardLostError(*board_lost_);
    return {"", false};
  };
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    // Switching lead-off off is always sent; switching it on is not begun after a stop request.
    if (switches_lead_off_on(cmd) && stop_requested()) return {"", false};
    if (board_lost_) return board_went();
    try {
      const std::string reply = board_ref_->config_board(cmd);
      pause(config::IMPEDANCE_POST_COMMAND_SETTLE_SEC);
      // A "Failure" reply is turned into an exception so it is retried like a write failure, and
      // its text becomes last_error.
      if (auto rejection = rejection_in_reply(reply)) throw std::runtime_error(*rejection);
      return {reply, true};
    } catch (const std::exception& error) {
      last_error = error.what();
      if (board_gone(&error)) return board_went();
    } catch (...) {
      last_error = "unknown error";
    }
    debug_log("impedance", "config retry", "cmd=" + quoted_form(cmd), "desc=" + description,
              "attempt=" + std::to_string(attempt) + "/" + std::to_string(attempts),
              "err=" + last_error);
    // Drops data buffered during the failed attempt before the next one.
    discard_board_data();
    if (attempt < attempts) pause(config::IMPEDANCE_CONFIG_RETRY_DELAY_SEC);
  }
  // test_channel catches this and reports "Error: " followed by the last failure text.
  if (required) throw std::runtime_error(last_error);
  return {"", false};
}

void ImpedanceTestThread::enable_impedance_channel(int channel) {
  const std::string cmd = impedance_command(channel, p_input_, n_input_);
  // Counted as under test before sending: a command whose reply was lost may still have reached
  // the board, and the final disable must then cover it.
  channel_under_test_ = channel;
  // Required, so a failure here aborts the channel through test_channel's catch before any stream
  // is started.
  const CommandOutcome outcome =
      robust_config_board(cmd, "enable Ch" + std::to_string(channel) + " impedance", true);
  if (outcome.accepted) {
    debug_log("impedance", "lead-off enabled", "ch=" + std::to_string(channel),
              "cmd=" + quoted_form(cmd), "reply=" + quoted_form(outcome.reply));
  }
}

// Never throws: errors in building or sending the command are swallowed, so cleanup paths can
// always call it.
void ImpedanceTestThread::disable_impedance_channel(int channel) {
  std::string cmd;
  try {
    cmd = impedance_command(channel, 0, 0);
    const CommandOutcome outcome =
        robust_config_board(cmd, "disable Ch" + std::to_string(channel) + " impedance", false);
    if (outcome.accepted) {
      debug_log("impedance", "lead-off disabled", "ch=" + std::to_string(channel),
                "cmd=" + quoted_form(cmd));
    }
  } catch (...) {
  }
  // Cleared even when the disable failed, and only when it matches, so a disable of another
  // channel leaves the record alone.
  if (channel_under_test_ == channel) channel_under_test_.reset();
}

// Used at the end of run to disable a channel whose test was cut off before its own disable ran.
void ImpedanceTestThread::disable_current_impedance_channel() {
  if (channel_under_test_) disable_impedance_channel(*channel_under_test_);
}

double ImpedanceTestThread::calculate_impedance_kohm(double raw_vrms_uv) const {
  return corvane::calculate_impedance_kohm(raw_vrms_uv, zero_threshold_uv_);
}

// Logs only when a Vrms was found, i.e. not for "No data".
ImpedanceEstimate ImpedanceTestThread::estimate_impedance(const std::vector<double>& signal_uv) {
  const ImpedanceEstimate estimate =
      estimate_impedance_tone(signal_uv, fs_, duration_sec_, zero_threshold_uv_);
  if (std::isfinite(estimate.vrms_uv)) {
    debug_log("impedance", "estimate", "peak_hz=" + fixed2(estimate.peak_hz),
              "raw_vrms_uv=" + fixed2(estimate.vrms_uv), "zero_uv=" + fixed2(zero_threshold_uv_),
              "calibration=general_0_50_100_200k",
              std::isfinite(estimate.impedance_kohm) ? "kohm=" + fixed2(estimate.impedance_kohm)
                                                     : std::string("kohm=nan"));
  }
  return estimate;
}

// Channels are checked against eeg_rows_, which start_impedance_test cuts to the channel count.
ImpedanceResult ImpedanceTestThread::test_channel(int channel) {
  if (channel < 1 || channel > static_cast<int>(eeg_rows_.size())) {
    return {channel, NaN, NaN, "Invalid channel"};
  }
  emit status_signal(QString("Testing Ch%1 impedance ...").arg(channel));
  debug_log("impedance", "testing channel", channel);
  // Once the stream runs, a board that goes cuts the measurement off; before, it was not begun.
  bool measuring = false;
  // Reads measuring when called, so its status depends on whether start_stream had already
  // succeeded.
  const auto board_lost_result = [&]() -> ImpedanceResult {
    return {channel, NaN, NaN, measuring ? BOARD_LOST_STATUS : NOT_TESTED_STATUS};
  };
  try {
    // The same settle and gap as flush_after_stream_stop, without draining, before the first
    // command.
    pause(config::IMPEDANCE_POST_STOP_FLUSH_SEC);
    pause(PRE_COMMAND_EXTRA_SEC);
    enable_impedance_channel(channel);
    // Clears stale samples so the buffer holds only data taken with lead-off on.
    discard_board_data();
    board_ref_->start_stream(impedance_stream_buffer_samples(fs_, duration_sec_));
    // Set only after start_stream returns, so robust_stop_stream never stops a stream that failed
    // to start.
    stream_started_ = true;
    measuring = true;
    pause(STREAM_START_WAIT_SEC);
    // floor: 2.55 s gives 2550 ms, and the loop runs 51 steps of 50 ms.
    const int total_ms = static_cast<int>(std::floor(duration_sec_ * 1000.0));
    for (int waited = 0; waited < total_ms && !stop_requested() && !board_gone();
         waited += MEASURE_STEP_MS) {
      pause(MEASURE_STEP_MS / 1000.0);
    }
    // Read before stopping, while the samples are still buffered.
    const RowMatrix data = board_ref_->get_board_data();
    // Checks the port once more, since the loop may have ended on time just as the board went.
    board_gone();
    robust_stop_stream();
    disable_impedance_channel(channel);
    pause(config::IMPEDANCE_BETWEEN_CHANNEL_SEC);

    // A lost board voids the data even if samples arrived.
    if (board_lost_) return board_lost_result();
    if (data.cols() == 0) return {channel, NaN, NaN, "No data"};
    const int row = eeg_rows_[channel - 1];
    // Guards the row lookup against a descriptor row outside the returned matrix.
    if (row < 0 || row >= data.rows()) return {channel, NaN, NaN, "Bad row"};
    const std::vector<double> signal(data.row(row).begin(), data.row(row).end());
    const ImpedanceEstimate estimate = estimate_impedance(signal);
    return {channel, estimate.vrms_uv, estimate.impedance_kohm, estimate.status};
  } catch (const std::exception& error) {
    board_gone(&error);
    robust_stop_stream();
    disable_impedance_channel(channel);
    pause(config::IMPEDANCE_BETWEEN_CHANNEL_SEC);
    if (board_lost_) return board_lost_result();
    return {channel, NaN, NaN, std::string("Error: ") + error.what()};
  } catch (...) {
    robust_stop_stream();
    disable_impedance_channel(channel);
    pause(config::IMPEDANCE_BETWEEN_CHANNEL_SEC);
    return {channel, NaN, NaN, "Error: unknown error"};
  }
}

// Channels run in the given order. A stop request ends the loop between channels, leaving the
// remaining channels without a result signal, and cleanup then runs whatever happened.
void ImpedanceTestThread::run() {
  for (int channel : channels_) {
    if (stop_requested()) break;
    // Every channel after a vanished board reads as not tested, so no older result stands.
    const ImpedanceResult result =
        board_lost_ ? ImpedanceResult{channel, NaN, NaN, NOT_TESTED_STATUS} : test_channel(channel);
    // Emitted for every tested channel, failures included, so the panel replaces each earlier
    // value.
    emit result_signal(result.channel, result.vrms_uv, result.impedance_kohm,
                       QString::fromStdString(result.status));
  }
  // Covers a stop or exception that left a stream running or a channel enabled; both calls do
  // nothing when there is nothing to undo.
  robust_stop_stream();
  disable_current_impedance_channel();
  emit status_signal(board_lost_ ? QStringLiteral("Impedance test stopped: the board is gone.")
                                 : QStringLiteral("Impedance test finished."));
  // Sent after the last status, so the GUI's finish handler sees the final message first.
  emit finished_signal();
}

// True from start_impedance_test setting the flag until the handlers clear it, and also while the
// thread still runs.
bool board_busy_with_impedance() {
  const State& s = state();
  return s.impedance_testing || (s.impedance_thread && s.impedance_thread->isRunning());
}

// The std::set removes duplicates and sorts. Names without a channel number are skipped, and with
// nothing selected on a connected board every channel 1..EEG_CHANNEL_COUNT is tested.
std::vector<int> selected_impedance_channels() {
  const State& s = state();
  std::set<int> channels;
  for (const QString& name : s.selected_channels) {
    if (const std::optional<int> number = get_channel_number(name)) channels.insert(*number);
  }
  if (channels.empty() && s.board && s.board_prepared) {
    for (int c = 1; c <= s.EEG_CHANNEL_COUNT; ++c) channels.insert(c);
  }
  return {channels.begin(), channels.end()};
}

// Rebuilds Ch1..ChN and restores the earlier choice when that channel still exists. With no board
// it offers 16, and the count is kept to 1..16.
void refresh_impedance_channels() {
  State& s = state();
  QComboBox* combo = s.impedance_channel_combo;
  if (!combo) return;
  const QVariant remembered = combo->currentData();
  const bool connected = s.board && s.board_prepared;
  const int count = std::clamp(connected ? s.EEG_CHANNEL_COUNT : 16, 1, 16);
  // Signals are blocked during the rebuild and restored to their earlier state, so clear() and
  // addItem fire no selection-change handlers.
  const bool blocked = combo->blockSignals(true);
  combo->clear();
  for (int n = 1; n <= count; ++n) combo->addItem(QString("Ch%1").arg(n), n);
  if (remembered.isValid()) {
    const int index = combo->findData(remembered);
    if (index >= 0) combo->setCurrentIndex(index);
  }
  combo->blockSignals(blocked);
}

// The combo's item data holds the channel number set in refresh_impedance_channels.
void start_impedance_single() {
  State& s = state();
  if (!s.impedance_channel_combo || s.impedance_channel_combo->currentIndex() < 0) {
    show_message(MessageKind::Information, QStringLiteral("No channel"),
                 QStringLiteral("Select a channel first."), s.win);
    return;
  }
  start_impedance_test({s.impedance_channel_combo->currentData().toInt()});
}

void start_impedance_selected() {
  start_impedance_test(selected_impedance_channels());
}

// The checks run in order: connection, stream (with confirmation), a test already running, then
// valid channels. The worker is started only after the shared state marks the test as running.
void start_impedance_test(const std::vector<int>& channels) {
  State& s = state();
  debug_log("impedance", "start_impedance_test", channels);
  if (!s.board_prepared || !s.board) {
    show_message(MessageKind::Warning, QStringLiteral("Board not connected"),
                 QStringLiteral("Connect the OpenBCI board first."), s.win);
    return;
  }
  if (s.streaming) {
    // One click stops the stream (and a recording with it) and goes on with the test.
    QString text = QStringLiteral(
        "The impedance check injects a 31.5 Hz lead-off signal, so the EEG stream must stop "
        "while it runs.");
    if (s.logging_active) text += QStringLiteral(" The recording stops with it and is saved.");
    QWidget* parent = s.impedance_dialog && s.impedance_dialog->isVisible()
                          ? static_cast<QWidget*>(s.impedance_dialog)
                          : s.win;
    if (!ask_question(QStringLiteral("Stop the stream and test?"), text,
                      QStringLiteral("Stop Stream and Test"), parent)) {
      return;
    }
    // stop_acquisition may leave the stream running or drop the connection; either way the test is
    // abandoned without a further message.
    if (s.streaming) stop_acquisition();
    if (s.streaming || !s.board_prepared) return;
  }
  if (board_busy_with_impedance()) {
    show_message(MessageKind::Information, QStringLiteral("Impedance test running"),
                 QStringLiteral("An impedance test is already running."), s.win);
    return;
  }
  std::vector<int> valid;
  // Channels outside 1..EEG_CHANNEL_COUNT are dropped silently; only an empty result is reported.
  for (int c : channels)
    if (c >= 1 && c <= s.EEG_CHANNEL_COUNT) valid.push_back(c);
  if (valid.empty()) {
    show_message(MessageKind::Information, QStringLiteral("No channels"),
                 QStringLiteral("No valid channels selected for impedance testing."), s.win);
    return;
  }

  const ImpedanceInputChoice input = current_impedance_input_choice();
  // Cut to the channel count so test_channel's range check matches the board's channels.
  std::vector<int> rows = s.eeg_channels;
  if (static_cast<int>(rows.size()) > s.EEG_CHANNEL_COUNT) rows.resize(s.EEG_CHANNEL_COUNT);
  // 4.0 s and 20 µV are used when the dialog's spin boxes do not exist.
  const double duration = s.impedance_duration_spin ? s.impedance_duration_spin->value() : 4.0;
  const double zero = s.impedance_zero_spin ? s.impedance_zero_spin->value() : 20.0;
  auto* worker = new ImpedanceTestThread(s.board, rows, valid, s.FS, input.p_input, input.n_input,
                                         duration, zero);
  // Gives the worker the port and its presence check, which board_gone uses to detect a vanished
  // board.
  worker->set_board_watch(s.SERIAL_PORT, port_presence_check());
  // The dialog lives on the GUI thread, so the worker's signals arrive queued there.
  QObject* receiver =
      s.impedance_dialog ? static_cast<QObject*>(s.impedance_dialog) : static_cast<QObject*>(s.app);
  // With a receiver as context object, each lambda runs on the receiver's thread, so the handlers
  // may touch widgets.
  QObject::connect(worker, &ImpedanceTestThread::result_signal, receiver,
                   [](int channel, double vrms, double kohm, const QString& status) {
                     on_impedance_result(channel, vrms, kohm, status);
                   });
  QObject::connect(worker, &ImpedanceTestThread::status_signal, receiver,
                   [](const QString& message) { on_impedance_status(message); });
  QObject::connect(worker, &ImpedanceTestThread::finished_signal, receiver,
                   [] { on_impedance_finished(); });
  // The worker deletes itself once its thread finishes.
  QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);

  // A snapshot taken at start, so a later change in the dialog does not alter the exported header.
  s.impedance_test_settings = {
      QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString(),
      s.BOARD_MODE,
      s.SERIAL_PORT,
      input.caption.toStdString(),
      duration,
      zero};
  // Set before start() so board_busy_with_impedance is already true while the thread spins up.
  s.impedance_thread = worker;
  s.impedance_testing = true;
  set_impedance_ui_running(true);
  if (s.impedance_status_label) {
    s.impedance_status_label->setText(
        QStringLiteral("Status: starting impedance test ... general calibration, zero=%1 µV")
            .arg(zero, 0, 'f', 1));
  }
  worker->start();
}

// Only requests a stop; the worker finishes its current step and its cleanup before ending.
void stop_impedance_test() {
  State& s = state();
  if (!s.impedance_thread || !s.impedance_thread->isRunning()) return;
  if (s.impedance_status_label) {
    s.impedance_status_label->setText(QStringLiteral("Status: stopping impedance test ..."));
  }
  s.impedance_thread->stop();
}

// Returns true at once when no test exists, false when the thread outlives the timeout; a negative
// timeout counts as 0.
bool wait_for_impedance_test_to_end(int timeout_ms) {
  State& s = state();
  if (!s.impedance_thread) return true;
  s.impedance_thread->stop();
  // QThread::wait processes no events, so nothing else can reach the board meanwhile.
  if (!s.impedance_thread->wait(static_cast<unsigned long>(std::max(0, timeout_ms)))) return false;
  // Hand over the worker's last results and its finish now, so that the caller goes on with the
  // test's state already idle; only the worker's queued calls run, no user input.
  if (s.impedance_dialog) QCoreApplication::sendPostedEvents(s.impedance_dialog, QEvent::MetaCall);
  return true;
}

// Turns lead-off off on every channel the board and the command table both cover, e.g. min(16,
// table size). The optional progress callback gets each channel before it is sent.
void reset_impedance_registers(const std::function<void(int channel, int count)>& progress) {
  State& s = state();
  if (!s.board || !s.board_prepared) return;
  const int count =
      std::min<int>(s.EEG_CHANNEL_COUNT, static_cast<int>(config::CHANNEL_CMD_CHARS.size()));
  for (int channel = 1; channel <= count; ++channel) {
    if (progress) progress(channel, count);
    // Straight to the board: no console echo, and one failing channel does not keep the others
    // from being reset.
    try {
      s.board->config_board(impedance_command(channel, 0, 0));
      // A short gap between consecutive commands to the board.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } catch (...) {
    }
  }
}

}  // namespace corvane
