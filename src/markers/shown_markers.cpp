// The markers kept for the traces' lines.
#include "markers/shown_markers.h"

namespace corvane {

void ShownMarkers::add(const Marker& marker, long long keep) {
  // try_emplace leaves a marker already held on that sample untouched, so a later marker on the
  // same sample changes nothing but the trim below.
  const auto [at, added] = by_sample_.try_emplace(marker.sample);
  if (added) {
    Marker& kept = at->second;
    kept.sample = marker.sample;
    kept.value = marker.value;
    kept.source = marker.source;
    kept.label = marker.label.substr(0, LABEL_BYTES_KEPT);
  }
  // Measured from the newest sample held: newest 1000 with keep 250 erases samples below 750 and
  // keeps 750.
  const long long oldest_kept = by_sample_.rbegin()->first - keep;
  by_sample_.erase(by_sample_.begin(), by_sample_.lower_bound(oldest_kept));
}

std::vector<Marker> ShownMarkers::between(long long first, long long end) const {
  std::vector<Marker> out;
  for (auto at = by_sample_.lower_bound(first); at != by_sample_.end() && at->first < end; ++at)
    out.push_back(at->second);
  return out;
}

}  // namespace corvane
