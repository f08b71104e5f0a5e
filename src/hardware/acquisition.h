// Acquisition: the worker thread that polls the board, the hand-off queue to the GUI thread,
// starting and stopping the stream, playback pacing, the display ring and the no-data watchdog.
// The worker thread runs AcquisitionThread::run/poll_once only; everything else is GUI-thread code.
#pragma once

#include <QString>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "hardware/sample_loss.h"
#include "matrix.h"

namespace corvane {

class BoardInterface;

// One hand-off of the worker: the selected EEG rows, and BrainFlow's time stamp of each sample
// (Unix seconds) when the board's rows hold them; empty otherwise. Every column is one sample
// period: a sample that never arrived has a column of its own, all NaN, so that counting columns
// counts real time. `status` says which columns are such, or is empty when none of the block's
// samples was lost.
struct SampleBlock {
  RowMatrix data;
  std::vector<double> timestamps;
  std::vector<SampleStatus> status;
};

// The block for a batch's selected rows and stamps: a NaN column (status lost) before each row
// for every sample the plan says was lost before it, and NaN in `daisy_rows` (indices into the
// selected rows) of a row whose Daisy half is stale (status daisy_lost). The stamps of lost
// samples run back from the next received one at `fs`.
SampleBlock expand_lost_samples(RowMatrix rows, std::vector<double> stamps, const LossPlan& plan,
                                const std::vector<int>& daisy_rows, double fs);

// Unbounded FIFO of sample blocks for one producer thread and one consumer thread. The lock is
// held only to move a block handle in or out; nothing is copied or allocated under it but the
// deque's own node.
class SampleQueue {
 public:
  void put(SampleBlock block) {
    std::lock_guard<std::mutex> lock(mutex_);
    blocks_.push_back(std::move(block));
  }
  void put(RowMatrix data) { put(SampleBlock{std::move(data), {}, {}}); }
  // Takes every block present now, oldest first, without waiting.
  std::deque<SampleBlock> take_all() {
    std::deque<SampleBlock> out;
    std::lock_guard<std::mutex> lock(mutex_);
    out.swap(blocks_);
    return out;
  }
  void clear() {
    std::deque<SampleBlock> dropped;
    std::lock_guard<std::mutex> lock(mutex_);
    dropped.swap(blocks_);
  }
  bool empty() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return blocks_.empty();
  }

 private:
  mutable std::mutex mutex_;
  std::deque<SampleBlock> blocks_;
};

// Counts what never arrived from the board's package-number row (plan_sample_losses): `lost()`
// is the number of samples with any value missing, so it equals the NaN columns plus the columns
// with a NaN Daisy half that the worker hands over.
// The packet counts are what the label shows. On the Cyton a sample is one packet. With the Daisy
// a sample is two packets: a stale Daisy half is one lost packet, and a run of n whole samples
// missing is counted as 2n - 1 packets, the fewest that explain it (BrainFlow discards a Daisy
// packet whose partner never came, so one lost packet already costs a whole sample).
class PacketLossCounter {
 public:
  explicit PacketLossCounter(int step = 1) : track_(step) {}
  // One batch's package numbers and their arrival times on the clock of `now` (or none); see
  // plan_sample_losses. The rows an earlier call left waiting come first: the plan covers them,
  // then this batch's rows, and keeps its deferred rows waiting for the next call.
  LossPlan add(const std::vector<double>& package_numbers, const std::vector<double>& times,
               double now = std::numeric_limits<double>::infinity(), bool ended = false);
  void add(double package_number) { add(std::vector<double>{package_number}, {}); }
  // Rows held for the next call.
  std::size_t waiting() const { return waiting_numbers_.size(); }
  long long received() const { return received_; }
  long long lost() const { return samples_lost_ + daisy_lost_; }
  long long samples_lost() const { return samples_lost_; }  // whole samples
  long long daisy_lost() const { return daisy_lost_; }      // samples with a stale Daisy half
  long long packets_lost() const { return packets_lost_; }
  // Packets the board sent (every sample period it covered) less those lost.
  long long packets_received() const {
    return track_.step * (received_ + samples_lost_) - packets_lost_;
  }

