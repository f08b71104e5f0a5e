// Plot widgets and their defaults.
#include "gui/plot_widgets.h"

#include <qcustomplot.h>
#include <QBackingStore>
#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <map>

#include "gui/theme.h"

namespace corvane {

namespace {

// The plots' background, parsed once: the strip rows use it at every frame.
QRgb content_background() {
  static const QRgb colour = QColor(theme::BG_CONTENT).rgb();
  return colour;
}

// The header of PanelFrame: a first row, and below it as many rows as the wrap groups need
// while the header is too narrow for one row. The groups leave the first row from the last one
// on, and fill the rows below in order, each row right-aligned.
class WrappingHeader : public QWidget {
 public:
  explicit WrappingHeader(int spacing) : spacing_(spacing) {
    rows_ = new QVBoxLayout(this);
    rows_->setContentsMargins(theme::SPACE_MD, theme::SPACE_XS, theme::SPACE_SM, theme::SPACE_XS);
    rows_->setSpacing(theme::SPACE_XS);
    first_row = new QHBoxLayout();
    first_row->setSpacing(spacing);
    rows_->addLayout(first_row);
    add_group();
  }

  // A new group, not yet placed.
  QHBoxLayout* add_group() {
    Group group;
    group.widget = new QWidget(this);
    group.layout = new QHBoxLayout(group.widget);
    group.layout->setContentsMargins(0, 0, 0, 0);
    group.layout->setSpacing(spacing_);
    // Until place() puts it into the first row.
    group.widget->hide();
    groups_.push_back(group);
    return group.layout;
  }

  // Puts the last group at the current end of the first row.
  void place_last_group() {
    Group& group = groups_.back();
    first_row->addWidget(group.widget);
    group.home = first_row->indexOf(group.widget);
    group.row = 0;
    group.widget->show();
  }

  QWidget* group_widget(std::size_t i) const { return groups_[i].widget; }
  QHBoxLayout* group_layout(std::size_t i) const { return groups_[i].layout; }

  QSize minimumSizeHint() const override {
    QSize hint = QWidget::minimumSizeHint();
    const QMargins m = layout()->contentsMargins();
    int widest = fixed_width();
    for (const Group& group : groups_) widest = std::max(widest, width_of(group));
    hint.setWidth(m.left() + m.right() + widest);
    return hint;
  }

  QHBoxLayout* first_row;

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    arrange();
  }
  // Showing or hiding a control changes the width one row needs.
  bool event(QEvent* event) override {
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::LayoutRequest) arrange();
    return handled;
  }

 private:
  struct Group {
    QWidget* widget = nullptr;
    QHBoxLayout* layout = nullptr;
    int home = -1;  // index in the first row, once placed
    int row = 0;    // 0: the first row; i > 0: the i-th row below it
  };

  static int width_of(const Group& group) {
    return group.home < 0 || group.widget->isHidden() ? 0 : group.widget->minimumSizeHint().width();
  }

  // What the first row needs without the groups now in it.
  int fixed_width() const {
    int width = first_row->minimumSize().width();
    for (const Group& group : groups_) {
      if (group.row == 0 && width_of(group) > 0) width -= width_of(group) + first_row->spacing();
    }
    return width;
  }

  void arrange() {
    const QMargins m = layout()->contentsMargins();
    const int available = width() - m.left() - m.right();
    std::vector<int> rows(groups_.size(), 0);
    int used = fixed_width();
    bool overflowing = false;
    int below = 0, below_used = 0;
    for (std::size_t i = 0; i < groups_.size(); ++i) {
      const int w = width_of(groups_[i]);
      if (w == 0) {
        rows[i] = groups_[i].row;
        continue;
      }
      if (!overflowing && used + first_row->spacing() + w <= available) {
        used += first_row->spacing() + w;
        continue;
      }
      overflowing = true;
      if (below == 0 || below_used + spacing_ + w > available) {
        ++below;
        below_used = w;
      } else {
        below_used += spacing_ + w;
      }
      rows[i] = below;
    }
    bool same = true;
    for (std::size_t i = 0; i < groups_.size(); ++i) same = same && rows[i] == groups_[i].row;
    if (same) return;
    for (Group& group : groups_) {
      if (group.home < 0) continue;
      if (group.row == 0) {
        first_row->removeWidget(group.widget);
      } else {
        extra_rows_[static_cast<std::size_t>(group.row - 1)]->removeWidget(group.widget);
      }
    }
    for (std::size_t i = 0; i < groups_.size(); ++i) {
      Group& group = groups_[i];
      if (group.home < 0) continue;
      group.row = rows[i];
      if (group.row == 0) {
        first_row->insertWidget(group.home, group.widget);
        continue;
      }
      while (static_cast<int>(extra_rows_.size()) < group.row) {
        auto* row = new QHBoxLayout();
        row->setSpacing(spacing_);
        row->addStretch(1);
        rows_->addLayout(row);
        extra_rows_.push_back(row);
      }
      extra_rows_[static_cast<std::size_t>(group.row - 1)]->addWidget(group.widget);
    }
    updateGeometry();
  }

