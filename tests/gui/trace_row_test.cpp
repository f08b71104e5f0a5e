// A strip-chart row on a real (offscreen) backing store: the trace written straight into the
// store's pixels lies where the painter draws it.
#include <gtest/gtest.h>

#include <qcustomplot.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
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
std::map<int, std::pair<int, int>> colour_runs(const QImage& image, const QRect& area, QRgb colour) {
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

TEST_F(TraceRow, DirectPixelsLieWhereThePainterDrawsTheTrace) {
  // Away from the window's corner, so that the row's offset in the backing store counts.
  QWidget window;
  window.setGeometry(0, 0, 600, 150);
  TracePlotWidget& row = *new TracePlotWidget(&window);
  QCPAxisRect* plot = add_plot(&row);
  plot->setMinimumMargins(QMargins(50, 0, 0, 1));
  plot->setAutoMargins(QCP::msNone);
  plot->setMargins(QMargins(50, 0, 0, 1));
  plot->axis(QCPAxis::atBottom)->setRange(0.0, 5.0);
  plot->axis(QCPAxis::atLeft)->setRange(-1.2, 1.2);
  TraceGraph* trace = row.add_trace(plot);
  const QColor colour(255, 200, 0);
  trace->setPen(QPen(colour));
  // A 3 Hz rhythm with a spike beyond the range and a gap of missing samples.
  QVector<double> keys, values;
  for (int k = 0; k < 625; ++k) {
    keys.append(k * 5.0 / 625);
    double v = std::sin(2 * M_PI * 3.0 * keys.back());
    if (k == 300) v = 40.0;
    if (k >= 400 && k < 410) v = std::nan("");
    values.append(v);
  }
  trace->setData(keys, values, true);
  row.setGeometry(37, 23, 460, 70);
  window.show();
  QElapsedTimer waited;
  waited.start();
  while (row.direct_frames() == 0 && waited.elapsed() < 3000) {
    row.refresh_trace();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  ASSERT_GT(row.direct_frames(), 0) << "the backing store was never written directly";

  const QImage on_screen = window.screen()
                               ->grabWindow(window.winId())
                               .toImage()
                               .convertToFormat(QImage::Format_RGB32)
                               .copy(row.geometry());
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
  const auto direct = colour_runs(on_screen, area, colour.rgb());
  const auto reference = colour_runs(painted, area, colour.rgb());
  // Both draw the same columns (within a pixel at the ends of each piece of line) and the same
  // rows in each, give or take a pixel of rounding.
  EXPECT_NEAR(static_cast<double>(direct.size()), static_cast<double>(reference.size()), 4.0);
  int compared = 0;
  for (const auto& [x, run] : reference) {
    const auto found = direct.find(x);
    if (found == direct.end()) continue;
    EXPECT_NEAR(found->second.first, run.first, 1) << "column " << x;
    EXPECT_NEAR(found->second.second, run.second, 1) << "column " << x;
    ++compared;
  }
  EXPECT_GT(compared, area.width() * 9 / 10);
  // Nothing of the trace outside the plot rectangle: the axes stay as they were.
  EXPECT_TRUE(colour_runs(on_screen, QRect(0, 0, area.left(), row.height()), colour.rgb()).empty());
}

}  // namespace
}  // namespace corvane
