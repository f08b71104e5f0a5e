// Acquisition worker, hand-off queue, stream start and stop, playback pacing, display ring and
// no-data watchdog. AcquisitionThread::run and poll_once run on the worker thread; the rest on the
// GUI thread.
#include "hardware/acquisition.h"

#include <cxxabi.h>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <typeinfo>

#include "config.h"
#include "gui/app.h"
#include "gui/board_config_panel.h"
#include "gui/dialogs.h"
#include "gui/display_rules.h"
#include "gui/headplot_panel.h"
#include "gui/time_series_panel.h"
#include "hardware/board_presence.h"
#include "hardware/brainflow.h"
#include "hardware/impedance_service.h"
#include "hardware/lsl_service.h"
#include "logging_utils.h"
#include "markers/marker_session.h"
#include "markers/sample_clock.h"
#include "signal_processing/fft_processing.h"
#include "signal_processing/filters.h"
#include "state.h"

namespace corvane {

double monotonic_seconds() {
  using clock = std::chrono::steady_clock;
  return std::chrono::duration<double>(clock::now().time_since_epoch()).count();
}

double unix_seconds() {
  using clock = std::chrono::system_clock;
  return std::chrono::duration<double>(clock::now().time_since_epoch()).count();
}

namespace {
// The rows of `waiting` followed by those of `batch`; none when either lacks what the other has.
std::vector<double> after_waiting(std::vector<double> waiting, std::size_t waiting_rows,
                                  const std::vector<double>& batch, std::size_t batch_rows) {
  // Returns empty when the held vector was already dropped (its size no longer matches the held
  // row count) or the batch lacks one value per row, so the caller never gets values out of line
  // with rows.
  if (waiting.size() != waiting_rows || batch.size() != batch_rows) return {};
  waiting.insert(waiting.end(), batch.begin(), batch.end());
  return waiting;
}
}  // namespace

// The package numbers deferred by the last call go in front of this batch's. plan_sample_losses
// then splits the joined list into entries skipped, entries passed on and a deferred tail, and
// that tail is kept for the next call.
LossPlan PacketLossCounter::add(const std::vector<double>& package_numbers,
                                const std::vector<double>& times, double now, bool ended) {
  const std::size_t held = waiting_numbers_.size();
  // Times are joined the same way. If either part lacks times, the whole list is empty and the
  // plan is made without them.
  std::vector<double> all_times =
      after_waiting(std::move(waiting_times_), held, times, package_numbers.size());
  std::vector<double> numbers = std::move(waiting_numbers_);
  numbers.insert(numbers.end(), package_numbers.begin(), package_numbers.end());
  LossPlan plan = plan_sample_losses(track_, numbers, all_times, now, ended);
  // Only the entries passed on count as received, and only those whose package number is finite.
  for (std::size_t i = plan.skipped; i < plan.skipped + plan.planned(); ++i)
    received_ += std::isfinite(numbers[i]) ? 1 : 0;
  // The last plan.deferred entries wait for the next call. For example, with 12 numbers and 3
  // deferred, kept is 9 and entries 9..11 are held.
  const std::size_t kept = numbers.size() - plan.deferred;
  waiting_numbers_.assign(numbers.begin() + static_cast<std::ptrdiff_t>(kept), numbers.end());
  waiting_times_.clear();
  if (!all_times.empty())
    waiting_times_.assign(all_times.begin() + static_cast<std::ptrdiff_t>(kept), all_times.end());
  samples_lost_ += plan.lost;
  daisy_lost_ += plan.daisy_lost;
  packets_lost_ += plan.daisy_lost;
  // A run of r missing samples with step s counts s*r-(s-1) lost packets: step 2 and run 3 give 5,
  // and step 1 gives r.
  for (long long run : plan.lost_before) {
    if (run > 0) packets_lost_ += track_.step * run - (track_.step - 1);
  }
  return plan;
}

// For example, 990 received and 10 lost give 1.0; with nothing sent the result is 0 rather than a
// division by zero.
double packet_loss_percent(long long received, long long lost) {
  const long long sent = received + lost;
  return sent > 0 ? 100.0 * static_cast<double>(lost) / static_cast<double>(sent) : 0.0;
}

QString packet_loss_text(long long received, long long lost) {
  return QStringLiteral("Packets lost: %1 (%2 %)")
      .arg(lost)
      .arg(packet_loss_percent(received, lost), 0, 'f', 1);
}

std::string sample_loss_line(long long lost, long long total) {
  return "Samples lost: " + std::to_string(lost) + " (" + std::to_string(total) +
         " in this stream)";
}

// Output row r is batch row rows[r], in the order listed, and duplicates are copied twice. A row
// outside the batch throws instead of reading past the matrix.
RowMatrix select_rows(const RowMatrix& batch, const std::vector<int>& rows) {
  RowMatrix out(static_cast<Eigen::Index>(rows.size()), batch.cols());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const int row = rows[r];
    if (row < 0 || row >= batch.rows()) {
      throw std::out_of_range("data row " + std::to_string(row) + " is outside the batch of " +
                              std::to_string(batch.rows()) + " rows");
    }
    out.row(static_cast<Eigen::Index>(r)) = batch.row(row);
  }
  return out;
}

