// Rules of the time-series display controls.
#include "gui/display_rules.h"

#include <algorithm>
#include <cmath>

namespace corvane {

namespace {

int wrap(long long value, int window) {
  const long long m = value % window;
  return static_cast<int>(m < 0 ? m + window : m);
}

}  // namespace

int window_samples(double seconds, int fs, int capacity) {
  const long n = std::lround(seconds * fs);
  return static_cast<int>(std::clamp<long>(n, 1, std::max(1, capacity)));
}

std::optional<std::pair<double, double>> fixed_row_range(const double* values, long count,
                                                         double half_range,
                                                         std::optional<double> previous_centre) {
  double sum = 0.0;
  long n = 0;
  for (long i = 0; i < count; ++i) {
    if (!std::isfinite(values[i])) continue;
    sum += values[i];
    ++n;
  }
  if (n == 0) return std::nullopt;
  const double mean = sum / static_cast<double>(n);
  double centre = mean;
  if (previous_centre && std::isfinite(*previous_centre) &&
      std::abs(mean - *previous_centre) <= half_range / 4) {
    centre = *previous_centre;
  }
  if (!std::isfinite(centre - half_range) || !std::isfinite(centre + half_range)) {
    return std::nullopt;
  }
  return std::make_pair(centre - half_range, centre + half_range);
}

bool sweep_keeps_range(double low, double high, double fit_low, double fit_high) {
  const double span = high - low;
  if (!(span > 0.0) || !std::isfinite(span)) return false;
  const double slack = 0.05 * span;
  return fit_low >= low - slack && fit_high <= high + slack && fit_high - fit_low >= 0.6 * span;
}

double step_fixed_range(std::optional<double> current, int direction,
                        const std::vector<double>& choices, double auto_half_span) {
  if (choices.empty()) return current.value_or(0.0);
  if (!current) {
    if (!(auto_half_span > 0.0) || !std::isfinite(auto_half_span)) {
      return direction > 0 ? choices.back() : choices.front();
    }
    std::size_t best = 0;
    for (std::size_t i = 1; i < choices.size(); ++i) {
      if (std::abs(std::log(choices[i] / auto_half_span)) <
          std::abs(std::log(choices[best] / auto_half_span))) {
        best = i;
      }
    }
    return choices[best];
  }
  if (direction > 0) {
    for (double c : choices) {
      if (c > *current) return c;
    }
    return choices.back();
  }
  for (auto it = choices.rbegin(); it != choices.rend(); ++it) {
    if (*it < *current) return *it;
  }
  return choices.front();
}

int sweep_gap_samples(int window) {
  return std::max(1, static_cast<int>(std::lround(window * 0.02)));
}

SweepLayout sweep_layout(long long total, int window, int gap) {
  SweepLayout layout;
  layout.window = std::max(1, window);
  layout.gap = std::clamp(gap, 0, layout.window - 1);
  layout.cursor = total <= 0 ? -1 : wrap(total - 1, layout.window);
  return layout;
}

int sweep_sample_at(int column, int count, const SweepLayout& layout) {
  if (layout.cursor < 0 || column < 0 || column >= layout.window) return -1;
  // Samples back from the newest: columns left of the cursor hold this sweep, those right of it
  // the sweep before.
  const int back =
      column <= layout.cursor ? layout.cursor - column : layout.cursor - column + layout.window;
  if (back >= layout.window - layout.gap || back >= count) return -1;
  return count - 1 - back;
}

std::vector<std::pair<int, int>> sweep_changed_columns(long long before, long long after,
                                                       int window, int gap) {
  const int w = std::max(1, window);
  // From the segment that led to the old newest sample to the one that now leaves the far side
  // of the gap.
  const long long length = (after - before) + gap + 3;
  if (before <= 0 || after < before || length >= w) return {{0, w - 1}};
  std::vector<std::pair<int, int>> ranges;
  const auto add = [&ranges, w](long long first, long long last) {
    const int start = wrap(first, w);
    const int end = start + static_cast<int>(last - first);
    if (end < w) {
      ranges.emplace_back(start, end);
    } else {
      ranges.emplace_back(start, w - 1);
      ranges.emplace_back(0, end - w);
    }
  };
  // The new samples, from the segment into the old newest; the gap's front, from the last
  // column of the old gap to the first sample of the sweep before that keeps showing.
  const long long front = before + gap - 1;
  if (front <= after + 1) {
    add(before - 2, after + gap);
  } else {
    add(before - 2, after);
    add(front, after + gap);
  }
  return ranges;
}

}  // namespace corvane
