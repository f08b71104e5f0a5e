// The head-plot panel: header, head outline with clickable electrode spots over the interpolated
// map, the impedance view of the last results, node assignment. GUI thread only.
#include "gui/headplot_panel.h"

#include <qcustomplot.h>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <QImage>
#include <QMouseEvent>
#include <QPixmap>
#include <QPointer>
#include <QSignalBlocker>
#include <algorithm>
#include <cmath>
#include <vector>

#include "config.h"
#include "gui/app.h"
#include "gui/dialogs.h"
#include "gui/impedance_panel.h"
#include "gui/plot_widgets.h"
#include "gui/theme.h"
#include "gui/time_series_panel.h"
#include "hardware/acquisition.h"
#include "logging_utils.h"
#include "signal_processing/heatmap_processing.h"
#include "state.h"

namespace corvane {

namespace {

// Code of the metric that shows the last impedance results.
const QString IMPEDANCE_METRIC = QStringLiteral("impedance");

// The head's drawn parts, in head radii from its centre (anterior up), and their pixel sizes.
constexpr double kNoseTip = 1.1;
constexpr double kNoseHalfWidth = 0.1;
constexpr double kNoseBase = 0.995;
constexpr double kEarReach = 1.065;  // the ears' outer edge
constexpr double kOutlinePenPx = 2.0;
constexpr double kBarX = 1.14;  // the colour bar's centre line, from -1 to 1 up
constexpr double kBarSpotPx = 9.0;
constexpr double kBarLabelX = 1.21;  // the labels' left edge, at +-0.92
constexpr double kBarLabelY = 0.92;
// Free pixels between a caption and the head.
constexpr double kCaptionGapPx = 3.0;
// Captions above and below are kept while the head keeps this share of the radius it would
// have with them at its side: a large head keeps the captions centred over it.
constexpr double kStackedShare = 0.8;
// Below this radius the captions would dwarf the head: it gets all the room.
constexpr double kSmallestCaptionedRadiusPx = 20.0;
// The widest colour-bar label kept room for (values below 1000 in magnitude).
const QString kWidestScaleLabel = QStringLiteral("-888.8 \u00b5V");

// Samples reach the map from a board's stream or from a recording under review.
bool showing_samples() {
  const State& s = state();
  return s.streaming || s.review_source != nullptr;
}

// How far the head's parts reach from its centre, in pixels, for a head of radius r.
struct HeadReach {
  double up, down, left, right;
};
HeadReach head_reach(double r, const QSizeF& scale_label) {
  // The pen's half width around the outline, and a little more at the nose's pointed tip.
  const double pen = kOutlinePenPx;
  const double bar = kBarSpotPx / 2.0;
  const double label = kBarLabelY * r + scale_label.height() / 2.0;
  return {
      std::max({kNoseTip * r + pen, r + bar, label}), std::max({r + pen / 2.0, r + bar, label}),
      kEarReach * r + pen / 2.0,
      std::max({kEarReach * r + pen / 2.0, kBarX * r + bar, kBarLabelX * r + scale_label.width()})};
}

enum class CaptionPlace { Stacked, Beside, None };

// The height the captions take at the head's side: one over the other with a gap.
double beside_span(const QSizeF& anterior, const QSizeF& posterior) {
  return anterior.height() + kCaptionGapPx + posterior.height();
}

bool head_fits(CaptionPlace place, double r, const QSizeF& plot, const QSizeF& anterior,
               const QSizeF& posterior, const QSizeF& scale_label) {
  const HeadReach reach = head_reach(r, scale_label);
  const double width = reach.left + reach.right;
  const double height = reach.up + reach.down;
  const double caption_width = std::max(anterior.width(), posterior.width());
  switch (place) {
    case CaptionPlace::Stacked:
      return width <= plot.width() && caption_width <= plot.width() &&
             height + anterior.height() + posterior.height() + 2 * kCaptionGapPx <= plot.height();
    case CaptionPlace::Beside:
      return width + caption_width + kCaptionGapPx <= plot.width() &&
             std::max(height, beside_span(anterior, posterior)) <= plot.height();
    case CaptionPlace::None:
      return width <= plot.width() && height <= plot.height();
  }
  return false;
}

// The largest radius that fits, to a hundredth of a pixel; 0 where none does.
double largest_radius(CaptionPlace place, const QSizeF& plot, const QSizeF& anterior,
                      const QSizeF& posterior, const QSizeF& scale_label) {
  double low = 0.0;
  double high = std::max(plot.width(), plot.height());
  if (!head_fits(place, low, plot, anterior, posterior, scale_label)) return 0.0;
  while (high - low > 0.01) {
    const double mid = (low + high) / 2.0;
    (head_fits(place, mid, plot, anterior, posterior, scale_label) ? low : high) = mid;
  }
  return low;
}

}  // namespace

HeadLayout lay_out_head(const QSizeF& plot, const QSizeF& anterior, const QSizeF& posterior,
                        const QSizeF& scale_label) {
  const auto radius = [&](CaptionPlace place) {
    return largest_radius(place, plot, anterior, posterior, scale_label);
  };
  const double stacked = radius(CaptionPlace::Stacked);
  const double beside = radius(CaptionPlace::Beside);
  CaptionPlace place = CaptionPlace::None;
  if (stacked >= kSmallestCaptionedRadiusPx && stacked >= kStackedShare * beside) {
    place = CaptionPlace::Stacked;
  } else if (beside >= kSmallestCaptionedRadiusPx) {
    place = CaptionPlace::Beside;
  } else if (stacked >= kSmallestCaptionedRadiusPx) {
    place = CaptionPlace::Stacked;
  }
  HeadLayout layout;
  layout.radius = place == CaptionPlace::Stacked  ? stacked
                  : place == CaptionPlace::Beside ? beside
                                                  : radius(CaptionPlace::None);
  const HeadReach reach = head_reach(layout.radius, scale_label);
  // The head and its colour bar sit in the middle of the width the captions leave them.
  double x = (plot.width() - reach.left - reach.right) / 2.0 + reach.left;
  double y = (plot.height() - reach.up - reach.down) / 2.0 + reach.up;
  if (place == CaptionPlace::Stacked) {
    y += (anterior.height() - posterior.height()) / 2.0;
    const auto centred_over = [&](const QSizeF& size, double top) {
      const double left = std::clamp(x - size.width() / 2.0, 0.0, plot.width() - size.width());
      return QRectF(QPointF(left, top), size);
    };
    layout.anterior = centred_over(anterior, y - reach.up - kCaptionGapPx - anterior.height());
    layout.posterior = centred_over(posterior, y + reach.down + kCaptionGapPx);
  } else if (place == CaptionPlace::Beside) {
    const double caption_width = std::max(anterior.width(), posterior.width());
    x = std::max(x, caption_width + kCaptionGapPx + reach.left);
    // The anterior caption level with the nose, the posterior one with the outline's bottom;
    // on a head shorter than both captions they keep apart and the head sits between them.
    const double span = std::max(reach.up + reach.down, beside_span(anterior, posterior));
    const double top = (plot.height() - span) / 2.0;
    y = top + (span - reach.up - reach.down) / 2.0 + reach.up;
    const double right = x - reach.left - kCaptionGapPx;
    layout.anterior = QRectF(QPointF(right - anterior.width(), top), anterior);
    layout.posterior =
        QRectF(QPointF(right - posterior.width(), top + span - posterior.height()), posterior);
  }
  layout.centre = QPointF(x, y);
  return layout;
}

void build_headplot_panel() {
  State& s = state();
  const PanelFrame frame = make_panel_frame(4);
  s.heatmap_panel_widget = frame.panel;
  s.heatmap_panel_layout = frame.layout;
  s.heat_header = frame.header;
  s.heat_header_layout = frame.header_layout;

  s.heatmap_title_label = new QLabel("Head Plot");
  s.heatmap_title_label->setStyleSheet(theme::label(true, theme::ACCENT, theme::TYPE_SECTION));
  s.heat_header_layout->addWidget(s.heatmap_title_label);
  s.heat_header_layout->addStretch(1);

  s.heat_metric_label = new QLabel("Metric:");
  s.heat_header_layout->addWidget(s.heat_metric_label);
  s.heat_metric_combo = new QComboBox();
  s.heat_metric_combo->addItem("Max RMS amplitude", "rms");
  s.heat_metric_combo->addItem("Alpha 8\u201313 Hz", "alpha");
  s.heat_metric_combo->addItem("Beta 13\u201330 Hz", "beta");
  s.heat_metric_combo->addItem("Gamma 30\u201345 Hz", "gamma");
  s.heat_metric_combo->addItem("Target frequency \u00b10.75 Hz", "target");
  // Sized by its minimum width, not by its longest item, so that the header fits the panel.
  s.heat_metric_combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  s.heat_metric_combo->setMinimumWidth(165);
  s.heat_header_layout->addWidget(s.heat_metric_combo);

  s.target_freq_label = new QLabel("Target:");
  s.heat_header_layout->addWidget(s.target_freq_label);
  s.target_freq_spin = new QDoubleSpinBox();
  s.target_freq_spin->setRange(0.5, 60.0);
  s.target_freq_spin->setDecimals(2);
  s.target_freq_spin->setSingleStep(0.25);
  s.target_freq_spin->setValue(10.0);
  s.target_freq_spin->setSuffix(" Hz");
  s.target_freq_spin->setMaximumWidth(92);
  s.heat_header_layout->addWidget(s.target_freq_spin);

  s.heat_auto_scale_button = new QPushButton("Auto");
  s.heat_auto_scale_button->setCheckable(true);
  s.heat_auto_scale_button->setChecked(true);
  s.heat_auto_scale_button->setMaximumWidth(52);
  theme::compact_button(s.heat_auto_scale_button);
  s.heat_header_layout->addWidget(s.heat_auto_scale_button);

  s.heat_contour_button = new QPushButton("Contour");
  s.heat_contour_button->setCheckable(true);
  s.heat_contour_button->setChecked(true);
  s.heat_contour_button->setMaximumWidth(75);
  theme::compact_button(s.heat_contour_button);
  s.heat_header_layout->addWidget(s.heat_contour_button);

  // The node assignment and the manual scale go to a second row when the header is narrow.
  QHBoxLayout* extra = frame.wrap_layout;
  s.node_assign_label = new QLabel("Node: --");
  s.node_assign_label->setMinimumWidth(70);
  s.node_assign_label->setStyleSheet(theme::label(true));
  extra->addWidget(s.node_assign_label);

  s.heat_selected_value_label = new QLabel();
  s.heat_selected_value_label->setMinimumWidth(70);
  s.heat_selected_value_label->setStyleSheet(theme::label(false, theme::TEXT_SECONDARY, {}, true));
  extra->addWidget(s.heat_selected_value_label);

  s.node_channel_combo = new QComboBox();
  s.node_channel_combo->setMinimumWidth(70);
  s.node_channel_combo->setMaximumWidth(120);
  extra->addWidget(s.node_channel_combo);

  s.node_assign_button = new QPushButton("Assign Ch");
  s.node_assign_button->setMaximumWidth(82);
  theme::compact_button(s.node_assign_button);
  extra->addWidget(s.node_assign_button);

  s.heat_min_label = new QLabel("Min:");
  extra->addWidget(s.heat_min_label);
  s.heat_min_spin = new QDoubleSpinBox();
  s.heat_min_spin->setRange(0.0, 10000000.0);
  s.heat_min_spin->setDecimals(2);
  s.heat_min_spin->setValue(0.0);
  s.heat_min_spin->setMaximumWidth(100);
  extra->addWidget(s.heat_min_spin);

  s.heat_max_label = new QLabel("Max:");
  extra->addWidget(s.heat_max_label);
  s.heat_max_spin = new QDoubleSpinBox();
  s.heat_max_spin->setRange(0.01, 10000000.0);
  s.heat_max_spin->setDecimals(2);
  s.heat_max_spin->setValue(100.0);
  s.heat_max_spin->setMaximumWidth(100);
  extra->addWidget(s.heat_max_spin);
  place_wrap_group(frame);

  s.heatmap_full_button = new QPushButton("\u2922");
  theme::make_tertiary(s.heatmap_full_button);
  s.heatmap_full_button->setMaximumWidth(34);
  theme::compact_button(s.heatmap_full_button);
  s.heat_header_layout->addWidget(s.heatmap_full_button);

  s.heatmap_plot_area = make_plot_widget();
  s.heatmap_plot_area->plotLayout()->setMargins(QMargins(8, 8, 8, 8));

  theme::add_container_rules(s.heat_header, theme::compact_spin_rules());
  s.heatmap_panel_layout->addWidget(s.heat_header, 0);
  s.heatmap_panel_layout->addWidget(s.heatmap_plot_area, 1);
}

bool heat_metric_is_impedance() {
  const QComboBox* combo = state().heat_metric_combo;
  return combo && combo->currentData().toString() == IMPEDANCE_METRIC;
}

void update_impedance_metric_choice() {
  State& s = state();
  QComboBox* combo = s.heat_metric_combo;
  if (!combo) return;
  const int index = combo->findData(IMPEDANCE_METRIC);
  const bool wanted = !s.impedance_results.empty();
  if (wanted && index < 0) {
    const QSignalBlocker blocker(combo);
    combo->addItem(QStringLiteral("Impedance (k\u03a9)"), IMPEDANCE_METRIC);
  } else if (!wanted && index >= 0) {
    const bool shown = combo->currentIndex() == index;
    {
      const QSignalBlocker blocker(combo);
      combo->removeItem(index);
      if (shown) combo->setCurrentIndex(0);
    }
    if (shown) on_heatmap_control_changed();
  } else if (wanted && heat_metric_is_impedance()) {
    update_heatmap_display(ordered_ring_view());
  }
}

void update_heat_control_visibility() {
  State& s = state();
  for (QWidget* w : std::initializer_list<QWidget*>{s.heat_metric_label, s.heat_metric_combo,
                                                    s.node_assign_label, s.node_channel_combo,
                                                    s.node_assign_button}) {
    w->setVisible(true);
  }
  // The impedance colours are fixed by status: no scale and no map apply to them.
  const bool scaled = !heat_metric_is_impedance();
  for (QWidget* w : std::initializer_list<QWidget*>{s.heat_auto_scale_button, s.heat_contour_button,
                                                    s.heat_min_label, s.heat_min_spin,
                                                    s.heat_max_label, s.heat_max_spin}) {
    w->setVisible(scaled);
  }
  const bool target = s.heat_metric_combo->currentData().toString() == "target";
  s.target_freq_label->setVisible(target);
  s.target_freq_spin->setVisible(target);
}

void on_heatmap_control_changed() {
  update_heat_control_visibility();
  update_heatmap_display(ordered_ring_view());
}

void toggle_heatmap_full() {
  apply_panel_view(state().current_full_view == "heatmap" ? "normal" : "heatmap");
}

}  // namespace corvane

