// Plot widgets with the application's plotting defaults, and small helpers shared by the panels.
// GUI thread only.
#pragma once

#include <qcustomplot.h>
#include <QImage>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "gui/trace_raster.h"

class QCustomPlot;
class QString;
class QCPAxisRect;
class QHBoxLayout;
class QVBoxLayout;
class QWidget;

namespace corvane {

// A panel of the main window: a vertical stack without margins, topped by a panel header (at
// least 36 px high, 12/4/8/4 px margins) whose first row, header_layout, the caller fills.
// Controls put into wrap_group stay in the first row, where the caller placed the group, while
// the header is wide enough for one row; on a narrower header the group moves to a second row,
// so that no control is cut off. The header asks only for the width of the wrapped form.
struct PanelFrame {
  QWidget* panel;
  QVBoxLayout* layout;
  QWidget* header;
  QHBoxLayout* header_layout;
  QWidget* wrap_group;
  QHBoxLayout* wrap_layout;
};
PanelFrame make_panel_frame(int header_spacing);
// Puts the wrap group made last (wrap_group, or the one add_wrap_group made) at the current end
// of the header's first row.
void place_wrap_group(const PanelFrame& frame);
// Another wrap group for the header, filled through the returned layout and placed by
// place_wrap_group. While the header is too narrow for one row, the groups leave the first row
// from the last one on and fill the rows below it in order.
QHBoxLayout* add_wrap_group(const PanelFrame& frame);

// A plot widget (a DirectPlotWidget) with antialiasing off, the content background and the
// secondary foreground.
QCustomPlot* make_plot_widget(QWidget* parent = nullptr);

// Asks a plot to draw itself again at the next paint: redraw() for a DirectPlotWidget, else a
// queued replot.
void redraw_plot(QCustomPlot* plot);

// Gives the axes of a plot the default foreground colour.
void apply_axis_defaults(QCPAxisRect* plot);

// Empties a grid-of-plots widget: items, curves and every plot of its layout.
void clear_plot_area(QCustomPlot* area);

// Adds one plot at row 0, column 0 of an emptied plot area.
QCPAxisRect* add_plot(QCustomPlot* area);

// Adds one plot at row 0, column 0 of an emptied plot area, under a title line.
QCPAxisRect* add_titled_plot(QCustomPlot* area, const QString& title);

// The unit circle on a plot (the head's outline), drawn with the given pen.
QCPCurve* add_unit_circle(QCPAxisRect* plot, const QPen& pen);

// Keeps one unit in x as long as one unit in y on screen, showing at least the given ranges.
void lock_equal_aspect(QCustomPlot* area, QCPAxisRect* plot, double xmin, double xmax, double ymin,
                       double ymax);

// A plot that fills its background and draws its layout and every visible layer straight onto
// the widget at each paint. The library's own replot path would clear one transparent buffer per
// layer group, draw into it and blend it onto the widget; here a redraw is one opaque pass,
// painted together with every other widget that changed.
class DirectPlotWidget : public QCustomPlot {
 public:
  explicit DirectPlotWidget(QWidget* parent = nullptr);
  // Draws the plot again at the next paint.
  void redraw() { update(); }
  // Paint events handled so far (benchmarks and tests check that frames really paint).
  long long paint_count() const { return paint_count_; }

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  // A new size is drawn at the next paint.
  void resizeEvent(QResizeEvent* event) override;

  long long paint_count_ = 0;
};

// The pixels a painter paints, where a frame can write them itself: a plain 32-bit image (the
// usual backing store) at a whole-pixel offset, without scaling.
struct DirectPixels {
  QImage* image;
  QPoint offset;  // painter to device pixels
  QRect clip;     // device pixels: the asked area within the device, the paint's clip and the
                  // painter's own (rectangular) clip
};
// The painter's pixels within `area` (painter coordinates); nothing for any other device
// (pictures, printers, scaled screens) or a clip other than one rectangle.
std::optional<DirectPixels> direct_pixels(QPainter& painter, const QRect& area);

// Where a marker's label of `text_width` px starts: 3 px right of its line at `line_x`, or 3 px
// left of it where the right side would run past `plot_right` (a marker at the newest sample),
// never left of `plot_left`.
int marker_label_left(int line_x, int text_width, int plot_left, int plot_right);

// A line graph whose 1 px line, on direct pixels, is written as one run of rows per pixel
// column (as the strip chart's rows are) instead of going through the painter's line stroker;
// on any other device, or with another pen, it draws as usual.
class DirectGraph : public QCPGraph {
 public:
  using QCPGraph::QCPGraph;
  // Lines written straight into pixels so far (tests check that the direct path runs).
  long long direct_draws() const { return direct_draws_; }

