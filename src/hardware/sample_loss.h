// Where samples are missing from the board's stream: worked out from the package-number row that
// BrainFlow hands over with every sample, and from BrainFlow's time stamps for gaps longer than
// the 8-bit counter can show. Pure; the acquisition worker calls it for every batch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace corvane {

// What became of one sample period of a hand-off block.
enum class SampleStatus : std::uint8_t {
  received,    // the board's sample
  lost,        // it never arrived: the column stands in for it and every value is NaN
  daisy_lost,  // the Daisy's half of it never arrived: the Daisy channels are NaN
};

// The board sends 250 packets a second in both modes; with the Daisy two make one sample.
constexpr double BOARD_PACKETS_PER_SECOND = 250.0;
// Board rows 9 to 16 hold the Daisy's channels in 16-channel mode.
constexpr int DAISY_FIRST_ROW = 9;
constexpr int DAISY_LAST_ROW = 16;
// A gap the time stamps place this close (in packets) to a whole number of counter wraps counts
// those wraps; further off, the stamps are taken as a pause of the link, not as lost packets.
constexpr double WRAP_TOLERANCE_PACKETS = 25.0;
// How far the board's packet rate may stray from BOARD_PACKETS_PER_SECOND: the slack of the
// carried estimate below, and the share of a gap's length its tolerance grows by.
constexpr double BOARD_RATE_TOLERANCE = 0.005;
// Longest gap the time stamps may add to what the counter shows: a clock step beyond it is not
// taken for lost samples.
constexpr double MAX_ESTIMATED_GAP_SEC = 600.0;
// A row that may follow lost counter wraps waits this long after its arrival before it is
// planned, so that the rows behind it show whether it came in a burst of held-up packets.
constexpr double GAP_CONFIRM_SEC = 0.1;
// Rows counting on from each other that start a stream whose packet 0 never arrived.
constexpr int STREAM_START_RUN = 3;

// The package-number track carried from one batch to the next. The board numbers the first
// packet of every stream 0; until a fresh track has seen where its stream starts, it plans no row.
struct PackageTrack {
  explicit PackageTrack(int numbers_per_sample = 1)
      : step(numbers_per_sample < 2 ? 1 : 2), number(256 - step), position(-step) {}
  int step;               // package numbers per sample: 1 on the Cyton, 2 with the Daisy
  bool started = false;   // the stream's first row has been planned
  int number;             // the last row's package number, 0..255
  long long position;     // the last row's number counted on from the stream's start
  long long period = -1;  // the last row's sample period since the stream's start
  double time = std::numeric_limits<double>::quiet_NaN();  // when the board sent it, s
};

// What one batch's package numbers say. Its rows fall in three parts: `skipped` rows left over
// from an earlier stream (dropped, nothing counted), the planned rows, and `deferred` rows that
// cannot be planned yet and must come again at the front of the next batch.
struct LossPlan {
  std::size_t skipped = 0;
  std::size_t deferred = 0;
  std::vector<long long> lost_before;  // per planned row: samples that never arrived before it
  std::vector<bool> daisy_stale;       // per planned row: its Daisy channels repeat an older one
  long long lost = 0;                  // sum of lost_before
  long long daisy_lost = 0;            // planned rows with a stale Daisy half
  std::size_t planned() const { return lost_before.size(); }
};

// Reads one batch's package numbers and carries the track on. `times` are BrainFlow's stamps of
// the same rows moved onto the clock of `now` (seconds), or empty; `now` is when the batch was
// taken (infinity: plan without waiting). `ended`: no row comes after these.
//
// Counting: on the Cyton a step of s numbers means s - 1 lost samples. With the Daisy BrainFlow
// pairs packets by parity: an even packet carries channels 9-16 and sets the number, the odd one
// after it carries channels 1-8 and completes the sample. A lost even packet leaves the number
// unchanged and channels 9-16 repeat the previous sample; a step of 2d means d - 1 samples never
// came.
//
// Start of a stream: a fresh track drops every row before the one numbered 0 (with the Daisy, the
// pair that starts the stream), counting nothing: BrainFlow stops reading before it sends the stop
// command, so a packet of the previous stream may come first. When 0 itself was lost, the stream
// starts at the first of STREAM_START_RUN rows counting on from each other, with the numbers
// before it lost; rows before such a run wait (deferred) until it is complete, and are dropped
// once the stream has ended.
//
// Gaps longer than the counter shows: each row's sending time is estimated as the smaller of
//  - from the stamps: BrainFlow stamps a packet when it parses it, never before the board sent
//    it, so a row was sent no later than any later row of its stretch (up to the next counter
//    jump) less the packets between them at BOARD_PACKETS_PER_SECOND. After a freeze this takes
//    the burst's drain off the first packet after the gap: the last stamp of the burst minus the
//    packets after it times the period;
//  - carried forward: the previous row's estimate plus its step at that rate (with
//    BOARD_RATE_TOLERANCE of slack), which keeps the packets buffered before a freeze at the
//    times they were sent although their stamps bunch up when the reader resumes.
// A gap is placed where the counter jumps. Its size is the counter's step plus the whole number
// of 256-packet wraps nearest to the time between the estimates of the row before (carried) and
// the row after (from the stamps), if that time comes within WRAP_TOLERANCE_PACKETS plus
// BOARD_RATE_TOLERANCE of the gap of it; further off, the step alone counts. A row that continues
// the count takes wraps (exactly 256k packets lost) only when no counter jump and no row that
// bounds its time follows it in the stretch. A row whose wraps are in question waits until
// GAP_CONFIRM_SEC after its arrival, so that a burst still being read cannot mislead it.
LossPlan plan_sample_losses(PackageTrack& track, const std::vector<double>& numbers,
                            const std::vector<double>& times,
                            double now = std::numeric_limits<double>::infinity(),
                            bool ended = false);

}  // namespace corvane
