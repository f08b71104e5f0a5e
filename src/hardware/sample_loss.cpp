// Lost samples from the package-number row and BrainFlow's time stamps, and the hand-off block
// that stands a NaN column in for each. Pure; called on the acquisition worker's thread.
#include "hardware/sample_loss.h"

#include <algorithm>
#include <cmath>

#include "hardware/acquisition.h"

namespace corvane {

namespace {

int package_number(double value) {
  return static_cast<int>(std::lround(value)) & 0xff;
}

long long floor_div(long long a, long long b) {
  return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// Arrival times cleared of the delay a burst adds. BrainFlow stamps a packet when it parses it,
// which is never before the board sent it: packets held up on the link arrive together and are
// stamped late. A later row of the batch, less delayed, bounds when an earlier one was sent.
std::vector<double> sent_times(const PackageTrack& track, const std::vector<double>& numbers,
                               const std::vector<double>& stamps) {
  const std::size_t n = numbers.size();
  std::vector<double> times(n, std::numeric_limits<double>::quiet_NaN());
  if (stamps.size() != n) return times;
  // Packets counted on from the first row, as if no counter wrap were lost in between.
  std::vector<double> offset(n, 0.0);
  int last = track.number;
  double at = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    if (std::isfinite(numbers[i])) {
      const int number = package_number(numbers[i]);
      if (i > 0) at += (number - last + 256) % 256;
      last = number;
    }
    offset[i] = at;
  }
  double earliest = std::numeric_limits<double>::infinity();
  for (std::size_t i = n; i-- > 0;) {
    if (std::isfinite(stamps[i]))
      earliest = std::min(earliest, stamps[i] - offset[i] / BOARD_PACKETS_PER_SECOND);
    if (std::isfinite(stamps[i]) && std::isfinite(earliest))
      times[i] = earliest + offset[i] / BOARD_PACKETS_PER_SECOND;
  }
  return times;
}

// Whole counter wraps lost on top of `delta` packets, as the time between two rows shows them.
long long lost_wraps(double previous_time, double time, int delta) {
  if (!std::isfinite(previous_time) || !std::isfinite(time)) return 0;
  const double elapsed = time - previous_time;
  if (elapsed > MAX_ESTIMATED_GAP_SEC) return 0;
  const double packets = elapsed * BOARD_PACKETS_PER_SECOND;
  const long long wraps = std::lround((packets - delta) / 256.0);
  if (wraps < 1) return 0;
  const double counted = static_cast<double>(delta + 256 * wraps);
  return std::abs(packets - counted) <= WRAP_TOLERANCE_PACKETS ? wraps : 0;
}

}  // namespace

LossPlan plan_sample_losses(PackageTrack& track, const std::vector<double>& numbers,
                            const std::vector<double>& stamps) {
  LossPlan plan;
  plan.lost_before.assign(numbers.size(), 0);
  plan.daisy_stale.assign(numbers.size(), false);
  const std::vector<double> times = sent_times(track, numbers, stamps);
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (!std::isfinite(numbers[i])) {
      ++track.period;
      continue;
    }
    const int number = package_number(numbers[i]);
    const int delta = (number - track.number + 256) % 256;
    const long long advance = delta + 256 * lost_wraps(track.time, times[i], delta);
    if (advance == 0) {
      // The number repeats: with the Daisy, the even packet of this sample never came and
      // BrainFlow kept the previous one's channels 9-16. On the Cyton it is a repeated packet.
      if (track.step == 2) {
        plan.daisy_stale[i] = true;
        ++plan.daisy_lost;
      }
      ++track.period;
    } else {
      track.position += advance;
      const long long period = floor_div(track.position, track.step);
      const long long lost = std::max(0LL, period - track.period - 1);
      plan.lost_before[i] = lost;
      plan.lost += lost;
      track.period = std::max(period, track.period + 1);
    }
    track.number = number;
    track.time = times[i];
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
