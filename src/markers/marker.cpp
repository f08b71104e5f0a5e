// The marker record's text form and the hub.
#include "markers/marker.h"

#include <algorithm>

namespace corvane {

std::string marker_source_text(const Marker& marker) {
  switch (marker.source) {
    case MarkerSource::Key:
      return "key";
    case MarkerSource::Pin:
      return "pin";
    case MarkerSource::Lsl:
      return "lsl:" + marker.stream;
  }
  return "key";
}

int MarkerHub::subscribe(Sink sink) {
  const int id = next_id_++;
  sinks_.emplace_back(id, std::move(sink));
  return id;
}

void MarkerHub::unsubscribe(int id) {
  sinks_.erase(std::remove_if(sinks_.begin(), sinks_.end(),
                              [id](const std::pair<int, Sink>& s) { return s.first == id; }),
               sinks_.end());
}

void MarkerHub::publish(const Marker& marker) {
  ++count_;
  last_ = marker;
  // A copy: a sink may subscribe or unsubscribe while it runs.
  const std::vector<std::pair<int, Sink>> sinks = sinks_;
  for (const auto& entry : sinks) entry.second(marker);
}

void MarkerHub::reset() {
  count_ = 0;
  last_.reset();
}

}  // namespace corvane
