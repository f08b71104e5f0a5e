// A settings record in which every setting differs from its default, for the settings tests.
#pragma once

#include <string>

#include "settings/settings_record.h"

namespace corvane::test_support {

// Builds and returns a SettingsRecord whose port, board mode, window placement, sixteen channel
// configs, filter, time, FFT, head-map, electrode, splitter and recording settings all carry fixed
// non-default values, so a test can save it and compare each field on reading back.
inline SettingsRecord unusual_settings_record() {
  SettingsRecord r;
  r.port = "/dev/ttyUSB3";
  r.board_mode = "daisy16";
  r.window = WindowPlacement{40, -20, 1400, 900, false};
  // Each channel's fields follow its index modulo 2, 3, 4, 7 or 8, so neighbouring channels
  // differ: channel 0 is off with gain "0", bias "1", srb2 "0"; channel 5 is on with gain "5",
  // bias "0", srb2 "1" and is the only one with srb1 "1".
  for (int i = 0; i < 16; ++i) {
    // The record must hold at least 16 channels.
    ChannelConfig& c = r.channels[static_cast<std::size_t>(i)];
    c.enabled = i % 3 != 0;
    c.gain = std::to_string(i % 7);
    c.input_type = std::to_string(i % 8);
    c.bias = i % 2 ? "0" : "1";
    c.srb2 = i % 4 ? "1" : "0";
    c.srb1 = i == 5 ? "1" : "0";
  }
  r.bandpass_on = false;
  r.bandpass_low_hz = 0.5;
  r.bandpass_high_hz = 35.5;
  r.notch_on = false;
  r.notch_hz = 50;
  r.time_window_sec = 20;
  r.time_scale_uv = 200;
  r.sweep = true;
  r.fft_view = "band_power";
  r.fft_window_sec = 8;
  r.fft_min_hz = 2.5;
  r.fft_max_hz = 40.0;
  r.fft_filtered = false;
  r.fft_y_scale = "log";
  r.fft_y_max = 40.0;  // dB on the logarithmic scale
  r.head_metric = "target";
  r.head_target_hz = 12.5;
  r.head_auto_scale = false;
  r.head_contour = false;
  r.head_min_uv = 3.0;
  r.head_max_uv = 250.0;
  r.electrodes["cyton8"] = {};                            // every electrode cleared
  r.electrodes["daisy16"] = {{11, 16}, {20, 3}, {5, 9}};  // Cz, Oz, F3
  r.full_view = "time";
  r.main_splitter = {700, 1200};
  r.right_splitter = {300, 0};
  r.recording_folder = "/data/lab 2/EEG";
  r.recording_format = "bdf";
  r.trigger_inputs = true;
  return r;
}

}  // namespace corvane::test_support
