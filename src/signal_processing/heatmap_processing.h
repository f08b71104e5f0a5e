// Head-map numbers: the default electrode assignment of the channels.
#pragma once

#include <map>
#include <vector>

namespace corvane {

// Node number to channel number for the first max_channels channels (clamped to 1..16), taken
// from the default table in order; nodes that the layout lacks are skipped.
std::map<int, int> make_default_head_assignments(int max_channels = 8);

// The same rule over explicit tables, so that broken tables can be checked.
template <typename NodeTable>
std::map<int, int> make_default_head_assignments(int max_channels,
                                                 const std::vector<int>& channel_to_node,
                                                 const NodeTable& nodes) {
  if (max_channels < 1) max_channels = 1;
  if (max_channels > 16) max_channels = 16;
  std::map<int, int> assignment;
  for (std::size_t i = 0; i < channel_to_node.size(); ++i) {
    const int channel = static_cast<int>(i) + 1;
    if (channel > max_channels) break;
    if (nodes.count(channel_to_node[i])) assignment[channel_to_node[i]] = channel;
  }
  return assignment;
}

}  // namespace corvane
