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
    if (!inside && !clip_segment(x0, y0, x1, y1, left, top, right, bottom)) continue;
    const int c0 = nearest(x0);
    const int c1 = nearest(x1);
    if (c0 == c1) {
      const auto i = static_cast<std::size_t>(c0 - clip.left);
      spans.low[i] = std::min(spans.low[i], nearest(std::min(y0, y1)));
      spans.high[i] = std::max(spans.high[i], nearest(std::max(y0, y1)));
      continue;
    }
    const double slope = (y1 - y0) / (x1 - x0);
    for (int c = c0; c <= c1; ++c) {
      // The part of the segment within this column's pixel.
      const double ya = c == c0 ? y0 : y0 + slope * (c - 0.5 - x0);
      const double yb = c == c1 ? y1 : y0 + slope * (c + 0.5 - x0);
      const auto i = static_cast<std::size_t>(c - clip.left);
      spans.low[i] = std::min(spans.low[i], nearest(std::min(ya, yb)));
      spans.high[i] = std::max(spans.high[i], nearest(std::max(ya, yb)));
    }
  }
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

}  // namespace corvane
