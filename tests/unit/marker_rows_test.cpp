// Markers found in the board's marker row and trigger-pin rows, LSL markers placed on their
// samples, and the display's marker lines.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "markers/lsl_markers.h"
#include "markers/marker_controls.h"
#include "markers/marker_rows.h"
#include "markers/marker_session.h"
#include "markers/shown_markers.h"
#include "state.h"

namespace corvane {
namespace {

constexpr double NaN = std::nan("");

struct Seen {
  long long sample;
  double value;
  std::string label;
  MarkerSource source;
  bool operator==(const Seen& o) const {
    return sample == o.sample && value == o.value && label == o.label && source == o.source;
  }
};

std::vector<Seen> seen(const std::vector<Marker>& markers) {
  std::vector<Seen> out;
  for (const Marker& m : markers) out.push_back({m.sample, m.value, m.label, m.source});
  return out;
}

RowMatrix rows_of(const std::vector<std::vector<double>>& rows) {
  RowMatrix out(static_cast<Eigen::Index>(rows.size()),
                static_cast<Eigen::Index>(rows.front().size()));
  for (std::size_t r = 0; r < rows.size(); ++r)
    for (std::size_t c = 0; c < rows[r].size(); ++c)
      out(static_cast<Eigen::Index>(r), static_cast<Eigen::Index>(c)) = rows[r][c];
  return out;
}

TEST(MarkerRows, KeyAndButtonValuesComeBackWithTheirLabels) {
  MarkerLabels labels;
  PinLevels pins;
  const double go = labels.add_button(3.0, "Go");
  const double plain = labels.add_button(42.0, "");
  const double twin = labels.add_button(3.0, "Stop");
  EXPECT_GE(go, MarkerLabels::BUTTON_TOKEN_BASE);
  EXPECT_NE(go, twin);
  const RowMatrix rows = rows_of({{0, 3, go, 0, twin, plain, 7.5, NaN}});
  EXPECT_EQ(seen(markers_in_event_rows(rows, 100, true, pins, labels)),
            (std::vector<Seen>{{101, 3, "Key 3", MarkerSource::Key},
                               {102, 3, "Go", MarkerSource::Key},
                               {104, 3, "Stop", MarkerSource::Key},
                               {105, 42, "Marker 42", MarkerSource::Key},
                               {106, 7.5, "7.5", MarkerSource::Key}}));
}

// The pins' levels carry over from one block to the next; a lost sample (NaN) changes nothing.
TEST(MarkerRows, PinMarkersFallOnTheFirstSampleAtOrAboveHalf) {
  MarkerLabels labels;
  PinLevels pins;
  // Cyton: whole levels. D11 pulses at 2 and 6, D12 is high from the start (no edge seen), PROG
  // rises across a lost sample at 4.
  const RowMatrix first =
      rows_of({{0, 0, 0, 0, 0}, {0, 0, 1, 0, 0}, {1, 1, 1, 1, 0}, {0, 0, 0, 0, NaN}});
  EXPECT_EQ(seen(markers_in_event_rows(first, 0, true, pins, labels)),
            (std::vector<Seen>{{2, 11, "D11", MarkerSource::Pin}}));
  // Daisy: a pulse that falls between a sample's two packets reads 0.5 (D11 at 6), and 0.5
  // after 1 is no new edge (D12 and PROG after 5).
  const RowMatrix second = rows_of({{0, 0, 0, 0}, {0, 0.5, 0, 0}, {1, 0.5, 0, 0}, {1, 1, 0.5, 0}});
  EXPECT_EQ(seen(markers_in_event_rows(second, 5, true, pins, labels)),
            (std::vector<Seen>{{5, 12, "D12", MarkerSource::Pin},
                               {5, 17, "PROG", MarkerSource::Pin},
                               {6, 11, "D11", MarkerSource::Pin}}));
}

TEST(MarkerLines, OnlyMarkersOnTheDisplayAndNoneCloserThanTheGap) {
  std::vector<Marker> markers;
  for (long long sample : {90, 100, 101, 102, 150, 349, 350}) markers.push_back({sample, 1.0, ""});
  markers[1].label = "a\tb";
  // A window of 250 samples, the last being sample 349, at 250 Hz; lines at least 0.02 s apart.
  MarkerView scroll{350, 300, 250, 250, std::nullopt};
  std::vector<MarkerLinePlace> places = marker_line_places(markers, scroll, 0.02);
  ASSERT_EQ(places.size(), 3u);
  EXPECT_DOUBLE_EQ(places[0].x, 0.0);
  EXPECT_EQ(places[0].label, "a b");
  EXPECT_DOUBLE_EQ(places[1].x, 0.2);
  EXPECT_DOUBLE_EQ(places[2].x, 249.0 / 250.0);
  EXPECT_EQ(places[2].label, "1");

  // Fewer samples than the window: the oldest is at the left edge.
  scroll.count = 100;
  places = marker_line_places(markers, scroll, 0.0);
  ASSERT_EQ(places.size(), 1u);
  EXPECT_DOUBLE_EQ(places[0].x, 99.0 / 250.0);

  // Sweep after 350 samples in a window of 250 with a gap of 5: sample n is drawn at column
  // n mod 250, the newest (349) at the cursor, column 99, and samples 100-104 lie in the gap.
  // The line after the wrap, left of the one before it, is still far enough from it.
  MarkerView sweep{350, 300, 250, 250, sweep_layout(350, 250, 5)};
  markers = {{100, 1.0, "a"}, {105, 1.0, "b"}, {349, 1.0, "c"}};
  places = marker_line_places(markers, sweep, 0.02);
  ASSERT_EQ(places.size(), 2u);
  EXPECT_DOUBLE_EQ(places[0].x, 105.0 / 250.0);
  EXPECT_EQ(places[0].label, "b");
  EXPECT_DOUBLE_EQ(places[1].x, 99.0 / 250.0);
}

TEST(MarkerPlacer, AMarkerGoesToTheNearestSampleOnceItIsReceivedAndWaitsBeforeThat) {
  // 250 Hz from LSL time 100 s: sample n at 100 + n / 250.
  const MarkerPlacer::SampleAt sample_at = [](double t) {
    return std::optional<long long>(std::llround((t - 100.0) * 250.0));
  };
  MarkerPlacer placer;
  placer.add({"old", std::nan(""), 100.0 + 10.003 / 250.0, "s"});  // nearest sample 10
  placer.add({"ahead", 2.0, 100.0 + 60.0 / 250.0, "s"});
  placer.add({"before the stream", 3.0, 99.0, "s"});
  std::vector<Marker> placed = placer.place(sample_at, 50);
  ASSERT_EQ(placed.size(), 1u);
  EXPECT_EQ(placed[0].sample, 10);
  EXPECT_EQ(placed[0].label, "old");
  EXPECT_EQ(placed[0].source, MarkerSource::Lsl);
  EXPECT_EQ(placed[0].stream, "s");
  EXPECT_EQ(placer.waiting(), 1u);
  placed = placer.place(sample_at, 60);
  ASSERT_EQ(placed.size(), 1u);
  EXPECT_EQ(placed[0].sample, 60);
  EXPECT_EQ(placed[0].value, 2.0);
  // Without a clock (before the stream's first block) everything waits.
  placer.add({"early", 4.0, 100.0, "s"});
  EXPECT_TRUE(placer.place([](double) { return std::optional<long long>(); }, 1000).empty());
  EXPECT_EQ(placer.waiting(), 1u);
}

// 250 Hz from LSL time 100 s: sample n at 100 + n / 250.
std::optional<long long> sample_at_250_hz_from_100_s(double t) {
  // As the stream's clock model: no sample for a time that is not finite.
  if (!std::isfinite(t)) return std::nullopt;
  return std::llround((t - 100.0) * 250.0);
}

TEST(MarkerPlacer, NotANumberStampBlocksNoMarkerAfterIt) {
  MarkerPlacer placer;
  placer.add({"nan", NaN, NaN, "s"});
  placer.add({"good", NaN, 100.0 + 10.0 / 250.0, "s"});
  const std::vector<Marker> placed = placer.place(sample_at_250_hz_from_100_s, 50);
  ASSERT_EQ(placed.size(), 1u);
  EXPECT_EQ(placed[0].label, "good");
  EXPECT_EQ(placed[0].sample, 10);
  EXPECT_EQ(placer.waiting(), 0u);
}

TEST(MarkerPlacer, UnusableStampsAreDroppedAndCountedByKind) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double stamp;
    MarkerDrop why;
  };
  // The stream's newest sample is 1000 (104 s); a minute is 15000 samples, an hour 900000.
  const std::vector<Case> cases = {
      {NaN, MarkerDrop::not_a_number},    {inf, MarkerDrop::infinite},
      {-inf, MarkerDrop::infinite},       {-0.5, MarkerDrop::negative},
      {-3500.0, MarkerDrop::negative},    {50.0, MarkerDrop::before_stream},
      {99.99, MarkerDrop::before_stream}, {104.0 + 60.1, MarkerDrop::minute_ahead},
  };
  MarkerPlacer placer(250.0);
  for (const Case& c : cases) placer.add({"x", NaN, c.stamp, "s"});
  // An hour before the first sample on a clock that has run for longer than that.
  const MarkerPlacer::SampleAt late_clock = [](double t) {
    return std::optional<long long>(std::llround((t - 5000.0) * 250.0));
  };
  MarkerPlacer far(250.0);
  far.add({"hour", NaN, 5000.0 - 3600.5, "s"});
  far.add({"minute", NaN, 5000.0 - 3599.0, "s"});
  EXPECT_TRUE(far.place(late_clock, 1000).empty());
  EXPECT_EQ(far.drops().counted(MarkerDrop::hour_before_stream), 1);
  EXPECT_EQ(far.drops().counted(MarkerDrop::before_stream), 1);