namespace corvane {

HeadSpotScatter::HeadSpotScatter(QCPAxis* key_axis, QCPAxis* value_axis)
    : QCPAbstractPlottable(key_axis, value_axis) {
  setSelectable(QCP::stNone);
}

void HeadSpotScatter::set_spots(std::vector<Spot> spots) {
  spots_ = std::move(spots);
}

double HeadSpotScatter::drawn_size(const Spot& spot) const {
  if (spot.square || !(head_radius_px_ > 0.0)) return std::max(1.0, std::round(spot.size_px));
  static const double spacing = min_node_spacing();
  return std::round(
      head_spot_diameter(head_radius_px_, std::hypot(spot.x, spot.y), spacing, spot.size_px));
}

QList<QVariant> HeadSpotScatter::spots_at(const QPointF& pixel) const {
  QList<QVariant> hits;
  for (auto it = spots_.rbegin(); it != spots_.rend(); ++it) {
    const QPointF centre(mKeyAxis->coordToPixel(it->x), mValueAxis->coordToPixel(it->y));
    const QPointF d = pixel - centre;
    if (std::hypot(d.x(), d.y()) <= drawn_size(*it) / 2.0) hits.append(it->data);
  }
  return hits;
}

QCPRange HeadSpotScatter::getKeyRange(bool& found, QCP::SignDomain) const {
  found = !spots_.empty();
  QCPRange range;
  for (const Spot& s : spots_) range.expand(s.x);
  return range;
}

QCPRange HeadSpotScatter::getValueRange(bool& found, QCP::SignDomain, const QCPRange&) const {
  found = !spots_.empty();
  QCPRange range;
  for (const Spot& s : spots_) range.expand(s.y);
  return range;
}

namespace {

// Coverage (0-255) of a smoothed round spot's fill and of its outline, in a square of `side`
// pixels whose centre is the spot's centre. Drawn once per size and outline width.
struct SpotMasks {
  int side = 0;
  std::vector<std::uint8_t> fill, ring;
};

const SpotMasks& spot_masks(double size_px, double pen_width) {
  static std::map<std::pair<long long, long long>, SpotMasks> cache;
  SpotMasks& masks = cache[{std::llround(size_px * 64), std::llround(pen_width * 64)}];
  if (masks.side > 0) return masks;
  // Even, so that the centre falls on a pixel corner and the spot lands at a whole pixel.
  masks.side = 2 * static_cast<int>(std::ceil((size_px + pen_width) / 2.0 + 1.0));
  const double half = masks.side / 2.0;
  const QRectF r(half - size_px / 2, half - size_px / 2, size_px, size_px);
  const auto coverage = [&](const QPen& pen, const QBrush& brush) {
    QImage image(masks.side, masks.side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(pen);
    painter.setBrush(brush);
    painter.drawEllipse(r);
    painter.end();
    std::vector<std::uint8_t> alpha(static_cast<std::size_t>(masks.side * masks.side));
    for (int y = 0; y < masks.side; ++y) {
      const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
      for (int x = 0; x < masks.side; ++x) alpha[y * masks.side + x] = qAlpha(line[x]);
    }
    return alpha;
  };
  masks.fill = coverage(Qt::NoPen, Qt::white);
  masks.ring = coverage(QPen(Qt::white, pen_width), Qt::NoBrush);
  return masks;
}

// A round spot in its colours from the masks: the outline over the fill, premultiplied.
void compose_spot(const SpotMasks& masks, QColor fill, QColor outline, QImage& sprite) {
  if (sprite.width() != masks.side || sprite.format() != QImage::Format_ARGB32_Premultiplied) {
    sprite = QImage(masks.side, masks.side, QImage::Format_ARGB32_Premultiplied);
  }
  const QRgb f = qPremultiply(fill.rgba());
  const QRgb o = qPremultiply(outline.rgba());
  const int fr = qRed(f), fg = qGreen(f), fb = qBlue(f), fa = qAlpha(f);
  const int orr = qRed(o), og = qGreen(o), ob = qBlue(o), oa = qAlpha(o);
  const auto mul = [](int a, int b) { return (a * b + 127) / 255; };
  for (int y = 0; y < masks.side; ++y) {
    auto* line = reinterpret_cast<QRgb*>(sprite.scanLine(y));
    const std::uint8_t* fills = &masks.fill[static_cast<std::size_t>(y * masks.side)];
    const std::uint8_t* rings = &masks.ring[static_cast<std::size_t>(y * masks.side)];
    for (int x = 0; x < masks.side; ++x) {
      const int cf = fills[x];
      const int cr = rings[x];
      // Most pixels lie wholly outside or wholly inside, away from the outline.
      if (cr == 0 && (cf == 0 || cf == 255)) {
        line[x] = cf == 0 ? 0u : f;
        continue;
      }
      const int keep = 255 - mul(cr, oa);
      const auto channel = [&](int fill_c, int outline_c) {
        return mul(cr, outline_c) + mul(keep, mul(cf, fill_c));
      };
      line[x] = qRgba(channel(fr, orr), channel(fg, og), channel(fb, ob), channel(fa, oa));
    }
  }
}

}  // namespace

void HeadSpotScatter::draw(QCPPainter* painter) {
  if (!mKeyAxis || !mValueAxis) return;
  // On screen, round spots are stamped from masks drawn once; exports and scaled painters
  // (high-density screens included) get the vector ellipse.
  const bool stamp = !painter->modes().testFlag(QCPPainter::pmVectorized) &&
                     painter->deviceTransform().type() <= QTransform::TxTranslate;
  for (const Spot& s : spots_) {
    const QPointF c(mKeyAxis->coordToPixel(s.x), mValueAxis->coordToPixel(s.y));
    const double size = drawn_size(s);
    const QRectF r(c.x() - size / 2, c.y() - size / 2, size, size);
    if (stamp && !s.square && s.brush.style() == Qt::SolidPattern &&
        s.pen.style() == Qt::SolidLine) {
      const SpotMasks& masks = spot_masks(size, s.pen.widthF());
      compose_spot(masks, s.brush.color(), s.pen.color(), sprite_);
      const QPoint corner(qRound(c.x() - masks.side / 2.0), qRound(c.y() - masks.side / 2.0));
      painter->drawImage(corner, sprite_);
      continue;
    }
    // Squares (the colour bar's 96) are axis-aligned and need no smoothing, which would cost
    // them a path fill each; one outlined in its own fill colour is one filled rectangle.
    if (s.square && s.brush.style() == Qt::SolidPattern && s.pen.style() == Qt::SolidLine &&
        s.pen.color() == s.brush.color()) {
      const double half = s.pen.widthF() / 2;
      painter->setAntialiasing(false);
      painter->fillRect(r.adjusted(-half, -half, half, half), s.brush.color());
      continue;
    }
    painter->setAntialiasing(!s.square);
    painter->setPen(s.pen);
    painter->setBrush(s.brush);
    if (s.square) {
      painter->drawRect(r);
    } else {
      painter->drawEllipse(r);
    }
  }
}

namespace {

const QColor kLightText(230, 230, 230);

// The map image, drawn with bilinear sampling straight into its rectangle: a new image arrives at
// every refresh, and a smooth pre-scaled copy of each costs several times the painting itself.
class HeadMapImage : public QCPItemPixmap {
 public:
  using QCPItemPixmap::QCPItemPixmap;

