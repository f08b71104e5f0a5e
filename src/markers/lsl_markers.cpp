// Markers from LSL marker streams and the marker outlet.
#include "markers/lsl_markers.h"

#include <QMainWindow>
#include <QStatusBar>
#include <algorithm>
#include <cmath>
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
constexpr double OPEN_WAIT_SEC = 1.0;
// The time correction is asked for again after this long; liblsl keeps it current meanwhile.
constexpr double CORRECTION_REFRESH_SEC = 5.0;
// How long a warning about a marker stream stays in the status bar.
constexpr int STATUS_MESSAGE_MS = 10000;

struct NetworkMarkers {
  std::vector<std::unique_ptr<LslMarkerReader>> readers;
  MarkerPlacer placer;
  std::unique_ptr<LslMarkerOutlet> outlet;
  int outlet_sink = 0;
};

NetworkMarkers& network() {
  static NetworkMarkers instance;
  return instance;
}

// Streams are one when their source ids match, or their names when neither has a source id.
bool same_stream(const LslStreamInfo& a, const LslStreamInfo& b) {
  if (!a.source_id.empty() || !b.source_id.empty()) return a.source_id == b.source_id;
  return a.name == b.name;
}

void tell(const QString& text) {
  console_line(text.toStdString());
  State& s = state();
  if (auto* window = qobject_cast<QMainWindow*>(s.win); window && window->statusBar())
    window->statusBar()->showMessage(text, STATUS_MESSAGE_MS);
}

}  // namespace

std::vector<Marker> MarkerPlacer::place(const SampleAt& sample_at, long long newest_sample) {
  std::vector<Marker> out;
  if (waiting_.empty() || !sample_at || !sample_at(waiting_.front().lsl_time)) return out;
  std::deque<ReceivedMarker> still;
  for (ReceivedMarker& received : waiting_) {
    const std::optional<long long> sample = sample_at(received.lsl_time);
    if (!sample || *sample > newest_sample) {
      still.push_back(std::move(received));
      continue;
    }
    if (*sample < 0) continue;
    out.push_back(Marker{*sample, received.value, std::move(received.label), MarkerSource::Lsl,
                         std::move(received.stream)});
  }
  waiting_.swap(still);
  return out;
}

LslMarkerReader::~LslMarkerReader() {
  stop();
  wait();
}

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
  double corrected_at = -1e300;
  const QString name = QString::fromStdString(stream_.name);
  while (running_.load()) {
    if (!inlet) {
      try {
        inlet = std::make_unique<LslMarkerInlet>(stream_, OPEN_WAIT_SEC);
        corrected_at = -1e300;
        open_.store(true);
        if (lost) emit back_signal(name);
        lost = false;
      } catch (const std::exception&) {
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
      if (pulled != LslMarkerInlet::Pulled::marker) continue;
      if (stream_.numeric) label = marker_value_text(value);
      const double now = monotonic_seconds();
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
  QObject::connect(reader.get(), &LslMarkerReader::lost_signal, context, [](const QString& name) {
    tell(QStringLiteral("Marker stream \"%1\" lost; it is picked up again when it returns.")
             .arg(name));
  });
  QObject::connect(reader.get(), &LslMarkerReader::back_signal, context, [](const QString& name) {
    tell(QStringLiteral("Marker stream \"%1\" is back.").arg(name));
  });
  reader->start();
  console_line("Marker stream \"" + stream.name + "\" subscribed.");
  n.readers.push_back(std::move(reader));
}

void unsubscribe_marker_stream(const LslStreamInfo& stream) {
  auto& readers = network().readers;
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

void place_network_markers() {
  State& s = state();
  NetworkMarkers& n = network();
  for (auto& reader : n.readers) {
    for (ReceivedMarker& marker : reader->take()) {
      // Nothing to place them on: a marker needs the running stream.
      if (s.streaming && s.board) n.placer.add(std::move(marker));
    }
  }
  if (!s.streaming || !s.board) {
    n.placer.clear();
    return;
  }
  for (const Marker& marker : n.placer.place([](double t) { return sample_at_lsl_time(t); },
                                             s.samples_received_total - 1)) {
    add_marker(marker);
  }
}

void open_marker_outlet() {
  NetworkMarkers& n = network();
  if (n.outlet) return;
  try {
    n.outlet = std::make_unique<LslMarkerOutlet>(
        MARKER_OUTLET_NAME, std::string(MARKER_OUTLET_NAME) + " " + state().SERIAL_PORT);
  } catch (const std::exception& error) {
    console_line(std::string("LSL marker outlet warning: ") + error.what());
    return;
  }
  if (n.outlet_sink == 0) {
    n.outlet_sink = state().marker_hub.subscribe([](const Marker& marker) {
      NetworkMarkers& net = network();
      if (!net.outlet) return;
      const std::optional<double> stamp = sample_lsl_time(marker.sample);
      try {
        net.outlet->push(marker.label.empty() ? marker_value_text(marker.value) : marker.label,
                         stamp ? *stamp : lsl_clock_now());
      } catch (const std::exception& error) {
        console_line(std::string("LSL marker outlet warning: ") + error.what());
        net.outlet.reset();
      }
    });
  }
}

void close_marker_outlet() {
  network().outlet.reset();
}

}  // namespace corvane