  // Just within a minute ahead: waits for its sample.
  placer.add({"soon", NaN, 104.0 + 59.0, "s"});
  EXPECT_TRUE(placer.place(sample_at_250_hz_from_100_s, 1000).empty());
  EXPECT_EQ(placer.waiting(), 1u);
  EXPECT_EQ(placer.drops().counted(MarkerDrop::not_a_number), 1);
  EXPECT_EQ(placer.drops().counted(MarkerDrop::infinite), 2);
  EXPECT_EQ(placer.drops().counted(MarkerDrop::negative), 2);
  EXPECT_EQ(placer.drops().counted(MarkerDrop::before_stream), 2);
  EXPECT_EQ(placer.drops().counted(MarkerDrop::minute_ahead), 1);
  // The stream ends with it still waiting.
  placer.clear();
  EXPECT_EQ(placer.drops().counted(MarkerDrop::after_stream), 1);
}

TEST(MarkerDropReport, EachKindIsToldOnceAtFirstThenItsCountAtMostEveryFiveSeconds) {
  MarkerDropReport report;
  EXPECT_TRUE(report.due(0.0, false).empty());
  report.count(MarkerDrop::not_a_number, 3);
  EXPECT_EQ(report.due(10.0, false),
            (std::vector<std::string>{"LSL markers dropped: 3 with unusable time stamps (not a "
                                      "number)."}));
  // A flood of the same kind: nothing more until five seconds have passed.
  for (int i = 0; i < 1000; ++i) report.count(MarkerDrop::not_a_number);
  EXPECT_TRUE(report.due(11.0, false).empty());
  EXPECT_TRUE(report.due(14.9, false).empty());
  // A new kind is told at once, with the grown count beside it.
  report.count(MarkerDrop::minute_ahead);
  EXPECT_EQ(report.due(14.9, false),
            (std::vector<std::string>{
                "LSL markers dropped: 1003 with unusable time stamps (not a number).",
                "LSL markers dropped: 1 with unusable time stamps (more than a minute ahead of the "
                "stream's newest sample)."}));
  report.count(MarkerDrop::negative, 2);
  report.count(MarkerDrop::minute_ahead, 0);
  report.count(MarkerDrop::before_stream, 4);
  report.count(MarkerDrop::after_stream, 5);
  report.count(MarkerDrop::infinite);
  report.count(MarkerDrop::hour_before_stream);
  EXPECT_EQ(report.due(15.0, false).size(), 5u);
  report.count(MarkerDrop::negative);
  EXPECT_TRUE(report.due(16.0, false).empty());
  // The end of a recording tells the count as it stands, whenever it comes.
  EXPECT_EQ(
      report.due(16.0, true),
      (std::vector<std::string>{"LSL markers dropped: 3 with unusable time stamps (negative)."}));
  EXPECT_TRUE(report.due(30.0, true).empty());
}

