// The clock model of a stream: the time on the local monotonic clock that each sample index stands
// for, fitted online from the board library's per-sample stamps, so that stamps step evenly at the
// measured rate whatever the bunching of their arrival. Pure: plain numbers in and out, seconds
// throughout; one instance is used by one thread.
#pragma once

#include <deque>
#include <optional>
#include <vector>

#include <QString>

namespace corvane {

// Moves the board library's stamps (Unix seconds, read from the wall clock) onto the monotonic
// clock. Each reading pairs a wall-clock time with a monotonic time read no earlier (the two
// clocks read together, or the newest stamp of a poll and the monotonic clock right after it).
// Their difference is the clocks' offset plus the delay between the two reads, never less, so the
// smallest difference over a recent span is the offset (a minimum-delay filter). The wall clock may
// be stepped (time service, user): a step forward lowers the difference and is taken at once; a
// step back raises every later difference, and is taken once a few readings in a row agree, the
// older ones being forgotten.
class BoardClockOffset {
 public:
  void add(double board_stamp, double monotonic_time);
  // Monotonic minus board time, once a reading was added.
  std::optional<double> offset() const;
  void reset();

 private:
  struct Reading {
    double monotonic;
    double difference;
  };
  // The readings of the span that can still become its minimum: differences strictly increasing
  // from the front, which holds the minimum.
  std::deque<Reading> candidates_;
  int raised_in_a_row_ = 0;
};

// Sample index -> local time, a least-squares line over a sliding window of recent samples. The
// line is lowered onto the early edge of the stamps (the earliest few percent of them): a stamp is
// only ever late, by the link's bunching and the polls, so the earliest arrivals lie closest to
// when the board sent the sample. Indices count every sample period, lost ones included, so a gap
// shifts nothing after it. The line is fitted again once a hundredth of its points are new.
class SampleClock {
 public:
  explicit SampleClock(double nominal_rate, double window_seconds = 30.0);

  // One sample's arrival on the local clock. Non-finite times are skipped; indices must not go
  // back. A time far off the current line is held back: a run of them lasting a second restarts
  // the fit from them (the stream paused without losing packets), a single one is dropped, and so
  // is a run that comes ever less late (a stalled link's backlog being read).
  void add(long long index, double time);
  void reset();

  // The sample's time on the line; none before the first sample.
  std::optional<double> time_of(long long index) const;
  // The index whose time is nearest `time`; none before the first sample.
  std::optional<long long> nearest_index(double time) const;
  // Samples per second of the local clock: the line's slope once it spans ten seconds.
  std::optional<double> measured_rate() const;
  // Seconds per sample on the line: the measured period, or the nominal one until it is measured.
  std::optional<double> period() const;
  // The newest index added, or -1.
  long long newest_index() const { return newest_index_; }
  double nominal_rate() const { return nominal_rate_; }

 private:
  struct Point {
    long long index;
    double time;
  };
  struct Line {
    long long ref_index = 0;
    double ref_time = 0.0;
    double period = 0.0;
    bool rate_shown = false;  // the slope is measured over long enough to show
  };
  const Line* line() const;
  void fit() const;
  // True when the held run's lateness behind `l` is still falling.
  bool catching_up(const Line& l) const;

  double nominal_rate_;
  long long window_samples_;
  std::deque<Point> points_;
  std::vector<Point> held_;
  long long newest_index_ = -1;
  mutable std::optional<Line> line_;
  // Points added since the line was last fitted.
  mutable long long added_since_fit_ = 0;
  mutable std::vector<double> residuals_;
};

// The stamps a stream hands its consumers: strictly increasing and one period apart, following a
// target line without a step when a refit moves it. Each block continues from the last stamp
// handed out, and its difference from the target is taken up gradually (a time constant of a
// second, at most half a period per sample backwards, so a stamp never goes back); only a lag of
// more than 0.1 s behind the target (the stream paused) is made up at once, by a jump forward.
// The stamps handed out are kept for a while, so a time maps to the sample whose stamp the
// consumers hold, and a sample to that stamp.
class StampTrack {
 public:
  explicit StampTrack(double nominal_rate, double kept_seconds = 120.0);

  // Where a block's samples belong: the time of its last sample and the spacing. An exact target
  // is a fitted line and is followed closely; a rough one (arrival times of a source without
  // stamps, which wander by a poll or two) is left alone unless it is over 0.1 s away.
  struct Target {
    double time_of_last = 0.0;
    double period = 0.0;
    bool exact = true;
  };
  // Stamps for `count` samples from `first_index` on. A first index other than the one after the
  // last stamped starts the track afresh on the target.
  std::vector<double> stamp(long long first_index, long long count, const Target& target);
  void reset();

  // The stamp of a sample: the one handed out while it is kept, else counted on from the
  // nearest kept stamp by the last target's period. None before the first block.
  std::optional<double> time_of(long long index) const;
  // The sample whose stamp is nearest `time`, by the same rule; none before the first block.
  std::optional<long long> nearest_index(double time) const;

 private:
  double nominal_period_;
  std::size_t kept_;
  long long front_index_ = 0;
  std::deque<double> stamps_;
  double period_ = 0.0;
};

// A pairing of the wall clock, on which the board library stamps, with the monotonic clock.
struct ClockReading {
  double board_stamp = 0.0;  // Unix seconds
  double monotonic = 0.0;    // read no earlier
};

// The three together, as a stream feeds them, all on the local monotonic clock.
class StreamClock {
 public:
  explicit StreamClock(double nominal_rate, double window_seconds = 30.0)
      : samples_(nominal_rate, window_seconds), stamps_(nominal_rate) {}
  // Fits the model with a drained block: the polls' readings, then its samples' board stamps, the
  // first at `first_index`. Samples without a usable stamp only advance the index.
  void add_block(long long first_index, const std::vector<double>& board_stamps,
                 const std::vector<ClockReading>& readings);
  // The stamps of `count` samples from `first_index` on, from the fitted line; while there is
  // none (a source without stamps, or none yet), from the block's arrival: its last sample at
  // `arrival`, the samples `rough_period` apart.
  std::vector<double> stamp_block(long long first_index, long long count, double arrival,
                                  double rough_period);
  void reset() {
    offset_.reset();
    samples_.reset();
    stamps_.reset();
  }
  const SampleClock& samples() const { return samples_; }
  const StampTrack& stamps() const { return stamps_; }

 private:
  BoardClockOffset offset_;
  SampleClock samples_;
  StampTrack stamps_;
};

// "249.98 Hz (-0.01 %)": the measured rate and its deviation from the nominal one.
QString measured_rate_text(double measured, double nominal);
// Deviation of the measured rate from the nominal one, in percent.
double rate_deviation_percent(double measured, double nominal);
// True when the deviation is large enough to warn about (above 1 %).
bool rate_deviation_warrants_warning(double measured, double nominal);

}  // namespace corvane