 private:
  PackageTrack track_;
  std::vector<double> waiting_numbers_;
  std::vector<double> waiting_times_;
  long long received_ = 0;
  long long samples_lost_ = 0;
  long long daisy_lost_ = 0;
  long long packets_lost_ = 0;
};

// Packets lost as a share of those the board sent, in percent; 0 when nothing was sent.
double packet_loss_percent(long long received, long long lost);
// "Packets lost: N (x.x %)".
QString packet_loss_text(long long received, long long lost);

// "Samples lost: N (M in this stream)": the console's report of samples with values missing.
std::string sample_loss_line(long long lost, long long total);

// Keeps the given rows of a batch (all rows x samples) as one contiguous block, in row order.
RowMatrix select_rows(const RowMatrix& batch, const std::vector<int>& rows);

// The result of taking everything waiting in the queue.
struct DrainResult {
  std::optional<RowMatrix> block;
  int blocks = 0;
  long long samples = 0;
  // BrainFlow's stamp of every sample of `block`, or empty when any joined block came without.
  std::vector<double> timestamps;
  // What became of every sample of `block`, or empty when all were received.
  std::vector<SampleStatus> status;
  // The rows the worker keeps after the EEG rows (the marker row, the trigger pins), split off
  // `block` by drain_acq_queue; same columns as `block`.
  RowMatrix events;
};
// Joins blocks along the sample axis in arrival order; a single block is moved, not copied.
DrainResult join_blocks(std::deque<SampleBlock> blocks);

// The worker: polls the board every poll interval, keeps the selected rows (and the time stamp
// row, when one is given and present) and puts them into the queue. Owns nothing of the GUI; its
// errors leave through error_signal (queued).
class AcquisitionThread : public QThread {
  Q_OBJECT
 public:
  AcquisitionThread(std::shared_ptr<BoardInterface> board, std::vector<int> data_rows,
                    SampleQueue* queue, int poll_interval_ms = 5, int package_row = 0,
                    int package_step = 1, int timestamp_row = -1);

  void stop() { running_.store(false); }
  bool running_flag() const { return running_.load(); }
  // One pass of the loop without the sleep: true when the poll succeeded. Rows whose place is
  // not known yet (see plan_sample_losses) wait for a later pass.
  bool poll_once();
  // Hands over the rows still waiting as the stream ends; the loop does it when it stops.
  void hand_over_waiting_rows();

  long long packets_received() const { return packets_received_.load(); }
  long long packets_lost() const { return packets_lost_.load(); }
  // Samples with any value missing: the NaN columns and stale Daisy halves handed over.
  long long samples_lost() const { return samples_lost_.load(); }

 signals:
  void error_signal(const QString& message);

 protected:
  void run() override;

 private:
  std::shared_ptr<BoardInterface> board_;
  std::vector<int> data_rows_;
  SampleQueue* queue_;
  int poll_interval_ms_;
  int package_row_;
  int package_step_;
  int timestamp_row_;
  std::vector<int> daisy_rows_;  // of the selected rows, those holding Daisy channels
  // Takes a batch (all rows, possibly none) taken at `now` on the monotonic clock; `ended`: the
  // last of the stream.
  void take_batch(const RowMatrix& batch, double now, bool ended = false);

  std::atomic<bool> running_{true};
  PacketLossCounter loss_;
  RowMatrix waiting_rows_;              // selected rows of the counter's waiting rows
  std::vector<double> waiting_stamps_;  // and their stamps, when stamped
  std::atomic<long long> packets_received_{0};
  std::atomic<long long> packets_lost_{0};
  std::atomic<long long> samples_lost_{0};
};

// The samples waiting to be shown, oldest first. Its storage is kept as samples come and go,
// so a refresh allocates nothing for it but the chunk it takes.
class PlaybackBacklog {
 public:
  PlaybackBacklog() = default;
  explicit PlaybackBacklog(Eigen::Index rows) : storage_(std::max<Eigen::Index>(0, rows), 0) {}
  Eigen::Index rows() const { return storage_.rows(); }
  // Samples held.
  Eigen::Index cols() const { return count_; }
  Eigen::Block<const RowMatrix> view() const { return storage_.middleCols(start_, count_); }
  // Appends the block's samples, keeping the newest `limit` of all held.
  void append(const RowMatrix& block, Eigen::Index limit);
  // Takes the oldest n samples out (all there are, when fewer).
  RowMatrix take(Eigen::Index n);

