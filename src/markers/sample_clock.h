// The running stream's clock model: each drained block fits it with the board library's stamps
// and gets its samples' LSL times from it, and a marker finds its sample through the same model.
// The measured rate is shown in the session info and the status bar. GUI thread only.
#pragma once

#include <optional>
#include <vector>

class QLabel;

namespace corvane {

struct DrainResult;

// Starts the model afresh for a new stream at the board's rate: index 0 is its first sample.
void reset_sample_clock();
// Fits the model with a drained block, whose samples take the next indices (a lost sample has a
// column and an index of its own, so a gap shifts nothing after it), and returns each sample's
// LSL time: strictly increasing, one measured period apart. Before the model has a stamp to go on,
// and for a played file, which has none, the samples step at the nominal rate (times the playback
// speed) from the block's arrival.
std::vector<double> clock_drained_block(const DrainResult& drained);
// The index the next drained sample will take: the samples of this stream so far.
long long samples_clocked();

// Sample index <-> LSL time on the model the outlet uses: a sample handed out in the last two
// minutes maps to the very stamp the outlet gave it, and the inverse finds the sample whose stamp
// is nearest; beyond (a sample not yet drained, or one older), times count on at the measured
// period from the nearest stamp handed out. Indices count from the stream's first sample (index
// 0), lost samples included, as the drained blocks' columns do; an LSL time is on LSL's clock
// (lsl_local_clock, as an inlet's stamps plus its time correction). None before the stream's first
// drained block. GUI thread.
std::optional<double> sample_lsl_time(long long index);
std::optional<long long> sample_at_lsl_time(double lsl_time);

// The session info's "Measured rate: ..." label.
QLabel* build_measured_rate_label();
// Shows the measured rate and its deviation from the nominal one in the session info and the
// status bar; warns above 1 %, once a stream on the console.
void update_measured_rate_display();

}  // namespace corvane