// Joins the queued blocks column-wise in queue order. Time stamps are kept only if every block has
// exactly one per column. Status is built only if some block carries one.
DrainResult join_blocks(std::deque<SampleBlock> blocks) {
  DrainResult result;
  result.blocks = static_cast<int>(blocks.size());
  if (blocks.empty()) return result;
  Eigen::Index total = 0;
  bool stamped = true;
  bool lossy = false;
  for (const SampleBlock& block : blocks) {
    total += block.data.cols();
    stamped = stamped && block.timestamps.size() == static_cast<std::size_t>(block.data.cols());
    lossy = lossy || !block.status.empty();
  }
  result.samples = total;
  // A single block is moved out whole, with no copy into a joined matrix.
  if (blocks.size() == 1) {
    result.block = std::move(blocks.front().data);
    if (stamped) result.timestamps = std::move(blocks.front().timestamps);
    result.status = std::move(blocks.front().status);
    return result;
  }
  if (lossy) result.status.reserve(static_cast<std::size_t>(total));
  RowMatrix joined(blocks.front().data.rows(), total);
  if (stamped) result.timestamps.reserve(static_cast<std::size_t>(total));
  Eigen::Index at = 0;
  for (const SampleBlock& block : blocks) {
    // Every block must have the first block's row count; otherwise nothing is returned and the
    // drain throws.
    if (block.data.rows() != joined.rows()) {
      throw std::runtime_error("blocks of " + std::to_string(joined.rows()) + " and " +
                               std::to_string(block.data.rows()) + " rows cannot be joined");
    }
    joined.middleCols(at, block.data.cols()) = block.data;
    at += block.data.cols();
    if (stamped) {
      result.timestamps.insert(result.timestamps.end(), block.timestamps.begin(),
                               block.timestamps.end());
    }
    // A block without status is filled with received entries, so status index k still matches
    // joined column k.
    if (lossy && block.status.empty()) {
      result.status.insert(result.status.end(), static_cast<std::size_t>(block.data.cols()),
                           SampleStatus::received);
    } else if (lossy) {
      result.status.insert(result.status.end(), block.status.begin(), block.status.end());
    }
  }
  result.block = std::move(joined);
  return result;
}

// The poll interval is at least 1 ms, and package_step_ becomes 1 or 2. loss_ is given the step
// exactly as passed.
AcquisitionThread::AcquisitionThread(std::shared_ptr<BoardInterface> board,
                                     std::vector<int> data_rows, SampleQueue* queue,
                                     int poll_interval_ms, int package_row, int package_step,
                                     int timestamp_row)
    : board_(std::move(board)),
      data_rows_(std::move(data_rows)),
      queue_(queue),
      poll_interval_ms_(std::max(1, poll_interval_ms)),
      package_row_(package_row),
      package_step_(package_step < 2 ? 1 : 2),
      timestamp_row_(timestamp_row),
      loss_(package_step) {
  // daisy_rows_ holds positions within data_rows_ (rows of the selected matrix), not board row
  // numbers, and is filled only for step 2.
  if (package_step_ != 2) return;
  for (std::size_t r = 0; r < data_rows_.size(); ++r) {
    if (data_rows_[r] >= DAISY_FIRST_ROW && data_rows_[r] <= DAISY_LAST_ROW)
      daisy_rows_.push_back(static_cast<int>(r));
  }
}

namespace {
// The readable name of an error's type: "BrainFlowError", "std::out_of_range".
std::string error_type_name(const std::exception& error) {
  // BrainFlowError is named directly. Other types are demangled, falling back to the raw type name
  // when demangling fails, and the buffer __cxa_demangle allocates is freed.
  if (dynamic_cast<const BrainFlowError*>(&error)) return "BrainFlowError";
  int status = 0;
  char* name = abi::__cxa_demangle(typeid(error).name(), nullptr, nullptr, &status);
  std::string text = status == 0 && name ? name : typeid(error).name();
  std::free(name);
  return text;
}
}  // namespace

bool AcquisitionThread::poll_once() {
  try {
    const RowMatrix batch = board_->get_board_data();
    // An empty read still goes through take_batch while rows are deferred, so held samples can be
    // released as time passes even when the board sends nothing.
    if (batch.cols() > 0 || loss_.waiting() > 0) take_batch(batch, monotonic_seconds());
    return true;
  } catch (const std::exception& error) {
    emit error_signal(QString::fromStdString(error_type_name(error) + ": " + error.what()));
  } catch (...) {
    emit error_signal(QStringLiteral("Error: unknown error"));
  }
  // Reached only after an error; run then pauses an extra 50 ms before the next poll.
  return false;
}

void AcquisitionThread::hand_over_waiting_rows() {
  // Called after run's loop has ended. An empty batch with ended set and an infinite time lets the
  // plan settle the rows still held. Errors become signals, since run has no handler around this
  // call.
  if (loss_.waiting() == 0) return;
  try {
    take_batch(RowMatrix(), std::numeric_limits<double>::infinity(), true);
  } catch (const std::exception& error) {
    emit error_signal(QString::fromStdString(error_type_name(error) + ": " + error.what()));
  }
}