 private:
  RowMatrix storage_;
  Eigen::Index start_ = 0;
  Eigen::Index count_ = 0;
};

// Playback pacing over plain fields: the backlog and its clocks.
struct PlaybackFields {
  std::optional<PlaybackBacklog>& buffer;
  bool& started;
  std::optional<double>& last_time;
  double& fraction;
};
void playback_reset(PlaybackFields p, int channel_count);
void playback_append(PlaybackFields p, const RowMatrix& block, int fs);
std::optional<RowMatrix> playback_pop(PlaybackFields p, double now, int fs);
// Replaces each missing value (NaN) of a row with the row's last value before it, carried in
// `last` from block to block (0 before any, or when the row count changes): the display, its
// filters' carried state, the spectrum, the head map and the fitted ranges never see a NaN.
void hold_missing_values(RowMatrix& block, std::vector<double>& last);
// Samples for a duration at a rate, rounded to the nearest integer (halves away from zero).
int samples_for_seconds(double seconds, int fs);

// A display ring over plain fields; the same rules serve the raw and the filtered ring.
struct RingFields {
  RowMatrix& ring;
  int& write_pos;
  int& valid_count;
};
void ring_append(RingFields r, const RowMatrix& block);
RowMatrix ring_ordered_view(const RowMatrix& ring, int write_pos, int valid_count);
// The newest `count` valid columns of a ring (all of them when fewer are valid), oldest first.
RowMatrix ring_newest_columns(const RowMatrix& ring, int write_pos, int valid_count, int count);
// The same columns as ring_newest_columns, read in place where they lie in one piece; else
// copied into `scratch`, which must outlive the result.
RingColumns ring_newest_view(const RowMatrix& ring, int write_pos, int valid_count, int count,
                             RowMatrix& scratch);

// What the watchdog decides at one refresh.
struct WatchdogVerdict {
  enum class Action { None, Resumed, Warn };
  Action action = Action::None;
  double silence = 0.0;
  bool error_level = false;
  bool show_dialog = false;
};
// Updates the watchdog fields for a refresh at `now` that received `samples` samples.
WatchdogVerdict watchdog_step(double now, long long samples, std::optional<double>& last_receive,
                              bool& warning_active, bool& modal_shown);
// "{level}: No EEG data received for {s}s\nPossible lost connection. ..."
QString no_data_warning_message(double silence, bool error_level);
QString no_data_dialog_text(double silence);

// Operations on the shared record (GUI thread).
void clear_acq_queue();
DrainResult drain_acq_queue();
void on_acquisition_error(const QString& message);
bool start_acquisition_thread(const std::vector<int>& data_rows);
void stop_acquisition_thread(bool fast = false);
void start_acquisition();
void stop_acquisition();

void reset_playback_buffer(int channel_count);
void append_playback_buffer(const RowMatrix& block);
std::optional<RowMatrix> pop_playback_samples(double now);
void reset_display_buffers(int channel_count);
void append_ring(const RowMatrix& block);
// The shown window of the display ring: its newest DISPLAY_WINDOW_SAMPLES valid columns.
RowMatrix ordered_ring_view();
// The same window without a copy where it lies in one piece (see ring_newest_view).
RingColumns ordered_ring_columns(RowMatrix& scratch);
// The newest `count` columns of the display ring (the spectrum reads more than the window).
RowMatrix ring_history_view(int count);

void reset_no_data_watchdog(std::optional<double> now = std::nullopt);
void check_no_data_watchdog(double now, long long samples_received);

// Seconds from a monotonic clock.
double monotonic_seconds();
// Seconds since 1970 from the wall clock, the clock of BrainFlow's time stamps.
double unix_seconds();

}  // namespace corvane
