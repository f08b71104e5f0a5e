// Lost samples from the package-number row and BrainFlow's time stamps, and the hand-off block
// that stands a NaN column in for each. Pure; called on the acquisition worker's thread.
#include "hardware/sample_loss.h"

#include <algorithm>
#include <cmath>

#include "hardware/acquisition.h"

namespace corvane {

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
// A row stamped this much later than the rows behind it allow was held up on its way in.
constexpr double HELD_UP_SEC = 0.5 / BOARD_PACKETS_PER_SECOND;

int package_number(double value) {
  return static_cast<int>(std::lround(value)) & 0xff;
}

long long floor_div(long long a, long long b) {
  return a >= 0 ? a / b : -((-a + b - 1) / b);
}

double wrap_tolerance(double packets) {
  return WRAP_TOLERANCE_PACKETS + BOARD_RATE_TOLERANCE * packets;
}

// Whether `excess` packets of time, beyond what the counter shows, may be lost counter wraps.
bool wraps_in_question(double excess) {
  return std::isfinite(excess) && excess <= MAX_ESTIMATED_GAP_SEC * BOARD_PACKETS_PER_SECOND &&
         excess >= 256.0 - wrap_tolerance(excess);
}

// The whole counter wraps that `excess` packets of time show, or 0 when it is not close to any.
long long whole_wraps(double excess) {
  if (!wraps_in_question(excess)) return 0;
  const long long wraps = std::llround(excess / 256.0);
  const bool close =
      std::abs(excess - 256.0 * static_cast<double>(wraps)) <= wrap_tolerance(excess);
  return wraps >= 1 && close ? wraps : 0;
}

// Where a fresh track's stream starts among `numbers`: the row numbered 0, or the first of
// STREAM_START_RUN rows counting on. Without one, `run` is the first row of the run still open
// (numbers.size() when none is).
std::optional<std::size_t> stream_start(int step, const std::vector<double>& numbers,
                                        std::size_t& run) {
  run = numbers.size();
  int length = 0;
  int last = 0;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (!std::isfinite(numbers[i])) {
      run = numbers.size();
      length = 0;
      continue;
    }
    const int number = package_number(numbers[i]);
    if (number == 0) return i;
    if (length > 0 && (number - last + 256) % 256 == step) {
      ++length;
    } else {
      run = i;
      length = 1;
    }
    last = number;
    if (length == STREAM_START_RUN) return run;
  }
  return std::nullopt;
}

// The stamps' bound on each row's sending time, from `first` on (see the header), and for each
// row whether its stretch ends at a counter jump.
struct StampBounds {
  std::vector<double> latest;      // NaN where the row has no stamp or number
  std::vector<bool> ends_at_jump;  // a counter jump follows its stretch in this batch
};

StampBounds stamp_bounds(const PackageTrack& track, const std::vector<double>& numbers,
                         const std::vector<double>& times, std::size_t first) {
  const std::size_t n = numbers.size();
  StampBounds bounds{std::vector<double>(n, NaN), std::vector<bool>(n, false)};
  if (times.size() != n) return bounds;
  // Packets counted on from the first row, as if no counter wrap were lost in between.
  std::vector<double> offset(n, 0.0);
  std::vector<bool> jump(n, false);
  int last = track.number;
  double at = 0.0;
  for (std::size_t i = first; i < n; ++i) {
    if (!std::isfinite(numbers[i])) {
      offset[i] = at;
      continue;
    }
    const int number = package_number(numbers[i]);
    const int delta = (number - last + 256) % 256;
    at += delta;
    offset[i] = at;
    jump[i] = delta != track.step;
    last = number;
  }
  double earliest = std::numeric_limits<double>::infinity();
  bool jump_follows = false;
  for (std::size_t i = n; i-- > first;) {
    if (std::isfinite(numbers[i]) && std::isfinite(times[i])) {
      earliest = std::min(earliest, times[i] - offset[i] / BOARD_PACKETS_PER_SECOND);
      bounds.latest[i] = earliest + offset[i] / BOARD_PACKETS_PER_SECOND;
    }
    bounds.ends_at_jump[i] = jump_follows;
    if (jump[i]) {
      // A stretch ends at a jump: the offsets past it may miss whole wraps.
      earliest = std::numeric_limits<double>::infinity();
      jump_follows = true;
    }
  }
  return bounds;
}

}  // namespace

