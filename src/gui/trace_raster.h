// A strip-chart trace drawn straight into 32-bit pixel memory (a QImage's bits, say) as one run
// of rows per pixel column. No Qt types; the buffers are reused from frame to frame.
#pragma once

#include <cstdint>
#include <vector>

namespace corvane {

// A rectangle of pixels, right and bottom inclusive.
struct PixelRect {
  int left = 0;
  int top = 0;
  int right = -1;
  int bottom = -1;
  bool empty() const { return right < left || bottom < top; }
};

// The pixels of a 1 px polyline, column by column: in column left + i it covers the rows
// low[i]..high[i] (none where low[i] > high[i]). A polyline whose x never decreases covers one
// unbroken run of rows in each column.
struct ColumnSpans {
  int left = 0;
  std::vector<int> low, high;
};

// The column spans of the polyline through (xs[k], ys[k]) (pixel coordinates whose integer
// values are pixel centres; x must not decrease), clipped to `clip`, which must lie at
// non-negative coordinates. A non-finite point breaks the line.
void trace_column_spans(const double* xs, const double* ys, int count, const PixelRect& clip,
                        ColumnSpans& spans);

// Writes the spans in `colour` into pixels with a row stride of `stride` pixels.
void draw_column_spans(std::uint32_t* pixels, int stride, const ColumnSpans& spans,
                       std::uint32_t colour);

// The backdrop under a trace, seen from the target: target pixel (x, y) shows backdrop pixel
// (x - dx, y - dy). Most of a plot is plain background; only the pixels of flagged rows and
// columns are read, so that restoring a pixel seldom touches the backdrop's memory.
struct BackdropView {
  const std::uint32_t* pixels = nullptr;
  int stride = 0;
  int dx = 0;
  int dy = 0;
  std::uint32_t background = 0;
  // Per backdrop row and column: 1 where pixels other than the background may lie.
  const char* row_flags = nullptr;
  const char* column_flags = nullptr;

  std::uint32_t at(int x, int y) const {
    const int bx = x - dx;
    const int by = y - dy;
    if (!row_flags[by] && !column_flags[bx]) return background;
    return pixels[static_cast<std::ptrdiff_t>(by) * stride + bx];
  }
};

// Flags for a BackdropView of `area` (backdrop pixels) of an image of width x height pixels:
// rows mostly unlike the background (grid lines across the plot) are flagged whole; in the other
// rows, the columns holding any pixel unlike the background are flagged.
void flag_backdrop_lines(const std::uint32_t* pixels, int stride, int width, int height,
                         const PixelRect& area, std::uint32_t background,
                         std::vector<char>& row_flags, std::vector<char>& column_flags);

// Moves a trace drawn as `before` to `after` in place (both spans over the same columns): the
// pixels of `before` that `after` does not cover get the backdrop's pixel back, and `after` is
// drawn in `colour`. Only the trace's pixels are touched, so a frame writes a fraction of the
// plot.
void move_column_spans(std::uint32_t* pixels, int stride, const ColumnSpans& before,
                       const ColumnSpans& after, std::uint32_t colour,
                       const BackdropView& backdrop);

}  // namespace corvane
