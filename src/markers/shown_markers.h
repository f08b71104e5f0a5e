// The markers the traces' lines are drawn from: bounded by the samples the display holds, not by
// how many markers arrive. Pure.
#pragma once

#include <cstddef>
#include <map>
#include <vector>

#include "markers/marker.h"

namespace corvane {

// At most one marker per sample: markers on one sample draw one line, so the first to arrive
// stands for them all, with its label cut to what a line can show and no stream name. Only markers
// within `keep` samples of the newest one held stay. A flood of any size thus holds at most `keep`
// markers of a bounded size.
class ShownMarkers {
 public:
  // Bytes of a label kept: more than a line's label shows.
  static constexpr std::size_t LABEL_BYTES_KEPT = 96;

  void add(const Marker& marker, long long keep);
  void clear() { by_sample_.clear(); }
  // The markers on samples [first, end), in sample order.
  std::vector<Marker> between(long long first, long long end) const;
  std::size_t size() const { return by_sample_.size(); }

 private:
  std::map<long long, Marker> by_sample_;
};

}  // namespace corvane