 protected:
  void drawLinePlot(QCPPainter* painter, const QVector<QPointF>& lines) const override;

 private:
  mutable std::vector<double> xs_, ys_;
  mutable ColumnSpans spans_;
  mutable long long direct_draws_ = 0;
};

// A line graph that the strip chart paints itself, straight onto the widget.
class TraceGraph : public QCPGraph {
 public:
  using QCPGraph::QCPGraph;
  void paint_on(QCPPainter* painter);
};

// One strip-chart row: axes, grid and labels are drawn into one opaque image (the backdrop) when
// the Y range changes (refit); a frame in between repaints the plot rectangle only.
// On a plain 32-bit backing store (the usual case) the trace is written into the store's pixels
// as one run of rows per pixel column, a third of the cost of the painter's line stroker, and a
// frame that follows one of its own only moves the trace: the pixels the old trace leaves get
// the backdrop back and the new trace is written, so a frame touches a fraction of the plot.
// Any other paint (a refit, an expose, a moved row, a new store) copies the backdrop whole;
// elsewhere (pictures, printers, scaled screens) the trace graph draws itself.
class TracePlotWidget : public DirectPlotWidget {
 public:
  explicit TracePlotWidget(QWidget* parent = nullptr);
  // The trace graph on the given axis rect; the plot owns it.
  TraceGraph* add_trace(QCPAxisRect* plot);
  TraceGraph* trace() const { return trace_; }
  // Repaints the trace over the cached axes at the next paint: only the plot rectangle, since the
  // axes around it have not changed.
  void refresh_trace();
  // Frames whose trace was written straight into the backing store's pixels, and of those the
  // ones that only moved the trace drawn before.
  long long direct_frames() const { return direct_frames_; }
  long long moved_frames() const { return moved_frames_; }
  // Redraws axes, grid and labels (after a range change) and the trace at the next paint.
  void refit() {
    backdrop_stale_ = true;
    update();
  }
  // Sweep: the trace stands still and a frame repaints only the key ranges that changed
  // (refresh_key_ranges), each from the backdrop and the trace's points within it.
  void set_sweep(bool sweep) { sweep_ = sweep; }
  bool sweep() const { return sweep_; }
  void refresh_key_ranges(const std::vector<std::pair<double, double>>& ranges);
  // The plot's columns over the key ranges (widget coordinates; apart, from left to right), or
  // nothing when the row must be repainted whole (new axes to draw, an empty plot).
  std::optional<std::vector<QRect>> key_range_columns(
      const std::vector<std::pair<double, double>>& ranges) const;
  // Whether a sweep frame over these rectangles (widget coordinates) can only move the trace,
  // straight in `image` where the widget's origin lies at `offset`: whole columns of the drawn
  // trace's rows, over the pixels that still hold it, with no marker lines.
  bool can_move_trace_columns(const std::vector<QRect>& rects, const QImage& image,
                              QPoint offset) const;
  // Moves the trace there (after can_move_trace_columns said it can), and counts the frame.
  void move_trace_columns(const std::vector<QRect>& rects, QImage* image, QPoint offset);
  // Frames of a sweep that repainted part of the plot only (those that only moved the trace in
  // the columns they repainted count as moved frames too).
  long long partial_frames() const { return partial_frames_; }
  // Vertical marker lines at these keys of the time axis, drawn over the trace; a non-empty text
  // is written at the line's top.
  struct MarkerLine {
    double key = 0.0;
    QString text;
    bool operator==(const MarkerLine& o) const { return key == o.key && text == o.text; }
  };
  void set_marker_lines(std::vector<MarkerLine> lines);
  const std::vector<MarkerLine>& marker_lines() const { return marker_lines_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // The trace as last written into the pixels, while they still hold it.
  struct DrawnTrace {
    bool valid = false;
    const uchar* bits = nullptr;
    qsizetype bytes_per_line = 0;
    QSize device_size;
    QPoint offset;
    QRect plot;
    // The part of the plot written (widget coordinates): whole columns, over the rows shown (a
    // row partly scrolled out of view is written only where it shows).
    QRect area;
    QRgb colour = 0;
  };

  void render_backdrop();
  // The painter's pixels within the plot rectangle when the trace can be written into them.
  std::optional<DirectPixels> direct_target(QPainter& painter, const QRect& area) const;
  // The trace's column spans in the target's device pixels, into spans_: all its points, or
  // those from index `first` to `last` (inclusive).
  void map_trace_spans(const DirectPixels& target, int first = 0, int last = -1);
  // Repaints each rectangle of the region from the backdrop and the trace's points over it;
  // whole columns of the plot over the pixels that still hold the drawn trace only move it.
  void paint_partial(QCPPainter& painter, const QRegion& region);
  // In a paint event: a sweep frame whose every rectangle is whole columns of the plot over the
  // pixels that still hold the drawn trace only moves the trace there, straight in the backing
  // store's pixels, without a painter (whose set-up, once per row and frame, costs more than the
  // move). False, with nothing written, for any other frame.
  bool move_trace_columns_in_paint(const QRegion& region);
  // The trace's column spans over `rect` (plot coordinates): its points there and one beyond
  // each side, whose segments cross into it.
  void map_columns(const DirectPixels& target, const QRect& rect);
  // Whether the image's pixels are those the trace was last written into, with the widget at
  // the same offset.
  bool holds_drawn_trace(const QImage& image, QPoint offset) const;
  // Whether `rect` (widget coordinates) is whole columns of the drawn trace's area.
  bool spans_drawn_rows(const QRect& rect) const;
  BackdropView backdrop_view(const DirectPixels& target) const;
  // Moves the drawn trace's columns under spans_ to spans_, and records them as drawn.
  void replace_drawn_columns(const DirectPixels& target);
  // Records spans_ as the drawn trace in its columns.
  void store_drawn_columns();
  // A frame that only moves the last written trace to the new one; false when the pixels may
  // no longer hold it (another area, another place, a new backdrop or store).
  bool move_trace(const DirectPixels& target, const QRect& area);

  // Within `region` of the plot (all of it when empty).
  void paint_marker_lines(QPainter& painter, const QRegion& region = QRegion());

  TraceGraph* trace_ = nullptr;
  std::vector<MarkerLine> marker_lines_;
  std::vector<double> xs_, ys_;
  ColumnSpans spans_, drawn_spans_, column_spans_before_;
  DrawnTrace drawn_;
  long long direct_frames_ = 0;
  long long moved_frames_ = 0;
  long long partial_frames_ = 0;
  bool sweep_ = false;
  // The axes, grid and labels drawn at the last refit (or replot), in the screen's own opaque
  // format, so that each frame is a plain copy.
  QImage backdrop_;
  bool backdrop_stale_ = true;
  // The key and value ranges the backdrop was drawn for.
  std::pair<QCPRange, QCPRange> backdrop_ranges_;
  // Where the backdrop may differ from the plain background (see BackdropView).
  std::vector<char> backdrop_row_flags_, backdrop_column_flags_;
};

// One sweep frame of a window's strip-chart rows. Each row's changed columns that only move its
// trace are written straight into the window's backing store, all rows in one paint of the store
// and shown with one flush, in place of a paint event per row through the widget paint cycle.
// A row it cannot write so (new axes, marker lines, a row moved or covered, a window not shown,
// a store that is not one opaque image) is repainted over those columns as usual.
class SweepFrame {
 public:
  // The row's columns over the key ranges change in this frame.
  void add(TracePlotWidget* row, const std::vector<std::pair<double, double>>& key_ranges);
  // Writes and shows the frame. Rows written straight into the store so far (tests and
  // benchmarks check that the path runs).
  void finish();
  int rows_written() const { return rows_written_; }

 private:
  struct Entry {
    TracePlotWidget* row;
    std::optional<std::vector<QRect>> columns;
  };
  std::vector<Entry> entries_;
  int rows_written_ = 0;
};

// The shown widgets among each parent's children, in stacking order (the last on top), with
// their rectangles in the window; filled as widgets are asked about, and good while no widget
// moves, resizes, shows, hides, restacks or changes its children.
using ShownChildren =
    std::unordered_map<const QWidget*, std::vector<std::pair<const QObject*, QRect>>>;
// The part of a widget within its window that is shown and under no other widget of the window
// (widget coordinates), or nothing when another widget lies over any of it. The widget's origin
// in the window is put into `origin_in_window` when given.
std::optional<QRect> unobscured_rect(const QWidget* widget);
std::optional<QRect> unobscured_rect(const QWidget* widget, ShownChildren& children,
                                     QPoint* origin_in_window = nullptr);

}  // namespace corvane
