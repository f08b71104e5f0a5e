// The spectrum panel.
#include "gui/fft_panel.h"

#include <qcustomplot.h>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>
#include <cstdio>

#include "config.h"
#include "gui/app.h"
#include "gui/plot_widgets.h"
#include "gui/spectrum_controls.h"
#include "gui/theme.h"
#include "gui/time_series_panel.h"
#include "logging_utils.h"
#include "signal_processing/fft_processing.h"
#include "state.h"

namespace corvane {

// Creates every spectrum header widget and the plot area and stores each pointer in state(); the
// other functions below read those pointers from state(), and several of them
// (update_fft_header_visibility, update_fft_filter_button_text, update_fft_yscale_label)
// dereference them unchecked, so this must run before they are called.
void build_fft_panel() {
  State& s = state();
  const PanelFrame frame = make_panel_frame(4);
  s.fft_panel_widget = frame.panel;
  s.fft_panel_layout = frame.layout;
  s.fft_header = frame.header;
  s.fft_header_layout = frame.header_layout;

  // The item data ("fft", "band_power") is what is_band_power_view compares, not the visible
  // caption, so the captions can change freely but the data strings must stay in step with that
  // check.
  s.fft_view_combo = new QComboBox();
  s.fft_view_combo->addItem("FFT Plot", "fft");
  s.fft_view_combo->addItem("Band Power", "band_power");
  s.fft_view_combo->setMinimumWidth(120);
  s.fft_view_combo->setMaximumWidth(145);
  s.fft_view_combo->setStyleSheet("font-weight: 600;");
  s.fft_header_layout->addWidget(s.fft_view_combo);
  s.fft_header_layout->addStretch(1);

  // The window and the frequency range go to a second row when the header is narrow.
  QHBoxLayout* range = frame.wrap_layout;
  s.fft_window_label = new QLabel("Win:");
  range->addWidget(s.fft_window_label);
  s.fft_window_combo = new QComboBox();
  // These captions are parsed by on_fft_window_changed, which takes the text before the first
  // space as seconds, so each entry must start with a number followed by a space, e.g. "8 s" gives
  // 8.0.
  s.fft_window_combo->addItems({"2 s", "4 s", "5 s", "8 s", "10 s"});
  s.fft_window_combo->setCurrentText("4 s");
  s.fft_window_combo->setMaximumWidth(75);
  range->addWidget(s.fft_window_combo);

  s.fft_min_label = new QLabel("Min:");
  range->addWidget(s.fft_min_label);
  s.fft_min_spin = new QDoubleSpinBox();
  s.fft_min_spin->setRange(0.0, 50.0);
  s.fft_min_spin->setDecimals(1);
  // With Min at 0 and Max at 50 the default view covers the whole span both spin boxes allow.
  s.fft_min_spin->setValue(0.0);
  s.fft_min_spin->setMaximumWidth(68);
  range->addWidget(s.fft_min_spin);

  s.fft_max_label = new QLabel("Max:");
  range->addWidget(s.fft_max_label);
  s.fft_max_spin = new QDoubleSpinBox();
  s.fft_max_spin->setRange(0.1, 50.0);
  s.fft_max_spin->setDecimals(1);
  s.fft_max_spin->setValue(50.0);
  s.fft_max_spin->setMaximumWidth(68);
  range->addWidget(s.fft_max_spin);
  place_wrap_group(frame);

  // The caption set here is replaced by update_fft_filter_button_text, which derives it from the
  // checked state (checked: filtered, unchecked: "Unfiltered").
  s.fft_filter_button = new QPushButton("FFT: Filtered");
  s.fft_filter_button->setCheckable(true);
  s.fft_filter_button->setChecked(true);
  s.fft_filter_button->setMinimumWidth(105);
  theme::fit_checked_caption(s.fft_filter_button);
  s.fft_header_layout->addWidget(s.fft_filter_button);

  s.fft_yscale_label = new QLabel("Y:");
  s.fft_header_layout->addWidget(s.fft_yscale_label);
  s.fft_yscale_combo = new QComboBox();
  s.fft_yscale_combo->addItem("Linear", "linear");
  s.fft_yscale_combo->addItem("Logarithmic", "log");
  s.fft_yscale_combo->setMaximumWidth(108);
  s.fft_header_layout->addWidget(s.fft_yscale_combo);
  build_spectrum_ymax_control(s.fft_header_layout);

  s.fft_full_button = new QPushButton("\u2922");
  theme::make_tertiary(s.fft_full_button);
  s.fft_full_button->setMaximumWidth(34);
  theme::compact_button(s.fft_full_button);
  s.fft_header_layout->addWidget(s.fft_full_button);

  s.fft_plot_area = make_plot_widget();
  s.fft_plot_area->plotLayout()->setMargins(QMargins(8, 8, 8, 8));
  // Each mouse move passes the cursor's widget pixel coordinates to update_spectrum_hover.
  QObject::connect(s.fft_plot_area, &QCustomPlot::mouseMove,
                   [](QMouseEvent* event) { update_spectrum_hover(event->x(), event->y()); });

  theme::add_container_rules(s.fft_header, theme::compact_spin_rules());
  s.fft_panel_layout->addWidget(s.fft_header, 0);
  s.fft_panel_layout->addWidget(s.fft_plot_area, 1);
}

// False while the view combo does not exist yet, so anything asking before build_fft_panel sees
// the plain FFT view.
bool is_band_power_view() {
  const State& s = state();
  return s.fft_view_combo && s.fft_view_combo->currentData().toString() == "band_power";
}

// Likewise false before the Y-scale combo is built, which means linear.
bool is_fft_log_scale() {
  const State& s = state();
  return s.fft_yscale_combo && s.fft_yscale_combo->currentData().toString() == "log";
}

// Min and Max are hidden in Band Power because that view's X axis holds band indices, not
// frequencies; back in FFT view the Y-scale tooltip that Band Power overwrote is restored through
// update_fft_yscale_label.
void update_fft_header_visibility() {
  State& s = state();
  const bool band_power = is_band_power_view();
  for (QWidget* w :
       {static_cast<QWidget*>(s.fft_min_label), static_cast<QWidget*>(s.fft_min_spin),
        static_cast<QWidget*>(s.fft_max_label), static_cast<QWidget*>(s.fft_max_spin)}) {
    w->setVisible(!band_power);
  }
  if (band_power) {
    s.fft_filter_button->setToolTip("Band Power uses the same Filtered/Unfiltered source setting.");
    s.fft_yscale_combo->setToolTip(
        "Band Power Linear = \u00b5V\u00b2/Hz; Logarithmic = dB re 1 "
        "\u00b5V\u00b2/Hz.");
  } else {
    s.fft_filter_button->setToolTip("Spectrum from the filtered traces, or from the raw samples.");
    update_fft_yscale_label();
  }
  update_spectrum_ymax_visibility();
}

void update_fft_filter_button_text() {
  State& s = state();
  s.fft_filter_button->setText(s.fft_filter_button->isChecked() ? "\u2713 Filtered" : "Unfiltered");
}

void update_fft_yscale_label() {
  state().fft_yscale_combo->setToolTip(
      is_fft_log_scale() ? "Logarithmic FFT scale: amplitude is shown in dB re 1 \u00b5V."
                         : "Linear FFT scale: amplitude is shown in \u00b5V.");
}

// Pressing the button while the spectrum is full-size returns to the normal layout; otherwise it
// makes the spectrum full-size.
void toggle_fft_full() {
  apply_panel_view(state().current_full_view == "fft" ? "normal" : "fft");
}

}  // namespace corvane

