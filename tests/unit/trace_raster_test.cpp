// The strip-chart trace as runs of rows per pixel column, and its writing into pixel memory.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "gui/trace_raster.h"

namespace corvane {
namespace {

struct SpanCase {
  const char* name;
  std::vector<double> xs, ys;
  PixelRect clip;
  // Expected (low, high) per column of the clip; (1, 0) for an empty column.
  std::vector<std::pair<int, int>> expected;
};

TEST(TraceRaster, ColumnSpans) {
  const double nan = std::nan("");
  const std::vector<SpanCase> cases = {
      {"flat line", {0, 4}, {2, 2}, {0, 0, 4, 9}, {{2, 2}, {2, 2}, {2, 2}, {2, 2}, {2, 2}}},
      // Half of a steep segment in each of its two columns, meeting at its middle.
      {"steep segment", {1, 2}, {0, 8}, {0, 0, 3, 9}, {{1, 0}, {0, 4}, {4, 8}, {1, 0}}},
      {"both ends in one column", {1.2, 1.4}, {7, 3}, {0, 0, 2, 9}, {{1, 0}, {3, 7}, {1, 0}}},
      // A spike far beyond the plot leaves it at once, through the edge, never wrapped around.
      {"clipped spike", {0, 1, 2}, {5, 1e9, 5}, {0, 0, 2, 9}, {{5, 9}, {1, 0}, {5, 9}}},
      {"wholly above", {0, 2}, {-50, -40}, {0, 0, 2, 9}, {{1, 0}, {1, 0}, {1, 0}}},
      // A missing sample breaks the line on both sides of it.
      {"gap", {0, 1, 2, 3}, {3, nan, 3, 3}, {0, 0, 3, 9}, {{1, 0}, {1, 0}, {3, 3}, {3, 3}}},
      {"clip offset", {10, 12}, {20, 20}, {11, 15, 13, 25}, {{20, 20}, {20, 20}, {1, 0}}},
      // Clipped at the top edge, the segment's new end lies a rounding error above the edge;
      // its run still starts in the clip's first row, never in the row above it.
      {"entering through the top",
       {5.1, 9.2},
       {-12.4, 4.7},
       {1, 1, 9, 9},
       {{1, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 2}, {2, 5}}},
  };
  for (const SpanCase& c : cases) {
    ColumnSpans spans;
    trace_column_spans(c.xs.data(), c.ys.data(), static_cast<int>(c.xs.size()), c.clip, spans);
    ASSERT_EQ(spans.low.size(), c.expected.size()) << c.name;
    EXPECT_EQ(spans.left, c.clip.left) << c.name;
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      const bool empty = c.expected[i].first > c.expected[i].second;
      if (empty) {
        EXPECT_GT(spans.low[i], spans.high[i]) << c.name << " column " << i;
      } else {
        EXPECT_EQ(spans.low[i], c.expected[i].first) << c.name << " column " << i;
        EXPECT_EQ(spans.high[i], c.expected[i].second) << c.name << " column " << i;
      }
    }
  }
}

// Every column of a connected line holds pixels, and the runs of neighbouring columns touch: no
// gaps in a trace however steep.
TEST(TraceRaster, SteepZigZagStaysConnected) {
  std::vector<double> xs, ys;
  for (int k = 0; k < 40; ++k) {
    xs.push_back(k * 1.3);
    ys.push_back(k % 2 ? 1.0 : 58.0);
  }
  ColumnSpans spans;
  trace_column_spans(xs.data(), ys.data(), 40, {0, 0, 50, 59}, spans);
  for (std::size_t i = 0; i < spans.low.size(); ++i) {
    ASSERT_LE(spans.low[i], spans.high[i]) << i;
    if (i > 0) {
      EXPECT_LE(spans.low[i], spans.high[i - 1] + 1) << i;
      EXPECT_GE(spans.high[i], spans.low[i - 1] - 1) << i;
    }
  }
}

TEST(TraceRaster, DrawWritesExactlyTheSpans) {
  const int stride = 8;
  std::vector<std::uint32_t> pixels(stride * 6, 0u);
  ColumnSpans spans;
  spans.left = 2;
  spans.low = {1, INT_MAX, 0};
  spans.high = {3, INT_MIN, 0};
  draw_column_spans(pixels.data(), stride, spans, 0xff123456u);
  std::vector<std::pair<int, int>> written;
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < stride; ++x) {
      if (pixels[y * stride + x] == 0xff123456u) written.emplace_back(x, y);
    }
  }
  const std::vector<std::pair<int, int>> expected = {{4, 0}, {2, 1}, {2, 2}, {2, 3}};
  EXPECT_EQ(written, expected);
}

