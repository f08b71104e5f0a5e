// A strip-chart row on a real (offscreen) backing store: the trace written straight into the
// store's pixels lies where the painter draws it.
#include <gtest/gtest.h>

#include <qcustomplot.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPicture>
#include <QScreen>
#include <cmath>
#include <map>
#include <utility>

#include "gui/plot_widgets.h"

namespace corvane {
namespace {

class TraceRow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (QApplication::instance()) return;
    static int argc = 1;
    static char name[] = "trace_row_test";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);  // lives for the whole test run
  }
};

// Rows holding the colour in each column of the image, as (first, last).
std::map<int, std::pair<int, int>> colour_runs(const QImage& image, const QRect& area,
                                               QRgb colour) {
  std::map<int, std::pair<int, int>> runs;
  for (int x = area.left(); x <= area.right(); ++x) {
    for (int y = area.top(); y <= area.bottom(); ++y) {
      if ((image.pixel(x, y) & 0xffffff) != (colour & 0xffffff)) continue;
      auto [it, fresh] = runs.emplace(x, std::make_pair(y, y));
      if (!fresh) it->second.second = y;
    }
  }
  return runs;
}

// Directly written runs against the painter's: the same columns (within a pixel at the ends of
// each piece of line) and the same rows in each, give or take a pixel of rounding, over nine
// tenths of the plot's width at least.
void expect_same_runs(const std::map<int, std::pair<int, int>>& direct,
                      const std::map<int, std::pair<int, int>>& reference, int plot_width) {
  EXPECT_NEAR(static_cast<double>(direct.size()), static_cast<double>(reference.size()), 4.0);
  int compared = 0;
  for (const auto& [x, run] : reference) {
    const auto found = direct.find(x);
    if (found == direct.end()) continue;
    EXPECT_NEAR(found->second.first, run.first, 1) << "column " << x;
    EXPECT_NEAR(found->second.second, run.second, 1) << "column " << x;
    ++compared;
  }
  EXPECT_GT(compared, plot_width * 9 / 10);
}

// A 3 Hz rhythm, from phase `shift`, with a spike beyond the range and a gap of missing samples.
void set_rhythm(QCPGraph* trace, double shift) {
  QVector<double> keys, values;
  for (int k = 0; k < 625; ++k) {
    keys.append(k * 5.0 / 625);
    double v = std::sin(2 * M_PI * 3.0 * keys.back() + shift);
    if (k == 300) v = 40.0;
    if (k >= 400 && k < 410) v = std::nan("");
    values.append(v);
  }
  trace->setData(keys, values, true);
}

// A row inside a window, away from the window's corner so that the row's offset in the backing
// store counts, shown and painted once. Given a shown height, the row lies in a frame that shows
// only its top rows, as a row partly scrolled out of view.
struct ShownRow {
  QWidget window;
  QWidget* frame = nullptr;
  TracePlotWidget* row;
  QCPAxisRect* plot;
  TraceGraph* trace;
  QColor colour{255, 200, 0};

  explicit ShownRow(int shown_height = 0) {
    window.setGeometry(0, 0, 600, 150);
    if (shown_height > 0) {
      frame = new QWidget(&window);
      frame->setGeometry(37, 23, 460, shown_height);
    }
    row = new TracePlotWidget(frame ? frame : &window);
    plot = add_plot(row);
    plot->setMinimumMargins(QMargins(50, 0, 0, 1));
    plot->setAutoMargins(QCP::msNone);
    plot->setMargins(QMargins(50, 0, 0, 1));
    plot->axis(QCPAxis::atBottom)->setRange(0.0, 5.0);
    plot->axis(QCPAxis::atLeft)->setRange(-1.2, 1.2);
    trace = row->add_trace(plot);
    trace->setPen(QPen(colour));
    set_rhythm(trace, 0.0);
    if (frame) {
      row->setGeometry(0, 0, 460, 70);
    } else {
      row->setGeometry(37, 23, 460, 70);
    }
    window.show();
    paint_frame();
  }

