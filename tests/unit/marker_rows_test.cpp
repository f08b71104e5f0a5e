// Markers found in the board's marker row and trigger-pin rows, and the display's marker lines.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "markers/lsl_markers.h"
#include "markers/marker_controls.h"
#include "markers/marker_rows.h"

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

}  // namespace
}  // namespace corvane