void AcquisitionThread::take_batch(const RowMatrix& batch, double now, bool ended) {
  const auto count = static_cast<std::size_t>(batch.cols());
  // With no samples, a zero-column matrix with the selected row count stands in, so the held rows
  // can still be joined to it.
  RowMatrix rows = count > 0 ? select_rows(batch, data_rows_)
                             : RowMatrix(static_cast<Eigen::Index>(data_rows_.size()), 0);
  std::vector<double> stamps;
  if (count > 0 && timestamp_row_ >= 0 && timestamp_row_ < batch.rows()) {
    const auto row = batch.row(timestamp_row_);
    stamps.assign(row.data(), row.data() + row.size());
  }
  // On a flush (count 0) there is no batch to check the row against, so only a set package row is
  // required.
  const bool numbered = package_row_ >= 0 && (count == 0 || package_row_ < batch.rows());
  if (!numbered) {
    // Without package numbers the block goes straight to the queue with empty status and no loss
    // accounting.
    queue_->put(SampleBlock{std::move(rows), std::move(stamps), {}});
    return;
  }
  std::vector<double> numbers;
  if (count > 0) {
    const auto row = batch.row(package_row_);
    numbers.assign(row.data(), row.data() + row.size());
  }
  // BrainFlow stamps with the wall clock, which may be stepped; gaps are timed on the monotonic
  // clock instead, shifted by the two clocks' difference at this poll.
  std::vector<double> times = stamps;
  // For example, monotonic now 500.0 and wall clock 2000.0 give a shift of -1500, so a stamp of
  // 1999.9 becomes 499.9. On the flush, now is infinite, no shift is applied and times are empty
  // anyway.
  if (std::isfinite(now)) {
    const double shift = now - unix_seconds();
    for (double& t : times) t += shift;
  }
  const LossPlan plan = loss_.add(numbers, times, now, ended);

  const Eigen::Index held = waiting_rows_.cols();
  // Rows held back from the last batch go first; in steady flow there are none to join.
  RowMatrix all;
  // Held columns first, then this batch's, so column k of all matches entry k of the loss
  // counter's joined list.
  if (held > 0) {
    all.resize(rows.rows(), held + rows.cols());
    all.leftCols(held) = waiting_rows_;
    all.rightCols(rows.cols()) = rows;
  } else {
    all = std::move(rows);
  }
  // Stamps are joined only when both the held part and this batch have them; otherwise the list is
  // empty and the queued block gets no stamps.
  std::vector<double> all_stamps =
      after_waiting(std::move(waiting_stamps_), static_cast<std::size_t>(held), stamps, count);
  // For example, with 10 columns, 2 skipped, 6 planned and 2 deferred, columns 2..7 are queued,
  // 8..9 wait, and 0..1 are dropped.
  const auto from = static_cast<Eigen::Index>(plan.skipped);
  const auto planned = static_cast<Eigen::Index>(plan.planned());
  const Eigen::Index kept = all.cols() - static_cast<Eigen::Index>(plan.deferred);
  if (planned > 0) {
    std::vector<double> planned_stamps;
    if (!all_stamps.empty())
      planned_stamps.assign(all_stamps.begin() + from, all_stamps.begin() + from + planned);
    // expand_lost_samples receives the packet rate divided by the step, which is half the board's
    // packet rate for daisy boards.
    queue_->put(expand_lost_samples(all.middleCols(from, planned), std::move(planned_stamps), plan,
                                    daisy_rows_, BOARD_PACKETS_PER_SECOND / package_step_));
  }
  // The deferred tail becomes the held rows; with nothing deferred this is a zero-column matrix.
  waiting_rows_ = all.rightCols(all.cols() - kept);
  waiting_stamps_.clear();
  if (!all_stamps.empty()) waiting_stamps_.assign(all_stamps.begin() + kept, all_stamps.end());
  // The totals are published after each batch, so stop_acquisition_thread can read them from the
  // GUI thread.
  packets_received_.store(loss_.packets_received());
  packets_lost_.store(loss_.packets_lost());
  samples_lost_.store(loss_.lost());
}

// Polls until running_ is cleared, sleeping the poll interval after each pass, then hands over any
// rows still held.
void AcquisitionThread::run() {
  while (running_.load()) {
    if (!poll_once()) QThread::msleep(50);
    QThread::msleep(static_cast<unsigned long>(poll_interval_ms_));
  }
  hand_over_waiting_rows();
}

// Each NaN takes the last value seen in its row, carried across calls in `last`. For example, row
// [1, NaN, NaN, 4] becomes [1, 1, 1, 4] and leaves 4 held. When the row count changes, held values
// restart at 0, so a leading NaN becomes 0.
void hold_missing_values(RowMatrix& block, std::vector<double>& last) {
  if (block.cols() == 0) return;
  if (last.size() != static_cast<std::size_t>(block.rows()))
    last.assign(static_cast<std::size_t>(block.rows()), 0.0);
  for (Eigen::Index r = 0; r < block.rows(); ++r) {
    double& held = last[static_cast<std::size_t>(r)];
    for (Eigen::Index j = 0; j < block.cols(); ++j) {
      double& value = block(r, j);
      if (std::isnan(value)) {
        value = held;
      } else {
        held = value;
      }
    }
  }
}

int samples_for_seconds(double seconds, int fs) {
  // For example, 0.5 s at 250 Hz gives 125; lround rounds halves away from zero.
  return static_cast<int>(std::lround(seconds * fs));
}