  // Asks for one frame and waits until it has been painted.
  bool paint_frame() {
    const long long before = row->paint_count();
    row->refresh_trace();
    QElapsedTimer waited;
    waited.start();
    while (row->paint_count() == before && waited.elapsed() < 3000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return row->paint_count() > before;
  }

  QImage window_pixels() {
    return window.screen()
        ->grabWindow(window.winId())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
  }

  // The row's rectangle in the window's coordinates, and the part of it shown.
  QRect in_window() const { return QRect(row->mapTo(&window, QPoint(0, 0)), row->size()); }
  QRect shown_part() const { return frame ? in_window() & frame->geometry() : in_window(); }

  QImage on_screen() { return window_pixels().copy(in_window()); }

  // Pixels shown on screen that differ from the row rendered whole (-1 when the sizes differ).
  int pixels_unlike_a_whole_repaint() {
    QImage whole(row->size(), QImage::Format_RGB32);
    whole.fill(Qt::black);
    row->render(&whole);
    const QRect shown = shown_part().translated(-in_window().topLeft());
    const QImage shown_now = window_pixels().copy(shown_part());
    if (shown_now.size() != shown.size()) return -1;
    int differing = 0;
    for (int y = 0; y < shown.height(); ++y) {
      for (int x = 0; x < shown.width(); ++x)
        differing += shown_now.pixel(x, y) != whole.pixel(shown.left() + x, shown.top() + y);
    }
    return differing;
  }

  // Pixels of the window under the row's hidden rows that are not the window's background: the
  // trace written where the row does not show.
  int pixels_written_below_the_frame() {
    if (!frame) return 0;
    const QImage pixels = window_pixels();
    const QRgb background = window.palette().window().color().rgb();
    const QRect hidden =
        QRect(QPoint(frame->x(), frame->geometry().bottom() + 1), QSize(frame->width(), 20)) &
        pixels.rect();
    int written = 0;
    for (int y = hidden.top(); y <= hidden.bottom(); ++y) {
      for (int x = hidden.left(); x <= hidden.right(); ++x)
        written += pixels.pixel(x, y) != background;
    }
    return written;
  }
};

TEST_F(TraceRow, DirectPixelsLieWhereThePainterDrawsTheTrace) {
  ShownRow shown;
  TracePlotWidget& row = *shown.row;
  QCPAxisRect* plot = shown.plot;
  const QColor colour = shown.colour;
  ASSERT_GT(row.direct_frames(), 0) << "the backing store was never written directly";

  const QImage on_screen = shown.on_screen();
  // Recorded as painter commands (a picture is no pixel store) and played back: the painter's
  // own line drawing.
  const long long direct_before = row.direct_frames();
  QPicture commands;
  {
    QPainter recorder(&commands);
    row.render(&recorder);
  }
  EXPECT_EQ(row.direct_frames(), direct_before);
  QImage painted(row.size(), QImage::Format_RGB32);
  painted.fill(Qt::black);
  {
    QPainter player(&painted);
    commands.play(&player);
  }
  ASSERT_EQ(on_screen.size(), painted.size());

  const QRect area = plot->rect();
  expect_same_runs(colour_runs(on_screen, area, colour.rgb()),
                   colour_runs(painted, area, colour.rgb()), area.width());
  // Nothing of the trace outside the plot rectangle: the axes stay as they were.
  EXPECT_TRUE(colour_runs(on_screen, QRect(0, 0, area.left(), row.height()), colour.rgb()).empty());
}

// Frames that only move the trace leave exactly what a whole repaint would draw: no pixel of an
// older trace left behind, grid and axis lines whole again, on a row shown whole and on one
// whose lower rows are out of view (moved there only in the rows shown). Moving the row within
// its window (its place in the backing store changes) falls back to a whole repaint.
TEST_F(TraceRow, MovedTracesEqualAWholeRepaint) {
  for (const int shown_height : {0, 45}) {
    SCOPED_TRACE(shown_height);
    ShownRow shown(shown_height);
    TracePlotWidget& row = *shown.row;
    for (int frame = 1; frame <= 12; ++frame) {
      // In a frame, down only: the row's columns stay whole in view.
      if (frame == 8) row.move(row.x() + (shown.frame ? 0 : 5), row.y() + 3);
      set_rhythm(shown.trace, 0.7 * frame);
      ASSERT_TRUE(shown.paint_frame()) << frame;
    }
    EXPECT_GE(row.moved_frames(), 8);

    EXPECT_EQ(shown.pixels_unlike_a_whole_repaint(), 0);
    EXPECT_EQ(shown.pixels_written_below_the_frame(), 0);
  }
}

// A sweeping row: one point per column of a 5 s window of 625 samples, the newest `written`
// samples of a rhythm with blank columns ahead, and frames that repaint the columns a step of 20
// samples changes (the new samples and the gap's advance, in two pieces across the right edge).
struct SweptRow {
  ShownRow shown;
  QVector<double> keys = QVector<double>(625), values = QVector<double>(625);

