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

}  // namespace corvane