LossPlan plan_sample_losses(PackageTrack& track, const std::vector<double>& numbers,
                            const std::vector<double>& times, double now, bool ended) {
  LossPlan plan;
  const std::size_t n = numbers.size();
  std::size_t first = 0;
  if (!track.started) {
    std::size_t run = n;
    const std::optional<std::size_t> start = stream_start(track.step, numbers, run);
    if (!start) {
      plan.skipped = ended ? n : run;
      plan.deferred = n - plan.skipped;
      return plan;
    }
    first = *start;
    plan.skipped = first;
  }
  const bool stamped = times.size() == n;
  const StampBounds bounds = stamp_bounds(track, numbers, times, first);
  for (std::size_t i = first; i < n; ++i) {
    if (!std::isfinite(numbers[i])) {
      ++track.period;
      plan.lost_before.push_back(0);
      plan.daisy_stale.push_back(false);
      continue;
    }
    const int number = package_number(numbers[i]);
    const int delta = (number - track.number + 256) % 256;
    const double latest = bounds.latest[i];
    const double excess = (latest - track.time) * BOARD_PACKETS_PER_SECOND - delta;
    long long wraps = 0;
    if (track.started && wraps_in_question(excess)) {
      // A number that repeats is a jump too: 256k packets may be missing there.
      const bool jump = delta != track.step;
      // A row that continues the count leaves the wraps to the jump after it, and a row held up
      // in a burst to the rows after it: the packets before a freeze arrive first, the gap after.
      const bool held_up = times[i] - latest > HELD_UP_SEC;
      if (!jump && (bounds.ends_at_jump[i] || held_up)) {
        wraps = 0;
      } else if (stamped && now - times[i] < GAP_CONFIRM_SEC) {
        plan.deferred = n - i;
        break;
      } else {
        wraps = whole_wraps(excess);
      }
    }
    track.started = true;
    plan.lost_before.push_back(0);
    plan.daisy_stale.push_back(false);
    const long long advance = delta + 256 * wraps;
    if (advance == 0) {
      // The number repeats: with the Daisy, the even packet of this sample never came and
      // BrainFlow kept the previous one's channels 9-16. On the Cyton it is a repeated packet.
      if (track.step == 2) {
        plan.daisy_stale.back() = true;
        ++plan.daisy_lost;
      }
      ++track.period;
    } else {
      track.position += advance;
      const long long period = floor_div(track.position, track.step);
      const long long lost = std::max(0LL, period - track.period - 1);
      plan.lost_before.back() = lost;
      plan.lost += lost;
      track.period = std::max(period, track.period + 1);
    }
    const double carried = track.time + static_cast<double>(advance) *
                                            (1.0 + BOARD_RATE_TOLERANCE) / BOARD_PACKETS_PER_SECOND;
    if (std::isnan(track.time)) {
      track.time = latest;
    } else if (!std::isnan(latest)) {
      track.time = std::min(latest, carried);
    } else {
      track.time = carried;
    }
    track.number = number;
  }
  return plan;
}

SampleBlock expand_lost_samples(RowMatrix rows, std::vector<double> stamps, const LossPlan& plan,
                                const std::vector<int>& daisy_rows, double fs) {
  const Eigen::Index received = rows.cols();
  const bool stamped = stamps.size() == static_cast<std::size_t>(received);
  if (plan.lost == 0 && plan.daisy_lost == 0)
    return SampleBlock{std::move(rows), std::move(stamps)};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  SampleBlock block;
  block.data.resize(rows.rows(), received + plan.lost);
  block.status.reserve(static_cast<std::size_t>(block.data.cols()));
  if (stamped) block.timestamps.reserve(static_cast<std::size_t>(block.data.cols()));
  Eigen::Index at = 0;
  for (Eigen::Index j = 0; j < received; ++j) {
    const long long lost = plan.lost_before[static_cast<std::size_t>(j)];
    for (long long m = lost; m > 0; --m) {
      block.data.col(at++).setConstant(nan);
      block.status.push_back(SampleStatus::lost);
      if (stamped) block.timestamps.push_back(stamps[static_cast<std::size_t>(j)] - m / fs);
    }
    block.data.col(at) = rows.col(j);
    SampleStatus status = SampleStatus::received;
    if (plan.daisy_stale[static_cast<std::size_t>(j)]) {
      status = SampleStatus::daisy_lost;
      for (int r : daisy_rows) block.data(r, at) = nan;
    }
    block.status.push_back(status);
    if (stamped) block.timestamps.push_back(stamps[static_cast<std::size_t>(j)]);
    ++at;
  }
  return block;
}

}  // namespace corvane
