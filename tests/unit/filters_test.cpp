// Display-filter core: designs against scipy, streaming with carried state, the zero-phase pass,
// edge clamping, the line notch choice, descriptions and the filtered ring.
#include <gtest/gtest.h>

#include <random>

#include "dsp_fixture.h"
#include "hardware/acquisition.h"
#include "signal_processing/filters.h"

namespace corvane {
namespace {

using test_support::as_row;
using test_support::close_to_reference;
using test_support::DspFixture;

// Parsed once per test binary through a function-local static from "filters.txt" and shared by
// every test here.
const DspFixture& fixture() {
  static const DspFixture f("filters.txt");
  return f;
}

// The notch is optional and dereferenced without a check; at 250 Hz it exists, as
// LineNotchFollowsTheRate shows. Its sections are appended after the four bandpass sections.
SectionList combined_250() {
  SectionList sos = design_butter_bandpass(4, 1.0, 50.0, 250.0);
  const auto notch = design_line_notch(250.0);
  sos.insert(sos.end(), notch->begin(), notch->end());
  return sos;
}

// Each design's complex response is evaluated at the reference frequencies and compared in real
// and imaginary parts with an absolute floor of 1.0. A fourth-order bandpass yields four sections,
// the 125 Hz notch three and the 250 Hz notch one.
TEST(FilterDesign, ResponsesMatchReferenceDesigns) {
  struct Case {
    const char* name;
    SectionList sos;
    double fs;
    std::size_t sections;
  };
  const std::vector<Case> cases = {
      {"bp_250_1_50", design_butter_bandpass(4, 1.0, 50.0, 250.0), 250.0, 4},
      {"bp_125_1_62.3", design_butter_bandpass(4, 1.0, 62.3, 125.0), 125.0, 4},
      {"bp_250_40_40.1", design_butter_bandpass(4, 40.0, 40.1, 250.0), 250.0, 4},
      {"bs_125_58_61.7", *design_line_notch(125.0), 125.0, 3},
      {"notch_250", *design_line_notch(250.0), 250.0, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.sos.size(), c.sections) << c.name;
    const std::string key = c.name;
    const auto& freqs = fixture()[key + ".freqs"];
    RowMatrix re(1, freqs.size());
    RowMatrix im(1, freqs.size());
    for (std::size_t k = 0; k < freqs.size(); ++k) {
      const auto h = section_response(c.sos, freqs[k], c.fs);
      re(0, k) = h.real();
      im(0, k) = h.imag();
    }
    EXPECT_TRUE(close_to_reference(re, as_row(fixture()[key + ".re"]), 1.0)) << c.name;
    EXPECT_TRUE(close_to_reference(im, as_row(fixture()[key + ".im"]), 1.0)) << c.name;
  }
  // The single 250 Hz notch section is also compared coefficient by coefficient.
  const Section notch = design_line_notch(250.0)->front();
  EXPECT_TRUE(
      close_to_reference(as_row({notch.begin(), notch.end()}), as_row(fixture()["notch_250.sos"])));
}

// The designers reject a reversed band, a high edge at Nyquist, a zero low edge and a zero rate by
// throwing; clamping is left to clamp_bandpass_edges.
TEST(FilterDesign, ImpossibleEdgesThrowInsteadOfDesigning) {
  EXPECT_THROW(design_butter_bandpass(4, 50.0, 10.0, 250.0), std::invalid_argument);
  EXPECT_THROW(design_butter_bandpass(4, 1.0, 125.0, 250.0), std::invalid_argument);
  EXPECT_THROW(design_butter_bandpass(4, 0.0, 10.0, 250.0), std::invalid_argument);
  EXPECT_THROW(design_butter_bandstop(3, 58.0, 61.7, 0.0), std::invalid_argument);
}

// In every case the high edge ends below Nyquist and at least 0.1 Hz above the low edge: 1-120 Hz
// at 125 Hz becomes 1-62.3, and the reversed 40-10 becomes 40-40.1.
TEST(FilterDesign, BandpassEdgesAreClampedForTheRate) {
  struct Case {
    double low, high, fs, want_low, want_high;
  };
  for (const Case& c : std::vector<Case>{{1.0, 50.0, 250.0, 1.0, 50.0},
                                         {1.0, 120.0, 125.0, 1.0, 62.3},
                                         {40.0, 10.0, 250.0, 40.0, 40.1},
                                         {0.0, 0.01, 250.0, 0.05, 0.15},
                                         {200.0, 300.0, 250.0, 124.8, 124.9}}) {
    const BandpassEdges e = clamp_bandpass_edges(c.low, c.high, c.fs);
    EXPECT_NEAR(e.low, c.want_low, 1e-12) << c.low << "-" << c.high << " @" << c.fs;
    EXPECT_NEAR(e.high, c.want_high, 1e-12) << c.low << "-" << c.high << " @" << c.fs;
  }
}

// The availability threshold lies between 120.7 and 120.71 Hz, so at 120 Hz no notch is designed.
TEST(FilterDesign, LineNotchFollowsTheRate) {
  EXPECT_FALSE(design_line_notch(0.0));
  EXPECT_FALSE(design_line_notch(120.0));  // 60 Hz is not below Nyquist less the margin
  EXPECT_FALSE(is_line_notch_available_at(120.7));
  EXPECT_TRUE(is_line_notch_available_at(120.71));
  EXPECT_EQ(design_line_notch(125.0)->size(), 3u);
  EXPECT_EQ(design_line_notch(250.0)->size(), 1u);
  // At least 30 dB down at the line frequency, near unity far from it.
  EXPECT_LT(std::abs(section_response(*design_line_notch(125.0), 60.0, 125.0)), 0.03);
  EXPECT_LT(std::abs(section_response(*design_line_notch(250.0), 60.0, 250.0)), 1e-9);
  EXPECT_NEAR(std::abs(section_response(*design_line_notch(250.0), 10.0, 250.0)), 1.0, 1e-3);
}

// The fixed seed makes the chunk sizes, from 1 to 17 columns, the same on every run; the output of
// the streamed chunks must equal the reference filtered in one pass.
TEST(StreamingFilter, ChunksOfRandomSizesEqualTheReferenceOneShotOutput) {
  const SectionList sos = combined_250();
  const RowMatrix input = fixture().matrix("stream.input", 2);
  const RowMatrix expected = fixture().matrix("stream.output", 2);
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> size(1, 17);
  SectionState state;
  RowMatrix output(input.rows(), input.cols());
  // The last chunk is trimmed to the columns left, so start reaches exactly input.cols().
  for (int start = 0; start < input.cols();) {
    const int n = std::min<int>(size(random), static_cast<int>(input.cols()) - start);
    RowMatrix chunk = input.middleCols(start, n);
    // The state is primed from the first chunk only and then carried; priming it again for each
    // chunk would reset the filter memory and break continuity at chunk edges.
    if (start == 0) state = initial_state_for_block(sos, chunk);
    filter_sections_in_place(sos, chunk, state);
    output.middleCols(start, n) = chunk;
    start += n;
  }
  // The absolute floor follows the 31,000 µV offset of the input.
  EXPECT_TRUE(close_to_reference(output, expected, 31000.0));
}

// Primed state makes constant input a steady state: the bandpass removes the 1000 µV level from
// the first sample, while the notch passes it unchanged.
TEST(StreamingFilter, ConstantInputStartsWithoutTransient) {
  const RowMatrix flat = RowMatrix::Constant(2, 50, 1000.0);
  RowMatrix through_bandpass = flat;
  const SectionList bandpass = design_butter_bandpass(4, 1.0, 50.0, 250.0);
  SectionState bp_state = initial_state_for_block(bandpass, flat);
  filter_sections_in_place(bandpass, through_bandpass, bp_state);
  EXPECT_LT(through_bandpass.cwiseAbs().maxCoeff(), 1e-9);

  RowMatrix through_notch = flat;
  const SectionList notch = *design_line_notch(250.0);
  SectionState notch_state = initial_state_for_block(notch, flat);
  filter_sections_in_place(notch, through_notch, notch_state);
  EXPECT_LT((through_notch.array() - 1000.0).abs().maxCoeff(), 1e-9);
}

// State built for two rows must be refused for a three-row block, not applied to the wrong
// channels.
TEST(StreamingFilter, MismatchedStateIsRefused) {
  const SectionList sos = combined_250();
  RowMatrix block = RowMatrix::Zero(3, 4);
  SectionState two_channels = initial_state_for_block(sos, RowMatrix::Zero(2, 4));
  EXPECT_THROW(filter_sections_in_place(sos, block, two_channels), std::invalid_argument);
}

TEST(ZeroPhaseFilter, MatchesReferenceForLongAndShortBlocks) {
  const SectionList sos = combined_250();
  EXPECT_TRUE(close_to_reference(zero_phase_filter(sos, fixture().matrix("stream.input", 2)),
                                 fixture().matrix("zero_phase.output", 2), 31000.0));
  EXPECT_TRUE(
      close_to_reference(zero_phase_filter(sos, fixture().matrix("zero_phase.short_input", 2)),
                         fixture().matrix("zero_phase.short_output", 2), 31000.0));
  // An 11-column block comes back unchanged, as does any input given an empty section list.
  const RowMatrix tiny = RowMatrix::Constant(1, 11, 5.0);
  EXPECT_EQ(zero_phase_filter(sos, tiny), tiny);
  EXPECT_EQ(zero_phase_filter({}, fixture().matrix("stream.input", 2)),
            fixture().matrix("stream.input", 2));
}

// With the bandpass on and a 50 Hz high edge, the notch is marked as mostly after the cut-off;
// notch_relevant_to_bandpass below gives false for exactly that case, and true at 54 Hz or with
// the bandpass off.
TEST(FilterDescription, NamesEveryCombination) {
  struct Case {
    bool bp;
    BandpassEdges edges;
    bool notch, available, relevant;
    const char* text;
  };
  for (const Case& c :
       std::vector<Case>{{true,
                          {1.0, 50.0},
                          true,
                          true,
                          false,
                          "BP 1-50 Hz + 60 Hz notch active, mostly after BP cutoff"},
                         {true, {1.0, 62.3}, true, true, true, "BP 1-62.3 Hz + 60 Hz notch"},
                         {false, {1.0, 50.0}, true, true, true, "60 Hz notch"},
                         {false, {1.0, 50.0}, true, false, true, "60 Hz notch unavailable"},
                         {true, {0.05, 40.1}, false, true, true, "BP 0.05-40.1 Hz"},
                         {false, {1.0, 50.0}, false, true, true, "Raw"}}) {
    EXPECT_EQ(describe_time_filter(c.bp, c.edges, c.notch, c.available, c.relevant), c.text);
  }
  EXPECT_FALSE(notch_relevant_to_bandpass(true, 50.0));
  EXPECT_TRUE(notch_relevant_to_bandpass(true, 54.0));
  EXPECT_TRUE(notch_relevant_to_bandpass(false, 10.0));
}

// The filtered ring shares the display ring's rules.
TEST(FilteredRing, WrapsKeepsTheNewestColumnsAndViewsThemInOrder) {
  // A ring of 5 columns; RingFields binds ring, pos and valid, so ring_append updates the locals
  // that the later checks read.
  RowMatrix ring = RowMatrix::Zero(1, 5);
  int pos = 0;
  int valid = 0;
  const RingFields fields{ring, pos, valid};
  EXPECT_EQ(ring_ordered_view(ring, pos, valid).cols(), 0);
  ring_append(fields, (RowMatrix(1, 3) << 1, 2, 3).finished());
  EXPECT_EQ(ring_ordered_view(ring, pos, valid), (RowMatrix(1, 3) << 1, 2, 3).finished());
  // Seven columns in total fill the ring of five: the write position wraps to (3 + 4) mod 5 = 2,
  // and the view starts at the oldest kept value, 3.
  ring_append(fields, (RowMatrix(1, 4) << 4, 5, 6, 7).finished());
  EXPECT_EQ(pos, 2);
  EXPECT_EQ(valid, 5);
  EXPECT_EQ(ring_ordered_view(ring, pos, valid), (RowMatrix(1, 5) << 3, 4, 5, 6, 7).finished());
  // A block longer than the ring keeps only its newest five columns and leaves pos at 0.
  ring_append(fields, (RowMatrix(1, 7) << 10, 11, 12, 13, 14, 15, 16).finished());
  EXPECT_EQ(pos, 0);
  EXPECT_EQ(ring_ordered_view(ring, pos, valid),
            (RowMatrix(1, 5) << 12, 13, 14, 15, 16).finished());
}

}  // namespace
}  // namespace corvane
