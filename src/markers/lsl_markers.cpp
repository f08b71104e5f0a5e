// Markers from LSL marker streams and the marker outlet.
#include "markers/lsl_markers.h"

#include <QMainWindow>
#include <QStatusBar>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "logging_utils.h"
#include "markers/events_file.h"
#include "markers/sample_clock.h"
#include "state.h"

namespace corvane {

namespace {

// Seconds a pull, and a look for a stream that is not there, wait at most: a reader stops
// within about that long.
constexpr double PULL_WAIT_SEC = 0.2;
// Seconds an inlet is given to open and a time correction to answer; while the stream is missing,
// the loop tries again after each such wait, so a stop is seen only after the current wait.
constexpr double OPEN_WAIT_SEC = 1.0;
// The time correction is asked for again after this long; liblsl keeps it current meanwhile.
constexpr double CORRECTION_REFRESH_SEC = 5.0;
// How long a warning about a marker stream stays in the status bar.
constexpr int STATUS_MESSAGE_MS = 10000;

// State that the GUI-thread operations share: the readers it owns, one placer for every stream's
// markers, the outlet, and the hub subscription id of the outlet's sink, where 0 means none yet
// because hub ids start at 1.
struct NetworkMarkers {
  std::vector<std::unique_ptr<LslMarkerReader>> readers;
  MarkerPlacer placer;
  std::unique_ptr<LslMarkerOutlet> outlet;
  int outlet_sink = 0;
};

// Built on first use and kept to program exit; destroying it destroys the readers, whose
// destructors stop and join their threads.
NetworkMarkers& network() {
  static NetworkMarkers instance;
  return instance;
}

// Streams are one when their source ids match, or their names when neither has a source id.
bool same_stream(const LslStreamInfo& a, const LslStreamInfo& b) {
  // A source id on either side decides: "x" against an empty id differs even when the names match.
  if (!a.source_id.empty() || !b.source_id.empty()) return a.source_id == b.source_id;
  return a.name == b.name;
}

// Writes to the console always, and to the status bar only when the main window is a QMainWindow
// with a status bar.
void tell(const QString& text) {
  console_line(text.toStdString());
  State& s = state();
  if (auto* window = qobject_cast<QMainWindow*>(s.win); window && window->statusBar())
    window->statusBar()->showMessage(text, STATUS_MESSAGE_MS);
}

}  // namespace

// The count is the kind's total so far; for example before_stream with 2 gives "LSL markers
// dropped: 2 stamped before the stream's first sample."
std::string marker_drop_line(MarkerDrop why, long long count) {
  const std::string head = "LSL markers dropped: " + std::to_string(count);
  const auto unusable = [&](const char* what) {
    return head + " with unusable time stamps (" + what + ").";
  };
  switch (why) {
    case MarkerDrop::not_a_number:
      return unusable("not a number");
    case MarkerDrop::infinite:
      return unusable("infinite");
    case MarkerDrop::negative:
      return unusable("negative");
    case MarkerDrop::hour_before_stream:
      return unusable("more than an hour before the stream's first sample");
    case MarkerDrop::minute_ahead:
      return unusable("more than a minute ahead of the stream's newest sample");
    case MarkerDrop::before_stream:
      return head + " stamped before the stream's first sample.";
    case MarkerDrop::after_stream:
      return head + " stamped after the stream's last sample.";
  }
  // Reached only by a value outside the enumerators, such as a cast integer.
  return head + ".";
}

// The enum value indexes the arrays; n lets clear() count a whole batch at once.
void MarkerDropReport::count(MarkerDrop why, long long n) {
  counts_[static_cast<int>(why)] += n;
}

// Compares each kind's count with the count last told; `now` is only compared with told_at_, so
// any steady clock works.
std::vector<std::string> MarkerDropReport::due(double now, bool final) {
  std::vector<std::string> out;
  bool changed = false, new_kind = false;
  for (int k = 0; k < MARKER_DROP_KINDS; ++k) {
    if (counts_[k] == told_[k]) continue;
    changed = true;
    if (told_[k] == 0) new_kind = true;
  }
  // Example: before_stream goes 0 to 2 at now 10, which is a new kind, so it is told at once and
  // told_at_ becomes 10; at 5 by now 12 it waits, and by now 15.5 it is told as 5; a final look
  // tells every changed count at any time.
  if (!changed || (!final && !new_kind && now - told_at_ < DROP_REPORT_INTERVAL_S)) return out;
  for (int k = 0; k < MARKER_DROP_KINDS; ++k) {
    if (counts_[k] == told_[k]) continue;
    // Each line carries the kind's total, not the increase since it was last told.
    out.push_back(marker_drop_line(static_cast<MarkerDrop>(k), counts_[k]));
    told_[k] = counts_[k];
  }
  // One time for all kinds: a line of any kind restarts the interval for every kind.
  told_at_ = now;
  return out;
}

// Only stamps that can never map to a sample are filtered here; the others wait keyed by stamp,
// and equal stamps keep their order of arrival.
void MarkerPlacer::add(ReceivedMarker marker) {
  const double t = marker.lsl_time;
  if (std::isnan(t)) {
    drops_.count(MarkerDrop::not_a_number);
  } else if (std::isinf(t)) {
    drops_.count(MarkerDrop::infinite);
  } else if (t < 0.0) {
    drops_.count(MarkerDrop::negative);
  } else {
    waiting_.emplace(t, std::move(marker));
  }
}

std::vector<Marker> MarkerPlacer::place(const SampleAt& sample_at, long long newest_sample) {
  std::vector<Marker> out;
  // While the earliest stamp has no sample, nothing is placed and nothing is dropped.
  if (waiting_.empty() || !sample_at || !sample_at(waiting_.begin()->first)) return out;
  // The far bounds in samples: at 250 Hz an hour is 900000 and a minute 15000.
  const auto hour = static_cast<long long>(std::llround(3600.0 * rate_));
  const auto minute = static_cast<long long>(std::llround(60.0 * rate_));
  auto at = waiting_.begin();
  for (; at != waiting_.end(); ++at) {
    const std::optional<long long> sample = sample_at(at->first);
    if (!sample || *sample > newest_sample) break;
    // A negative index lies before the first sample; more than an hour before it is counted as a
    // wrong clock rather than an early stamp.
    if (*sample < -hour) {
      drops_.count(MarkerDrop::hour_before_stream);
    } else if (*sample < 0) {
      drops_.count(MarkerDrop::before_stream);
    } else {
      ReceivedMarker& received = at->second;
      // Moving the strings out is fine because this entry is erased with the prefix just below.
      out.push_back(Marker{*sample, received.value, std::move(received.label), MarkerSource::Lsl,
                           std::move(received.stream)});
    }
  }
  // Removes the handled prefix, placed and dropped alike; the loop's break leaves `at` on the
  // first marker still waiting.
  waiting_.erase(waiting_.begin(), at);
  // The rest lie ahead of the newest sample; those too far ahead would wait for ever.
  for (auto last = waiting_.end(); last != waiting_.begin();) {
    --last;
    const std::optional<long long> sample = sample_at(last->first);
    if (!sample || *sample <= newest_sample + minute) break;
    drops_.count(MarkerDrop::minute_ahead);
    last = waiting_.erase(last);
  }
  return out;
}

// Copies, so the markers keep waiting for their own sample after a recording ends.
std::vector<ReceivedMarker> MarkerPlacer::waiting_markers() const {
  std::vector<ReceivedMarker> out;
  out.reserve(waiting_.size());
  for (const auto& entry : waiting_) out.push_back(entry.second);
  return out;
}

void MarkerPlacer::clear() {
  // Every waiting marker counts as stamped after the last sample, since no sample of this stream
  // will come for it.
  drops_.count(MarkerDrop::after_stream, static_cast<long long>(waiting_.size()));
  waiting_.clear();
}

std::string markers_after_recording_note(std::size_t count, double latest_after_s) {
  char after[48];
  // A negative gap is shown as zero: -0.2 prints "0.000".
  std::snprintf(after, sizeof after, "%.3f", std::max(0.0, latest_after_s));
  if (count == 1) {
    return std::string("Recording ends: 1 LSL marker stamped ") + after +
           " s after its last sample is recorded at that sample.";
  }
  return "Recording ends: " + std::to_string(count) + " LSL markers stamped up to " + after +
         " s after its last sample are recorded at that sample.";
}

// stop() must come first: wait() alone would block for ever on a loop that still runs.
LslMarkerReader::~LslMarkerReader() {
  stop();
  wait();
}

// Swapping under the lock leaves the reader appending to an empty vector while the caller owns
// what was taken.
std::vector<ReceivedMarker> LslMarkerReader::take() {
  std::vector<ReceivedMarker> out;
  std::lock_guard<std::mutex> lock(mutex_);
  out.swap(received_);
  return out;
}

void LslMarkerReader::run() {
  std::unique_ptr<LslMarkerInlet> inlet;
  bool lost = false;
  double correction = 0.0;
  // So low that the first marker after an open always asks for a correction.
  double corrected_at = -1e300;
  const QString name = QString::fromStdString(stream_.name);
  while (running_.load()) {
    if (!inlet) {
      try {
        inlet = std::make_unique<LslMarkerInlet>(stream_, OPEN_WAIT_SEC);
        // A reopened inlet asks for its correction again on its first marker.
        corrected_at = -1e300;
        open_.store(true);
        // Only a return after a loss is told; the first open says nothing.
        if (lost) emit back_signal(name);
        lost = false;
      } catch (const std::exception&) {
        // A loss is told once; the loop tries again at once, and `continue` checks running_ first.
        if (!lost) emit lost_signal(name);
        lost = true;
        continue;
      }
    }
    try {
      std::string label;
      double value = 0.0;
      double stamp = 0.0;
      const LslMarkerInlet::Pulled pulled = inlet->pull(label, value, stamp, PULL_WAIT_SEC);
      if (pulled == LslMarkerInlet::Pulled::lost) {
        inlet.reset();
        open_.store(false);
        emit lost_signal(name);
        lost = true;
        continue;
      }
      // A pull that times out or brings nothing loops back, so running_ is checked about every
      // PULL_WAIT_SEC.
      if (pulled != LslMarkerInlet::Pulled::marker) continue;
      // A numeric stream's label is the text of its value.
      if (stream_.numeric) label = marker_value_text(value);
      const double now = monotonic_seconds();
      // The correction is asked only when a marker arrives, and at most every
      // CORRECTION_REFRESH_SEC; between asks the cached value is added.
      if (now - corrected_at >= CORRECTION_REFRESH_SEC) {
        correction = inlet->time_correction(OPEN_WAIT_SEC);
        corrected_at = now;
      }
      std::lock_guard<std::mutex> lock(mutex_);
      received_.push_back({std::move(label), value, stamp + correction, stream_.name});
    } catch (const std::exception&) {
      inlet.reset();
      open_.store(false);
      if (!lost) emit lost_signal(name);
      lost = true;
    }
  }
}

void subscribe_marker_stream(const LslStreamInfo& stream) {
  NetworkMarkers& n = network();
  if (marker_stream_subscribed(stream)) return;
  auto reader = std::make_unique<LslMarkerReader>(stream);
  QObject* context = state().win;
  // The signals come from the reader thread, so with the window as context the lambdas run queued
  // on the GUI thread, and the connections end with the window.
  QObject::connect(reader.get(), &LslMarkerReader::lost_signal, context, [](const QString& name) {
    tell(QStringLiteral("Marker stream \"%1\" lost; it is picked up again when it returns.")
             .arg(name));
  });
  QObject::connect(reader.get(), &LslMarkerReader::back_signal, context, [](const QString& name) {
    tell(QStringLiteral("Marker stream \"%1\" is back.").arg(name));
  });
  reader->start();
  console_line("Marker stream \"" + stream.name + "\" subscribed.");
  // The readers own each thread, so unsubscribing destroys it.
  n.readers.push_back(std::move(reader));
}

void unsubscribe_marker_stream(const LslStreamInfo& stream) {
  auto& readers = network().readers;
  // Erasing destroys each match, whose destructor stops and joins it, so the GUI thread waits here
  // for that reader's current wait to end.
  readers.erase(std::remove_if(readers.begin(), readers.end(),
                               [&](const std::unique_ptr<LslMarkerReader>& r) {
                                 return same_stream(r->stream(), stream);
                               }),
                readers.end());
}

bool marker_stream_subscribed(const LslStreamInfo& stream) {
  const auto& readers = network().readers;
  return std::any_of(
      readers.begin(), readers.end(),
      [&](const std::unique_ptr<LslMarkerReader>& r) { return same_stream(r->stream(), stream); });
}

bool marker_stream_open(const LslStreamInfo& stream) {
  const auto& readers = network().readers;
  return std::any_of(readers.begin(), readers.end(),
                     [&](const std::unique_ptr<LslMarkerReader>& r) {
                       return same_stream(r->stream(), stream) && r->open();
                     });
}

void unsubscribe_all_marker_streams() {
  auto& readers = network().readers;
  // All are told at once, so they end together.
  for (auto& reader : readers) reader->stop();
  readers.clear();
}

namespace {

void tell_marker_drops(bool final) {
  // The lines go to the console and the status bar.
  for (const std::string& line : network().placer.drops().due(monotonic_seconds(), final))
    tell(QString::fromStdString(line));
}

}  // namespace

void place_network_markers() {
  State& s = state();
  NetworkMarkers& n = network();
  // Nothing to place them on without a running stream.
  const bool running = s.streaming && s.board;
  // Each reader is drained on every refresh; without a running stream the markers are discarded
  // rather than piling up.
  for (auto& reader : n.readers) {
    for (ReceivedMarker& marker : reader->take()) {
      if (running) n.placer.add(std::move(marker));
    }
  }
  if (running) {
    for (const Marker& marker : n.placer.place([](double t) { return sample_at_lsl_time(t); },
                                               s.samples_received_total - 1)) {
      add_marker(marker);
    }
  }
  tell_marker_drops(false);
}

void start_network_markers() {
  NetworkMarkers& n = network();
  // The old placer's waiting markers are counted and told as a final report before the new placer
  // replaces its counts.
  n.placer.clear();
  tell_marker_drops(true);
  n.placer = MarkerPlacer(state().FS);
}

void record_network_markers_at_recording_end(const std::function<void(const Marker&)>& record) {
  const State& s = state();
  NetworkMarkers& n = network();
  // Without a running stream nothing new is placed; only markers already waiting are recorded.
  if (s.streaming && s.board) place_network_markers();
  const long long newest = s.samples_received_total - 1;
  const std::optional<double> newest_time = sample_lsl_time(newest);
  // Needs at least one sample that has an LSL time and at least one marker waiting.
  if (newest >= 0 && newest_time && n.placer.waiting() > 0) {
    const std::vector<ReceivedMarker> ahead = n.placer.waiting_markers();
    double latest_after = 0.0;
    for (const ReceivedMarker& marker : ahead) {
      // These go only to `record`; they stay waiting, so a running stream still places them at
      // their own sample later.
      record(Marker{newest, marker.value, marker.label, MarkerSource::Lsl, marker.stream});
      // Starts at 0, so the note gives the largest gap between a stamp and the newest sample's
      // time.
      latest_after = std::max(latest_after, marker.lsl_time - *newest_time);
    }
    tell(QString::fromStdString(markers_after_recording_note(ahead.size(), latest_after)));
  }
  tell_marker_drops(true);
}

void open_marker_outlet() {
  NetworkMarkers& n = network();
  // Opening twice does nothing.
  if (n.outlet) return;
  try {
    n.outlet = std::make_unique<LslMarkerOutlet>(
        MARKER_OUTLET_NAME, std::string(MARKER_OUTLET_NAME) + " " + state().SERIAL_PORT);
  } catch (const std::exception& error) {
    console_line(std::string("LSL marker outlet warning: ") + error.what());
    return;
  }
  // The sink is subscribed once and kept across close and open; it does nothing while no outlet is
  // open.
  if (n.outlet_sink == 0) {
    n.outlet_sink = state().marker_hub.subscribe([](const Marker& marker) {
      NetworkMarkers& net = network();
      if (!net.outlet) return;
      // A marker's stamp is its sample's LSL time, or the current LSL clock when that sample has
      // no time.
      const std::optional<double> stamp = sample_lsl_time(marker.sample);
      try {
        // A marker without a label is sent as its value's text.
        net.outlet->push(marker.label.empty() ? marker_value_text(marker.value) : marker.label,
                         stamp ? *stamp : lsl_clock_now());
      } catch (const std::exception& error) {
        console_line(std::string("LSL marker outlet warning: ") + error.what());
        // A failing push closes the outlet; the sink stays subscribed, idle until the outlet is
        // opened again.
        net.outlet.reset();
      }
    });
  }
}

void close_marker_outlet() {
  // Only the outlet goes; the hub sink stays and returns at once while it is null.
  network().outlet.reset();
}

}  // namespace corvane