TEST(MarkerDropReport, LinesOfTheOtherKinds) {
  EXPECT_EQ(marker_drop_line(MarkerDrop::infinite, 2),
            "LSL markers dropped: 2 with unusable time stamps (infinite).");
  EXPECT_EQ(marker_drop_line(MarkerDrop::hour_before_stream, 1),
            "LSL markers dropped: 1 with unusable time stamps (more than an hour before the "
            "stream's first sample).");
  EXPECT_EQ(marker_drop_line(MarkerDrop::before_stream, 7),
            "LSL markers dropped: 7 stamped before the stream's first sample.");
  EXPECT_EQ(marker_drop_line(MarkerDrop::after_stream, 1),
            "LSL markers dropped: 1 stamped after the stream's last sample.");
  EXPECT_EQ(markers_after_recording_note(1, 0.84),
            "Recording ends: 1 LSL marker stamped 0.840 s after its last sample is recorded at "
            "that sample.");
  EXPECT_EQ(markers_after_recording_note(3, 1.5),
            "Recording ends: 3 LSL markers stamped up to 1.500 s after its last sample are "
            "recorded at that sample.");
}

// The flood: 300,000 markers on the 1250 samples of 5 s of trace at 250 Hz.
TEST(ShownMarkers, AFloodHoldsAtMostOneMarkerPerSampleOfTheRing) {
  State& s = state();
  s.streaming = true;
  marker_session().shown.clear();
  for (long long i = 0; i < 300000; ++i) {
    Marker marker{10000 + i / 240, NaN, "flood " + std::to_string(i), MarkerSource::Lsl,
                  "a stream with a long name"};
    add_marker(marker);
  }
  s.streaming = false;
  EXPECT_LE(marker_session().shown.size(), 1250u);
}