// Holds at most `limit` columns. Only the newest `limit` columns of the block enter, and the
// oldest held columns are dropped first. For example, limit 100, 80 held and a block of 50 keep
// the newest 50 held, move start_ by 30 and end with 100.
void PlaybackBacklog::append(const RowMatrix& block, Eigen::Index limit) {
  const Eigen::Index incoming =
      std::clamp<Eigen::Index>(block.cols(), 0, std::max<Eigen::Index>(0, limit));
  const Eigen::Index keep = std::clamp<Eigen::Index>(limit - incoming, 0, count_);
  start_ += count_ - keep;
  count_ = keep;
  // Compaction is needed only when the free space after the held run is too small.
  if (start_ + count_ + incoming > storage_.cols()) {
    if (count_ + incoming > storage_.cols()) {
      // Room for twice the limit: the held samples move to the front at most once per limit.
      RowMatrix grown(storage_.rows(), std::max(count_ + incoming, 2 * limit));
      grown.leftCols(count_) = storage_.middleCols(start_, count_);
      storage_.swap(grown);
    } else {
      // Within each row the held run moves to the start; the destination lies before the source,
      // so a forward copy handles the overlap.
      for (Eigen::Index r = 0; r < storage_.rows(); ++r) {
        const double* from = &storage_.coeffRef(r, 0) + start_;
        std::copy(from, from + count_, &storage_.coeffRef(r, 0));
      }
    }
    start_ = 0;
  }
  storage_.middleCols(start_ + count_, incoming) = block.rightCols(incoming);
  count_ += incoming;
}

RowMatrix PlaybackBacklog::take(Eigen::Index n) {
  // Asking for more than is held returns what is held. When the backlog runs empty, start_ returns
  // to 0 so storage is reused from the front.
  n = std::clamp<Eigen::Index>(n, 0, count_);
  RowMatrix chunk = storage_.middleCols(start_, n);
  start_ += n;
  count_ -= n;
  if (count_ == 0) start_ = 0;
  return chunk;
}

void playback_reset(PlaybackFields p, int channel_count) {
  p.buffer = PlaybackBacklog(channel_count);
  p.started = false;
  p.last_time.reset();
  p.fraction = 0.0;
}

void playback_append(PlaybackFields p, const RowMatrix& block, int fs) {
  if (block.size() == 0) return;
  // A change of channel count replaces the backlog, dropping held samples and restarting the
  // prebuffer.
  if (!p.buffer || p.buffer->rows() != block.rows()) playback_reset(p, block.rows());
  p.buffer->append(block, samples_for_seconds(config::PLAYBACK_MAX_BACKLOG_SEC, fs));
}

std::optional<RowMatrix> playback_pop(PlaybackFields p, double now, int fs) {
  // With nothing held, the time is still recorded, so the first step after an idle spell does not
  // release a burst for the idle time.
  if (!p.buffer || p.buffer->cols() == 0) {
    p.last_time = now;
    return std::nullopt;
  }
  PlaybackBacklog& buffer = *p.buffer;
  const Eigen::Index buffered = buffer.cols();
  // Pacing starts once the initial buffer is reached. Even that call returns nothing, so the first
  // samples leave on the next call with a measured dt.
  if (!p.started) {
    p.last_time = now;
    if (buffered < samples_for_seconds(config::PLAYBACK_INITIAL_BUFFER_SEC, fs))
      return std::nullopt;
    p.started = true;
    return std::nullopt;
  }
  double dt = p.last_time ? now - *p.last_time : 0.0;
  // A stalled refresh cycle can release at most PLAYBACK_MAX_CHUNK_SEC of time at once; a clock
  // going backwards releases nothing.
  dt = std::clamp(dt, 0.0, config::PLAYBACK_MAX_CHUNK_SEC);
  p.last_time = now;

  const double backlog = static_cast<double>(buffered) / fs;
  double speed = 1.0;
  // Speed rises linearly from 1 at the target backlog to the maximum at the catch-up backlog.
  // Halfway between them it is 1 + 0.5*(max-1).
  if (backlog >= config::PLAYBACK_CATCHUP_BACKLOG_SEC) {
    speed = config::PLAYBACK_MAX_SPEED;
  } else if (backlog > config::PLAYBACK_TARGET_BACKLOG_SEC) {
    const double span =
        std::max(1e-9, config::PLAYBACK_CATCHUP_BACKLOG_SEC - config::PLAYBACK_TARGET_BACKLOG_SEC);
    speed = 1.0 + (backlog - config::PLAYBACK_TARGET_BACKLOG_SEC) / span *
                      (config::PLAYBACK_MAX_SPEED - 1.0);
  }
  // The fractional part is carried to the next call. For example, dt 0.033 s at 250 Hz and speed 1
  // give 8.25, so 8 samples go out and 0.25 carries over.
  const double exact = dt * fs * speed + p.fraction;
  Eigen::Index n = static_cast<Eigen::Index>(std::floor(exact));
  p.fraction = exact - static_cast<double>(n);
  if (n <= 0) return std::nullopt;
  return buffer.take(n);
}