// A backdrop of background with one grid line across and one line down: the line across is a
// flagged row, the line down a flagged column, and a view of it reads back every pixel right.
TEST(TraceRaster, BackdropViewFlagsItsLines) {
  const int w = 12, h = 8;
  const std::uint32_t bg = 0xff1a1c24u, grid = 0xff40424au, axis = 0xff909090u;
  std::vector<std::uint32_t> image(w * h, bg);
  for (int x = 0; x < w; ++x) image[3 * w + x] = grid;  // across
  for (int y = 0; y < h; ++y) image[y * w + 9] = axis;   // down
  image[6 * w + 4] = grid;                              // a lone tick
  std::vector<char> rows, columns;
  flag_backdrop_lines(image.data(), w, w, h, {1, 0, 11, 7}, bg, rows, columns);
  EXPECT_EQ(rows, std::vector<char>({0, 0, 0, 1, 0, 0, 0, 0}));
  EXPECT_EQ(columns, std::vector<char>({0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0}));
  BackdropView view;
  view.pixels = image.data();
  view.stride = w;
  view.background = bg;
  view.row_flags = rows.data();
  view.column_flags = columns.data();
  for (int y = 0; y < h; ++y) {
    for (int x = 1; x < w; ++x) EXPECT_EQ(view.at(x, y), image[y * w + x]) << x << "," << y;
  }
}

// Moving a trace restores what it leaves from the backdrop (at the backdrop's own offset) and
// touches nothing it neither leaves nor enters.
TEST(TraceRaster, MoveRestoresTheBackdropUnderTheOldTrace) {
  const int stride = 4;
  const std::uint32_t colour = 0xff00ff00u;
  std::vector<std::uint32_t> backdrop(stride * 10);
  for (std::size_t i = 0; i < backdrop.size(); ++i) backdrop[i] = 0xff000000u + i;
  ColumnSpans before, after;
  before.left = after.left = 2;  // target column 2 is backdrop column 1
  before.low = {3, 4};
  before.high = {6, 4};
  after.low = {5, INT_MAX};
  after.high = {8, INT_MIN};
  std::vector<std::uint32_t> target(stride * 12, 0xffeeeeeeu);
  for (int y = 3; y <= 6; ++y) target[y * stride + 2] = colour;
  target[4 * stride + 3] = colour;
  // Target (x, y) shows backdrop (x - 1, y - 2); every backdrop row is flagged, so each
  // restored pixel is read.
  const std::vector<char> rows(10, 1), columns(stride, 0);
  BackdropView view;
  view.pixels = backdrop.data();
  view.stride = stride;
  view.dx = 1;
  view.dy = 2;
  view.row_flags = rows.data();
  view.column_flags = columns.data();
  move_column_spans(target.data(), stride, before, after, colour, view);
  const std::uint32_t untouched = 0xffeeeeeeu;
  const std::vector<std::uint32_t> column2 = {untouched, untouched, untouched,
                                              backdrop[1 * stride + 1], backdrop[2 * stride + 1],
                                              colour, colour, colour, colour, untouched};
  for (int y = 0; y < 10; ++y) EXPECT_EQ(target[y * stride + 2], column2[y]) << "row " << y;
  EXPECT_EQ(target[4 * stride + 3], backdrop[2 * stride + 2]);
  EXPECT_EQ(target[5 * stride + 3], untouched);
}

}  // namespace
}  // namespace corvane
