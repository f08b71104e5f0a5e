// Plot widgets and their defaults.
#include "gui/plot_widgets.h"

#include <qcustomplot.h>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "gui/theme.h"

namespace corvane {

PanelFrame make_panel_frame(int header_spacing) {
  PanelFrame frame;
  frame.panel = new QWidget();
  frame.layout = new QVBoxLayout(frame.panel);
  frame.layout->setContentsMargins(0, 0, 0, 0);
  frame.layout->setSpacing(0);
  frame.header = new QWidget();
  theme::style_panel_header(frame.header);
  frame.header->setMinimumHeight(36);
  frame.header_layout = new QHBoxLayout(frame.header);
  frame.header_layout->setContentsMargins(theme::SPACE_MD, theme::SPACE_XS, theme::SPACE_SM,
                                          theme::SPACE_XS);
  frame.header_layout->setSpacing(header_spacing);
  return frame;
}

QCustomPlot* make_plot_widget(QWidget* parent) {
  auto* plot = new QCustomPlot(parent);
  plot->setAntialiasedElements(QCP::aeNone);
  plot->setNotAntialiasedElements(QCP::aeAll);
  plot->setBackground(QColor(theme::BG_CONTENT));
  plot->setPlottingHint(QCP::phCacheLabels, true);
  plot->plotLayout()->clear();
  return plot;
}

void apply_axis_defaults(QCPAxisRect* plot) {
  const QColor foreground(theme::TEXT_SECONDARY);
  plot->setBackground(QColor(theme::BG_CONTENT));
  for (QCPAxis* axis : plot->axes()) {
    axis->setBasePen(QPen(foreground));
    axis->setTickPen(QPen(foreground));
    axis->setSubTickPen(QPen(foreground));
    axis->setTickLabelColor(foreground);
    axis->setLabelColor(foreground);
  }
}

void clear_plot_area(QCustomPlot* area) {
  if (!area) return;
  area->clearItems();
  area->clearPlottables();
  area->plotLayout()->clear();
}

QCPAxisRect* add_plot(QCustomPlot* area) {
  auto* plot = new QCPAxisRect(area);
  area->plotLayout()->addElement(0, 0, plot);
  apply_axis_defaults(plot);
  return plot;
}

void lock_equal_aspect(QCustomPlot* area, QCPAxisRect* plot, double xmin, double xmax, double ymin,
                       double ymax) {
  QPointer<QCPAxisRect> guarded(plot);
  auto fit = [guarded, xmin, xmax, ymin, ymax]() {
    if (!guarded) return;
    const double width = std::max(1, guarded->width());
    const double height = std::max(1, guarded->height());
    double x_span = xmax - xmin;
    double y_span = ymax - ymin;
    // Widen whichever range would otherwise be stretched.
    if (x_span / width < y_span / height) {
      x_span = y_span * width / height;
    } else {
      y_span = x_span * height / width;
    }
    const double xc = (xmin + xmax) / 2;
    const double yc = (ymin + ymax) / 2;
    guarded->axis(QCPAxis::atBottom)->setRange(xc - x_span / 2, xc + x_span / 2);
    guarded->axis(QCPAxis::atLeft)->setRange(yc - y_span / 2, yc + y_span / 2);
  };
  fit();
  QObject::connect(area, &QCustomPlot::beforeReplot, plot, fit);
}

}  // namespace corvane