void ring_append(RingFields r, const RowMatrix& block) {
  const Eigen::Index capacity = r.ring.cols();
  // Ignored when the ring has no storage, the block is empty, or its row count differs from the
  // ring's.
  if (r.ring.size() == 0 || block.size() == 0 || block.rows() != r.ring.rows()) return;
  const Eigen::Index n = block.cols();
  // A block at least as long as the ring replaces it with its newest columns and leaves the ring
  // full from column 0.
  if (n >= capacity) {
    r.ring = block.rightCols(capacity);
    r.write_pos = 0;
    r.valid_count = static_cast<int>(capacity);
    return;
  }
  // Writes up to the end of the ring, then wraps to the front. For example, capacity 10, write_pos
  // 8 and 5 columns fill 8..9, then 0..2, and leave write_pos at 3.
  const Eigen::Index first = std::min<Eigen::Index>(n, capacity - r.write_pos);
  r.ring.middleCols(r.write_pos, first) = block.leftCols(first);
  if (n > first) r.ring.leftCols(n - first) = block.rightCols(n - first);
  r.write_pos = static_cast<int>((r.write_pos + n) % capacity);
  r.valid_count = static_cast<int>(std::min<Eigen::Index>(capacity, r.valid_count + n));
}

RowMatrix ring_ordered_view(const RowMatrix& ring, int write_pos, int valid_count) {
  const Eigen::Index capacity = ring.cols();
  if (valid_count <= 0) return RowMatrix(ring.rows(), 0);
  // A ring that has not wrapped holds its samples in columns 0..valid_count-1, oldest first.
  if (valid_count < capacity) return ring.leftCols(valid_count);
  if (write_pos == 0) return ring;
  RowMatrix out(ring.rows(), capacity);
  // Once full, the oldest column sits at write_pos, so the tail from write_pos comes before the
  // head.
  out.leftCols(capacity - write_pos) = ring.rightCols(capacity - write_pos);
  out.rightCols(write_pos) = ring.leftCols(write_pos);
  return out;
}

// Returns a copy of the newest `count` columns, oldest first; scratch is filled only when the
// columns wrap.
RowMatrix ring_newest_columns(const RowMatrix& ring, int write_pos, int valid_count, int count) {
  RowMatrix scratch;
  const RingColumns view = ring_newest_view(ring, write_pos, valid_count, count, scratch);
  if (scratch.size() > 0) return scratch;
  return view;
}

// The returned view may point into `scratch`, so scratch must outlive the view and must not be
// resized while it is used.
RingColumns ring_newest_view(const RowMatrix& ring, int write_pos, int valid_count, int count,
                             RowMatrix& scratch) {
  const Eigen::Index capacity = ring.cols();
  const Eigen::Index n = std::clamp<Eigen::Index>(std::min(count, valid_count), 0, capacity);
  if (n == 0) return ring.middleCols(0, 0);
  // The newest column is just before the write position; a ring not yet full starts at 0.
  const Eigen::Index end =
      valid_count < capacity ? valid_count : (write_pos == 0 ? capacity : write_pos);
  // When the newest n columns lie unbroken before `end`, they are returned as a view without
  // copying.
  if (end >= n) return ring.middleCols(end - n, n);
  // For example, a full ring of capacity 10 with write_pos 3 and count 5 copies columns 8..9, then
  // 0..2.
  scratch.resize(ring.rows(), n);
  scratch.leftCols(n - end) = ring.rightCols(n - end);
  scratch.rightCols(end) = ring.leftCols(end);
  return static_cast<const RowMatrix&>(scratch).middleCols(0, n);
}

// Any samples clear both flags and refresh the time; Resumed is reported only if a warning was
// active. The first silent call with no time recorded just starts the clock.
WatchdogVerdict watchdog_step(double now, long long samples, std::optional<double>& last_receive,
                              bool& warning_active, bool& modal_shown) {
  WatchdogVerdict verdict;
  if (samples > 0) {
    const bool was_warning = warning_active;
    last_receive = now;
    warning_active = false;
    modal_shown = false;
    if (was_warning) verdict.action = WatchdogVerdict::Action::Resumed;
    return verdict;
  }
  if (!last_receive) {
    last_receive = now;
    return verdict;
  }
  const double silence = now - *last_receive;
  verdict.silence = silence;
  // The warning repeats on every silent call past the warning threshold, raised to error level
  // past the error threshold.
  if (silence >= config::NO_DATA_WARNING_SEC) {
    warning_active = true;
    verdict.action = WatchdogVerdict::Action::Warn;
    verdict.error_level = silence >= config::NO_DATA_ERROR_SEC;
  }
  // The dialog is requested once per silence; modal_shown clears only when samples arrive again.
  if (silence >= config::NO_DATA_MODAL_SEC && !modal_shown) {
    modal_shown = true;
    verdict.show_dialog = true;
  }
  return verdict;
}

// Silence is shown with one decimal, for example "WARNING: No EEG data received for 3.2s".
QString no_data_warning_message(double silence, bool error_level) {
  return QStringLiteral(
             "%1: No EEG data received for %2s\n"
             "Possible lost connection. Check board power, dongle, COM port, and radio "
             "link.")
      .arg(error_level ? QStringLiteral("ERROR") : QStringLiteral("WARNING"))
      .arg(silence, 0, 'f', 1);
}