  int spacing_;
  QVBoxLayout* rows_;
  std::vector<Group> groups_;
  std::vector<QHBoxLayout*> extra_rows_;
};

}  // namespace

void place_wrap_group(const PanelFrame& frame) {
  static_cast<WrappingHeader*>(frame.header)->place_last_group();
}

QHBoxLayout* add_wrap_group(const PanelFrame& frame) {
  return static_cast<WrappingHeader*>(frame.header)->add_group();
}

PanelFrame make_panel_frame(int header_spacing) {
  PanelFrame frame;
  frame.panel = new QWidget();
  frame.layout = new QVBoxLayout(frame.panel);
  frame.layout->setContentsMargins(0, 0, 0, 0);
  frame.layout->setSpacing(0);
  auto* header = new WrappingHeader(header_spacing);
  frame.header = header;
  theme::style_panel_header(frame.header);
  frame.header->setMinimumHeight(36);
  frame.header_layout = header->first_row;
  frame.wrap_group = header->group_widget(0);
  frame.wrap_layout = header->group_layout(0);
  return frame;
}

QCustomPlot* make_plot_widget(QWidget* parent) {
  return new DirectPlotWidget(parent);
}

void redraw_plot(QCustomPlot* plot) {
  if (auto* direct = dynamic_cast<DirectPlotWidget*>(plot)) {
    direct->redraw();
  } else if (plot) {
    plot->replot(QCustomPlot::rpQueuedReplot);
  }
}

