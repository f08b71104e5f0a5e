// The per-channel ADS1299 settings record, shared by the board service, the device setup dialog
// and the time-series panel.
#pragma once

#include <string>

namespace corvane {

// One channel's settings; the defaults are the board's default EEG setting.
struct ChannelConfig {
  bool enabled = true;           // powered ("ON") or powered down ("OFF")
  std::string gain = "6";        // gain code "0".."6" (24x)
  std::string input_type = "0";  // input code "0".."7" (NORMAL)
  std::string bias = "1";        // "1" include in the bias derivation
  std::string srb2 = "1";        // "1" connect to SRB2
  std::string srb1 = "0";        // "0" disconnect from SRB1

  bool operator==(const ChannelConfig& other) const {
    return enabled == other.enabled && gain == other.gain && input_type == other.input_type &&
           bias == other.bias && srb2 == other.srb2 && srb1 == other.srb1;
  }
  bool operator!=(const ChannelConfig& other) const { return !(*this == other); }
};

}  // namespace corvane