QString no_data_dialog_text(double silence) {
  return QStringLiteral(
             "Streaming is active, but no EEG samples have been received for %1 seconds.\n\n"
             "Possible lost connection. Check OpenBCI board power, dongle, COM port, radio "
             "pairing/channel, and USB connection.")
      .arg(silence, 0, 'f', 1);
}

namespace {

// Gathers the playback members of the shared state for the playback_* helpers.
PlaybackFields playback_fields() {
  State& s = state();
  return {s.playback_buffer, s.playback_started, s.last_playback_time,
          s.playback_fractional_samples};
}

// Gives "<prefix> • <port> • <N>ch • FS <rate> Hz".
QString stream_line(const QString& prefix) {
  const State& s = state();
  const QString bullet = QStringLiteral(" \u2022 ");
  return prefix + bullet + QString::fromStdString(s.SERIAL_PORT) + bullet +
         QString::number(s.EEG_CHANNEL_COUNT) + QStringLiteral("ch") + bullet +
         QStringLiteral("FS ") + QString::number(s.FS) + QStringLiteral(" Hz");
}

void set_enabled(QWidget* widget, bool enabled) {
  if (widget) widget->setEnabled(enabled);
}

// The package-number row of the connected board and its step between samples.
std::pair<int, int> package_row_and_step() {
  const State& s = state();
  // The row is 0 for every board mode; the step is 2 only in "daisy16" mode.
  const int step = s.BOARD_MODE == "daisy16" ? 2 : 1;
  return {0, step};
}

// BrainFlow's time stamp row for the connected board, or -1 (no stamps handed over) when the
// library cannot say.
int timestamp_row() {
  const State& s = state();
  try {
    // The -1 makes the worker take no stamps, so queued blocks carry none.
    return BoardShim::get_timestamp_channel(s.board->board_id());
  } catch (const std::exception& error) {
    debug_log("stream", "no time stamp row", error.what());
    return -1;
  }
}

}  // namespace

void clear_acq_queue() {
  state().acq_queue.clear();
}

DrainResult drain_acq_queue() {
  // Takes every queued block at once, so one refresh cycle handles all samples that arrived since
  // the last.
  DrainResult drained = join_blocks(state().acq_queue.take_all());
  split_event_rows(drained);
  return drained;
}

void on_acquisition_error(const QString& message) {
  console_line("Acquisition thread error: " + message.toStdString());
  set_stream_warning_status(QStringLiteral("WARNING: Acquisition thread error\n") + message);
}

bool start_acquisition_thread(const std::vector<int>& data_rows) {
  State& s = state();
  if (!s.board || !s.board_prepared) return false;
  // A running worker is kept, and true is returned without resetting counters.
  if (s.acq_thread && s.acq_thread->isRunning()) return true;
  if (data_rows.empty()) return false;
  clear_acq_queue();
  const auto [package_row, package_step] = package_row_and_step();
  if (s.acq_thread) {
    // A worker that ended on its own is replaced.
    s.acq_thread->wait(100);
    delete s.acq_thread;
    s.acq_thread = nullptr;
  }
  // The worker polls every 5 ms and reads rows from the shared board object that the state also
  // holds.
  s.acq_thread = new AcquisitionThread(s.board, data_rows, &s.acq_queue, 5, package_row,
                                       package_step, timestamp_row());
  QObject::connect(
      s.acq_thread, &AcquisitionThread::error_signal, s.acq_thread,
      [](const QString& message) { on_acquisition_error(message); }, Qt::QueuedConnection);
  // The lambda runs on the thread of its context object; the worker object lives on the GUI
  // thread (only its run() executes on the new thread), so the handler runs there too.
  s.acq_thread->start();
  // The state's loss counters restart with each new worker, whose own totals start at zero.
  s.packets_received = 0;
  s.packets_lost = 0;
  s.samples_lost = 0;
  s.samples_lost_logged = 0;
  return true;
}

void stop_acquisition_thread(bool fast) {
  State& s = state();
  if (s.acq_thread) {
    AcquisitionThread* worker = s.acq_thread;
    try {
      worker->stop();
      // A timed wait comes first; if the worker has not returned, it is terminated and waited on
      // again, more briefly when `fast` is set.
      if (!worker->wait(fast ? 150 : 1000)) {
        worker->terminate();
        worker->wait(fast ? 100 : 500);
      }
      // The final totals are copied before the worker pointer is cleared, so the display can still
      // show them after the stop.
      s.packets_received = worker->packets_received();
      s.packets_lost = worker->packets_lost();
      s.samples_lost = worker->samples_lost();
    } catch (const std::exception& error) {
      console_line(std::string("Acquisition thread stop warning: ") + error.what());
    }
    s.acq_thread = nullptr;
    // Queued error reports of the worker may still be pending; deleting later drops them safely.
    if (worker->isFinished()) {
      // A worker that has not finished is deleted only once it emits finished.
      worker->deleteLater();
    } else {
      QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    }
  }
  clear_acq_queue();
}

