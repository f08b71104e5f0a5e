// Time-domain display filters: Butterworth band-pass and band-stop design by the bilinear
// transform, the line notch, second-order-section filtering with carried state, and the
// zero-phase pass. The pure functions use no Qt and no shared state; the operations at the end
// read `state` and the time-series header and run on the GUI thread only.
#pragma once

#include <QString>
#include <array>
#include <complex>
#include <optional>
#include <string>
#include <vector>

#include "config.h"
#include "matrix.h"

namespace corvane {

// One second-order section: b0, b1, b2, a0, a1, a2 with a0 = 1.
using Section = std::array<double, 6>;
// A cascade of sections; a signal passes them in order.
using SectionList = std::vector<Section>;

// Filter state of a cascade for several channels: two values per section and channel, stored
// as [section][channel][2].
struct SectionState {
  int sections = 0;
  int channels = 0;
  std::vector<double> values;

  double* at(int section, int channel) { return &values[(section * channels + channel) * 2]; }
};

// Band-pass edges in Hz as the display uses them: low in [0.05, N - 0.2], high at least 0.1 Hz
// above low and at most N - 0.2, with N = max(1, fs / 2).
struct BandpassEdges {
  double low;
  double high;
};
BandpassEdges clamp_bandpass_edges(double low, double high, double fs);

// Digital Butterworth band-pass and band-stop of the given design order (2 * order poles,
// `order` sections), edges in Hz, by the bilinear transform with pre-warped edges. Throw
// std::invalid_argument for edges outside 0 < low < high < fs / 2 or a non-positive order.
SectionList design_butter_bandpass(int order, double low_hz, double high_hz, double fs);
SectionList design_butter_bandstop(int order, double low_hz, double high_hz, double fs);

// The standard second-order IIR notch at f0 with quality factor q, as one section.
SectionList design_iir_notch(double f0_hz, double q, double fs);

// Whether the line notch at line_hz (50 or 60 Hz mains) can be designed at this rate (below
// Nyquist less the edge margin).
bool is_line_notch_available_at(double fs, double line_hz = config::LINE_NOTCH_HZ);

// The line notch for the rate: nothing when unavailable; a 3rd-order band-stop when the line
// frequency lies within 6 Hz of Nyquist; otherwise the second-order notch. May throw.
std::optional<SectionList> design_line_notch(double fs, double line_hz = config::LINE_NOTCH_HZ);

// True when the band-pass is off or its (clamped) high edge reaches within 6 Hz of the line.
bool notch_relevant_to_bandpass(bool bandpass_on, double high_edge_hz,
                                double line_hz = config::LINE_NOTCH_HZ);

// Complex frequency response of the cascade at f Hz.
std::complex<double> section_response(const SectionList& sos, double f_hz, double fs);

// The per-section state that the cascade holds after an endless input of the constant 1, as
// [section][2].
std::vector<std::array<double, 2>> steady_state_unit_step(const SectionList& sos);

// A state for block.rows() channels: the unit-step steady state scaled by each channel's first
// sample, so that a channel at a large DC offset starts without a step transient.
SectionState initial_state_for_block(const SectionList& sos, const RowMatrix& block);

// Filters every row of block in place through the cascade (transposed direct form II),
// continuing from and updating state. The state must match the cascade and the row count.
void filter_sections_in_place(const SectionList& sos, RowMatrix& block, SectionState& state);

// Zero-phase filtering used when no filtered samples exist yet: rows longer than
// E = 3 * (2 * S + 1) samples are extended by E odd-symmetric samples at each end and filtered
// forwards and backwards from the scaled steady state; rows of 12 ... E samples get one causal
// pass from rest; shorter blocks and an empty cascade come back unchanged.
RowMatrix zero_phase_filter(const SectionList& sos, const RowMatrix& block);

// Number in general form: at most 6 significant digits, no trailing zeros (1.0 -> "1").
std::string general_number(double value);

// The stream status line's description of the display filters.
std::string describe_time_filter(bool bandpass_on, const BandpassEdges& edges, bool notch_on,
                                 bool notch_available, bool notch_relevant,
                                 double line_hz = config::LINE_NOTCH_HZ);

// Operations over the running application (GUI thread).
std::pair<double, double> get_time_bandpass_params();
SectionList get_time_bandpass_sos();
std::optional<SectionList> get_time_notch_sos();
std::optional<SectionList> get_time_display_filter_sos();
bool is_time_display_filter_enabled();
bool is_line_notch_available();
bool notch_is_relevant_to_current_bandpass();
std::optional<RowMatrix> process_time_bp_chunk(const std::optional<RowMatrix>& block);
void append_time_bp_ring(const std::optional<RowMatrix>& block);
// The shown window of the filtered ring (its newest DISPLAY_WINDOW_SAMPLES columns), and its
// newest `count` columns.
RowMatrix ordered_time_bp_ring_view();
RowMatrix time_bp_history_view(int count);
// The shown window of the filtered ring without a copy where it lies in one piece; else copied
// into `scratch`, which must outlive the result.
RingColumns ordered_time_bp_ring_columns(RowMatrix& scratch);
void reset_time_bp_state(int n_channels = 0);
// Clears the designs, then filters the raw history already held through the new design into the
// filtered ring, so that a change of filter keeps the traces.
void reset_time_bandpass_cache();
// Empties the filtered ring and fills it again from the raw ring through the current design.
void refilter_time_history();
void update_bandpass_button_text();
void update_notch_button_text();
QString get_time_filter_description();

}  // namespace corvane
