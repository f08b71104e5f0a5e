// The clock model against simulated links: a board sampling at a known (true) rate, samples
// reaching the board library late (jitter, bunching by the dongle's latency timer), stamped by it
// on the wall clock, polled every 5 ms and drained every 40 ms. What an outlet would push are the
// stamps the model hands out at each drain; they must step evenly and lie on the true sample
// times.
#include "markers/clock_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace corvane {
namespace {

constexpr double T0 = 1000.0;         // monotonic time of the first sample
constexpr double UNIX_AT_T0 = 1.8e9;  // the wall clock then
constexpr double POLL_S = 0.005;
constexpr double DRAIN_S = 0.040;
constexpr double USB_FRAME_S = 0.001;

struct Link {
  const char* name;
  double nominal = 250.0;
  double true_rate = 250.0;
  double drift_per_s = 0.0;  // Hz per second
  int bunch = 1;             // samples reach the library this many at a time
  double jitter_s = 0.0;     // plus a delay up to this, then the next 1 ms USB frame
  long long lost_from = -1, lost_count = 0;
  double wall_step_at = -1.0, wall_step = 0.0;  // seconds after T0, size
  double seconds = 60.0;
  double stall_at = -1.0, stall_s = 0.0;  // the library reads nothing for a while, then all
};

void PrintTo(const Link& link, std::ostream* out) {
  *out << link.name;
}

struct Simulated {
  std::vector<double> truth;   // monotonic time each sample was taken
  std::vector<double> pushed;  // the model's time of each sample when it was drained
  StreamClock clock;
  explicit Simulated(double nominal) : clock(nominal) {}
};

Simulated simulate(const Link& link) {
  Simulated run(link.nominal);
  std::mt19937 random(7);
  std::uniform_real_distribution<double> jitter(0.0, link.jitter_s);
  const auto samples = static_cast<std::size_t>(link.seconds * link.true_rate);
  std::vector<double> arrival(samples);
  double t = T0;
  for (std::size_t i = 0; i < samples; ++i) {
    run.truth.push_back(t);
    t += 1.0 / (link.true_rate + link.drift_per_s * (t - T0));
  }
  for (std::size_t i = 0; i < samples; ++i) {
    const auto bunch = static_cast<std::size_t>(link.bunch);
    const std::size_t last = std::min(samples - 1, (i / bunch + 1) * bunch - 1);
    const double a =
        T0 + std::ceil((run.truth[last] + jitter(random) - T0) / USB_FRAME_S) * USB_FRAME_S;
    const double stall_from = T0 + link.stall_at, stall_to = stall_from + link.stall_s;
    const double read = link.stall_at >= 0.0 && a >= stall_from && a < stall_to ? stall_to : a;
    arrival[i] = i > 0 ? std::max(read, arrival[i - 1]) : read;
  }
  const auto lost = [&](std::size_t i) {
    const auto index = static_cast<long long>(i);
    return index >= link.lost_from && index < link.lost_from + link.lost_count;
  };
  const auto board_stamp = [&](double monotonic) {
    const bool stepped = link.wall_step_at >= 0.0 && monotonic >= T0 + link.wall_step_at;
    return monotonic - T0 + UNIX_AT_T0 + (stepped ? link.wall_step : 0.0);
  };
  run.pushed.assign(samples, std::numeric_limits<double>::quiet_NaN());
  std::size_t next = 0;  // first sample not yet polled
  std::size_t drained = 0;
  std::vector<double> stamps;
  std::vector<ClockReading> readings;
  double now = T0;
  const auto drain = [&] {
    run.clock.add_block(static_cast<long long>(drained), stamps, readings);
    const std::vector<double> out =
        run.clock.stamp_block(static_cast<long long>(drained),
                              static_cast<long long>(next - drained), now, 1.0 / link.nominal);
    std::copy(out.begin(), out.end(), run.pushed.begin() + static_cast<std::ptrdiff_t>(drained));
    drained = next;
    stamps.clear();
    readings.clear();
  };
  // A poll sleeps 5 ms and wakes a little late, so polls drift against the USB frames.
  std::uniform_real_distribution<double> oversleep(0.0, 0.0003);
  double last_drain = T0;
  for (double poll = T0; next < samples; poll += POLL_S + oversleep(random)) {
    std::size_t newest = samples;
    while (next < samples && arrival[next] <= poll) {
      // A lost sample is a column of the hand-off without a stamp.
      stamps.push_back(lost(next) ? std::numeric_limits<double>::quiet_NaN()
                                  : board_stamp(arrival[next]));
      if (!lost(next)) newest = next;
      ++next;
    }
    if (newest < samples) readings.push_back({board_stamp(arrival[newest]), poll + 0.0002});
    if (poll - last_drain >= DRAIN_S) {
      now = poll + 0.0003;
      drain();
      last_drain = poll;
    }
  }
  drain();
  return run;
}

class ClockModelLinks : public ::testing::TestWithParam<Link> {};

// After five seconds, consecutive pushed stamps differ from the true sample period by tens of
// a tenth of a millisecond at most (the line moves a little between drains), each lies within about
// half a sample period of its true time however late it arrived, the measured rate is the board's,
// and a time just under half a period from a sample's time finds that sample.
TEST_P(ClockModelLinks, StampsStepEvenlyOnTheTrueSampleTimes) {
  const Link& link = GetParam();
  const Simulated run = simulate(link);
  const auto settled = static_cast<std::size_t>(5.0 * link.nominal);
  double worst_step = 0.0, worst_offset = 0.0;
  for (std::size_t i = settled; i < run.truth.size(); ++i) {
    ASSERT_TRUE(std::isfinite(run.pushed[i])) << "sample " << i;
    worst_offset = std::max(worst_offset, std::abs(run.pushed[i] - run.truth[i]));
    const double step = run.pushed[i] - run.pushed[i - 1];
    worst_step = std::max(worst_step, std::abs(step - (run.truth[i] - run.truth[i - 1])));
  }
  // The earliest arrivals come a USB frame and a poll's reading after the sample at best.
  EXPECT_LT(worst_offset, 0.6 / link.nominal) << link.name;
  EXPECT_LT(worst_step, 2e-4) << link.name;

  const SampleClock& clock = run.clock.samples();
  const double final_rate = 1.0 / (run.truth.back() - run.truth[run.truth.size() - 2]);
  ASSERT_TRUE(clock.measured_rate().has_value());
  // A drifting rate is measured as it was half a window ago.
  EXPECT_NEAR(*clock.measured_rate(), final_rate, 0.01) << link.name;
  const long long last = clock.newest_index();
  const double half = 0.45 / link.nominal;
  EXPECT_EQ(clock.nearest_index(*clock.time_of(last - 10) - half), last - 10) << link.name;
  EXPECT_EQ(clock.nearest_index(*clock.time_of(last + 10) + half), last + 10) << link.name;
}

// From the very first block (stamped from its arrival until the model has a line) through every
// refit: each pushed stamp is later than the one before by the period to within a tenth of it,
// though the line moves by milliseconds while it has only a few seconds to go on.
TEST_P(ClockModelLinks, StampsNeverStepBackWhenARefitMovesTheLine) {
  const Link& link = GetParam();
  const Simulated run = simulate(link);
  for (std::size_t i = 1; i < run.truth.size(); ++i) {
    const double step = run.pushed[i] - run.pushed[i - 1];
    ASSERT_NEAR(step, 1.0 / link.nominal, 0.1 / link.nominal) << link.name << ", sample " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Links, ClockModelLinks,
    ::testing::Values(
        Link{"jittery arrivals at 250 Hz, the board a little slow", 250.0, 249.97, 0.0, 1, 0.006},
        Link{"bunched four at a time at 250 Hz", 250.0, 250.0, 0.0, 4, 0.001},
        Link{"bunched two at a time at 125 Hz, the board a little fast", 125.0, 125.02, 0.0, 2,
             0.001},
        Link{"100 packets lost in a gap", 250.0, 250.0, 0.0, 1, 0.004, 4000, 100},
        Link{"rate drifting by 100 ppm a minute", 250.0, 250.0, 0.025 / 60.0, 1, 0.004, -1, 0, -1.0,
             0.0, 120.0},
        Link{"wall clock stepped forward 5 s", 250.0, 250.0, 0.0, 1, 0.004, -1, 0, 30.0, 5.0},
        Link{"wall clock stepped back 5 s", 250.0, 250.0, 0.0, 1, 0.004, -1, 0, 30.0, -5.0},
        Link{"wall clock stepped back 0.2 s", 250.0, 250.0, 0.0, 4, 0.001, -1, 0, 30.0, -0.2},
        Link{"wall clock stepped back 30 ms", 250.0, 250.0, 0.0, 1, 0.004, -1, 0, 30.0, -0.03},
        Link{"link stalled 0.6 s", 250.0, 250.0, 0.0, 1, 0.004, -1, 0, -1.0, 0.0, 60.0, 30.0, 0.6},
        Link{"link stalled 3 s at 125 Hz", 125.0, 125.0, 0.0, 2, 0.004, -1, 0, -1.0, 0.0, 60.0,
             30.0, 3.0}),
    [](const ::testing::TestParamInfo<Link>& info) { return "case" + std::to_string(info.index); });

// Adds one sample, and fits every tenth as the drains of a stream would.
void feed(SampleClock& clock, long long index, double time) {
  clock.add(index, time);
  if (index % 10 == 9) clock.time_of(index);
}

TEST(ClockModel, StreamPausedWithoutLossRestartsTheLineAfterASecond) {
  SampleClock clock(250.0);
  for (long long i = 0; i < 2500; ++i) feed(clock, i, T0 + i / 250.0);
  // The board went quiet for 3 s without a gap in its counter.
  for (long long i = 2500; i < 3000; ++i) feed(clock, i, T0 + 3.0 + i / 250.0);
  EXPECT_NEAR(*clock.time_of(2999), T0 + 3.0 + 2999 / 250.0, 1e-6);
  EXPECT_EQ(clock.nearest_index(T0 + 3.0 + 2900 / 250.0), 2900);
}

TEST(ClockModel, OneWildStampIsDropped) {
  SampleClock clock(250.0);
  for (long long i = 0; i < 2500; ++i) feed(clock, i, i == 2000 ? T0 - 50.0 : T0 + i / 250.0);
  EXPECT_NEAR(*clock.time_of(2000), T0 + 2000 / 250.0, 1e-6);
}

TEST(ClockModel, NothingBeforeTheFirstSampleAndTheNominalRateUntilItSpansTwoSeconds) {
  SampleClock clock(125.0);
  EXPECT_FALSE(clock.time_of(0));
  EXPECT_FALSE(clock.nearest_index(T0));
  clock.add(0, std::numeric_limits<double>::quiet_NaN());
  EXPECT_FALSE(clock.time_of(0)) << "a sample without a stamp tells nothing";
  clock.add(1, T0);
  EXPECT_DOUBLE_EQ(*clock.time_of(11), T0 + 10 / 125.0);
  EXPECT_FALSE(clock.measured_rate());
}

// Hands out ten blocks of ten samples at 250 Hz, each with the target `shift(block)` seconds off
// the line T0 + index / 250, and returns every stamp.
template <typename Shift>
std::vector<double> track_blocks(StampTrack& track, bool exact, Shift shift, int blocks = 10) {
  std::vector<double> all;
  for (int b = 0; b < blocks; ++b) {
    const long long first = 10LL * b;
    const double last = T0 + static_cast<double>(first + 9) / 250.0 + shift(b);
    const std::vector<double> out = track.stamp(first, 10, {last, 1.0 / 250.0, exact});
    all.insert(all.end(), out.begin(), out.end());
  }
  return all;
}

TEST(StampTrack, ARefitIsBlendedInAndOnlyAPauseJumps) {
  struct Case {
    const char* what;
    bool exact;
    double shift_after_first;  // the target's offset from the second block on, seconds
    double first_step_ms;      // from the first block's last stamp to the second's first
    double last_off_line_ms;   // the last stamp's offset from the line, when not blending
  };
  // An exact target is followed over a second (10 samples take up 40 ms / 1 s of the lag, so
  // 4 % of it per block); a rough one is left alone within 0.1 s; a lag beyond is a jump.
  for (const Case& c : {Case{"refit 5.2 ms earlier", true, -0.0052, 3.9792, 0.0},
                        Case{"refit 2 ms later", true, 0.002, 4.0080, 0.0},
                        Case{"rough target 50 ms early", false, -0.05, 4.0, 0.0},
                        Case{"rough target 80 ms late", false, 0.08, 4.0, 0.0},
                        Case{"paused 2 s", true, 2.0, 2004.0, 2000.0},
                        Case{"rough target paused 0.5 s", false, 0.5, 504.0, 500.0}}) {
    SCOPED_TRACE(c.what);
    StampTrack track(250.0);
    const std::vector<double> all =
        track_blocks(track, c.exact, [&](int b) { return b == 0 ? 0.0 : c.shift_after_first; });
    EXPECT_DOUBLE_EQ(all[0], T0);
    EXPECT_NEAR((all[10] - all[9]) * 1e3, c.first_step_ms, 1e-3);
    for (std::size_t i = 1; i < all.size(); ++i) ASSERT_GT(all[i], all[i - 1]) << i;
    if (c.exact && std::abs(c.shift_after_first) < 0.1) {
      // Nine blocks each take up 4 % of what is left.
      const double left = c.shift_after_first * std::pow(0.96, 9);
      EXPECT_NEAR(all.back() - (T0 + 99 / 250.0), c.shift_after_first - left, 1e-5);
    } else {
      EXPECT_NEAR((all.back() - (T0 + 99 / 250.0)) * 1e3, c.last_off_line_ms, 1e-6);
    }
  }
}

TEST(StampTrack, TimesMapToTheStampsHandedOutAndCountOnBeyondThem) {
  StampTrack track(250.0, 0.2);  // keeps 50 stamps
  EXPECT_FALSE(track.time_of(0));
  EXPECT_FALSE(track.nearest_index(T0));
  // The target moves 5.2 ms earlier after the first block, so kept stamps are off the line.
  const std::vector<double> all =
      track_blocks(track, true, [](int b) { return b == 0 ? 0.0 : -0.0052; });
  EXPECT_DOUBLE_EQ(*track.time_of(70), all[70]);
  EXPECT_EQ(track.nearest_index(all[70] + 0.0019), 70);
  EXPECT_EQ(track.nearest_index(all[70] - 0.0019), 70);
  EXPECT_EQ(track.nearest_index(all[99] + 0.0041), 100) << "a sample not yet stamped";
  EXPECT_NEAR(*track.time_of(102), all[99] + 3 / 250.0, 1e-9);
  EXPECT_NEAR(*track.time_of(40), all[50] - 10 / 250.0, 1e-9) << "older than those kept";
  EXPECT_EQ(track.nearest_index(all[50] - 10 / 250.0 + 0.001), 40);
  // A block that does not follow on starts afresh on its target.
  const std::vector<double> fresh = track.stamp(500, 2, {T0 + 10.0, 0.004, true});
  EXPECT_NEAR(fresh[0], T0 + 9.996, 1e-9);
  EXPECT_NEAR(*track.time_of(498), T0 + 9.988, 1e-9);
}

TEST(ClockModel, MeasuredRateText) {
  struct Case {
    double measured, nominal;
    const char* text;
    bool warn;
  };
  for (const Case& c : {Case{249.98, 250.0, "249.98 Hz (-0.01 %)", false},
                        Case{125.0, 125.0, "125.00 Hz (0.00 %)", false},
                        Case{249.999, 250.0, "250.00 Hz (0.00 %)", false},
                        Case{126.3, 125.0, "126.30 Hz (+1.04 %)", true},
                        Case{247.6, 250.0, "247.60 Hz (-0.96 %)", false},
                        Case{247.4, 250.0, "247.40 Hz (-1.04 %)", true}}) {
    EXPECT_EQ(measured_rate_text(c.measured, c.nominal).toStdString(), c.text);
    EXPECT_EQ(rate_deviation_warrants_warning(c.measured, c.nominal), c.warn) << c.text;
  }
}

}  // namespace
}  // namespace corvane