// Checks run in order: connected board, impedance test, channel selection. If already streaming,
// only the timer and controls are set up again.
void start_acquisition() {
  State& s = state();
  debug_log("stream", "start_acquisition called");
  if (!s.board || !s.board_prepared) {
    show_message(MessageKind::Warning, QStringLiteral("Board not connected"),
                 QStringLiteral("Connect to the OpenBCI dongle first."), s.win);
    return;
  }
  // The impedance worker owns the board until it has finished; a stream now would interleave
  // with its commands.
  if (board_busy_with_impedance()) {
    show_message(MessageKind::Information, QStringLiteral("Impedance test running"),
                 QStringLiteral("Stop the impedance test before starting the stream."), s.win);
    return;
  }
  if (s.selected_board_channels.empty()) {
    show_message(MessageKind::Information, QStringLiteral("No channel selected"),
                 QStringLiteral("Select EEG channels first."), s.win);
    return;
  }
  if (!s.streaming) {
    int buffer_size = 0;
    try {
      // The BrainFlow ring holds at least STREAM_BUFFER_SECONDS of samples, and never fewer than
      // the display ring.
      buffer_size = std::max(static_cast<int>(s.FS * config::STREAM_BUFFER_SECONDS),
                             s.DISPLAY_BUFFER_SAMPLES);
      clear_acq_queue();
      s.board->start_stream(buffer_size);
      s.streaming = true;
      s.samples_received_total = 0;
      reset_sample_clock();
      s.marker_hub.reset();
      reset_no_data_watchdog(monotonic_seconds());
      debug_log("stream", "BrainFlow stream started", "buffer=" + text_form(buffer_size),
                "selected=" + text_form(s.selected_board_channels.size()));
      reset_playback_buffer(static_cast<int>(s.selected_channels.size()));
      std::vector<int> rows = s.selected_board_channels;
      // Marker rows follow the channel rows in the rows handed to the worker.
      for (int row : start_marker_rows()) rows.push_back(row);
      // If no worker can start, the board stream is stopped again, so the board is not left
      // streaming with nobody reading it.
      if (!start_acquisition_thread(rows)) {
        try {
          s.board->stop_stream();
        } catch (const std::exception& error) {
          console_line(std::string("stop_stream warning: ") + error.what());
        }
        s.streaming = false;
        show_message(MessageKind::Critical, QStringLiteral("Acquisition error"),
                     QStringLiteral("Cannot start acquisition thread."), s.win);
        return;
      }
      console_line("Streaming started: buffer=" + std::to_string(buffer_size) + " samples");
      open_lsl_outlet();
    } catch (const std::exception& error) {
      s.streaming = false;
      // A board that can no longer be written to is let go, with its own message.
      if (note_board_failure(error)) return;
      show_message(MessageKind::Critical, QStringLiteral("Acquisition error"),
                   QStringLiteral("Cannot start stream:\n") + QString::fromStdString(error.what()),
                   s.win);
      return;
    }
  }
  // The display timer drives each refresh cycle; it starts whether or not the stream was just
  // opened.
  s.timer->start(config::DISPLAY_TIMER_MS);
  set_enabled(s.channel_selector, false);
  set_enabled(s.node_assign_button, false);
  set_enabled(s.node_channel_combo, false);
  set_enabled(s.start_button, false);
  set_enabled(s.stop_button, true);
  set_enabled(s.start_logging_button, !s.logging_active);
  s.stream_status_label->setText(stream_line(QStringLiteral("Stream: running")));
  update_packet_loss_display();
  refresh_time_row_heights();
  update_action_hierarchy();
}

void stop_acquisition() {
  State& s = state();
  debug_log("stream", "stop_acquisition called");
  // The timer stops first, so no refresh cycle runs while the worker and board are shut down.
  if (s.timer) s.timer->stop();
  if (s.logging_active) {
    // The worker ends first, so that the file holds every sample it took from the board.
    if (s.acq_thread) {
      s.acq_thread->stop();
      s.acq_thread->wait(1000);
    }
    finish_recording();
  }
  close_lsl_outlet();
  // stop_acquisition_thread also clears the queue, so samples not yet drained are dropped here.
  if (s.streaming && s.board) {
    stop_acquisition_thread();
    try {
      s.board->stop_stream();
    } catch (const std::exception& error) {
      console_line(std::string("stop_stream warning: ") + error.what());
      note_board_failure(error);
    }
  }
  s.streaming = false;
  reset_playback_buffer(static_cast<int>(s.selected_channels.size()));
  reset_no_data_watchdog(monotonic_seconds());

  const bool prepared = s.board && s.board_prepared;
  set_enabled(s.channel_selector, prepared && !s.logging_active);
  set_enabled(s.node_assign_button, prepared);
  refresh_node_channel_choices();
  set_enabled(s.start_button, prepared);
  set_enabled(s.start_logging_button, prepared);
  set_enabled(s.stop_button, false);
  set_enabled(s.stop_logging_button, false);
  s.stream_status_label->setText(prepared ? stream_line(QStringLiteral("Stream: stopped"))
                                          : QStringLiteral("Stream: idle"));
  update_packet_loss_display();
  // Called with true after the final totals have been read from the worker.
  log_packet_loss(monotonic_seconds(), true);
  update_heatmap_display(std::nullopt);
  update_action_hierarchy();
}

void reset_playback_buffer(int channel_count) {
  playback_reset(playback_fields(), channel_count);
}

// Samples per second of wall-clock time the display is paced at: the rate, times the speed of a
// recording under review.
static int paced_rate() {
  const State& s = state();
  // For example, FS 250 at speed 2 gives 500 samples per second; the result is at least 1.
  return std::max(1, static_cast<int>(std::lround(s.FS * s.playback_speed)));
}

