// The marker record and the GUI thread's marker hub: every source (keys and the Marker button,
// LSL marker inlets, the board's trigger pins) adds markers through add_marker, and every sink
// (recording files, the traces' marker lines, the marker outlet, session info) subscribes to the
// hub. GUI thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvane {

// Where a marker came from. Markers of the keys and of the Marker button both reach the board
// library's marker row, so both are "key" markers.
enum class MarkerSource { Key, Lsl, Pin };

struct Marker {
  // Index of the sample the marker falls on, counted from the first sample of the stream (0) in
  // sample periods, lost samples included: the same count as State::samples_received_total.
  long long sample = 0;
  double value = 0.0;
  std::string label;  // any bytes; sinks make it safe for their format
  MarkerSource source = MarkerSource::Key;
  std::string stream;  // the LSL stream's name for MarkerSource::Lsl, empty otherwise
};

// "key", "pin" or "lsl:<stream>" (the stream name as given).
std::string marker_source_text(const Marker& marker);

// The markers of the running stream as the sinks learn of them: each added marker goes to every
// subscriber at once, in the order they subscribed. The hub keeps only the count and the last
// marker, so a stream of any length with any marker rate needs no more memory.
class MarkerHub {
 public:
  using Sink = std::function<void(const Marker&)>;

  // Returns an id for unsubscribe.
  int subscribe(Sink sink);
  void unsubscribe(int id);
  // Hands the marker to every sink. A sink that subscribes or unsubscribes from inside a call
  // takes effect from the next marker.
  void publish(const Marker& marker);
  // Forgets the count and the last marker (a new stream); the sinks stay.
  void reset();

  long long count() const { return count_; }
  const std::optional<Marker>& last() const { return last_; }

 private:
  std::vector<std::pair<int, Sink>> sinks_;
  int next_id_ = 1;
  long long count_ = 0;
  std::optional<Marker> last_;
};

// Operations on the shared record (GUI thread).

// Adds a marker of the running stream and hands it to every sink; false, and nothing happens,
// when no stream runs. Sources that act for the user say why themselves.
bool add_marker(const Marker& marker);

}  // namespace corvane
