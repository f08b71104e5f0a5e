// Markers found in the board's own rows, pure: the values BrainFlow's insert_marker put in the
// marker row (keys and the Marker button) and rising edges of the trigger pins in digital-read
// mode.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "markers/marker.h"
#include "matrix.h"

namespace corvane {

// The board's trigger inputs, in the order their rows are handed over.
struct TriggerPin {
  const char* label;  // the marker's label: "D11", "D12", "PROG" (D17 is the PROG button)
  double value;       // the marker's value: the pin number
};
inline const std::vector<TriggerPin>& trigger_pins() {
  static const std::vector<TriggerPin> pins = {{"D11", 11.0}, {"D12", 12.0}, {"PROG", 17.0}};
  return pins;
}

// The board rows of D11, D12 and D17 in digital-read mode (the raw aux byte rows): 13, 14, 16 on
// the Cyton; 21, 22, 24 with the Daisy, where each holds the mean of the sample's two packets.
std::vector<int> trigger_pin_rows(int board_id);

// The labels of the values put into the marker row. Keys 1-9 insert their digit. Each press of
// the Marker button inserts a value of its own from BUTTON_TOKEN_BASE up (above any value the
// button offers), remembered with the chosen value and label until it comes back, so two button
// markers never mix up even when they share a value or a key's digit.
class MarkerLabels {
 public:
  static constexpr double BUTTON_TOKEN_BASE = 1000000.0;
  static constexpr int BUTTON_MAX_VALUE = 999999;

  // The value to insert for a button marker.
  double add_button(double value, std::string label);
  // The value and label a marker-row value stands for: a button token as chosen (its label, or
  // "Marker <value>" when it had none); 1-9 as "Key N"; any other value as its text.
  std::pair<double, std::string> resolve(double inserted);
  void reset();

 private:
  std::map<double, std::pair<double, std::string>> buttons_;
  long long next_token_ = 1;
};

// The last level seen of each trigger pin across blocks; NaN until a sample has shown it.
struct PinLevels {
  std::vector<double> level;
};

// The markers in the event rows handed over with a block whose first column is the stream's
// sample `first_sample`: row 0 is the marker row when `marker_row` is set, the next rows are the
// trigger pins of trigger_pins() in order. A pin marker falls on the first sample at or above 0.5
// after one below it (a Daisy pair that changes between its packets reads 0.5); a NaN column (a
// lost sample) changes nothing. Markers come out in sample order, key before pins.
std::vector<Marker> markers_in_event_rows(const RowMatrix& rows, long long first_sample,
                                          bool marker_row, PinLevels& pins, MarkerLabels& labels);

}  // namespace corvane
