// The clock model's fits: the minimum-delay offset between the board library's clock and the
// monotonic clock, and the sliding least-squares line from sample index to local time.
#include "markers/clock_model.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace corvane {
namespace {

// The span over which the smallest clock difference counts: short enough that a wall clock being
// slewed (at most 0.5 ms/s) moves the offset by little, long enough to hold many polls.
constexpr double OFFSET_SPAN_S = 2.0;
// A difference this far above the offset is no delay of a poll, which reads a stamp made at most
// a poll interval before: the wall clock was stepped back. Taking a mere hiccup of the threads for
// a step costs little, since the next ordinary reading lowers the offset again.
constexpr double CLOCK_STEP_S = 0.02;
constexpr int CLOCK_STEP_CONFIRMATIONS = 3;

// A stamp this far off the line is no lateness of the link: the stream paused without losing
// packets, or the stamp is wrong.
constexpr double OFF_LINE_S = 0.1;
// How long a run of off-line stamps must last before the fit restarts from them. A run whose
// lateness is still falling is the backlog of a stalled link being read, on the board's schedule
// all along: it restarts nothing, unless it goes on for this long.
constexpr double OFF_LINE_RESTART_S = 1.0;
constexpr double OFF_LINE_GIVE_UP_S = 10.0;
// The slope is measured once the window spans this long; before, the nominal period stands.
constexpr double SLOPE_SPAN_S = 2.0;
// The rate is shown once the window spans this long: over a few seconds a change of the link's
// latency still moves the slope by tenths of a percent, and a false warning would follow.
constexpr double RATE_SHOWN_SPAN_S = 10.0;
// The share of earliest stamps whose mean the line is lowered onto.
constexpr double EARLY_EDGE_FRACTION = 0.05;
// A line over n points moves by about 1/n of a new point's pull: it is fitted again once the
// points added since the last fit reach this share of those it holds (every point while it holds
// fewer than 100), which spares the refresh a pass over a full window at every drain.
constexpr long long REFIT_EVERY_NTH_OF_WINDOW = 100;

// A handed-out stamp this far behind its target is a pause of the stream, made up by a jump; a
// rough target is also left alone while it is this close.
constexpr double STAMP_JUMP_S = 0.1;
// The time constant over which a difference from the target is taken up.
constexpr double STAMP_CATCH_UP_S = 1.0;
// The most a step may be shortened, as a share of the period: stamps keep going forward.
constexpr double STAMP_MAX_SHORTENING = 0.5;

}  // namespace

void BoardClockOffset::add(double board_stamp, double monotonic_time) {
  if (!std::isfinite(board_stamp) || !std::isfinite(monotonic_time)) return;
  const Reading reading{monotonic_time, monotonic_time - board_stamp};
  if (!candidates_.empty() && reading.difference > candidates_.front().difference + CLOCK_STEP_S) {
    if (++raised_in_a_row_ < CLOCK_STEP_CONFIRMATIONS) return;
    candidates_.clear();
  }
  raised_in_a_row_ = 0;
  while (!candidates_.empty() && candidates_.back().difference >= reading.difference)
    candidates_.pop_back();
  candidates_.push_back(reading);
  while (candidates_.front().monotonic < monotonic_time - OFFSET_SPAN_S) candidates_.pop_front();
}

std::optional<double> BoardClockOffset::offset() const {
  if (candidates_.empty()) return std::nullopt;
  return candidates_.front().difference;
}

void BoardClockOffset::reset() {
  candidates_.clear();
  raised_in_a_row_ = 0;
}

SampleClock::SampleClock(double nominal_rate, double window_seconds)
    : nominal_rate_(nominal_rate > 0.0 ? nominal_rate : 1.0),
      window_samples_(std::max<long long>(
          2, static_cast<long long>(std::llround(window_seconds * nominal_rate_)))) {}

void SampleClock::reset() {
  points_.clear();
  held_.clear();
  newest_index_ = -1;
  line_.reset();
  added_since_fit_ = 0;
}

void SampleClock::add(long long index, double time) {
  if (!std::isfinite(time) || index <= newest_index_) return;
  newest_index_ = index;
  // The line of the last fit: refitting for every sample would cost the window's length each time.
  if (const std::optional<Line>& l = line_) {
    const double expected = l->ref_time + static_cast<double>(index - l->ref_index) * l->period;
    if (std::abs(time - expected) > OFF_LINE_S) {
      held_.push_back({index, time});
      const double run = static_cast<double>(index - held_.front().index) / nominal_rate_;
      if (run >= OFF_LINE_RESTART_S && (run >= OFF_LINE_GIVE_UP_S || !catching_up(*l))) {
        points_.assign(held_.begin(), held_.end());
        held_.clear();
        fit();
      }
      return;
    }
  }
  held_.clear();
  points_.push_back({index, time});
  while (points_.front().index < index - window_samples_) points_.pop_front();
  ++added_since_fit_;
}

