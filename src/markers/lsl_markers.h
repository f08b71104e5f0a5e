// Markers from the network's Lab Streaming Layer marker streams, and the marker outlet. The pure
// placement of a received marker on the stream's samples; the reader thread of one subscribed
// stream (pull, time correction, loss and return); and the GUI thread's operations: subscribing,
// placing what the readers received once per refresh, and publishing every marker while the
// "LSL" button is on.
#pragma once

#include <QThread>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "hardware/lsl_outlet.h"
#include "markers/marker.h"

namespace corvane {

// A marker as received: its label and value and its time on this machine's LSL clock (the
// sender's stamp plus the inlet's time correction).
struct ReceivedMarker {
  std::string label;
  double value = 0.0;
  double lsl_time = 0.0;
  std::string stream;
};

// Why a received marker was dropped: a stamp that is no time at all, or one so far from the stream
// that it is a wrong clock's (more than an hour before its first sample, or more than a minute
// ahead of its newest), or a usable stamp that no sample of the stream answers.
enum class MarkerDrop {
  not_a_number,
  infinite,
  negative,
  hour_before_stream,
  minute_ahead,
  before_stream,
  after_stream,
};
constexpr int MARKER_DROP_KINDS = 7;

// "LSL markers dropped: 3 with unusable time stamps (not a number)." and the like, one per kind.
std::string marker_drop_line(MarkerDrop why, long long count);

// The drops of a stream counted by kind, and the console lines that tell of them: a kind's first
// drop is told at the next look, a count that grows since it was last told at most every
// DROP_REPORT_INTERVAL_S, and every changed count when the look is final (a recording or stream
// ends). Never a line per marker. Pure.
class MarkerDropReport {
 public:
  static constexpr double DROP_REPORT_INTERVAL_S = 5.0;
  void count(MarkerDrop why, long long n = 1);
  long long counted(MarkerDrop why) const { return counts_[static_cast<int>(why)]; }
  // The lines due at `now` (seconds on any steady clock).
  std::vector<std::string> due(double now, bool final);

 private:
  long long counts_[MARKER_DROP_KINDS] = {};
  long long told_[MARKER_DROP_KINDS] = {};
  double told_at_ = -1e300;
};

// Markers waiting for their sample, in stamp order. A marker goes to the sample nearest its time
// once that sample has been received (however old it is); one stamped ahead of the newest sample
// waits. Markers whose stamp is not finite or negative, or who fall before the stream's first
// sample or over a minute ahead of its newest, are dropped and counted. Pure.
class MarkerPlacer {
 public:
  using SampleAt = std::function<std::optional<long long>(double lsl_time)>;
  // The stream's samples per second, which the far bounds are counted in.
  explicit MarkerPlacer(double rate = 250.0) : rate_(rate > 0.0 ? rate : 250.0) {}
  void add(ReceivedMarker marker);
  // The markers whose sample is at most `newest_sample`, in stamp order. Nothing is placed
  // while `sample_at` has no answer (before the stream's first block).
  std::vector<Marker> place(const SampleAt& sample_at, long long newest_sample);
  std::vector<ReceivedMarker> waiting_markers() const;
  std::size_t waiting() const { return waiting_.size(); }
  // Drops the waiting markers, counted as stamped after the stream's last sample.
  void clear();
  MarkerDropReport& drops() { return drops_; }

 private:
  double rate_;
  // Stamp order is sample order, so a pass stops at the first marker still ahead.
  std::multimap<double, ReceivedMarker> waiting_;
  MarkerDropReport drops_;
};

// "Recording ends: 2 LSL markers stamped up to 0.840 s after its last sample are recorded at
// that sample." (or "1 LSL marker ... is recorded").
std::string markers_after_recording_note(std::size_t count, double latest_after_s);

// The reader of one subscribed stream: opens it (looking again every second while it is not
// there), pulls its markers and corrects their stamps onto this machine's clock. Its loss and
// return leave through queued signals; stop() ends it within about a second.
class LslMarkerReader : public QThread {
  Q_OBJECT
 public:
  explicit LslMarkerReader(LslStreamInfo stream) : stream_(std::move(stream)) {}
  ~LslMarkerReader() override;
  const LslStreamInfo& stream() const { return stream_; }
  void stop() { running_.store(false); }
  // True while the stream is open (found, and not lost since).
  bool open() const { return open_.load(); }
  // The markers received since the last call.
  std::vector<ReceivedMarker> take();

 signals:
  void lost_signal(QString stream);
  void back_signal(QString stream);

 protected:
  void run() override;

 private:
  LslStreamInfo stream_;
  std::atomic<bool> running_{true};
  std::atomic<bool> open_{false};
  std::mutex mutex_;
  std::vector<ReceivedMarker> received_;
};

// The name of the outlet that publishes the markers.
constexpr const char* MARKER_OUTLET_NAME = "Corvane EEG Markers";

// Operations (GUI thread).

// Subscribes to a stream (once per source id, or name without one) or ends a subscription.
void subscribe_marker_stream(const LslStreamInfo& stream);
void unsubscribe_marker_stream(const LslStreamInfo& stream);
bool marker_stream_subscribed(const LslStreamInfo& stream);
// True while a subscribed stream is open.
bool marker_stream_open(const LslStreamInfo& stream);
void unsubscribe_all_marker_streams();
// Once per refresh: the markers the readers received go to the samples they fall on; drops are
// told on the console.
void place_network_markers();
// A stream starts at the board's rate: markers left waiting by the last one are dropped and told.
void start_network_markers();
// A recording ends, before its files close: what the readers received is placed, each marker
// still waiting for its sample (stamped after the newest) goes to `record` at the newest sample
// with a note on the console, and the drops so far are told. While the stream runs those markers
// still wait for their own sample.
void record_network_markers_at_recording_end(const std::function<void(const Marker&)>& record);
// The marker outlet, open while the EEG outlet is.
void open_marker_outlet();
void close_marker_outlet();

}  // namespace corvane