namespace corvane {

namespace {

// Both grids get a single-pixel line in the secondary text colour at `grid_opacity`, with no
// sub-grid or zero line; drag and zoom act only on Y, so the X range stays where the spin boxes or
// the band layout put it.
void style_fft_plot(QCPAxisRect* plot, bool vertical_grid, double grid_opacity) {
  QColor grid_colour(theme::TEXT_SECONDARY);
  grid_colour.setAlphaF(grid_opacity);
  for (QCPAxis* axis : {plot->axis(QCPAxis::atBottom), plot->axis(QCPAxis::atLeft)}) {
    axis->grid()->setPen(QPen(grid_colour, 1, Qt::SolidLine));
    axis->grid()->setSubGridVisible(false);
    axis->grid()->setZeroLinePen(Qt::NoPen);
  }
  plot->axis(QCPAxis::atBottom)->grid()->setVisible(vertical_grid);
  plot->axis(QCPAxis::atLeft)->grid()->setVisible(true);
  plot->setRangeDrag(Qt::Vertical);
  plot->setRangeZoom(Qt::Vertical);
  theme::style_plot_axes(plot);
}

}  // namespace

QString fft_panel_mode_text() {
  return is_band_power_view() ? "Band Power" : "FFT";
}

// Does nothing until create_right_fft_layout has set right_fft_plot.
void set_fft_plot_labels() {
  State& s = state();
  QCPAxisRect* plot = s.right_fft_plot;
  if (!plot) return;
  QCPAxis* bottom = plot->axis(QCPAxis::atBottom);
  QCPAxis* left = plot->axis(QCPAxis::atLeft);
  const bool log = is_fft_log_scale();
  if (is_band_power_view()) {
    bottom->setLabel("EEG Power Bands");
    left->setLabel(log ? "Power (dB re 1 \u00b5V\u00b2/Hz)" : "Power (\u00b5V\u00b2/Hz)");
    // One text tick per band at its index i, captioned with the band name over its range; the X
    // range leaves 0.6 of a slot before the first bar and after the last, e.g. with 5 bands it
    // runs from -0.6 to 4.6.
    auto ticker = QSharedPointer<QCPAxisTickerText>::create();
    const auto& bands = config::BAND_POWER_BANDS;
    for (std::size_t i = 0; i < bands.size(); ++i) {
      ticker->addTick(static_cast<double>(i),
                      QString::fromStdString(bands[i].name + "\n" + bands[i].range_label));
    }
    bottom->setTicker(ticker);
    bottom->setRange(-0.6, static_cast<double>(bands.size()) - 0.4);
  } else {
    const auto [f0, f1] = get_fft_range();
    bottom->setLabel("Frequency (Hz)");
    left->setLabel(log ? "Amplitude (dB re 1 \u00b5V)" : "Amplitude (\u00b5V)");
    // A fresh numeric ticker replaces any band text ticker left from the Band Power view.
    bottom->setTicker(QSharedPointer<QCPAxisTicker>::create());
    bottom->setRange(f0, f1);
  }
  redraw_plot(s.fft_plot_area);
}

// Rebuilds the plot for the current view from scratch: the plot area is cleared and every stored
// plot, curve, bar and label pointer is dropped first, so nothing kept in state() refers to items
// that no longer exist.
void create_right_fft_layout() {
  State& s = state();
  clear_plot_area(s.fft_plot_area);
  s.right_fft_plot = nullptr;
  s.right_fft_curves.clear();
  s.right_band_bar_items.clear();
  s.right_band_value_text_items.clear();
  update_fft_header_visibility();
  s.fft_plot_area->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
  s.fft_plot_area->setContextMenuPolicy(Qt::NoContextMenu);

  if (is_band_power_view()) {
    QCPAxisRect* plot = add_titled_plot(s.fft_plot_area, "Band Power");
    s.right_fft_plot = plot;
    style_fft_plot(plot, false, 0.15);
    QCPAxis* x = plot->axis(QCPAxis::atBottom);
    QCPAxis* y = plot->axis(QCPAxis::atLeft);
    const auto& colours = config::BAND_POWER_COLORS;
    for (std::size_t i = 0; i < config::BAND_POWER_BANDS.size(); ++i) {
      // Colours repeat via the modulo when there are more bands than colours.
      const auto& c = colours[i % colours.size()];
      auto* bars = new QCPBars(x, y);
      bars->setWidth(0.74);
      bars->setBrush(QColor(c[0], c[1], c[2], c[3]));
      bars->setPen(QPen(QColor(c[0], c[1], c[2], 235)));
      bars->setBaseValue(0.0);
      // Each bar starts at height 0 at its band index; update_band_power_display sets the real
      // heights.
      bars->data()->set({QCPBarsData(static_cast<double>(i), 0.0)});
      s.right_band_bar_items.push_back(bars);
      auto* text = new QCPItemText(s.fft_plot_area);
      text->setClipAxisRect(plot);
      text->position->setAxes(x, y);
      text->position->setType(QCPItemPosition::ptPlotCoords);
      text->setPositionAlignment(Qt::AlignHCenter | Qt::AlignBottom);
      text->setColor(QColor(235, 235, 235));
      text->setText("");
      s.right_band_value_text_items.push_back(text);
    }
    set_fft_plot_labels();
    // A placeholder range until update_band_power_display fits the axis to actual values.
    y->setRange(0.0, 1.0);
  } else {
    QCPAxisRect* plot = add_titled_plot(s.fft_plot_area, "FFT spectrum");
    s.right_fft_plot = plot;
    style_fft_plot(plot, true, 0.12);
    // One curve per selected channel, keyed by channel name; std::max(1, n) keeps the pen's
    // channel count nonzero.
    const int n = static_cast<int>(s.selected_channels.size());
    for (int i = 0; i < n; ++i) {
      auto* curve = new DirectGraph(plot->axis(QCPAxis::atBottom), plot->axis(QCPAxis::atLeft));
      // One pixel wide: a fractional width sends every curve through the path stroker, which
      // made each spectrum repaint cost about 200 ms of GUI-thread time at 16 channels.
      curve->setPen(get_channel_pen(i, std::max(1, n), 1.0));
      curve->setAdaptiveSampling(true);
      s.right_fft_curves[s.selected_channels[i]] = curve;
    }
    add_spectrum_hover(plot);
    set_fft_plot_labels();
  }
  redraw_plot(s.fft_plot_area);
}

// Fits the Y axis to the shown values and returns the baseline the bars grow from, or 0 when no
// plot exists.
double set_band_power_y_range(const std::vector<double>& display_values) {
  QCPAxisRect* plot = state().right_fft_plot;
  if (!plot) return 0.0;
  const BandPowerRange range = band_power_y_range(display_values, is_fft_log_scale());
  plot->axis(QCPAxis::atLeft)->setRange(range.ymin, range.ymax);
  return range.baseline;
}

// Computes band powers from the matrix, converts them to display units, fits the Y axis, then sets
// each bar and its value label; it returns early outside Band Power view or when no power could be
// computed.
void update_band_power_display(const RowMatrix& display_matrix) {
  State& s = state();
  if (!s.right_fft_plot || !is_band_power_view()) return;
  const auto power = compute_band_power_values(display_matrix);
  if (!power) return;
  const bool log = is_fft_log_scale();
  const std::vector<double> shown = format_band_power_for_display(*power);
  const double baseline = set_band_power_y_range(shown);
  const double span = s.right_fft_plot->axis(QCPAxis::atLeft)->range().size();
  for (std::size_t i = 0; i < s.right_band_bar_items.size() && i < shown.size(); ++i) {
    // A non-finite value is drawn at the baseline, giving a bar of zero height.
    const double value = std::isfinite(shown[i]) ? shown[i] : baseline;
    QCPBars* bars = s.right_band_bar_items[i];
    bars->setBaseValue(baseline);
    // Bar height is measured from the baseline and never negative, e.g. with a baseline of -10 and
    // a value of -4 the bar is 6 tall, and a value of -12 gives no bar.
    bars->data()->set({QCPBarsData(static_cast<double>(i), std::max(0.0, value - baseline))});
    if (i < s.right_band_value_text_items.size()) {
      QCPItemText* text = s.right_band_value_text_items[i];
      text->setText(QString::fromStdString(band_power_label((*power)[i], value, log)));
      // The label sits 3 % of the Y span above the bar's top, e.g. 1.2 units on a 40-unit axis, or
      // directly on it when the span is not finite.
      const double lift = std::isfinite(span) ? 0.03 * span : 0.0;
      text->position->setCoords(static_cast<double>(i), value + lift);
    }
  }
  redraw_plot(s.fft_plot_area);
}

// Applies the new frequency range to the X axis only; the Y range is left as it is.
void on_fft_range_changed() {
  State& s = state();
  if (!s.right_fft_plot) return;
  const auto [f0, f1] = get_fft_range();
  s.right_fft_plot->axis(QCPAxis::atBottom)->setRange(f0, f1);
  redraw_plot(s.fft_plot_area);
}

// The leading number of the caption is the window, e.g. "4 s" gives 4.0; unparseable or
// non-positive values are ignored, and otherwise the cache is rebuilt before the layout is
// updated.
void on_fft_window_changed(const QString& text) {
  State& s = state();
  bool ok = false;
  const double seconds = text.section(' ', 0, 0).toDouble(&ok);
  if (!ok || seconds <= 0) return;
  s.FFT_WINDOW_SEC = seconds;
  rebuild_fft_cache();
  update_right_plot_layout();
  char line[64];
  std::snprintf(line, sizeof line, "FFT window changed to %.1f s", seconds);
  console_line(line);
}

}  // namespace corvane
