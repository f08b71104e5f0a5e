// Spectrum Y maximum and hover readout.
#include "gui/spectrum_controls.h"

#include <qcustomplot.h>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QSignalBlocker>
#include <cmath>

#include "gui/fft_panel.h"
#include "gui/plot_widgets.h"
#include "gui/theme.h"
#include "state.h"

namespace corvane {

namespace {

// The readout of the spectrum plot now shown (the plot area owns it).
QPointer<QCPItemText>& hover_text() {
  // A QPointer, because the plot area owns the item and deletes it along with the plot. The
  // pointer then becomes null, and both update_spectrum_hover and spectrum_hover_text treat null
  // as no readout.
  static QPointer<QCPItemText> text;
  return text;
}

// No decimals, since every choice is a whole number: 20 on the log scale reads "20 dB".
QString ymax_text(double value, bool log_scale) {
  return log_scale ? QStringLiteral("%1 dB").arg(value, 0, 'f', 0)
                   : QStringLiteral("%1 \u00b5V").arg(value, 0, 'f', 0);
}

}  // namespace

// These values are stored as the combo's item data, and set_fft_fixed_y_max compares against them
// exactly, so both must come from this one list.
std::vector<double> spectrum_ymax_choices(bool log_scale) {
  if (log_scale) return {0, 10, 20, 30, 40, 60};
  return {1, 2, 5, 10, 20, 50, 100, 200};
}

void build_spectrum_ymax_control(QHBoxLayout* header) {
  State& s = state();
  s.fft_ymax_label = new QLabel("Y max:");
  header->addWidget(s.fft_ymax_label);
  s.fft_ymax_combo = new QComboBox();
  s.fft_ymax_combo->setToolTip("Top of the amplitude axis: Auto fits the curves");
  header->addWidget(s.fft_ymax_combo);
  refill_spectrum_ymax_choices();
  // "Auto" is added without data, so its currentData is invalid and becomes nullopt.
  QObject::connect(s.fft_ymax_combo, qOverload<int>(&QComboBox::currentIndexChanged), [] {
    const QVariant data = state().fft_ymax_combo->currentData();
    set_fft_fixed_y_max(data.isValid() ? std::optional<double>(data.toDouble()) : std::nullopt);
  });
}

// The fixed maximum is reset even when no combo exists, so a value in the old unit never survives
// a scale change. The blocker stops clear() and addItem() from emitting currentIndexChanged
// mid-fill, which would call set_fft_fixed_y_max. "Auto" at index 0 stays selected.
void refill_spectrum_ymax_choices() {
  State& s = state();
  s.fft_fixed_y_max.reset();
  if (!s.fft_ymax_combo) return;
  const QSignalBlocker blocker(s.fft_ymax_combo);
  s.fft_ymax_combo->clear();
  s.fft_ymax_combo->addItem("Auto");
  const bool log = is_fft_log_scale();
  for (double value : spectrum_ymax_choices(log)) {
    s.fft_ymax_combo->addItem(ymax_text(value, log), value);
  }
}

// Only a value from the current scale's list is accepted. For example, 30 on the linear scale is
// not a choice, so the call returns with nothing changed.
void set_fft_fixed_y_max(std::optional<double> y_max) {
  State& s = state();
  if (y_max) {
    const auto choices = spectrum_ymax_choices(is_fft_log_scale());
    if (std::find(choices.begin(), choices.end(), *y_max) == choices.end()) return;
  }
  s.fft_fixed_y_max = y_max;
  if (s.fft_ymax_combo) {
    // findData gives -1 for a missing value, which is clamped to 0, the "Auto" entry. The blocker
    // keeps the combo's handler from calling back into this function.
    const int index = y_max ? s.fft_ymax_combo->findData(*y_max) : 0;
    const QSignalBlocker blocker(s.fft_ymax_combo);
    s.fft_ymax_combo->setCurrentIndex(std::max(0, index));
  }
  // The next refresh fits the axis; while stopped, the top moves now.
  if (QCPAxisRect* plot = s.right_fft_plot; plot && y_max && !is_band_power_view()) {
    QCPAxis* axis = plot->axis(QCPAxis::atLeft);
    // The current bottom is kept unless it would reach the new top. A bottom of 0 with a maximum
    // of 20 gives [0, 20]; a bottom of 5 with a maximum of 0 dB gives [-1, 0]. "Auto" leaves the
    // axis alone until the next refresh.
    axis->setRange(std::min(axis->range().lower, *y_max - 1.0), *y_max);
    redraw_plot(s.fft_plot_area);
  }
}

void update_spectrum_ymax_visibility() {
  const State& s = state();
  const bool spectrum = !is_band_power_view();
  if (s.fft_ymax_label) s.fft_ymax_label->setVisible(spectrum);
  if (s.fft_ymax_combo) s.fft_ymax_combo->setVisible(spectrum);
}

std::optional<NearestPoint> nearest_curve_point(const std::vector<std::vector<double>>& xs,
                                                const std::vector<std::vector<double>>& ys,
                                                double x, double y, double radius) {
  std::optional<NearestPoint> best;
  // Squared distances are compared, so no square root is needed. A radius of 24 gives 576, and a
  // point 10 px right and 20 px below gives 500, which is accepted. With <=, on a tie the later
  // curve or point replaces the earlier one.
  double best_distance = radius * radius;
  for (std::size_t c = 0; c < xs.size() && c < ys.size(); ++c) {
    // Only pairs present in both xs and ys are searched, at each level: the shorter length wins.
    for (std::size_t k = 0; k < xs[c].size() && k < ys[c].size(); ++k) {
      const double dx = xs[c][k] - x;
      const double dy = ys[c][k] - y;
      // Points whose pixel coordinates are NaN or infinite are skipped, so they can never be
      // chosen.
      if (!std::isfinite(dx) || !std::isfinite(dy)) continue;
      const double d = dx * dx + dy * dy;
      if (d <= best_distance) {
        best_distance = d;
        best = NearestPoint{static_cast<int>(c), static_cast<int>(k)};
      }
    }
  }
  return best;
}

void add_spectrum_hover(QCPAxisRect* plot) {
  State& s = state();
  // The item lives in the plot area, is clipped to the axis rect, and is placed by ratio, so it
  // stays in the top-right corner however the axes rescale.
  auto* text = new QCPItemText(s.fft_plot_area);
  text->setClipAxisRect(plot);
  text->position->setType(QCPItemPosition::ptAxisRectRatio);
  text->position->setAxisRect(plot);
  text->position->setCoords(0.99, 0.02);
  text->setPositionAlignment(Qt::AlignRight | Qt::AlignTop);
  text->setColor(QColor(theme::TEXT_PRIMARY));
  text->setBrush(QColor(theme::BG_CONTENT));
  text->setPadding(QMargins(6, 3, 6, 3));
  text->setVisible(false);
  hover_text() = text;
  // Mouse tracking makes move events arrive without a button held down.
  s.fft_plot_area->setMouseTracking(true);
}

void update_spectrum_hover(double x, double y) {
  State& s = state();
  QCPItemText* text = hover_text();
  QCPAxisRect* plot = s.right_fft_plot;
  if (!text || !plot || is_band_power_view()) return;
  std::vector<QString> names;
  std::vector<QCPGraph*> curves;
  std::vector<std::vector<double>> xs, ys;
  // When the mouse is outside the axis rect, the vectors stay empty, no point is found and the
  // readout hides.
  const bool inside = plot->rect().contains(static_cast<int>(x), static_cast<int>(y));
  if (inside) {
    QCPAxis* key = plot->axis(QCPAxis::atBottom);
    QCPAxis* value = plot->axis(QCPAxis::atLeft);
    // Only the points within the radius horizontally are candidates.
    const double k0 = key->pixelToCoord(x - SPECTRUM_HOVER_RADIUS_PX);
    const double k1 = key->pixelToCoord(x + SPECTRUM_HOVER_RADIUS_PX);
    for (const QString& name : s.selected_channels) {
      const auto found = s.right_fft_curves.find(name);
      if (found == s.right_fft_curves.end()) continue;
      const QSharedPointer<QCPGraphDataContainer> data = found->second->data();
      std::vector<double> cx, cy;
      // Only points whose keys lie between k0 and k1 are converted. Each curve's vectors start at
      // the data's findBegin(k0), so a point index counts from that point.
      for (auto it = data->findBegin(k0, false); it != data->findEnd(k1, false); ++it) {
        cx.push_back(key->coordToPixel(it->key));
        cy.push_back(value->coordToPixel(it->value));
      }
      // Names, curves, xs and ys are pushed together, so nearest->curve indexes all four.
      names.push_back(name);
      curves.push_back(found->second);
      xs.push_back(std::move(cx));
      ys.push_back(std::move(cy));
    }
  }
  const auto nearest = nearest_curve_point(xs, ys, x, y, SPECTRUM_HOVER_RADIUS_PX);
  if (!nearest) {
    // The plot is redrawn only if the readout was showing, so moving away from the curves does not
    // repaint on every event.
    if (text->visible()) {
      text->setVisible(false);
      text->setText(QString());
      redraw_plot(s.fft_plot_area);
    }
    return;
  }
  QCPAxis* key = plot->axis(QCPAxis::atBottom);
  const auto data = curves[static_cast<std::size_t>(nearest->curve)]->data();
  // The same k0 is recomputed so that findBegin returns the same start, and adding nearest->point
  // lands on the chosen datum.
  const double k0 = key->pixelToCoord(x - SPECTRUM_HOVER_RADIUS_PX);
  const auto point = data->findBegin(k0, false) + nearest->point;
  // dB values get one decimal and µV values two, so "4.21 µV" but "12.3 dB".
  const QString amplitude = is_fft_log_scale()
                                ? QStringLiteral("%1 dB").arg(point->value, 0, 'f', 1)
                                : QStringLiteral("%1 \u00b5V").arg(point->value, 0, 'f', 2);
  text->setText(names[static_cast<std::size_t>(nearest->curve)] + QStringLiteral(" \u00b7 ") +
                QStringLiteral("%1 Hz").arg(point->key, 0, 'f', 2) + QStringLiteral(" \u00b7 ") +
                amplitude);
  // The readout takes the colour of the chosen curve's pen.
  text->setColor(curves[static_cast<std::size_t>(nearest->curve)]->pen().color());
  text->setVisible(true);
  redraw_plot(s.fft_plot_area);
}

QString spectrum_hover_text() {
  const QCPItemText* text = hover_text();
  return text && text->visible() ? text->text() : QString();
}

}  // namespace corvane