 protected:
  void draw(QCPPainter* painter) override {
    const QRectF target =
        QRectF(topLeft->pixelPosition(), bottomRight->pixelPosition()).normalized();
    painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter->drawPixmap(target, pixmap(), QRectF(pixmap().rect()));
  }
};

bool is_connected() {
  const State& s = state();
  return s.board != nullptr && s.board_prepared;
}

QCPItemText* add_plot_text(QCPAxisRect* plot, const QString& text, const QColor& colour,
                           Qt::Alignment alignment, double x, double y) {
  auto* item = new QCPItemText(plot->parentPlot());
  item->setClipAxisRect(plot);
  item->position->setAxes(plot->axis(QCPAxis::atBottom), plot->axis(QCPAxis::atLeft));
  item->position->setType(QCPItemPosition::ptPlotCoords);
  item->position->setCoords(x, y);
  item->setPositionAlignment(alignment);
  item->setTextAlignment(Qt::AlignCenter);
  item->setColor(colour);
  item->setText(text);
  return item;
}

// Below this size a caption is no longer read at a glance.
constexpr double kSmallestCaptionPt = 8.0;

// The whole caption of a spot, as set; the item may show less of it (fit_caption).
const char* const kCaptionProperty = "caption";

void set_caption(QCPItemText* item, const QString& caption) {
  item->setProperty(kCaptionProperty, caption);
  item->setText(caption);
}

// A caption as its spot shows it: at the base size, or smaller where its lines would leave the
// spot's circle. Where that would be smaller than can be read, the first line (the electrode)
// is shown alone, as large as fits but not below the readable size, or nothing on a tiny spot.
struct FittedCaption {
  QFont font;
  QString text;
};
FittedCaption fit_caption(const QFont& base, const QString& caption, double spot_px) {
  const auto fitted_size = [&](const QString& text) {
    const QSizeF size = QFontMetricsF(base).size(0, text);
    // The text's box fits a circle when its diagonal does; a little room is kept at the rim.
    const double diagonal = std::hypot(size.width(), size.height());
    const double room = 0.98 * spot_px;
    if (size.isEmpty() || diagonal <= room) return base.pointSizeF();
    return base.pointSizeF() * room / diagonal;
  };
  FittedCaption fit{base, caption};
  double size = fitted_size(caption);
  const int line_end = caption.indexOf(QLatin1Char('\n'));
  if (size < kSmallestCaptionPt && line_end > 0) {
    fit.text = caption.left(line_end);
    size = fitted_size(fit.text);
  }
  // A spot too small for even that (a head of a few rows of pixels) shows its colour alone;
  // captions larger than their spots would run into each other.
  if (size < 0.8 * kSmallestCaptionPt) fit.text.clear();
  if (size < base.pointSizeF()) fit.font.setPointSizeF(std::max(kSmallestCaptionPt, size));
  return fit;
}

// After each layout: the spots learn the head's drawn radius, each caption fits its spot, and the
// idle text fits inside the outline.
void fit_head_marks(const QFont& base_font) {
  State& s = state();
  if (!s.heatmap_plot || !s.heatmap_scatter) return;
  QCPAxis* x = s.heatmap_plot->axis(QCPAxis::atBottom);
  const double radius = std::abs(x->coordToPixel(1.0) - x->coordToPixel(0.0));
  if (!(radius > 0.0)) return;
  s.heatmap_scatter->set_head_radius_px(radius);
  for (const auto& [node, text] : s.heatmap_text_items) {
    if (!text) continue;
    const NodePosition pos = get_node_position(node);
    const double spot = s.heatmap_scatter->drawn_size({pos.x, pos.y, 46.0, {}, {}, {}, false});
    const QVariant caption = text->property(kCaptionProperty);
    const FittedCaption fit =
        fit_caption(base_font, caption.isValid() ? caption.toString() : text->text(), spot);
    if (text->font() != fit.font) text->setFont(fit.font);
    if (text->text() != fit.text) text->setText(fit.text);
  }
}

// The caption colour over a spot's fill, seen over the plot's background where the fill is
// see-through.
QColor caption_colour(const QColor& fill) {
  const QColor back(theme::BG_CONTENT);
  const double a = fill.alphaF();
  const auto mix = [a](int top, int bottom) {
    return static_cast<int>(std::lround(a * top + (1.0 - a) * bottom));
  };
  return theme::readable_text_on(QColor(
      mix(fill.red(), back.red()), mix(fill.green(), back.green()), mix(fill.blue(), back.blue())));
}

// The nose at the top (anterior) and the two ears at the sides, drawn on the outline as every
// 10-20 head plot does, so that the orientation reads at a glance.
void add_nose_and_ears(QCPAxisRect* plot, const QPen& pen) {
  QCPAxis* x = plot->axis(QCPAxis::atBottom);
  QCPAxis* y = plot->axis(QCPAxis::atLeft);
  auto* nose = new QCPCurve(x, y);
  nose->setData(QVector<double>{-kNoseHalfWidth, 0.0, kNoseHalfWidth},
                QVector<double>{kNoseBase, kNoseTip, kNoseBase});
  nose->setPen(pen);
  for (const double side : {-1.0, 1.0}) {
    QVector<double> xs, ys;
    for (int i = 0; i <= 24; ++i) {
      const double theta = -M_PI / 2 + M_PI * i / 24.0;
      xs.append(side * (kNoseBase + (kEarReach - kNoseBase) * std::cos(theta)));
      ys.append(0.15 * std::sin(theta));
    }
    auto* ear = new QCPCurve(x, y);
    ear->setData(xs, ys);
    ear->setPen(pen);
  }
}

// The text box an item draws its text in.
QSizeF text_box(const QCPItemText* item, const QString& text) {
  return QFontMetrics(item->font())
      .boundingRect(0, 0, 0, 0, Qt::TextDontClip | Qt::AlignCenter, text)
      .size();
}

// Sets the axis ranges that draw the head where lay_out_head puts it in the plot's current
// size, one pixel per pixel both ways, and moves the orientation captions to their boxes.
void place_head(QCPAxisRect* plot, QCPItemText* anterior, QCPItemText* posterior) {
  if (!anterior || !posterior) return;
  const QSizeF size(std::max(1, plot->width()), std::max(1, plot->height()));
  const HeadLayout layout =
      lay_out_head(size, text_box(anterior, anterior->text()),
                   text_box(posterior, posterior->text()), text_box(anterior, kWidestScaleLabel));
  // A head too small to draw still gets ranges: a unit pixel radius keeps them finite.
  const double r = std::max(1.0, layout.radius);
  const QPointF c = layout.centre;
  plot->axis(QCPAxis::atBottom)->setRange(-c.x() / r, (size.width() - c.x()) / r);
  plot->axis(QCPAxis::atLeft)->setRange((c.y() - size.height()) / r, c.y() / r);
  for (const auto& [item, box] :
       {std::pair{anterior, layout.anterior}, {posterior, layout.posterior}}) {
    item->setVisible(!box.isEmpty());
    item->position->setCoords((box.center().x() - c.x()) / r, (c.y() - box.center().y()) / r);
  }
}

QString node_caption(int node, bool with_channel) {
  const QString label = QString::fromStdString(config::ELECTRODE_POSITIONS.at(node).label);
  const auto channel = get_assigned_channel_for_node(node);
  if (with_channel && channel) return label + "\nCh" + QString::number(*channel);
  return label;
}

// A click on a spot or on its label selects that electrode.
void on_heatmap_area_pressed(QMouseEvent* event) {
  State& s = state();
  if (!s.heatmap_scatter) return;
  const QPointF pixel = event->localPos();
  QList<QVariant> hits = s.heatmap_scatter->spots_at(pixel);
  if (hits.isEmpty()) {
    for (const auto& [node, text] : s.heatmap_text_items) {
      if (text->visible() && text->selectTest(pixel, false) == 0.0) {
        hits.append(QVariantMap{{"node", node}});
        break;
      }
    }
  }
  on_heatmap_node_clicked(hits);
}

}  // namespace

void create_right_heatmap_layout() {
  State& s = state();
  QCustomPlot* area = s.heatmap_plot_area;
  clear_plot_area(area);
  s.heatmap_text_items.clear();
  s.heatmap_contour_img = nullptr;
  s.heatmap_scatter = nullptr;
  s.heatmap_colorbar_scatter = nullptr;

  QCPAxisRect* plot = add_titled_plot(area, "EEG 10\u201320 electrode head plot");
  // A new plot lands on the "main" layer; its background must lie under the map image.
  plot->setLayer(QStringLiteral("background"));
  s.heatmap_plot = plot;
  for (QCPAxis* axis : plot->axes()) {
    axis->setVisible(false);
    axis->grid()->setVisible(false);
  }
  plot->setRangeDrag(Qt::Orientations());
  plot->setRangeZoom(Qt::Orientations());
  QCPAxis* x_axis = plot->axis(QCPAxis::atBottom);
  QCPAxis* y_axis = plot->axis(QCPAxis::atLeft);
  if (!area->layer("contour"))
    area->addLayer("contour", area->layer("main"), QCustomPlot::limBelow);

  add_unit_circle(plot, QPen(kLightText, kOutlinePenPx));
  add_nose_and_ears(plot, QPen(kLightText, kOutlinePenPx));

  // Placed after each layout (place_head).
  const QPointer<QCPItemText> anterior =
      add_plot_text(plot, "Anterior / Frontal", kLightText, Qt::AlignCenter, 0.0, 0.0);
  const QPointer<QCPItemText> posterior =
      add_plot_text(plot, "Posterior / Occipital", kLightText, Qt::AlignCenter, 0.0, 0.0);

  s.heatmap_scatter = new HeadSpotScatter(x_axis, y_axis);
  for (const auto& entry : config::ELECTRODE_POSITIONS) {
    const int node = entry.first;
    const NodePosition pos = get_node_position(node);
    const QString caption = node_caption(node, s.assigned_electrode_nodes.count(node) > 0);
    s.heatmap_text_items[node] =
        add_plot_text(plot, caption, Qt::white, Qt::AlignCenter, pos.x, pos.y + 0.02);
    set_caption(s.heatmap_text_items[node], caption);
  }

  s.heatmap_colorbar_scatter = new HeadSpotScatter(x_axis, y_axis);
  std::vector<HeadSpotScatter::Spot> bar;
  for (int i = 0; i < 96; ++i) {
    const auto rgb = heatmap_rgb(i / 95.0);
    const QColor colour(rgb[0], rgb[1], rgb[2]);
    bar.push_back(
        {kBarX, -1.0 + 2.0 * i / 95.0, kBarSpotPx, QBrush(colour), QPen(colour), {}, true});
  }
  s.heatmap_colorbar_scatter->set_spots(std::move(bar));

  s.heatmap_min_text = add_plot_text(plot, "min", kLightText, Qt::AlignLeft | Qt::AlignVCenter,
                                     kBarLabelX, -kBarLabelY);
  s.heatmap_max_text = add_plot_text(plot, "max", kLightText, Qt::AlignLeft | Qt::AlignVCenter,
                                     kBarLabelX, kBarLabelY);

  // A freshly built plot has no size until its first layout; the spots follow the head's size.
  place_head(plot, anterior, posterior);
  QObject::connect(area, &QCustomPlot::afterLayout, plot, [plot, anterior, posterior] {
    place_head(plot, anterior, posterior);
    if (anterior) fit_head_marks(anterior->font());
  });
  static QMetaObject::Connection click_connection;
  QObject::disconnect(click_connection);
  click_connection = QObject::connect(area, &QCustomPlot::mousePress, on_heatmap_area_pressed);

  update_node_assign_label();
  update_heatmap_display(std::nullopt);
}

std::optional<int> get_assigned_channel_for_node(int node_id) {
  const auto& assignments = state().electrode_channel_assignments;
  const auto found = assignments.find(node_id);
  if (found == assignments.end()) return std::nullopt;
  return std::clamp(found->second, 1, 16);
}

std::set<int> get_assigned_channels(std::optional<int> exclude_node_id) {
  std::set<int> channels;
  for (const auto& entry : state().electrode_channel_assignments) {
    if (exclude_node_id && entry.first == *exclude_node_id) continue;
    if (const auto channel = get_assigned_channel_for_node(entry.first)) channels.insert(*channel);
  }
  return channels;
}

std::optional<QString> get_electrode_name_for_channel(const QVariant& channel_number) {
  if (channel_number.userType() != QMetaType::Int &&
      channel_number.userType() != QMetaType::LongLong) {
    return std::nullopt;
  }
  const int channel = channel_number.toInt();
  for (const auto& entry : state().electrode_channel_assignments) {
    if (get_assigned_channel_for_node(entry.first) == channel) {
      return QString::fromStdString(config::ELECTRODE_POSITIONS.at(entry.first).label);
    }
  }
  return std::nullopt;
}

std::map<int, double> get_assigned_node_values(const std::map<int, double>& values_dict,
                                               const std::set<int>& selected_channel_numbers) {
  const State& s = state();
  std::map<int, double> node_values;
  for (const auto& entry : s.electrode_channel_assignments) {
    const auto channel = get_assigned_channel_for_node(entry.first);
    if (!channel) continue;
    if (showing_samples() && !selected_channel_numbers.count(*channel)) continue;
    const auto value = values_dict.find(*channel);
    if (value != values_dict.end() && std::isfinite(value->second)) {
      node_values[entry.first] = value->second;
    }
  }
  return node_values;
}

void clear_heatmap_contours() {
  State& s = state();
  if (s.heatmap_contour_img) {
    s.heatmap_plot_area->removeItem(s.heatmap_contour_img);
    s.heatmap_contour_img = nullptr;
  }
}

void update_heatmap_contours(const std::map<int, double>& node_values, double vmin, double vmax) {
  State& s = state();
  clear_heatmap_contours();
  if (!s.heat_contour_button->isChecked() || !s.heatmap_plot || node_values.empty()) return;
  const HeadGrid grid = compute_smooth_head_grid({node_values.begin(), node_values.end()},
                                                 config::HEATMAP_SMOOTH_GRID_N);
  if (!grid.value.array().isFinite().any()) return;
  const int g = config::HEATMAP_SMOOTH_GRID_N;
  QImage image(g, g, QImage::Format_RGBA8888);
  fill_head_image(grid, vmin, vmax, config::HEATMAP_CONTOUR_ALPHA, image.bits(),
                  image.bytesPerLine());
  auto* item = new HeadMapImage(s.heatmap_plot_area);
  item->setLayer("contour");
  item->setClipAxisRect(s.heatmap_plot);
  for (QCPItemPosition* p : {item->topLeft, item->bottomRight}) {
    p->setAxes(s.heatmap_plot->axis(QCPAxis::atBottom), s.heatmap_plot->axis(QCPAxis::atLeft));
    p->setType(QCPItemPosition::ptPlotCoords);
  }
  // Cell (i, j) is the grid point (x_i, y_j): the image's outer pixel edges lie half a cell
  // beyond [-1, 1].
  const double half = 1.0 / (g - 1);
  item->topLeft->setCoords(-1.0 - half, 1.0 + half);
  item->bottomRight->setCoords(1.0 + half, -1.0 - half);
  item->setPixmap(QPixmap::fromImage(image));
  s.heatmap_contour_img = item;
}

namespace {

// Each assigned electrode in the colour of its channel's last impedance status, with the kΩ
// under its name; electrodes without a result stay grey. No map: a map would blend statuses
// into colours that mean nothing.
void update_heatmap_impedance_display() {
  State& s = state();
  clear_heatmap_contours();
  std::vector<HeadSpotScatter::Spot> spots;
  for (const auto& entry : config::ELECTRODE_POSITIONS) {
    const int node = entry.first;
    const auto channel = get_assigned_channel_for_node(node);
    const auto found = channel ? s.impedance_results.find(*channel) : s.impedance_results.end();
    const bool has_result = found != s.impedance_results.end();
    QString caption = node_caption(node, channel.has_value());
    if (has_result) {
      const QString kohm = impedance_kohm_text(found->second.impedance_kohm);
      caption = QString::fromStdString(entry.second.label) + "\n" +
                (kohm.isEmpty() ? QStringLiteral("--") : kohm) + " k\u03a9";
    }
    const NodePosition pos = get_node_position(node);
    HeadSpotScatter::Spot spot{pos.x, pos.y, 46.0, {}, {}, {}, false};
    if (has_result) {
      QColor colour(impedance_status_color(QString::fromStdString(found->second.status)));
      colour.setAlpha(235);
      spot.brush = colour;
      spot.pen = QPen(QColor(245, 245, 245), 1.2);
    } else {
      spot.brush = QColor(150, 155, 165, 140);
      spot.pen = QPen(QColor(120, 120, 120), 1.0);
    }
    if (s.heatmap_text_items.count(node)) {
      QCPItemText* text = s.heatmap_text_items[node];
      text->setVisible(true);
      set_caption(text, caption);
      text->setColor(caption_colour(spot.brush.color()));
    }
    if (s.selected_electrode_node == node) {
      spot.pen = QPen(QColor(255, 255, 0), 2.4);
      s.heat_selected_value_label->setText(
          has_result && std::isfinite(found->second.impedance_kohm)
              ? "= " + impedance_kohm_text(found->second.impedance_kohm) + " k\u03a9"
              : QString());
    }
    spot.data = QVariantMap{{"node", node}, {"channel", channel ? QVariant(*channel) : QVariant()}};
    spots.push_back(spot);
  }
  s.heatmap_scatter->set_spots(std::move(spots));
  if (s.heatmap_colorbar_scatter) s.heatmap_colorbar_scatter->setVisible(false);
  if (s.heatmap_min_text) s.heatmap_min_text->setText(QString());
  if (s.heatmap_max_text) s.heatmap_max_text->setText(QString());
  redraw_plot(s.heatmap_plot_area);
}

}  // namespace

void update_heatmap_display(const std::optional<RowMatrix>& display_matrix) {
  State& s = state();
  if (!s.heatmap_scatter) return;
  if (heat_metric_is_impedance()) {
    update_heatmap_impedance_display();
    return;
  }
  if (s.heatmap_colorbar_scatter) s.heatmap_colorbar_scatter->setVisible(true);
  const std::map<int, double> values =
      display_matrix ? compute_heatmap_values(display_matrix) : std::map<int, double>{};
  std::set<int> selected;
  for (const QString& name : s.selected_channels) {
    if (const auto number = get_channel_number(name)) selected.insert(*number);
  }
  // A railed electrode's value says nothing about the scalp: it stays out of the scale and the
  // map, so that one bad electrode does not turn every other spot dark blue.
  const std::set<int> railed =
      showing_samples() ? compute_railed_heatmap_channels(display_matrix) : std::set<int>{};
  std::map<int, double> node_values = get_assigned_node_values(values, selected);
  std::set<int> railed_nodes;
  for (auto it = node_values.begin(); it != node_values.end();) {
    const auto channel = get_assigned_channel_for_node(it->first);
    if (channel && railed.count(*channel)) {
      railed_nodes.insert(it->first);
      it = node_values.erase(it);
    } else {
      ++it;
    }
  }
  const auto [vmin, vmax] =
      node_values.empty() ? std::pair{0.0, 1.0} : resolve_heatmap_scale(node_values);
  const double span = std::max(1e-12, vmax - vmin);

  if (showing_samples() && !node_values.empty()) {
    update_heatmap_contours(node_values, vmin, vmax);
  } else {
    clear_heatmap_contours();
  }

  std::vector<HeadSpotScatter::Spot> spots;
  for (const auto& entry : config::ELECTRODE_POSITIONS) {
    const int node = entry.first;
    const auto channel = get_assigned_channel_for_node(node);
    const bool visible = !showing_samples() || (channel && selected.count(*channel));
    QCPItemText* text = s.heatmap_text_items.count(node) ? s.heatmap_text_items[node] : nullptr;
    if (text) text->setVisible(visible);
    if (!visible) continue;
    const bool is_railed = railed_nodes.count(node) > 0;
    std::optional<double> value;
    if (showing_samples()) {
      const auto found = node_values.find(node);
      if (found != node_values.end()) value = found->second;
    }
    HeadSpotScatter::Spot spot{
        get_node_position(node).x, get_node_position(node).y, 46.0, {}, {}, {}, false};
    if (is_railed) {
      spot.brush = QColor(theme::STATUS_ERROR_BG);
      spot.pen = QPen(QColor(theme::STATUS_ERROR), 2.0);
    } else if (value) {
      const auto rgb = heatmap_rgb(std::clamp((*value - vmin) / span, 0.0, 1.0));
      spot.brush = QColor(rgb[0], rgb[1], rgb[2], 235);
      spot.pen = QPen(QColor(245, 245, 245), 1.2);
    } else {
      spot.brush = QColor(150, 155, 165, 140);
      spot.pen = QPen(QColor(120, 120, 120), 1.0);
    }
    if (text) {
      const QString caption =
          node_caption(node, showing_samples() || s.assigned_electrode_nodes.count(node));
      set_caption(text,
                  is_railed ? QString::fromStdString(entry.second.label) + "\nRailed" : caption);
      text->setColor(caption_colour(spot.brush.color()));
    }
    const bool selected_node = s.selected_electrode_node == node;
    if (selected_node && !s.streaming) spot.pen = QPen(QColor(255, 255, 0), 2.4);
    if (selected_node) update_selected_node_value_label(value);
    spot.data = QVariantMap{{"node", node}, {"channel", channel ? QVariant(*channel) : QVariant()}};
    spots.push_back(spot);
  }
  s.heatmap_scatter->set_spots(std::move(spots));
  if (s.heatmap_min_text) s.heatmap_min_text->setText(format_uv(vmin) + " \u00b5V");
  if (s.heatmap_max_text) s.heatmap_max_text->setText(format_uv(vmax) + " \u00b5V");
  redraw_plot(s.heatmap_plot_area);
}

int default_head_channel_count_for_current_mode() {
  const State& s = state();
  QString mode = s.board_mode_combo ? s.board_mode_combo->currentData().toString() : QString();
  if (mode.isEmpty()) mode = QString::fromStdString(s.BOARD_MODE);
  return mode == "cyton8" ? 8 : 16;
}

void apply_default_headplot_assignments(std::optional<int> max_channels, bool update_ui) {
  State& s = state();
  if (s.streaming) return;
  const int count = max_channels ? *max_channels : default_head_channel_count_for_current_mode();
  const auto remembered = s.electrode_assignments_by_mode.find(head_assignment_mode(count));
  s.electrode_channel_assignments = remembered != s.electrode_assignments_by_mode.end()
                                        ? remembered->second
                                        : make_default_head_assignments(count);
  s.assigned_electrode_nodes.clear();
  for (const auto& entry : s.electrode_channel_assignments) {
    s.assigned_electrode_nodes.insert(entry.first);
  }
  if (!update_ui) return;
  try {
    update_node_assign_label();
  } catch (...) {
    refresh_node_channel_choices();
  }
  try {
    update_heatmap_display(ordered_ring_view());
  } catch (...) {
  }
}

QString head_assignment_mode(int channel_count) {
  return channel_count == 8 ? QStringLiteral("cyton8") : QStringLiteral("daisy16");
}

void refresh_node_channel_choices() {
  State& s = state();
  if (!s.node_channel_combo) return;
  const int count = std::clamp(
      is_connected() ? s.EEG_CHANNEL_COUNT : default_head_channel_count_for_current_mode(), 1, 16);
  const std::set<int> taken = get_assigned_channels(s.selected_electrode_node);
  const std::optional<int> own = s.selected_electrode_node
                                     ? get_assigned_channel_for_node(*s.selected_electrode_node)
                                     : std::nullopt;
  {
    const QSignalBlocker blocker(s.node_channel_combo);
    s.node_channel_combo->clear();
    std::vector<int> free;
    for (int ch = 1; ch <= count; ++ch) {
      if (!taken.count(ch)) free.push_back(ch);
    }
    if (free.empty()) {
      s.node_channel_combo->addItem("No free");
      s.node_channel_combo->setEnabled(false);
      s.node_assign_button->setEnabled(false);
    } else {
      for (int ch : free) s.node_channel_combo->addItem("Ch" + QString::number(ch), ch);
      if (own) {
        const int index = s.node_channel_combo->findData(*own);
        if (index >= 0) s.node_channel_combo->setCurrentIndex(index);
      }
      s.node_channel_combo->setEnabled(!s.streaming);
      s.node_assign_button->setEnabled(!s.streaming && s.selected_electrode_node.has_value());
    }
  }
  update_node_assign_button_text();
}

void update_node_assign_button_text() {
  const State& s = state();
  const QVariant data = s.node_channel_combo->currentData();
  const std::optional<int> own = s.selected_electrode_node
                                     ? get_assigned_channel_for_node(*s.selected_electrode_node)
                                     : std::nullopt;
  const bool clears = own && data.isValid() && data.toInt() == *own;
  s.node_assign_button->setText(clears ? "Clear Ch" : "Assign Ch");
}

void update_node_assign_label() {
  State& s = state();
  if (!s.selected_electrode_node) {
    s.node_assign_label->setText("Node: --");
  } else {
    const int node = *s.selected_electrode_node;
    const QString label = QString::fromStdString(config::ELECTRODE_POSITIONS.at(node).label);
    const auto channel = get_assigned_channel_for_node(node);
    s.node_assign_label->setText(label + ": " +
                                 (channel ? "Ch" + QString::number(*channel) : QString("--")));
  }
  s.heat_selected_value_label->setText("");
  refresh_node_channel_choices();
}

void update_selected_node_value_label(std::optional<double> value) {
  state().heat_selected_value_label->setText(value ? "= " + format_uv(*value) : QString());
}

void on_heatmap_node_clicked(const QList<QVariant>& points) {
  State& s = state();
  if (points.isEmpty()) return;
  const QVariant& first = points.first();
  int node = 0;
  if (first.canConvert<QVariantMap>() && first.toMap().contains("node")) {
    node = first.toMap().value("node").toInt();
  } else if (first.canConvert<int>()) {
    node = first.toInt();
  }
  if (!config::ELECTRODE_POSITIONS.count(node)) return;
  s.selected_electrode_node = node;
  update_node_assign_label();
  update_heatmap_display(ordered_ring_view());
}

void remember_head_assignment() {
  State& s = state();
  const int count =
      is_connected() ? s.EEG_CHANNEL_COUNT : default_head_channel_count_for_current_mode();
  s.electrode_assignments_by_mode[head_assignment_mode(count)] = s.electrode_channel_assignments;
}

void assign_selected_node_channel() {
  State& s = state();
  debug_log("assign", "assign_selected_node_channel called");
  if (!s.selected_electrode_node) {
    show_message(MessageKind::Information, "No node selected",
                 "Click one electrode node in the Head Plot first.");
    return;
  }
  if (s.streaming) {
    show_message(MessageKind::Warning, "Stop stream first",
                 "Electrode node-channel assignment is only allowed before streaming.");
    return;
  }
  const int node = *s.selected_electrode_node;
  const QVariant data = s.node_channel_combo->currentData();
  const auto own = get_assigned_channel_for_node(node);
  if (own && data.isValid() && data.toInt() == *own) {
    s.electrode_channel_assignments.erase(node);
    s.assigned_electrode_nodes.erase(node);
    remember_head_assignment();
    debug_log("assign", "node " + std::to_string(node) + " cleared");
    refresh_impedance_electrodes();
    update_node_assign_label();
    update_heatmap_display(ordered_ring_view());
    return;
  }
  if (!data.isValid()) {
    show_message(MessageKind::Information, "No free channel",
                 "All available channels are already assigned.");
    return;
  }
  const int channel = data.toInt();
  if (get_assigned_channels(node).count(channel)) {
    show_message(MessageKind::Warning, "Channel already assigned",
                 "Ch" + QString::number(channel) + " is already assigned to another node.");
    refresh_node_channel_choices();
    return;
  }
  s.electrode_channel_assignments[node] = channel;
  s.assigned_electrode_nodes.insert(node);
  remember_head_assignment();
  debug_log("assign", "node " + std::to_string(node) + " assigned to Ch" + std::to_string(channel));
  refresh_impedance_electrodes();
  update_node_assign_label();
  update_heatmap_display(ordered_ring_view());
}

}  // namespace corvane
