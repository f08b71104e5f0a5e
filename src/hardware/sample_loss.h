// Where samples are missing from the board's stream: worked out from the package-number row that
// BrainFlow hands over with every sample, and from BrainFlow's time stamps for gaps longer than
// the 8-bit counter can show. Pure; the acquisition worker calls it for every batch.
#pragma once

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
// Longest gap the time stamps may add to what the counter shows: a wall-clock step beyond it
// is not taken for lost samples.
constexpr double MAX_ESTIMATED_GAP_SEC = 600.0;

// The package-number track carried from one batch to the next. The board restarts its count at 0
// with every stream, so a fresh track expects 0 and counts what was lost before the first row.
struct PackageTrack {
  explicit PackageTrack(int numbers_per_sample = 1)
      : step(numbers_per_sample < 2 ? 1 : 2), number(256 - step), position(-step) {}
  int step;               // package numbers per sample: 1 on the Cyton, 2 with the Daisy
  int number;             // the last row's package number, 0..255
  long long position;     // the last row's number counted on from the stream's start
  long long period = -1;  // the last row's sample period since the stream's start
  double time = std::numeric_limits<double>::quiet_NaN();  // its estimated arrival, Unix s
};

// What one batch's package numbers say, row by row.
struct LossPlan {
  std::vector<long long> lost_before;  // samples that never arrived just before the row
  std::vector<bool> daisy_stale;       // the row's Daisy channels repeat an older sample
  long long lost = 0;                  // sum of lost_before
  long long daisy_lost = 0;            // rows with a stale Daisy half
};

// Reads one batch's package numbers (and BrainFlow's time stamps of the same rows, or none) and
// carries the track on. On the Cyton a step of s numbers means s - 1 lost samples. With the Daisy
// BrainFlow pairs packets by parity: an even packet carries channels 9-16 and sets the number,
// the odd one after it carries channels 1-8 and completes the sample. A lost even packet leaves
// the number unchanged and channels 9-16 repeat the previous sample; a step of 2d means d - 1
// samples never came.
LossPlan plan_sample_losses(PackageTrack& track, const std::vector<double>& numbers,
                            const std::vector<double>& stamps);

}  // namespace corvane