bool SampleClock::catching_up(const Line& l) const {
  const auto late_by = [&](const Point& p) {
    return p.time - l.ref_time - static_cast<double>(p.index - l.ref_index) * l.period;
  };
  const auto half = held_.begin() + static_cast<std::ptrdiff_t>(held_.size() / 2);
  double first = std::numeric_limits<double>::infinity(), second = first;
  for (auto p = held_.begin(); p != half; ++p) first = std::min(first, late_by(*p));
  for (auto p = half; p != held_.end(); ++p) second = std::min(second, late_by(*p));
  return second < first - 0.5 * OFF_LINE_S;
}

const SampleClock::Line* SampleClock::line() const {
  const auto held = static_cast<long long>(points_.size());
  if (added_since_fit_ > 0 && (!line_ || added_since_fit_ * REFIT_EVERY_NTH_OF_WINDOW >= held)) {
    fit();
  }
  return line_ ? &*line_ : nullptr;
}

void SampleClock::fit() const {
  added_since_fit_ = 0;
  if (points_.empty()) {
    line_.reset();
    return;
  }
  // Sums about the first point keep the numbers small however long the stream has run.
  const Point& first = points_.front();
  const double n = static_cast<double>(points_.size());
  double sx = 0.0, sy = 0.0;
  for (const Point& p : points_) {
    sx += static_cast<double>(p.index - first.index);
    sy += p.time - first.time;
  }
  const double mx = sx / n, my = sy / n;
  double sxx = 0.0, sxy = 0.0;
  for (const Point& p : points_) {
    const double dx = static_cast<double>(p.index - first.index) - mx;
    sxx += dx * dx;
    sxy += dx * (p.time - first.time - my);
  }
  Line l;
  l.ref_index = first.index;
  l.period = 1.0 / nominal_rate_;
  const double span = static_cast<double>(points_.back().index - first.index) / nominal_rate_;
  if (span >= SLOPE_SPAN_S && sxx > 0.0 && sxy > 0.0) {
    l.period = sxy / sxx;
    l.rate_shown = span >= RATE_SHOWN_SPAN_S;
  }
  const double intercept = my - l.period * mx;
  residuals_.clear();
  for (const Point& p : points_) {
    residuals_.push_back(p.time - first.time - intercept -
                         l.period * static_cast<double>(p.index - first.index));
  }
  // The mean of the earliest few, not one order statistic: that would jump from one stamp to
  // another as the line moves.
  const auto count = std::max<std::ptrdiff_t>(
      1, static_cast<std::ptrdiff_t>(EARLY_EDGE_FRACTION * static_cast<double>(residuals_.size())));
  std::nth_element(residuals_.begin(), residuals_.begin() + (count - 1), residuals_.end());
  double early = 0.0;
  for (auto r = residuals_.begin(); r != residuals_.begin() + count; ++r) early += *r;
  l.ref_time = first.time + intercept + early / static_cast<double>(count);
  line_ = l;
}

std::optional<double> SampleClock::time_of(long long index) const {
  const Line* l = line();
  if (!l) return std::nullopt;
  return l->ref_time + static_cast<double>(index - l->ref_index) * l->period;
}

std::optional<long long> SampleClock::nearest_index(double time) const {
  const Line* l = line();
  if (!l || !std::isfinite(time)) return std::nullopt;
  return l->ref_index + std::llround((time - l->ref_time) / l->period);
}

std::optional<double> SampleClock::measured_rate() const {
  const Line* l = line();
  if (!l || !l->rate_shown) return std::nullopt;
  return 1.0 / l->period;
}

std::optional<double> SampleClock::period() const {
  const Line* l = line();
  if (!l) return std::nullopt;
  return l->period;
}

StampTrack::StampTrack(double nominal_rate, double kept_seconds)
    : nominal_period_(1.0 / (nominal_rate > 0.0 ? nominal_rate : 1.0)),
      kept_(static_cast<std::size_t>(std::max(2LL, std::llround(kept_seconds / nominal_period_)))),
      period_(nominal_period_) {}

void StampTrack::reset() {
  stamps_.clear();
  front_index_ = 0;
  period_ = nominal_period_;
}

