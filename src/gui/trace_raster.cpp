// Strip-chart traces in raw pixel memory.
#include "gui/trace_raster.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace corvane {

namespace {

// Clips the segment to the box (Liang-Barsky); false when nothing of it is inside.
bool clip_segment(double& x0, double& y0, double& x1, double& y1, double left, double top,
                  double right, double bottom) {
  const double dx = x1 - x0;
  const double dy = y1 - y0;
  double t0 = 0.0;
  double t1 = 1.0;
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {x0 - left, right - x0, y0 - top, bottom - y0};
  for (int i = 0; i < 4; ++i) {
    if (p[i] == 0.0) {
      if (q[i] < 0.0) return false;
      continue;
    }
    const double t = q[i] / p[i];
    if (p[i] < 0.0) {
      if (t > t1) return false;
      t0 = std::max(t0, t);
    } else {
      if (t < t0) return false;
      t1 = std::min(t1, t);
    }
  }
  const double sx = x0;
  const double sy = y0;
  x0 = sx + t0 * dx;
  y0 = sy + t0 * dy;
  x1 = sx + t1 * dx;
  y1 = sy + t1 * dy;
  return true;
}

// Clipped coordinates are never below -0.5, so truncation rounds to the nearest pixel.
int nearest(double v) {
  return static_cast<int>(v + 0.5);
}

}  // namespace

void trace_column_spans(const double* xs, const double* ys, int count, const PixelRect& clip,
                        ColumnSpans& spans) {
  spans.left = clip.left;
  const int width = std::max(0, clip.right - clip.left + 1);
  spans.low.assign(static_cast<std::size_t>(width), INT_MAX);
  spans.high.assign(static_cast<std::size_t>(width), INT_MIN);
  if (clip.empty()) return;
  const double left = clip.left - 0.5;
  const double right = clip.right + 0.499;
  const double top = clip.top - 0.5;
  const double bottom = clip.bottom + 0.499;
  // Consecutive segments share their end column: its run is gathered here and written once
  // the line moves on.
  int open = INT_MIN;
  int open_low = 0, open_high = 0;
  const auto close = [&] {
    if (open == INT_MIN) return;
    const auto i = static_cast<std::size_t>(open - clip.left);
    spans.low[i] = std::min(spans.low[i], open_low);
    spans.high[i] = std::max(spans.high[i], open_high);
  };
  const auto add = [&](int column, int a, int b) {
    const int low = std::min(a, b);
    const int high = std::max(a, b);
    if (column == open) {
      open_low = std::min(open_low, low);
      open_high = std::max(open_high, high);
      return;
    }
    close();
    open = column;
    open_low = low;
    open_high = high;
  };
  for (int k = 0; k + 1 < count; ++k) {
    double x0 = xs[k], y0 = ys[k], x1 = xs[k + 1], y1 = ys[k + 1];
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) {
      continue;
    }
    if (x1 < x0) {
      std::swap(x0, x1);
      std::swap(y0, y1);
    }
    // Most segments lie wholly inside; only the others need clipping.
    const bool inside = x0 >= left && x1 <= right && std::min(y0, y1) >= top &&
                        std::max(y0, y1) <= bottom;
    if (!inside) {
      if (!clip_segment(x0, y0, x1, y1, left, top, right, bottom)) continue;
      // Rounding can leave a clipped end a hair outside the box, which would round to the
      // pixel beyond the clip.
      x0 = std::clamp(x0, left, right);
      x1 = std::clamp(x1, left, right);
      y0 = std::clamp(y0, top, bottom);
      y1 = std::clamp(y1, top, bottom);
    }
    const int c0 = nearest(x0);
    const int c1 = nearest(x1);
    const int end = nearest(y1);
    if (c0 == c1) {
      add(c0, nearest(y0), end);
      continue;
    }
    // The segment's part within each column runs between its values at the column's edges
    // (its own ends in the first and last column).
    const double slope = (y1 - y0) / (x1 - x0);
    int from = nearest(y0);
    for (int c = c0; c < c1; ++c) {
      const int to = nearest(y0 + slope * (c + 0.5 - x0));
      add(c, from, to);
      from = to;
    }
    add(c1, from, end);
  }
  close();
}

void draw_column_spans(std::uint32_t* pixels, int stride, const ColumnSpans& spans,
                       std::uint32_t colour) {
  for (std::size_t i = 0; i < spans.low.size(); ++i) {
    if (spans.low[i] > spans.high[i]) continue;
    const int x = spans.left + static_cast<int>(i);
    std::uint32_t* p = pixels + static_cast<std::ptrdiff_t>(spans.low[i]) * stride + x;
    for (int y = spans.low[i]; y <= spans.high[i]; ++y, p += stride) *p = colour;
  }
}

// The per-pixel comparisons vectorise (the default optimisation level leaves this loop scalar).
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("tree-vectorize")))
#endif
void flag_backdrop_lines(const std::uint32_t* pixels, int stride, int width, int height,
                         const PixelRect& area, std::uint32_t background,
                         std::vector<char>& row_flags, std::vector<char>& column_flags) {
  row_flags.assign(static_cast<std::size_t>(std::max(0, height)), 0);
  column_flags.assign(static_cast<std::size_t>(std::max(0, width)), 0);
  const int left = std::max(0, area.left);
  const int right = std::min(width - 1, area.right);
  const int top = std::max(0, area.top);
  const int bottom = std::min(height - 1, area.bottom);
  const int span = right - left + 1;
  for (int y = top; y <= bottom; ++y) {
    const std::uint32_t* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    int differing = 0;
    for (int x = left; x <= right; ++x) differing += row[x] != background;
    if (differing > span / 4) {
      row_flags[static_cast<std::size_t>(y)] = 1;
    } else if (differing > 0) {
      for (int x = left; x <= right; ++x) {
        if (row[x] != background) column_flags[static_cast<std::size_t>(x)] = 1;
      }
    }
  }
}

void move_column_spans(std::uint32_t* pixels, int stride, const ColumnSpans& before,
                       const ColumnSpans& after, std::uint32_t colour,
                       const BackdropView& backdrop) {
  const std::size_t columns = std::min(before.low.size(), after.low.size());
  for (std::size_t i = 0; i < columns; ++i) {
    const int x = after.left + static_cast<int>(i);
    const int old_low = before.low[i], old_high = before.high[i];
    const int low = after.low[i], high = after.high[i];
    // Rows of the old run outside the new one: the backdrop again.
    for (int y = old_low; y <= old_high; ++y) {
      if (y >= low && y <= high) {
        y = high;
        continue;
      }
      pixels[static_cast<std::ptrdiff_t>(y) * stride + x] = backdrop.at(x, y);
    }
    // Rows of the new run not already in the trace's colour.
    for (int y = low; y <= high; ++y) {
      if (y >= old_low && y <= old_high) {
        y = old_high;
        continue;
      }
      pixels[static_cast<std::ptrdiff_t>(y) * stride + x] = colour;
    }
  }
}

}  // namespace corvane