TEST(ShownMarkers, TheFirstMarkerOfASampleStandsForItAndOldOnesGo) {
  ShownMarkers shown;
  shown.add({100, 1.0, "first"}, 50);
  shown.add({100, 2.0, "second"}, 50);
  shown.add({120, 3.0, std::string(500, 'x')}, 50);
  shown.add({90, 4.0, "late but kept"}, 50);
  shown.add({60, 5.0, "too old"}, 50);
  std::vector<Marker> all = shown.between(0, 1000);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].label, "late but kept");
  EXPECT_EQ(all[1].label, "first");
  EXPECT_EQ(all[2].label.size(), ShownMarkers::LABEL_BYTES_KEPT);
  EXPECT_EQ(shown.between(95, 120).size(), 1u);
  // The newest at 200: everything before 150 goes.
  shown.add({200, 6.0, "new"}, 50);
  all = shown.between(0, 1000);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].sample, 200);
}

TEST(ShownMarkers, AFloodOnScreenDrawsAtMostOneLinePerFourPixels) {
  ShownMarkers shown;
  for (long long i = 0; i < 300000; ++i)
    shown.add({i / 240, NaN, "f" + std::to_string(i), MarkerSource::Lsl}, 5000);
  // 5 s at 250 Hz on 1000 px: lines 4 px (0.02 s) apart at least.
  const MarkerView view{1250, 1250, 1250, 250, std::nullopt};
  const std::vector<MarkerLinePlace> places =
      marker_line_places(shown.between(0, 1250), view, 4 * 5.0 / 1000);
  EXPECT_LE(places.size(), 250u);
  EXPECT_GE(places.size(), 200u);
  EXPECT_EQ(places.front().label, "f0");
}

}  // namespace
}  // namespace corvane
