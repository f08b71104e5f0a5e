// Rules of the time-series display controls over plain numbers: the shown window within the
// history the rings hold, the fixed vertical scale, and the sweep layout of a trace. No Qt, no
// shared state.
#pragma once

#include <optional>
#include <utility>
#include <vector>

namespace corvane {

// Samples in a shown window of `seconds` at `fs`, rounded, at least 1 and at most `capacity`.
int window_samples(double seconds, int fs, int capacity);

// Y range of a row under a fixed scale of +-half_range µV: the row's mean (over its finite
// values) is the centre, except that a centre already in use is kept while the mean stays within
// a quarter of the half range of it, so that a steady row is not re-centred at every fit.
// Nothing when no value is finite.
std::optional<std::pair<double, double>> fixed_row_range(const double* values, long count,
                                                         double half_range,
                                                         std::optional<double> previous_centre);

// Whether a sweep row under Auto keeps its Y range [low, high] when its samples now fit
// [fit_low, fit_high]. A standing trace is drawn again whole at every range change, so the range
// changes only when the samples leave it (by more than 5 % of its span) or fill less than 60 %
// of it.
bool sweep_keeps_range(double low, double high, double fit_low, double fit_high);

// The fixed range one key step from `current` (nothing: Auto) among `choices` (ascending, µV),
// `direction` +1 for a larger range, -1 for a smaller one. Leaving Auto, a step takes the choice
// nearest (by ratio) to the half span Auto shows now, `auto_half_span`; at either end the range
// stays.
double step_fixed_range(std::optional<double> current, int direction,
                        const std::vector<double>& choices, double auto_half_span);

// A sweep trace of a window of `window` samples: the newest sample sits at column `cursor`
// (0-based, sample columns), the sweep before it fills the columns right of the erase gap, and
// the gap's `gap` columns right of the cursor show nothing.
struct SweepLayout {
  int window = 1;
  int gap = 0;
  int cursor = -1;  // -1 before the first sample
};
// Layout after `total` samples (counted since the rings were emptied).
SweepLayout sweep_layout(long long total, int window, int gap);
// Columns of the erase gap for a window: about 2 % of it, at least one sample.
int sweep_gap_samples(int window);

// Which of the newest `count` samples (0 the oldest, count - 1 the newest) sweep column `column`
// shows, or -1 when it shows none (inside the erase gap, or no sample that old yet).
int sweep_sample_at(int column, int count, const SweepLayout& layout);

// Sample columns whose pixels change from a sweep after `before` samples to one after `after`
// (same window), as [first, last] column ranges: the new samples with the segment that joins
// them to the old newest, and the gap's front, which blanks as many columns of the sweep before
// (one range when the two meet; each range in two where it wraps past the right edge). The
// columns inside the gap stay blank. Everything when more than a window passed.
std::vector<std::pair<int, int>> sweep_changed_columns(long long before, long long after,
                                                       int window, int gap);

}  // namespace corvane