  explicit SweptRow(int shown_height = 0) : shown(shown_height) {
    shown.row->set_sweep(true);
    for (int k = 0; k < 625; ++k) keys[k] = k * 5.0 / 625;
    write(560);
    shown.row->refit();
    EXPECT_TRUE(shown.paint_frame());
  }
  void write(int written) {
    for (int k = 0; k < 625; ++k) {
      const int back = (written - 1 - k + 625) % 625;
      values[k] = back < 600 ? std::sin(0.05 * (written - back)) : std::nan("");
    }
    shown.trace->setData(keys, values, true);
  }
  // Through the row's own repaint, or as a window's sweep frame (written straight into the
  // backing store where it can be).
  void frame(int written, SweepFrame* window_frame = nullptr) {
    TracePlotWidget& row = *shown.row;
    write(written);
    const long long before = row.paint_count();
    const double from = ((written - 22) % 625) * 5.0 / 625;
    const double to = ((written + 26) % 625) * 5.0 / 625;
    const std::vector<std::pair<double, double>> ranges =
        from < to ? std::vector<std::pair<double, double>>{{from, to}}
                  : std::vector<std::pair<double, double>>{{from, 5.0}, {0.0, to}};
    if (window_frame) {
      window_frame->add(&row, ranges);
      window_frame->finish();
    } else {
      row.refresh_key_ranges(ranges);
    }
    QElapsedTimer waited;
    waited.start();
    while (row.paint_count() == before && waited.elapsed() < 3000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
  }
};

// Sweep frames repaint only the columns they are given, moving the trace drawn there to the
// points over them; after a run of frames (one of them across the right edge) the row equals a
// whole repaint of the same points, shown whole or with its lower rows out of view.
TEST_F(TraceRow, SweptFramesEqualAWholeRepaint) {
  for (const int shown_height : {0, 45}) {
    SCOPED_TRACE(shown_height);
    SweptRow swept(shown_height);
    TracePlotWidget& row = *swept.shown.row;
    const long long partial = row.partial_frames();
    const long long moved = row.moved_frames();
    for (int written = 580; written <= 700; written += 20) swept.frame(written);
    EXPECT_GE(row.partial_frames() - partial, 6);
    // Each of them moved the trace in the pixels that held it, touching only the trace's pixels.
    EXPECT_GE(row.moved_frames() - moved, 6);

    row.set_sweep(false);
    EXPECT_EQ(swept.shown.pixels_unlike_a_whole_repaint(), 0);
    EXPECT_EQ(swept.shown.pixels_written_below_the_frame(), 0);
  }
}

// A window's sweep frame writes the moved trace straight into the backing store, in one paint
// of it for all its rows: the row still equals a whole repaint, shown whole or partly, with
// nothing written where it does not show.
TEST_F(TraceRow, WindowSweepFramesEqualAWholeRepaint) {
  for (const int shown_height : {0, 45}) {
    SCOPED_TRACE(shown_height);
    SweptRow swept(shown_height);
    TracePlotWidget& row = *swept.shown.row;
    SweepFrame frame;
    const long long painted = row.partial_frames() - row.moved_frames();
    for (int written = 580; written <= 700; written += 20) swept.frame(written, &frame);
    EXPECT_EQ(frame.rows_written(), 7);
    EXPECT_EQ(row.partial_frames() - row.moved_frames(), painted) << "a frame took the painter";

    row.set_sweep(false);
    EXPECT_EQ(swept.shown.pixels_unlike_a_whole_repaint(), 0);
    EXPECT_EQ(swept.shown.pixels_written_below_the_frame(), 0);
  }
}

// A row another widget lies over (a label over its middle, or a widget of its own), or one with
// marker lines, is repainted by the widget paint cycle instead, which keeps what lies over it;
// the frame still reaches the screen. What the check found is kept from frame to frame, so each
// way a widget comes over the row is tried after frames that were written straight.
TEST_F(TraceRow, WindowSweepFramesLeaveCoveredRowsToTheirPaint) {
  for (const char* cover :
       {"sibling shown", "child shown", "sibling moved over", "sibling raised", "marker lines"}) {
    SCOPED_TRACE(cover);
    SweptRow swept;
    TracePlotWidget& row = *swept.shown.row;
    QWidget& window = swept.shown.window;
    const QString kind = QString::fromLatin1(cover);
    const QPoint middle = row.mapTo(&window, QPoint(row.width() / 2, 10));
    QLabel* sibling = nullptr;
    if (kind == QStringLiteral("sibling moved over") || kind == QStringLiteral("sibling raised")) {
      sibling = new QLabel(QStringLiteral("beside the row"), &window);
      sibling->setGeometry(middle.x(), kind == QStringLiteral("sibling raised") ? middle.y() : 120,
                           120, 20);
      sibling->show();
      if (kind == QStringLiteral("sibling raised")) sibling->lower();
    }
    SweepFrame frame;
    swept.frame(580, &frame);
    swept.frame(600, &frame);
    ASSERT_EQ(frame.rows_written(), 2);

    if (kind == QStringLiteral("marker lines")) {
      row.set_marker_lines({{2.3, QStringLiteral("1")}});
    } else if (kind == QStringLiteral("sibling moved over")) {
      sibling->move(middle);
    } else if (kind == QStringLiteral("sibling raised")) {
      sibling->raise();
    } else {
      QWidget* parent =
          kind == QStringLiteral("child shown") ? static_cast<QWidget*>(&row) : &window;
      auto* label = new QLabel(QStringLiteral("over the row"), parent);
      const QPoint at = row.mapTo(parent, QPoint(row.width() / 2, 10));
      label->setGeometry(at.x(), at.y(), 120, 20);
      label->show();
    }
    const long long partial = row.partial_frames();
    for (int written = 620; written <= 680; written += 20) swept.frame(written, &frame);
    EXPECT_EQ(frame.rows_written(), 2);
    EXPECT_GE(row.partial_frames() - partial, 4);
  }
}

// The part of a widget shown in its window and under no other widget of it.
TEST_F(TraceRow, UnobscuredRectOfAWidget) {
  QWidget window;
  window.setGeometry(0, 0, 400, 300);
  auto* frame = new QWidget(&window);
  frame->setGeometry(20, 30, 300, 100);
  auto* under = new QWidget(frame);  // earlier sibling: under the widget
  under->setGeometry(0, 0, 300, 100);
  auto* widget = new QWidget(frame);
  widget->setGeometry(10, 60, 200, 80);  // its lower 40 rows out of the frame
  auto* beside = new QWidget(frame);     // later sibling, not over it
  beside->setGeometry(220, 0, 50, 100);
  window.show();
  EXPECT_EQ(unobscured_rect(widget), std::optional<QRect>(QRect(0, 0, 200, 40)));

  auto* over = new QWidget(&window);  // later sibling of an ancestor, over a corner of it
  over->setGeometry(200, 90, 30, 30);
  over->show();
  EXPECT_EQ(unobscured_rect(widget), std::nullopt);
  over->hide();
  auto* child = new QWidget(widget);
  child->show();
  EXPECT_EQ(unobscured_rect(widget), std::nullopt);
  child->hide();
  widget->hide();
  EXPECT_EQ(unobscured_rect(widget), std::nullopt);
}

// A marker line drawn over a sweeping trace is no part of the trace: once the line is gone, no
// pixel of it stays behind where later frames only move the trace.
TEST_F(TraceRow, MarkerLineLeftNoPixelsBehindInASweep) {
  SweptRow swept;
  TracePlotWidget& row = *swept.shown.row;
  row.set_marker_lines({{2.3, QStringLiteral("1")}});
  for (int written = 580; written <= 640; written += 20) swept.frame(written);
  row.set_marker_lines({});
  for (int written = 660; written <= 760; written += 20) swept.frame(written);

  row.set_sweep(false);
  EXPECT_EQ(swept.shown.pixels_unlike_a_whole_repaint(), 0);
}

// With marker lines shown a sweep frame repaints its columns with the painter. A frame in two
// pieces (across the right edge) drew the trace in its first piece only: the second was left
// blank until the sweep came round again.
TEST_F(TraceRow, SweptFramesUnderMarkerLinesEqualAWholeRepaint) {
  for (const int shown_height : {0, 45}) {
    SCOPED_TRACE(shown_height);
    SweptRow swept(shown_height);
    TracePlotWidget& row = *swept.shown.row;
    row.set_marker_lines({{0.3, QString()}, {2.3, QStringLiteral("1")}});
    for (int written = 580; written <= 700; written += 20) swept.frame(written);

    row.set_sweep(false);
    EXPECT_EQ(swept.shown.pixels_unlike_a_whole_repaint(), 0);
  }
}

// A marker at the newest sample lies at the plot's right edge: its label goes to the line's
// left instead of being cut there ("Key 3" read "Ke").
TEST(MarkerLabel, GoesLeftOfItsLineWhereTheRightWouldBeCut) {
  struct Case {
    int line_x, text_width, expected;
  };
  // The plot spans pixels 40 to 539.
  const Case cases[] = {
      {100, 30, 103},  // room on the right
      {507, 30, 510},  // ends on the last pixel
      {508, 30, 475},  // one pixel short: to the left
      {539, 30, 506},  // on the right edge
      {60, 600, 40},   // wider than the plot: starts at its left edge
  };
  for (const Case& c : cases) {
    EXPECT_EQ(marker_label_left(c.line_x, c.text_width, 40, 539), c.expected)
        << c.line_x << " " << c.text_width;
  }
}

// A graph of an ordinary plot (the spectrum's curves) on direct pixels: within a pixel of where
// the painter draws it, and clipped to its axis rectangle as the painter's clip says (the spike
// beyond the range would otherwise cross the margins).
TEST_F(TraceRow, DirectGraphLiesWhereThePainterDrawsIt) {
  QWidget window;
  window.setGeometry(0, 0, 600, 220);
  auto* area = new DirectPlotWidget(&window);
  QCPAxisRect* plot = add_plot(area);
  plot->setAutoMargins(QCP::msNone);
  plot->setMargins(QMargins(40, 30, 20, 25));
  plot->axis(QCPAxis::atBottom)->setRange(0.0, 5.0);
  plot->axis(QCPAxis::atLeft)->setRange(-1.2, 1.2);
  auto* graph = new DirectGraph(plot->axis(QCPAxis::atBottom), plot->axis(QCPAxis::atLeft));
  const QColor colour(0, 220, 255);
  graph->setPen(QPen(colour));
  set_rhythm(graph, 0.4);
  area->setGeometry(29, 17, 500, 180);
  window.show();
  QElapsedTimer waited;
  waited.start();
  while (area->paint_count() == 0 && waited.elapsed() < 3000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  ASSERT_GT(graph->direct_draws(), 0) << "the backing store was never written directly";
  const QImage on_screen = window.screen()
                               ->grabWindow(window.winId())
                               .toImage()
                               .convertToFormat(QImage::Format_RGB32)
                               .copy(area->geometry());

  const long long direct_before = graph->direct_draws();
  QPicture commands;
  {
    QPainter recorder(&commands);
    area->render(&recorder);
  }
  EXPECT_EQ(graph->direct_draws(), direct_before);
  QImage painted(area->size(), QImage::Format_RGB32);
  painted.fill(Qt::black);
  {
    QPainter player(&painted);
    commands.play(&player);
  }
  const auto direct = colour_runs(on_screen, area->rect(), colour.rgb());
  expect_same_runs(direct, colour_runs(painted, area->rect(), colour.rgb()), plot->rect().width());
  for (const auto& [x, run] : direct) {
    EXPECT_TRUE(x >= plot->rect().left() && x <= plot->rect().right()) << "column " << x;
    EXPECT_GE(run.first, plot->rect().top() - 1) << "column " << x;
    EXPECT_LE(run.second, plot->rect().bottom()) << "column " << x;
  }
}

struct BufferedPlot : DirectPlotWidget {
  // Pixels held by the library's layer buffers.
  qint64 buffer_pixels() const {
    qint64 pixels = 0;
    for (const auto& buffer : mPaintBuffers) {
      if (buffer) pixels += qint64(buffer->size().width()) * buffer->size().height();
    }
    return pixels;
  }
};

// The plots paint themselves straight onto the widget: a resize must not leave layer buffers of
// the new size behind (16 rows and two panels held tens of megabytes of them).
TEST_F(TraceRow, ResizedPlotsHoldNoLayerBuffersOfTheirSize) {
  QWidget window;
  window.setGeometry(0, 0, 1200, 500);
  auto* plot = new BufferedPlot;
  plot->setParent(&window);
  add_plot(plot);
  window.show();
  for (const QSize size : {QSize(1100, 400), QSize(900, 300)}) {
    plot->setGeometry(QRect(QPoint(10, 10), size));
    const long long before = plot->paint_count();
    QElapsedTimer waited;
    waited.start();
    while (plot->paint_count() == before && waited.elapsed() < 3000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    QCoreApplication::processEvents();
    EXPECT_GT(plot->paint_count(), before);
    EXPECT_LT(plot->buffer_pixels(), qint64(size.width()) * size.height()) << size.width();
  }
}

}  // namespace
}  // namespace corvane