std::vector<double> StampTrack::stamp(long long first_index, long long count,
                                      const Target& target) {
  if (count <= 0) return {};
  const double period =
      std::isfinite(target.period) && target.period > 0.0 ? target.period : nominal_period_;
  const bool continues =
      !stamps_.empty() && first_index == front_index_ + static_cast<long long>(stamps_.size());
  double step = period;
  double first_time = target.time_of_last - static_cast<double>(count - 1) * period;
  if (continues) {
    const double predicted = stamps_.back() + static_cast<double>(count) * period;
    const double lag = target.time_of_last - predicted;
    if (lag <= STAMP_JUMP_S) {
      // Taken up over the catch-up time: per sample, lag / (rate * time constant).
      double change = lag * period / STAMP_CATCH_UP_S;
      if (!target.exact && lag >= -STAMP_JUMP_S) change = 0.0;
      step = period + std::max(change, -STAMP_MAX_SHORTENING * period);
      first_time = stamps_.back() + step;
    }
  } else {
    stamps_.clear();
    front_index_ = first_index;
  }
  period_ = period;
  std::vector<double> out(static_cast<std::size_t>(count));
  for (long long i = 0; i < count; ++i)
    out[static_cast<std::size_t>(i)] = first_time + static_cast<double>(i) * step;
  stamps_.insert(stamps_.end(), out.begin(), out.end());
  while (stamps_.size() > kept_) {
    stamps_.pop_front();
    ++front_index_;
  }
  return out;
}

std::optional<double> StampTrack::time_of(long long index) const {
  if (stamps_.empty()) return std::nullopt;
  const long long back_index = front_index_ + static_cast<long long>(stamps_.size()) - 1;
  if (index < front_index_)
    return stamps_.front() - static_cast<double>(front_index_ - index) * period_;
  if (index > back_index) return stamps_.back() + static_cast<double>(index - back_index) * period_;
  return stamps_[static_cast<std::size_t>(index - front_index_)];
}

std::optional<long long> StampTrack::nearest_index(double time) const {
  if (stamps_.empty() || !std::isfinite(time)) return std::nullopt;
  const long long back_index = front_index_ + static_cast<long long>(stamps_.size()) - 1;
  if (time <= stamps_.front())
    return front_index_ - std::llround((stamps_.front() - time) / period_);
  if (time >= stamps_.back()) return back_index + std::llround((time - stamps_.back()) / period_);
  const auto after = std::lower_bound(stamps_.begin(), stamps_.end(), time);
  const auto at = (*after - time) < (time - *(after - 1)) ? after : after - 1;
  return front_index_ + static_cast<long long>(at - stamps_.begin());
}

std::vector<double> StreamClock::stamp_block(long long first_index, long long count, double arrival,
                                             double rough_period) {
  const long long last_index = first_index + count - 1;
  const std::optional<double> on_line = samples_.time_of(last_index);
  if (on_line) return stamps_.stamp(first_index, count, {*on_line, *samples_.period(), true});
  return stamps_.stamp(first_index, count, {arrival, rough_period, false});
}

void StreamClock::add_block(long long first_index, const std::vector<double>& board_stamps,
                            const std::vector<ClockReading>& readings) {
  for (const ClockReading& r : readings) offset_.add(r.board_stamp, r.monotonic);
  const std::optional<double> offset = offset_.offset();
  if (!offset) return;
  for (std::size_t i = 0; i < board_stamps.size(); ++i)
    samples_.add(first_index + static_cast<long long>(i), board_stamps[i] + *offset);
}

double rate_deviation_percent(double measured, double nominal) {
  return nominal > 0.0 ? (measured / nominal - 1.0) * 100.0 : 0.0;
}

bool rate_deviation_warrants_warning(double measured, double nominal) {
  return std::abs(rate_deviation_percent(measured, nominal)) > 1.0;
}

QString measured_rate_text(double measured, double nominal) {
  const double deviation = rate_deviation_percent(measured, nominal);
  // "-0.00" would read as a deviation; a rounded zero is shown unsigned.
  const QString percent = QString::number(deviation, 'f', 2);
  const QString shown = percent == QStringLiteral("-0.00") ? QStringLiteral("0.00") : percent;
  return QStringLiteral("%1 Hz (%2%3 %)")
      .arg(measured, 0, 'f', 2)
      .arg(deviation > 0.0 && shown != QStringLiteral("0.00") ? QStringLiteral("+") : QString())
      .arg(shown);
}

}  // namespace corvane
