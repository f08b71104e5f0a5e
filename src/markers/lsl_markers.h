// Markers from the network's Lab Streaming Layer marker streams, and the marker outlet. The pure
// placement of a received marker on the stream's samples; the reader thread of one subscribed
// stream (pull, time correction, loss and return); and the GUI thread's operations: subscribing,
// placing what the readers received once per refresh, and publishing every marker while the
// "LSL" button is on.
#pragma once

#include <QThread>
#include <atomic>
#include <deque>
#include <functional>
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

// Markers waiting for their sample. A marker goes to the sample nearest its time once that
// sample has been received (however old it is); one stamped ahead of the newest sample waits,
// and one from before the stream's first sample is dropped. Pure.
class MarkerPlacer {
 public:
  using SampleAt = std::function<std::optional<long long>(double lsl_time)>;
  void add(ReceivedMarker marker) { waiting_.push_back(std::move(marker)); }
  // The markers whose sample is at most `newest_sample`, in arrival order. Nothing is placed
  // while `sample_at` has no answer (before the stream's first block).
  std::vector<Marker> place(const SampleAt& sample_at, long long newest_sample);
  std::size_t waiting() const { return waiting_.size(); }
  void clear() { waiting_.clear(); }

 private:
  std::deque<ReceivedMarker> waiting_;
};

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
// Once per refresh: the markers the readers received go to the samples they fall on.
void place_network_markers();
// The marker outlet, open while the EEG outlet is.
void open_marker_outlet();
void close_marker_outlet();

}  // namespace corvane