void append_playback_buffer(const RowMatrix& block) {
  playback_append(playback_fields(), block, paced_rate());
}

std::optional<RowMatrix> pop_playback_samples(double now) {
  return playback_pop(playback_fields(), now, paced_rate());
}

// Resizes the ring, time axis, filter state, spectrum cache and playback backlog to the channel
// count, and empties all of them.
void reset_display_buffers(int channel_count) {
  State& s = state();
  channel_count = std::max(0, channel_count);
  // The rings hold the longest window; the shown window is a view of their newest samples.
  s.DISPLAY_BUFFER_SAMPLES =
      std::max(1, static_cast<int>(std::lround(s.FS * config::DISPLAY_RING_SECONDS)));
  // The shown window is derived from the display window seconds, FS and the ring length.
  s.DISPLAY_WINDOW_SAMPLES =
      window_samples(s.display_window_seconds, s.FS, s.DISPLAY_BUFFER_SAMPLES);
  s.DISPLAY_TIME_AXIS.resize(static_cast<std::size_t>(s.DISPLAY_BUFFER_SAMPLES));
  for (int k = 0; k < s.DISPLAY_BUFFER_SAMPLES; ++k) {
    // Column k is k/FS seconds, for example 0, 0.004, 0.008 at 250 Hz.
    s.DISPLAY_TIME_AXIS[static_cast<std::size_t>(k)] = static_cast<double>(k) / s.FS;
  }
  s.raw_ring = RowMatrix::Zero(channel_count, s.DISPLAY_BUFFER_SAMPLES);
  s.display_held_values.clear();
  s.raw_write_pos = 0;
  s.raw_valid_count = 0;
  s.raw_samples_written = 0;
  reset_time_bp_state(channel_count);
  rebuild_fft_cache();
  reset_playback_buffer(channel_count);
}

void append_ring(const RowMatrix& block) {
  State& s = state();
  // Only blocks the ring will accept are counted, so raw_samples_written matches what was written.
  if (s.raw_ring.size() > 0 && block.rows() == s.raw_ring.rows())
    s.raw_samples_written += block.cols();
  ring_append({s.raw_ring, s.raw_write_pos, s.raw_valid_count}, block);
}

RowMatrix ordered_ring_view() {
  const State& s = state();
  return ring_newest_columns(s.raw_ring, s.raw_write_pos, s.raw_valid_count,
                             s.DISPLAY_WINDOW_SAMPLES);
}

// The result may refer to `scratch`; see ring_newest_view.
RingColumns ordered_ring_columns(RowMatrix& scratch) {
  const State& s = state();
  return ring_newest_view(s.raw_ring, s.raw_write_pos, s.raw_valid_count, s.DISPLAY_WINDOW_SAMPLES,
                          scratch);
}

RowMatrix ring_history_view(int count) {
  const State& s = state();
  return ring_newest_columns(s.raw_ring, s.raw_write_pos, s.raw_valid_count, count);
}

void reset_no_data_watchdog(std::optional<double> now) {
  State& s = state();
  // Without a time, the monotonic clock is read now.
  s.last_data_receive_time = now ? *now : monotonic_seconds();
  s.lost_connection_warning_active = false;
  s.lost_connection_modal_shown = false;
}

void check_no_data_watchdog(double now, long long samples_received) {
  State& s = state();
  // Silence is not watched while the stream is stopped.
  if (!s.streaming) return;
  const WatchdogVerdict verdict =
      watchdog_step(now, samples_received, s.last_data_receive_time,
                    s.lost_connection_warning_active, s.lost_connection_modal_shown);
  const QString port = QString::fromStdString(s.SERIAL_PORT);
  // After a stop and start during a silence the flags were reset, but the pill still shows it.
  if (verdict.action == WatchdogVerdict::Action::Resumed ||
      (samples_received > 0 && s.no_data_warning_on_pill)) {
    // A resume is also shown when samples arrive while the pill still carries a no-data warning.
    update_connection_status(QStringLiteral("Connected"),
                             QStringLiteral("Data resumed \u00b7 ") + port +
                                 QStringLiteral(" \u00b7 FS = ") + QString::number(s.FS) +
                                 QStringLiteral(" Hz"),
                             true);
    s.stream_status_label->setText(
        stream_line(QStringLiteral("Stream: running \u2022 data resumed")));
    // Shown for a status period before the refresh cycle's own line replaces it.
    s.last_status_update = now;
    return;
  }
  // The warning line is refreshed with the growing silence on every silent cycle.
  if (verdict.action == WatchdogVerdict::Action::Warn) {
    set_stream_warning_status(no_data_warning_message(verdict.silence, verdict.error_level));
    s.no_data_warning_on_pill = true;
  }
  // A modal box here would hold the refresh cycle, and with it the display, the recording and
  // the network outlet, for as long as it is open.
  if (verdict.show_dialog) {
    // The dialog does not wait for the user, so the refresh cycle keeps running while it is open.
    show_message_without_waiting(MessageKind::Warning, QStringLiteral("No EEG data received"),
                                 no_data_dialog_text(verdict.silence), s.win);
  }
}

}  // namespace corvane