void apply_axis_defaults(QCPAxisRect* plot) {
  const QColor foreground(theme::TEXT_SECONDARY);
  // The plot widget fills its whole area with the same content background before drawing, so
  // the plot needs no fill of its own (it would write most of the widget's pixels twice).
  plot->setBackground(Qt::NoBrush);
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

QCPAxisRect* add_titled_plot(QCustomPlot* area, const QString& title) {
  QCPAxisRect* plot = add_plot(area);
  area->plotLayout()->insertRow(0);
  auto* text = new QCPTextElement(area, title);
  text->setTextColor(QColor(theme::TEXT_PRIMARY));
  QFont font = text->font();
  font.setBold(true);
  text->setFont(font);
  area->plotLayout()->addElement(0, 0, text);
  return plot;
}

QCPCurve* add_unit_circle(QCPAxisRect* plot, const QPen& pen) {
  auto* circle = new QCPCurve(plot->axis(QCPAxis::atBottom), plot->axis(QCPAxis::atLeft));
  QVector<double> xs(240), ys(240);
  for (int i = 0; i < 240; ++i) {
    const double theta = 2 * M_PI * i / 239.0;
    xs[i] = std::cos(theta);
    ys[i] = std::sin(theta);
  }
  circle->setData(xs, ys);
  circle->setPen(pen);
  return circle;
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
  // After the layout step, not before the replot: a freshly built plot has no size until its
  // first layout, and fitting to the stale size left the head outline an ellipse.
  QObject::connect(area, &QCustomPlot::afterLayout, plot, fit);
}

std::optional<DirectPixels> direct_pixels(QPainter& painter, const QRect& area) {
  QPaintEngine* engine = painter.paintEngine();
  QPaintDevice* device = engine ? engine->paintDevice() : nullptr;
  if (!device || device->devType() != QInternal::Image) return std::nullopt;
  auto* image = static_cast<QImage*>(device);
  const QImage::Format format = image->format();
  if (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32 &&
      format != QImage::Format_ARGB32_Premultiplied) {
    return std::nullopt;
  }
  if (image->devicePixelRatioF() != 1.0) return std::nullopt;
  // Painter to device pixels: a whole-pixel offset into the image, nothing else.
  const QTransform transform = painter.deviceTransform();
  if (transform.type() > QTransform::TxTranslate) return std::nullopt;
  const QPoint offset(qRound(transform.dx()), qRound(transform.dy()));
  if (offset.x() != transform.dx() || offset.y() != transform.dy()) return std::nullopt;
  QRect inside = area;
  if (painter.hasClipping()) {
    const QRegion clip = painter.clipRegion();
    if (clip.rectCount() > 1) return std::nullopt;
    inside &= clip.boundingRect();
  }
  QRect clip = inside.translated(offset) & image->rect();
  const QRegion system_clip = engine->systemClip();
  if (!system_clip.isEmpty()) {
    if (system_clip.rectCount() == 1) {
      clip &= system_clip.boundingRect();
    } else {
      // A paint of several rectangles: the area must lie within one of them.
      bool within = false;
      for (const QRect& rect : system_clip) within = within || rect.contains(clip);
      if (!within && !clip.isEmpty()) return std::nullopt;
    }
  }
  return DirectPixels{image, offset, clip};
}

void DirectGraph::drawLinePlot(QCPPainter* painter, const QVector<QPointF>& lines) const {
  const QPen pen = painter->pen();
  const bool plain_pen = pen.style() == Qt::SolidLine && pen.brush().style() == Qt::SolidPattern &&
                         pen.color().alpha() == 255 && pen.widthF() <= 1.0;
  const std::optional<DirectPixels> target =
      plain_pen && !painter->testRenderHint(QPainter::Antialiasing)
          ? direct_pixels(*painter, painter->window())
          : std::nullopt;
  if (!target) {
    QCPGraph::drawLinePlot(painter, lines);
    return;
  }
  if (target->clip.isEmpty()) return;
  // The painter puts an aliased point at (x, y) into the pixel whose top-left corner is
  // (floor x, floor y); the spans take pixel centres.
  const int n = lines.size();
  xs_.resize(static_cast<std::size_t>(n));
  ys_.resize(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) {
    // Runs per column hold a line that never turns back in x (not a reversed or vertical key).
    if (k > 0 && lines[k].x() < lines[k - 1].x()) {
      QCPGraph::drawLinePlot(painter, lines);
      return;
    }
    xs_[static_cast<std::size_t>(k)] = lines[k].x() + target->offset.x() - 0.5;
    ys_[static_cast<std::size_t>(k)] = lines[k].y() + target->offset.y() - 0.5;
  }
  const QRect& clip = target->clip;
  trace_column_spans(xs_.data(), ys_.data(), n,
                     {clip.left(), clip.top(), clip.right(), clip.bottom()}, spans_);
  draw_column_spans(reinterpret_cast<std::uint32_t*>(target->image->bits()),
                    target->image->bytesPerLine() / 4, spans_, pen.color().rgb());
  ++direct_draws_;
}

void TraceGraph::paint_on(QCPPainter* painter) {
  painter->setClipRect(clipRect());
  applyDefaultAntialiasingHint(painter);
  draw(painter);
}

DirectPlotWidget::DirectPlotWidget(QWidget* parent) : QCustomPlot(parent) {
  setAntialiasedElements(QCP::aeNone);
  setNotAntialiasedElements(QCP::aeAll);
  setBackground(QColor(content_background()));
  setPlottingHint(QCP::phCacheLabels, true);
  // A replot (from the library itself, say after a resize) asks for an ordinary update, so that
  // it is painted in the same pass as every other widget that changed, not in a pass and a
  // flush to the screen of its own.
  setPlottingHint(QCP::phImmediateRefresh, false);
  plotLayout()->clear();
  // The background brush covers every pixel: the parents need not paint underneath.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // A replot (the library queues one at construction, and callers may ask for one) draws into
  // layer buffers of the widget's size that this widget never shows: they are let go at once.
  connect(this, &QCustomPlot::afterReplot, this, [this] { mPaintBuffers.clear(); });
}

bool DirectPlotWidget::event(QEvent* event) {
  const bool handled = QCustomPlot::event(event);
  // Style-sheet polishing clears the attribute; without it every paint repaints the parents'
  // backgrounds under the plot.
  if (event->type() == QEvent::Polish || event->type() == QEvent::StyleChange) {
    setAttribute(Qt::WA_OpaquePaintEvent);
  }
  return handled;
}

void DirectPlotWidget::resizeEvent(QResizeEvent*) {
  // The library's own handling replots into layer buffers of the new size.
  setViewport(rect());
  update();
}

void DirectPlotWidget::paintEvent(QPaintEvent*) {
  QCPPainter painter(this);
  if (!painter.isActive()) return;
  ++paint_count_;
  // The library's draw leaves the background to its buffers; here it is filled first.
  painter.fillRect(rect(), mBackgroundBrush);
  // Lays out and draws every visible layer.
  draw(&painter);
}

TracePlotWidget::TracePlotWidget(QWidget* parent) : DirectPlotWidget(parent) {
  // Adding a layer sizes the library's paint buffers to the viewport, which is still the
  // 640 x 480 of a new widget: 1.2 MB for each of a row's buffers until the first resize. Start
  // them tiny; the resize to the row's size sets the real viewport.
  setViewport(QRect(0, 0, 1, 1));
  // The trace is drawn by paintEvent over the backdrop, never into it.
  addLayer(QStringLiteral("trace"), layer(QStringLiteral("overlay")), limAbove);
  layer(QStringLiteral("trace"))->setVisible(false);
  connect(this, &QCustomPlot::afterReplot, this, [this] { backdrop_stale_ = true; });
}

TraceGraph* TracePlotWidget::add_trace(QCPAxisRect* plot) {
  trace_ = new TraceGraph(plot->axis(QCPAxis::atBottom), plot->axis(QCPAxis::atLeft));
  trace_->setLayer(QStringLiteral("trace"));
  return trace_;
}

void TracePlotWidget::render_backdrop() {
  if (backdrop_.size() != size()) backdrop_ = QImage(size(), QImage::Format_RGB32);
  backdrop_.fill(content_background());
  QCPPainter painter(&backdrop_);
  // Lays out and draws every visible layer; the trace's layer is hidden, so it is left out.
  draw(&painter);
  painter.end();
  backdrop_stale_ = false;
  drawn_.valid = false;
  if (trace_ && trace_->keyAxis() && trace_->valueAxis()) {
    backdrop_ranges_ = {trace_->keyAxis()->range(), trace_->valueAxis()->range()};
  }
  const QRect plot = trace_ && trace_->keyAxis() ? trace_->keyAxis()->axisRect()->rect() : QRect();
  flag_backdrop_lines(reinterpret_cast<const std::uint32_t*>(backdrop_.constBits()),
                      backdrop_.bytesPerLine() / 4, backdrop_.width(), backdrop_.height(),
                      {plot.left(), plot.top(), plot.right(), plot.bottom()}, content_background(),
                      backdrop_row_flags_, backdrop_column_flags_);
}

void TracePlotWidget::refresh_trace() {
  const QRect plot = trace_ && trace_->keyAxis() ? trace_->keyAxis()->axisRect()->rect() : QRect();
  if (backdrop_stale_ || plot.isEmpty()) {
    update();
  } else {
    update(plot);
  }
}

namespace {

// The region of rectangles that lie apart, from left to right.
QRegion region_of(const std::vector<QRect>& rects) {
  QRegion region;
  region.setRects(rects.data(), static_cast<int>(rects.size()));
  return region;
}

}  // namespace

std::optional<std::vector<QRect>> TracePlotWidget::key_range_columns(
    const std::vector<std::pair<double, double>>& ranges) const {
  const QRect plot = trace_ && trace_->keyAxis() ? trace_->keyAxis()->axisRect()->rect() : QRect();
  if (backdrop_stale_ || plot.isEmpty() ||
      backdrop_ranges_ !=
          std::make_pair(trace_->keyAxis()->range(), trace_->valueAxis()->range())) {
    return std::nullopt;
  }
  QCPAxis* key = trace_->keyAxis();
  std::vector<QRect> areas;
  areas.reserve(ranges.size());
  for (const auto& [from, to] : ranges) {
    const double x0 = key->coordToPixel(from);
    const double x1 = key->coordToPixel(to);
    // A pixel either side: the points' pixels round to their neighbours.
    const int left = static_cast<int>(std::floor(std::min(x0, x1))) - 1;
    const int right = static_cast<int>(std::ceil(std::max(x0, x1))) + 1;
    const QRect area = QRect(QPoint(left, plot.top()), QPoint(right, plot.bottom())) & plot;
    if (!area.isEmpty()) areas.push_back(area);
  }
  // Ranges that meet or overlap are merged, as a union of the rectangles would merge them.
  std::sort(areas.begin(), areas.end(),
            [](const QRect& a, const QRect& b) { return a.left() < b.left(); });
  std::vector<QRect> columns;
  columns.reserve(areas.size());
  for (const QRect& area : areas) {
    if (!columns.empty() && area.left() <= columns.back().right() + 1) {
      columns.back().setRight(std::max(columns.back().right(), area.right()));
    } else {
      columns.push_back(area);
    }
  }
  return columns;
}

void TracePlotWidget::refresh_key_ranges(const std::vector<std::pair<double, double>>& ranges) {
  const std::optional<std::vector<QRect>> columns = key_range_columns(ranges);
  if (!columns) {
    update();
  } else if (!columns->empty()) {
    update(region_of(*columns));
  }
}

void TracePlotWidget::paint_partial(QCPPainter& painter, const QRegion& region) {
  bool moved = false;
  for (const QRect& rect : region) {
    // The clip set for the previous rectangle would narrow this one's pixels to nothing.
    painter.setClipping(false);
    const std::optional<DirectPixels> target = direct_target(painter, rect);
    // Columns of the plot, over the rows shown, over the pixels the trace was last written
    // into: only the trace's pixels change there, as a scroll frame's do. Marker lines are not
    // the trace's pixels: the erase gap would leave them behind.
    const bool in_place = marker_lines_.empty() && target && spans_drawn_rows(rect) &&
                          target->clip == rect.translated(target->offset) &&
                          holds_drawn_trace(*target->image, target->offset);
    if (!in_place) {
      painter.setClipRect(rect);
      painter.drawImage(rect.topLeft(), backdrop_, rect);
    }
    if (!target) {
      trace_->paint_on(&painter);
      drawn_.valid = false;
      continue;
    }
    if (target->clip.isEmpty()) continue;
    map_columns(*target, rect);
    if (in_place) {
      replace_drawn_columns(*target);
      moved = true;
      continue;
    }
    draw_column_spans(reinterpret_cast<std::uint32_t*>(target->image->bits()),
                      target->image->bytesPerLine() / 4, spans_, trace_->pen().color().rgb());
    // Whole columns of the drawn area now hold the trace as spans_ says; anything less, and
    // the record of the drawn trace no longer holds.
    const QRect rows = drawn_.area.translated(target->offset);
    if (target->clip.top() == rows.top() && target->clip.bottom() == rows.bottom() &&
        holds_drawn_trace(*target->image, target->offset)) {
      store_drawn_columns();
    } else {
      drawn_.valid = false;
    }
  }
  paint_marker_lines(painter, region);
  ++partial_frames_;
  if (moved) ++moved_frames_;
}

void TracePlotWidget::map_columns(const DirectPixels& target, const QRect& rect) {
  QCPAxis* key = trace_->keyAxis();
  const QSharedPointer<QCPGraphDataContainer> data = trace_->data();
  int first = 0, last = -1;
  if (!data->isEmpty()) {
    const double k0 = key->pixelToCoord(rect.left() - 1);
    const double k1 = key->pixelToCoord(rect.right() + 1);
    first = static_cast<int>(data->findBegin(std::min(k0, k1)) - data->constBegin());
    last = std::min(data->size() - 1,
                    static_cast<int>(data->findEnd(std::max(k0, k1)) - data->constBegin()));
  }
  map_trace_spans(target, first, last);
}

bool TracePlotWidget::move_trace_columns_in_paint(const QRegion& region) {
  if (sharedPainter()) return false;
  // Where the widget is being painted: the backing store's image, at this offset.
  QPoint redirection;
  QPaintDevice* device = redirected(&redirection);
  if (!device || device->devType() != QInternal::Image) return false;
  auto* image = static_cast<QImage*>(device);
  const QPoint offset = -redirection;
  const std::vector<QRect> rects(region.begin(), region.end());
  if (!can_move_trace_columns(rects, *image, offset)) return false;
  QPaintEngine* engine = device->paintEngine();
  const QRegion paint_clip = engine ? engine->systemClip() : QRegion();
  for (const QRect& rect : region) {
    const QRect pixels = rect.translated(offset);
    if (!paint_clip.isEmpty() &&
        std::none_of(paint_clip.begin(), paint_clip.end(),
                     [&pixels](const QRect& r) { return r.contains(pixels); })) {
      return false;
    }
  }
  move_trace_columns(rects, image, offset);
  return true;
}

bool TracePlotWidget::can_move_trace_columns(const std::vector<QRect>& rects, const QImage& image,
                                             QPoint offset) const {
  if (!sweep_ || !marker_lines_.empty() || !drawn_.valid || rects.empty() || backdrop_stale_ ||
      image.devicePixelRatioF() != 1.0 || backdrop_.size() != size() ||
      !holds_drawn_trace(image, offset)) {
    return false;
  }
  return std::all_of(rects.begin(), rects.end(), [&](const QRect& rect) {
    return spans_drawn_rows(rect) && image.rect().contains(rect.translated(offset));
  });
}

void TracePlotWidget::move_trace_columns(const std::vector<QRect>& rects, QImage* image,
                                         QPoint offset) {
  for (const QRect& rect : rects) {
    const DirectPixels target{image, offset, rect.translated(offset)};
    map_columns(target, rect);
    replace_drawn_columns(target);
  }
  ++paint_count_;
  ++partial_frames_;
  ++moved_frames_;
}

bool TracePlotWidget::holds_drawn_trace(const QImage& image, QPoint offset) const {
  if (!drawn_.valid) return false;
  return trace_->keyAxis()->axisRect()->rect() == drawn_.plot && image.constBits() == drawn_.bits &&
         image.bytesPerLine() == drawn_.bytes_per_line && image.size() == drawn_.device_size &&
         offset == drawn_.offset && trace_->pen().color().rgb() == drawn_.colour;
}

bool TracePlotWidget::spans_drawn_rows(const QRect& rect) const {
  return drawn_.valid && rect.top() == drawn_.area.top() && rect.bottom() == drawn_.area.bottom() &&
         drawn_.area.contains(rect);
}

BackdropView TracePlotWidget::backdrop_view(const DirectPixels& target) const {
  BackdropView backdrop;
  backdrop.pixels = reinterpret_cast<const std::uint32_t*>(backdrop_.constBits());
  backdrop.stride = backdrop_.bytesPerLine() / 4;
  backdrop.dx = target.offset.x();
  backdrop.dy = target.offset.y();
  backdrop.background = content_background();
  backdrop.row_flags = backdrop_row_flags_.data();
  backdrop.column_flags = backdrop_column_flags_.data();
  return backdrop;
}

void TracePlotWidget::replace_drawn_columns(const DirectPixels& target) {
  const int from = spans_.left - drawn_spans_.left;
  const auto count = static_cast<int>(spans_.low.size());
  if (from < 0 || from + count > static_cast<int>(drawn_spans_.low.size())) return;
  column_spans_before_.left = spans_.left;
  column_spans_before_.low.assign(drawn_spans_.low.begin() + from,
                                  drawn_spans_.low.begin() + from + count);
  column_spans_before_.high.assign(drawn_spans_.high.begin() + from,
                                   drawn_spans_.high.begin() + from + count);
  move_column_spans(reinterpret_cast<std::uint32_t*>(target.image->bits()),
                    target.image->bytesPerLine() / 4, column_spans_before_, spans_, drawn_.colour,
                    backdrop_view(target));
  store_drawn_columns();
}

void TracePlotWidget::store_drawn_columns() {
  const int from = spans_.left - drawn_spans_.left;
  const auto count = static_cast<int>(spans_.low.size());
  if (from < 0 || from + count > static_cast<int>(drawn_spans_.low.size())) {
    drawn_.valid = false;
    return;
  }
  std::copy(spans_.low.begin(), spans_.low.end(), drawn_spans_.low.begin() + from);
  std::copy(spans_.high.begin(), spans_.high.end(), drawn_spans_.high.begin() + from);
}

void TracePlotWidget::paintEvent(QPaintEvent* event) {
  // A range changed without a refit (a row out of view at its fit) also needs new axes.
  const bool new_backdrop = backdrop_stale_ || backdrop_.size() != size() ||
                            (trace_ && trace_->keyAxis() && trace_->valueAxis() &&
                             backdrop_ranges_ != std::make_pair(trace_->keyAxis()->range(),
                                                                trace_->valueAxis()->range()));
  if (new_backdrop) render_backdrop();
  const bool has_trace = trace_ && trace_->keyAxis() && trace_->valueAxis();
  if (sweep_ && has_trace && !new_backdrop && move_trace_columns_in_paint(event->region())) return;
  QCPPainter painter(this);
  if (!painter.isActive()) return;
  ++paint_count_;
  const QRect area = event->rect();
  // A sweep frame paints the changed columns only.
  if (sweep_ && has_trace && !new_backdrop) {
    paint_partial(painter, event->region());
    return;
  }
  const std::optional<DirectPixels> target =
      has_trace && event->region().rectCount() == 1 ? direct_target(painter, area) : std::nullopt;
  // Marker lines lie over the trace, so a frame that only moves the trace cannot keep them.
  if (marker_lines_.empty() && target && move_trace(*target, area)) return;

  drawn_.valid = false;
  painter.drawImage(area.topLeft(), backdrop_, area);
  if (!has_trace) return;
  if (!target) {
    trace_->paint_on(&painter);
    paint_marker_lines(painter);
    return;
  }
  if (target->clip.isEmpty()) return;
  map_trace_spans(*target);
  draw_column_spans(reinterpret_cast<std::uint32_t*>(target->image->bits()),
                    target->image->bytesPerLine() / 4, spans_, trace_->pen().color().rgb());
  ++direct_frames_;
  if (!marker_lines_.empty()) {
    paint_marker_lines(painter);
    return;
  }
  // Whole columns of the plot drawn into the pixels (all its rows, or those shown): the next
  // frame can move the trace in place there.
  const QRect plot = trace_->keyAxis()->axisRect()->rect();
  const QRect written = target->clip.translated(-target->offset);
  if (written.left() == plot.left() && written.right() == plot.right()) {
    drawn_ = {true,
              target->image->constBits(),
              target->image->bytesPerLine(),
              target->image->size(),
              target->offset,
              plot,
              written,
              trace_->pen().color().rgb()};
    std::swap(spans_, drawn_spans_);
  }
}

int marker_label_left(int line_x, int text_width, int plot_left, int plot_right) {
  const int right_side = line_x + 3;
  if (right_side + text_width - 1 <= plot_right) return right_side;
  return std::max(plot_left, line_x - 3 - text_width);
}

void TracePlotWidget::set_marker_lines(std::vector<MarkerLine> lines) {
  if (lines == marker_lines_) return;
  marker_lines_ = std::move(lines);
  update();
}

void TracePlotWidget::paint_marker_lines(QPainter& painter, const QRegion& region) {
  if (marker_lines_.empty() || !trace_ || !trace_->keyAxis()) return;
  QCPAxis* key = trace_->keyAxis();
  const QRect plot = key->axisRect()->rect();
  painter.save();
  painter.setClipRegion(region.isEmpty() ? QRegion(plot) : region.intersected(plot));
  painter.setRenderHint(QPainter::Antialiasing, false);
  const QColor colour(theme::STATUS_WARN_BORDER);
  painter.setPen(QPen(colour, 1));
  QFont font = painter.font();
  font.setPixelSize(11);
  painter.setFont(font);
  for (const MarkerLine& line : marker_lines_) {
    const int x = static_cast<int>(std::lround(key->coordToPixel(line.key)));
    painter.drawLine(x, plot.top(), x, plot.bottom());
    if (line.text.isEmpty()) continue;
    const int width = painter.fontMetrics().horizontalAdvance(line.text);
    painter.drawText(marker_label_left(x, width, plot.left(), plot.right()), plot.top() + 11,
                     line.text);
  }
  painter.restore();
}

std::optional<DirectPixels> TracePlotWidget::direct_target(QPainter& painter,
                                                           const QRect& area) const {
  if (trace_->pen().color().alpha() != 255) return std::nullopt;
  QCPAxis* key = trace_->keyAxis();
  QCPAxis* value = trace_->valueAxis();
  if (key->scaleType() != QCPAxis::stLinear || value->scaleType() != QCPAxis::stLinear) {
    return std::nullopt;
  }
  return direct_pixels(painter, key->axisRect()->rect() & area);
}

void TracePlotWidget::map_trace_spans(const DirectPixels& target, int first, int last) {
  const QSharedPointer<QCPGraphDataContainer> data = trace_->data();
  if (last < 0) last = data->size() - 1;
  const int n = std::max(0, last - first + 1);
  xs_.resize(static_cast<std::size_t>(n));
  ys_.resize(static_cast<std::size_t>(n));
  QCPAxis* key = trace_->keyAxis();
  QCPAxis* value = trace_->valueAxis();
  // The painter puts an aliased point at (x, y) into the pixel whose top-left corner is
  // (floor x, floor y); the spans take pixel centres.
  const double x0 = key->coordToPixel(0.0) + target.offset.x() - 0.5;
  const double x_per_key = key->coordToPixel(1.0) + target.offset.x() - 0.5 - x0;
  const double y0 = value->coordToPixel(0.0) + target.offset.y() - 0.5;
  const double y_per_value = value->coordToPixel(1.0) + target.offset.y() - 0.5 - y0;
  int k = 0;
  for (auto it = data->constBegin() + first; k < n; ++it, ++k) {
    xs_[static_cast<std::size_t>(k)] = x0 + x_per_key * it->key;
    ys_[static_cast<std::size_t>(k)] = y0 + y_per_value * it->value;
  }
  const QRect& clip = target.clip;
  trace_column_spans(xs_.data(), ys_.data(), n,
                     {clip.left(), clip.top(), clip.right(), clip.bottom()}, spans_);
}

bool TracePlotWidget::move_trace(const DirectPixels& target, const QRect& area) {
  // Only a frame of this row's own (the drawn area alone: the plot, or the rows of it shown)
  // over the very pixels it drew last.
  if (area != drawn_.area || target.clip != drawn_.area.translated(target.offset) ||
      !holds_drawn_trace(*target.image, target.offset)) {
    return false;
  }
  map_trace_spans(target);
  move_column_spans(reinterpret_cast<std::uint32_t*>(target.image->bits()),
                    target.image->bytesPerLine() / 4, drawn_spans_, spans_, drawn_.colour,
                    backdrop_view(target));
  std::swap(spans_, drawn_spans_);
  ++direct_frames_;
  ++moved_frames_;
  return true;
}

std::optional<QRect> unobscured_rect(const QWidget* widget, ShownChildren& children,
                                     QPoint* origin_in_window) {
  // The widget and its parents up to its window, each with its origin in the window.
  const QWidget* window = widget->window();
  std::vector<std::pair<const QWidget*, QPoint>> chain;
  for (const QWidget* w = widget; w != window; w = w->parentWidget()) {
    if (!w->parentWidget() || !w->isVisible()) return std::nullopt;
    chain.emplace_back(w, w->pos());
  }
  for (auto it = chain.rbegin() + 1; it < chain.rend(); ++it) it->second += (it - 1)->second;
  const auto shown_children = [&children](const QWidget* parent, QPoint origin) -> const auto& {
    auto [it, fresh] = children.try_emplace(parent);
    if (fresh) {
      for (const QObject* child : parent->children()) {
        if (!child->isWidgetType()) continue;
        const auto* w = static_cast<const QWidget*>(child);
        if (!w->isWindow() && w->isVisible()) {
          it->second.emplace_back(child, w->geometry().translated(origin));
        }
      }
    }
    return it->second;
  };
  const QPoint origin = chain.empty() ? QPoint() : chain.front().second;
  QRect shown(origin, widget->size());
  if (!shown_children(widget, origin).empty()) return std::nullopt;
  for (std::size_t i = 0; i < chain.size(); ++i) {
    const QWidget* parent = chain[i].first->parentWidget();
    const QPoint parent_origin = i + 1 < chain.size() ? chain[i + 1].second : QPoint();
    shown &= QRect(parent_origin, parent->size());
    // Siblings after it in the parent's list lie over it.
    const auto& siblings = shown_children(parent, parent_origin);
    auto it = std::find_if(siblings.begin(), siblings.end(),
                           [&](const auto& sibling) { return sibling.first == chain[i].first; });
    if (it == siblings.end()) return std::nullopt;
    for (++it; it != siblings.end(); ++it) {
      if (it->second.intersects(shown)) return std::nullopt;
    }
  }
  if (origin_in_window) *origin_in_window = origin;
  return shown.translated(-origin);
}

std::optional<QRect> unobscured_rect(const QWidget* widget) {
  ShownChildren children;
  return unobscured_rect(widget, children);
}

namespace {

// The cover check's answers for the rows of one window, kept from frame to frame: any widget of
// the application moving, resizing, showing, hiding, restacking, or gaining, losing or changing a
// parent sends an event before the next frame, and that event drops every answer. On a still
// window a frame then reads no widget but the rows.
class CoverAnswers : public QObject {
 public:
  struct Answer {
    std::optional<QRect> shown;
    QPoint origin;
  };

  explicit CoverAnswers(QWidget* window) : QObject(window), window_(window) {
    QCoreApplication::instance()->installEventFilter(this);
  }

  // The answers for the window, made for it on first use.
  static CoverAnswers& of(QWidget* window) {
    static QPointer<CoverAnswers> answers;
    if (!answers || answers->window_ != window) {
      delete answers.data();
      answers = new CoverAnswers(window);
    }
    return *answers;
  }

  const Answer& find(const TracePlotWidget* row) {
    if (stale_) {
      answers_.clear();
      children_.clear();
      stale_ = false;
    }
    auto [it, fresh] = answers_.try_emplace(row);
    if (fresh && row->window() == window_) {
      it->second.shown = unobscured_rect(row, children_, &it->second.origin);
    }
    return it->second;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::Move:
      case QEvent::Resize:
      case QEvent::Show:
      case QEvent::Hide:
      case QEvent::ZOrderChange:
      case QEvent::ChildAdded:
      case QEvent::ChildRemoved:
      case QEvent::ParentChange:
        stale_ = true;
        break;
      default:
        break;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  const QWidget* window_;
  std::unordered_map<const QWidget*, Answer> answers_;
  ShownChildren children_;
  bool stale_ = false;
};

}  // namespace

void SweepFrame::add(TracePlotWidget* row,
                     const std::vector<std::pair<double, double>>& key_ranges) {
  entries_.push_back({row, row->key_range_columns(key_ranges)});
}

void SweepFrame::finish() {
  if (entries_.empty()) return;
  QWidget* window = entries_.front().row->window();
  QBackingStore* store = window->backingStore();
  QWindow* handle = window->windowHandle();
  QImage* image = nullptr;
  // An opaque window only: opening a paint on a translucent one's store clears its area.
  if (store && handle && handle->isExposed() && !handle->format().hasAlpha() &&
      window->updatesEnabled()) {
    QPaintDevice* device = store->paintDevice();
    const auto format = device && device->devType() == QInternal::Image
                            ? static_cast<QImage*>(device)->format()
                            : QImage::Format_Invalid;
    if (format == QImage::Format_RGB32 || format == QImage::Format_ARGB32 ||
        format == QImage::Format_ARGB32_Premultiplied) {
      image = static_cast<QImage*>(device);
    }
  }
  struct Write {
    TracePlotWidget* row;
    std::vector<QRect> columns;
    QPoint offset;
  };
  std::vector<Write> writes;
  // The written columns, from left to right edge (window coordinates), over the rows written.
  std::map<std::pair<int, int>, QRect> strips;
  CoverAnswers* cover = image ? &CoverAnswers::of(window) : nullptr;
  for (Entry& entry : entries_) {
    TracePlotWidget* row = entry.row;
    if (!entry.columns) {
      row->update();
      continue;
    }
    if (entry.columns->empty()) continue;
    std::optional<QRect> shown;
    QPoint offset;
    if (cover && row->updatesEnabled()) {
      const CoverAnswers::Answer& answer = cover->find(row);
      shown = answer.shown;
      offset = answer.origin;
    }
    // A row out of view is left alone; once in view, it is repainted whole.
    if (shown && shown->isEmpty()) continue;
    std::vector<QRect> columns;
    if (shown) {
      for (const QRect& rect : *entry.columns) {
        const QRect part = rect & *shown;
        if (!part.isEmpty()) columns.push_back(part);
      }
    }
    if (columns.empty() || !row->can_move_trace_columns(columns, *image, offset)) {
      row->update(region_of(*entry.columns));
      continue;
    }
    for (const QRect& rect : columns) {
      const QRect in_window = rect.translated(offset);
      QRect& strip = strips[{in_window.left(), in_window.right()}];
      strip = strip.isNull() ? in_window : strip | in_window;
    }
    writes.push_back({row, std::move(columns), offset});
  }
  entries_.clear();
  if (writes.empty()) return;
  // The rows' pieces of each column strip are painted and shown as one rectangle, the few rows
  // of background between them included: one request to the window system per strip instead of
  // one per row.
  QRegion written;
  for (const auto& [columns, strip] : strips) written += strip;
  store->beginPaint(written);
  if (store->paintDevice() != image) {
    store->endPaint();
    for (const Write& write : writes) write.row->update(region_of(write.columns));
    return;
  }
  for (const Write& write : writes) {
    write.row->move_trace_columns(write.columns, image, write.offset);
  }
  store->endPaint();
  store->flush(written, handle);
  rows_written_ += static_cast<int>(writes.size());
}

}  // namespace corvane
