// Head-map numbers.
#include "signal_processing/heatmap_processing.h"

#include "config.h"

namespace corvane {

std::map<int, int> make_default_head_assignments(int max_channels) {
  return make_default_head_assignments(max_channels, config::DEFAULT_HEAD_CHANNEL_TO_NODE,
                                       config::ELECTRODE_POSITIONS);
}

}  // namespace corvane
