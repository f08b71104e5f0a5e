// Markers in the board's marker row and trigger-pin rows.
#include "markers/marker_rows.h"

#include <cmath>
#include <limits>

#include "markers/events_file.h"

namespace corvane {

// Turns the event rows that come with a drained block into markers. Inserted marker-row values are
// resolved through MarkerLabels, which maps each Marker-button token back to its chosen value and
// label. Trigger-pin rows are checked for rising edges, with PinLevels carrying the last level
// across blocks. trigger_pin_rows lists the board rows to read, in the order of trigger_pins().
std::vector<int> trigger_pin_rows(int board_id) {
  constexpr int CYTON_DAISY_BOARD = 2;
  if (board_id == CYTON_DAISY_BOARD) return {21, 22, 24};
  return {13, 14, 16};
}

double MarkerLabels::add_button(double value, std::string label) {
  // Tokens rise from BUTTON_TOKEN_BASE + 1 with each press; the third press after reset inserts
  // 1000003. This keeps them apart from the key digits 1-9.
  const double token = BUTTON_TOKEN_BASE + static_cast<double>(next_token_++);
  buttons_[token] = {value, std::move(label)};
  return token;
}

std::pair<double, std::string> MarkerLabels::resolve(double inserted) {
  const auto found = buttons_.find(inserted);
  if (found != buttons_.end()) {
    std::pair<double, std::string> out = std::move(found->second);
    // Each token resolves once. Erasing it keeps the map small.
    buttons_.erase(found);
    if (out.second.empty()) out.second = "Marker " + marker_value_text(out.first);
    return out;
  }
  // Only whole numbers from 1 to 9 are keys; 2.5 or 10 falls through to its plain text.
  if (inserted >= 1.0 && inserted <= 9.0 && inserted == std::trunc(inserted)) {
    return {inserted, "Key " + marker_value_text(inserted)};
  }
  return {inserted, marker_value_text(inserted)};
}

void MarkerLabels::reset() {
  buttons_.clear();
  next_token_ = 1;
}

std::vector<Marker> markers_in_event_rows(const RowMatrix& rows, long long first_sample,
                                          bool marker_row, PinLevels& pins, MarkerLabels& labels) {
  std::vector<Marker> out;
  // Without a marker row, the pin rows start at row 0.
  const Eigen::Index first_pin = marker_row ? 1 : 0;
  const std::size_t pin_count = std::min<std::size_t>(
      trigger_pins().size(),
      static_cast<std::size_t>(std::max<Eigen::Index>(0, rows.rows() - first_pin)));
  // A change in pin count resets every level to NaN, so the next sample of each pin cannot make an
  // edge.
  if (pins.level.size() != pin_count) {
    pins.level.assign(pin_count, std::numeric_limits<double>::quiet_NaN());
  }
  for (Eigen::Index c = 0; c < rows.cols(); ++c) {
    const long long sample = first_sample + c;
    if (marker_row && rows.rows() > 0) {
      const double inserted = rows(0, c);
      if (std::isfinite(inserted) && inserted != 0.0) {
        auto [value, label] = labels.resolve(inserted);
        out.push_back(Marker{sample, value, std::move(label), MarkerSource::Key, {}});
      }
    }
    for (std::size_t p = 0; p < pin_count; ++p) {
      const double level = rows(first_pin + static_cast<Eigen::Index>(p), c);
      if (std::isnan(level)) continue;
      const double before = pins.level[p];
      pins.level[p] = level;
      // With levels 0 then 0.5, the marker falls on the second sample. A pin's first seen level
      // (before is NaN) never makes one.
      if (!std::isnan(before) && before < 0.5 && level >= 0.5) {
        const TriggerPin& pin = trigger_pins()[p];
        out.push_back(Marker{sample, pin.value, pin.label, MarkerSource::Pin, {}});
      }
    }
  }
  return out;
}

}  // namespace corvane
