// The time-series display controls and the drawing of the rows at a refresh.
#include "gui/display_controls.h"

#include <qcustomplot.h>
#include <QAction>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QSignalBlocker>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <cmath>
#include <utility>

#include "config.h"
#include "gui/app.h"
#include "gui/display_rules.h"
#include "gui/plot_widgets.h"
#include "gui/shortcuts.h"
#include "gui/theme.h"
#include "gui/time_series_panel.h"
#include "hardware/acquisition.h"
#include "signal_processing/filters.h"
#include "state.h"

namespace corvane {

namespace {

// Rounded to whole seconds: 2.0 gives "2 s".
QString seconds_text(double seconds) {
  return QStringLiteral("%1 s").arg(seconds, 0, 'f', 0);
}

// A half range as "±N µV": 100 gives "±100 µV".
QString range_text(double half_range_uv) {
  return QStringLiteral("\u00b1%1 \u00b5V").arg(half_range_uv, 0, 'f', 0);
}

// Selects the item whose data equals `value` without emitting the combo's signals.
void select_data(QComboBox* combo, const QVariant& value) {
  if (!combo) return;
  const int index = combo->findData(value);
  // A value not in the combo leaves it as it is; the current index is not set again.
  if (index < 0 || index == combo->currentIndex()) return;
  const QSignalBlocker blocker(combo);
  combo->setCurrentIndex(index);
}

std::vector<double> fixed_ranges() {
  // A vector copy of the configured ranges, the form step_fixed_range takes.
  return {config::TIME_FIXED_RANGES_UV.begin(), config::TIME_FIXED_RANGES_UV.end()};
}

// Writes a row of samples into a trace whose keys are the first n values of the time axis. The
// keys never change once written, so only new points are added and values are overwritten in
// place: no container is rebuilt while the window is full.
void set_trace_values(QCPGraph* curve, const std::vector<double>& time_axis,
                      const Eigen::Ref<const Eigen::RowVectorXd>& values) {
  const QSharedPointer<QCPGraphDataContainer> data = curve->data();
  // Only as many points as both the row and the time axis hold.
  const int n = static_cast<int>(
      std::min<Eigen::Index>(values.size(), static_cast<Eigen::Index>(time_axis.size())));
  // A trace longer than the row loses every point keyed after the (n-1)th key, so a shrunk row
  // keeps its first n points.
  if (data->size() > n) data->removeAfter(time_axis[static_cast<std::size_t>(std::max(0, n - 1))]);
  if (n == 0) {
    data->clear();
    return;
  }
  // When trimming by key still leaves too many points, the trace is emptied and rebuilt.
  if (data->size() > n) data->clear();
  if (data->size() < n) {
    QVector<QCPGraphData> added;
    added.reserve(n - data->size());
    // Appends only the missing tail: with 300 points held and n 320, keys 300 to 319 are added;
    // true tells QCustomPlot the points are already sorted.
    for (int k = data->size(); k < n; ++k) added.append(QCPGraphData(time_axis[k], values[k]));
    data->add(added, true);
  }
  int k = 0;
  // Every value is overwritten, old points too, since the samples shift under keys that stay
  // fixed.
  for (auto it = data->begin(); it != data->end() && k < n; ++it, ++k) it->value = values[k];
}

// Writes the sweep columns [first, last] of each range into a trace that holds one point per
// column of the window (NaN where a column shows nothing); the whole window when the trace is not
// laid out so.
void set_sweep_values(QCPGraph* curve, const std::vector<double>& time_axis,
                      const Eigen::Ref<const Eigen::RowVectorXd>& values, const SweepLayout& layout,
                      const std::vector<std::pair<int, int>>& ranges) {
  QCPGraphDataContainer& data = *curve->data();
  const int w = layout.window;
  const auto count = static_cast<int>(values.size());
  // The trace holds one point per column in column order, so begin() + first is column first;
  // sweep_sample_at gives a negative index where a column shows nothing.
  const auto write = [&](int first, int last) {
    auto it = data.begin() + first;
    for (int c = first; c <= last; ++c, ++it) {
      const int k = sweep_sample_at(c, count, layout);
      it->value = k < 0 ? std::nan("") : values[k];
    }
  };
  // A trace of another length (a new window, or data cleared by apply_row_view) is laid out anew
  // and filled whole, whatever the ranges say.
  if (data.size() != w) {
    QVector<QCPGraphData> points(w);
    for (int c = 0; c < w; ++c) points[c].key = time_axis[static_cast<std::size_t>(c)];
    data.set(points, true);
    write(0, w - 1);
    return;
  }
  // Otherwise only the changed column ranges are written; the rest keep their values.
  for (const auto& [first, last] : ranges) write(first, last);
}

// True when any part of the widget lies within the scroll area's viewport. Rows overlap nothing,
// so their place decides; a visible region would cost a region walk over every sibling.
bool row_in_view(QWidget* widget) {
  const QScrollArea* area = state().time_scroll_area;
  if (!widget || !area || !widget->isVisible()) return false;
  const QWidget* viewport = area->viewport();
  // mapTo gives the row's top-left in viewport coordinates, so a row partly scrolled above or
  // below the viewport still counts.
  return QRect(widget->mapTo(viewport, QPoint(0, 0)), widget->size()).intersects(viewport->rect());
}

// Row r's trace, widget and plot, as laid out; looked up by name when the rows were laid out for
// another selection.
State::TimeRowParts time_row_parts(int r, const QString& name) {
  const State& s = state();
  const auto index = static_cast<std::size_t>(r);
  // The laid-out entry is used only when its name matches, so after the selection changes the maps
  // are searched instead.
  if (index < s.time_row_parts.size() && s.time_row_parts[index].name == name) {
    return s.time_row_parts[index];
  }
  // Parts that are not found stay null; callers check each one.
  State::TimeRowParts parts{name, nullptr, nullptr, nullptr};
  if (const auto it = s.curves.find(name); it != s.curves.end()) parts.curve = it->second;
  if (const auto it = s.time_plot_widgets.find(name); it != s.time_plot_widgets.end()) {
    parts.widget = it->second;
  }
  if (const auto it = s.plots.find(name); it != s.plots.end()) parts.plot = it->second;
  return parts;
}

// Fits a row to its samples: Auto, or the fixed range centred on the row. True when the range
// changed. A sweep row under Auto keeps a range that still suits its samples, since a new range
// redraws the whole standing trace.
bool fit_row(QCPAxisRect* plot, const Eigen::Ref<const Eigen::RowVectorXd>& values) {
  const State& s = state();
  QCPAxis* axis = plot->axis(QCPAxis::atLeft);
  const QCPRange before = axis->range();
  if (s.time_fixed_range_uv) {
    const double half = *s.time_fixed_range_uv;
    std::optional<double> centre;
    // When the axis already spans exactly the fixed range (to a relative 1e-9), its centre is
    // passed on so that fixed_row_range can keep it.
    if (std::abs(before.size() - 2 * half) < 1e-9 * half) centre = before.center();
    if (const auto range =
            fixed_row_range(values.data(), static_cast<long>(values.size()), half, centre)) {
      axis->setRange(range->first, range->second);
    }
  } else if (!s.time_sweep_mode) {
    // Under Auto in scroll mode the row is fitted at every due refresh.
    update_time_y_range(plot, values);
  } else if (const auto fit = time_y_range(values.data(), values.size());
             fit && !sweep_keeps_range(before.lower, before.upper, fit->first, fit->second)) {
    // In sweep mode under Auto, the axis moves only when sweep_keeps_range rejects the current
    // range for the new fit.
    axis->setRange(fit->first, fit->second);
  }
  // The comparison with the range before the fit is what tells the caller to redraw the row whole.
  return axis->range() != before;
}

// Sets the row's plot to the shown window and the drawing mode, and has it redrawn whole.
void apply_row_view(TracePlotWidget* widget, QCPAxisRect* plot) {
  const State& s = state();
  // The x axis runs from 0 to the window length, the span the time-axis keys cover.
  plot->axis(QCPAxis::atBottom)->setRange(0.0, s.display_window_seconds);
  widget->set_sweep(s.time_sweep_mode);
  // A cleared trace is laid out again by set_trace_values or set_sweep_values at the next draw.
  if (TraceGraph* trace = widget->trace()) trace->data()->clear();
  widget->refit();
}

void apply_all_row_views() {
  State& s = state();
  for (const auto& [name, widget] : s.time_plot_widgets) {
    auto plot = s.plots.find(name);
    if (plot != s.plots.end()) apply_row_view(widget, plot->second);
  }
  s.last_y_range_update = 0.0;
  // -1 makes the next draw_time_rows rewrite every sweep column, not only the changed ones.
  s.sweep_drawn_samples = -1;
}

}  // namespace

void update_hidden_rows_button() {
  State& s = state();
  QToolButton* button = s.time_hidden_button;
  if (!button) return;
  int hidden = 0;
  // Only names that are still selected are counted; hidden names outside the selection stay in the
  // set unseen.
  for (const QString& name : s.selected_channels) hidden += s.hidden_time_channels.count(name);
  button->setText(QStringLiteral("Hidden: %1").arg(hidden));
  button->setVisible(hidden > 0);
  QMenu* menu = button->menu();
  // The menu is rebuilt on each call, so its entries always follow the current set.
  menu->clear();
  for (const QString& name : s.selected_channels) {
    if (!s.hidden_time_channels.count(name)) continue;
    menu->addAction(QStringLiteral("Show ") + name,
                    [name] { set_time_channel_hidden(name, false); });
  }
  menu->addSeparator();
  // Show all empties the whole set, names outside the current selection included.
  menu->addAction(QStringLiteral("Show all"), [] { set_hidden_time_channels({}); });
}

namespace {

// Hides a channel's row when its gutter is clicked.
class HideOnClick : public QObject {
 public:
  // The gutter is the parent, so the filter is deleted together with it.
  HideOnClick(QWidget* gutter, QString name) : QObject(gutter), name_(std::move(name)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
      // Queued: hiding re-lays out the rows, which must not happen inside the row's own event.
      const QString name = name_;
      QTimer::singleShot(0, [name] { set_time_channel_hidden(name, true); });
      // The release is consumed, so the gutter itself never sees the click.
      return true;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  QString name_;
};

}  // namespace

void hide_row_on_click(QWidget* gutter, const QString& channel_name) {
  gutter->setCursor(Qt::PointingHandCursor);
  gutter->setToolTip(
      QStringLiteral("Click to hide this row; the header's Hidden menu brings it "
                     "back. Recording, LSL, spectrum and head plot keep it."));
  gutter->installEventFilter(new HideOnClick(gutter, channel_name));
}

void build_time_display_controls(QHBoxLayout* filters, QHBoxLayout* display) {
  State& s = state();
  s.time_notch_freq_combo = new QComboBox();
  for (double hz : config::LINE_NOTCH_CHOICES_HZ) {
    s.time_notch_freq_combo->addItem(QStringLiteral("%1 Hz").arg(hz, 0, 'f', 0), hz);
  }
  s.time_notch_freq_combo->setToolTip("Mains frequency the notch removes");
  // Combos are filled and selected before their handlers are connected below, so building them
  // fires no setter.
  select_data(s.time_notch_freq_combo, s.line_notch_hz);
  filters->addWidget(s.time_notch_freq_combo);

  s.time_window_label = new QLabel("Window:");
  s.time_window_label->setStyleSheet(theme::label(true, theme::TEXT_SECONDARY));
  display->addWidget(s.time_window_label);
  s.time_window_combo = new QComboBox();
  for (double seconds : config::DISPLAY_WINDOW_CHOICES) {
    s.time_window_combo->addItem(seconds_text(seconds), seconds);
  }
  s.time_window_combo->setToolTip("Seconds of signal shown across each row");
  select_data(s.time_window_combo, s.display_window_seconds);
  display->addWidget(s.time_window_combo);

  s.time_scale_label = new QLabel("Scale:");
  s.time_scale_label->setStyleSheet(theme::label(true, theme::TEXT_SECONDARY));
  display->addWidget(s.time_scale_label);
  s.time_scale_combo = new QComboBox();
  // Data 0 stands for Auto; the handler turns it into no fixed range.
  s.time_scale_combo->addItem("Auto", 0.0);
  for (double range : config::TIME_FIXED_RANGES_UV) {
    s.time_scale_combo->addItem(range_text(range), range);
  }
  s.time_scale_combo->setToolTip(
      "Vertical scale: Auto fits each row; a fixed range is the same for every row "
      "(Ctrl+Up / Ctrl+Down step it)");
  display->addWidget(s.time_scale_combo);

  s.time_sweep_combo = new QComboBox();
  s.time_sweep_combo->addItem("Scroll", false);
  s.time_sweep_combo->addItem("Sweep", true);
  s.time_sweep_combo->setToolTip(
      "Scroll: the traces move left. Sweep: they stand still and new samples overwrite the "
      "oldest from left to right");
  display->addWidget(s.time_sweep_combo);

  s.time_freeze_button = new QPushButton("Freeze");
  s.time_freeze_button->setCheckable(true);
  s.time_freeze_button->setToolTip(
      "Hold the traces still for reading; acquisition, recording and LSL go on (Ctrl+F)");
  theme::fit_checked_caption(s.time_freeze_button);
  display->addWidget(s.time_freeze_button);

  s.time_hidden_button = new QToolButton();
  s.time_hidden_button->setPopupMode(QToolButton::InstantPopup);
  // The menu is a child of the button and is refilled by update_hidden_rows_button.
  s.time_hidden_button->setMenu(new QMenu(s.time_hidden_button));
  s.time_hidden_button->setToolTip("Channel rows hidden from view; click a row's label to hide it");
  s.time_hidden_button->setVisible(false);
  display->addWidget(s.time_hidden_button);

  // Each handler goes through a setter that checks the value, keeps the combo in step and redraws
  // the rows.
  QObject::connect(s.time_window_combo, qOverload<int>(&QComboBox::currentIndexChanged), [] {
    set_display_window_seconds(state().time_window_combo->currentData().toDouble());
  });
  QObject::connect(s.time_scale_combo, qOverload<int>(&QComboBox::currentIndexChanged), [] {
    const double range = state().time_scale_combo->currentData().toDouble();
    set_time_fixed_range(range > 0 ? std::optional<double>(range) : std::nullopt);
  });
  QObject::connect(s.time_sweep_combo, qOverload<int>(&QComboBox::currentIndexChanged),
                   [] { set_time_sweep_mode(state().time_sweep_combo->currentData().toBool()); });
  QObject::connect(s.time_notch_freq_combo, qOverload<int>(&QComboBox::currentIndexChanged), [] {
    set_line_notch_hz(state().time_notch_freq_combo->currentData().toDouble());
  });
  QObject::connect(s.time_freeze_button, &QPushButton::toggled,
                   [](bool checked) { set_time_frozen(checked); });
}

void install_display_shortcuts() {
  // Holding a key steps the range on and on, as a held arrow key does.
  for (QShortcut* step :
       {register_shortcut(QStringLiteral("Ctrl+Up"),
                          QStringLiteral("Larger vertical range (smaller traces)"),
                          [] { step_time_scale(+1); }),
        register_shortcut(QStringLiteral("Ctrl+Down"),
                          QStringLiteral("Smaller vertical range (larger traces)"),
                          [] { step_time_scale(-1); })}) {
    // A shortcut that register_shortcut did not return is skipped.
    if (step) step->setAutoRepeat(true);
  }
  register_shortcut(QStringLiteral("Ctrl+F"), QStringLiteral("Freeze or release the traces"),
                    [] { set_time_frozen(!state().time_frozen); });
}

void set_display_window_seconds(double seconds) {
  State& s = state();
  const auto& choices = config::DISPLAY_WINDOW_CHOICES;
  // Only listed choices are taken, compared exactly, so the combo's own data always matches and
  // other values do nothing.
  if (std::find(choices.begin(), choices.end(), seconds) == choices.end()) return;
  s.display_window_seconds = seconds;
  select_data(s.time_window_combo, seconds);
  // The sample count of the window follows from the seconds, the sampling rate and the buffer
  // size.
  s.DISPLAY_WINDOW_SAMPLES = window_samples(seconds, s.FS, s.DISPLAY_BUFFER_SAMPLES);
  // Views are reset before the redraw so that it lays every trace out for the new window.
  apply_all_row_views();
  redraw_time_rows_now();
}

void set_time_fixed_range(std::optional<double> half_range_uv) {
  State& s = state();
  if (half_range_uv) {
    const auto& choices = config::TIME_FIXED_RANGES_UV;
    // Auto (no value) is always taken; a fixed range must be one of the listed ones.
    if (std::find(choices.begin(), choices.end(), *half_range_uv) == choices.end()) return;
  }
  s.time_fixed_range_uv = half_range_uv;
  // Auto selects the combo's 0.0 item.
  select_data(s.time_scale_combo, half_range_uv.value_or(0.0));
  s.last_y_range_update = 0.0;
  redraw_time_rows_now();
}

void step_time_scale(int direction) {
  const State& s = state();
  // What Auto shows now: the widest half span of the rows.
  double widest = 0.0;
  for (const auto& [name, plot] : s.plots) {
    widest = std::max(widest, plot->axis(QCPAxis::atLeft)->range().size() / 2);
  }
  // The widest half span shown is passed on so that a step out of Auto starts near what is on
  // screen.
  set_time_fixed_range(step_fixed_range(s.time_fixed_range_uv, direction, fixed_ranges(), widest));
}

void set_time_sweep_mode(bool sweep) {
  State& s = state();
  s.time_sweep_mode = sweep;
  select_data(s.time_sweep_combo, sweep);
  // Changing mode clears every trace, since scroll and sweep lay out their points differently.
  apply_all_row_views();
  redraw_time_rows_now();
}

void set_line_notch_hz(double hz) {
  State& s = state();
  const auto& choices = config::LINE_NOTCH_CHOICES_HZ;
  if (std::find(choices.begin(), choices.end(), hz) == choices.end()) return;
  s.line_notch_hz = hz;
  select_data(s.time_notch_freq_combo, hz);
  reset_time_bandpass_cache();
  update_notch_button_text();
  redraw_time_rows_now();
}

void set_time_channel_hidden(const QString& channel_name, bool hidden) {
  // The set is copied and changed, then handed over whole; hiding a hidden name or showing a shown
  // one still relays and redraws.
  std::set<QString> names = state().hidden_time_channels;
  if (hidden) {
    names.insert(channel_name);
  } else {
    names.erase(channel_name);
  }
  set_hidden_time_channels(names);
}

void set_hidden_time_channels(const std::set<QString>& channel_names) {
  State& s = state();
  s.hidden_time_channels = channel_names;
  for (const auto& [name, row] : s.time_row_widgets) {
    // Only rows that have a widget change; names without a row just stay in the set.
    row->setVisible(!s.hidden_time_channels.count(name));
  }
  update_hidden_rows_button();
  // Row heights are refreshed after the visibility change so that the remaining rows share the
  // room.
  refresh_time_row_heights();
  s.last_y_range_update = 0.0;
  redraw_time_rows_now();
}

void set_time_frozen(bool frozen) {
  State& s = state();
  s.time_frozen = frozen;
  // The blocker keeps the button's toggled signal from calling back into this setter.
  if (s.time_freeze_button && s.time_freeze_button->isChecked() != frozen) {
    const QSignalBlocker blocker(s.time_freeze_button);
    s.time_freeze_button->setChecked(frozen);
  }
  // Freezing only stops drawing; releasing redraws every row whole so the traces jump to the
  // present.
  if (!frozen) {
    s.last_y_range_update = 0.0;
    s.sweep_drawn_samples = -1;
    redraw_time_rows_now();
  }
}

void draw_time_rows(const Eigen::Ref<const RowMatrix>& display_matrix,
                    const Eigen::Ref<const RowMatrix>& series, bool y_due) {
  State& s = state();
  // While frozen, samples still arrive but the rows keep their last drawing.
  if (s.time_frozen) return;
  const int channels = static_cast<int>(s.selected_channels.size());
  // The sweep layout follows from the samples written so far, the window size and the gap that
  // sweep_gap_samples derives from it.
  const SweepLayout layout = sweep_layout(s.raw_samples_written, s.DISPLAY_WINDOW_SAMPLES,
                                          sweep_gap_samples(s.DISPLAY_WINDOW_SAMPLES));
  // The sweep columns this frame changes; all of them after a reset.
  std::vector<std::pair<int, int>> changed;
  if (s.time_sweep_mode) {
    // After a reset (-1) the whole window changes; otherwise sweep_changed_columns gives the
    // columns between the last drawn count and the present one.
    changed = s.sweep_drawn_samples < 0
                  ? std::vector<std::pair<int, int>>{{0, layout.window - 1}}
                  : sweep_changed_columns(s.sweep_drawn_samples, s.raw_samples_written,
                                          layout.window, layout.gap);
    s.sweep_drawn_samples = s.raw_samples_written;
  }
  std::vector<std::pair<double, double>> changed_keys;
  // Column ranges become time-axis keys for the sweep frame: columns (10, 19) become
  // DISPLAY_TIME_AXIS[10] and [19].
  for (const auto& [first, last] : changed) {
    changed_keys.emplace_back(s.DISPLAY_TIME_AXIS[static_cast<std::size_t>(first)],
                              s.DISPLAY_TIME_AXIS[static_cast<std::size_t>(last)]);
  }
  SweepFrame sweep_frame;
  // The loop stops at the shorter of the selection and the series, so a series with fewer rows
  // draws fewer.
  for (int r = 0; r < channels && r < series.rows(); ++r) {
    const QString& name = s.selected_channels[static_cast<std::size_t>(r)];
    const auto shown = series.row(r);
    const State::TimeRowParts parts = time_row_parts(r, name);
    TracePlotWidget* widget = parts.widget;
    // Hidden rows still get their data and quality overlay below, so they are current when shown
    // again.
    const bool shown_row = widget && !s.hidden_time_channels.count(name);
    if (parts.curve) {
      if (s.time_sweep_mode) {
        set_sweep_values(parts.curve, s.DISPLAY_TIME_AXIS, shown, layout, changed);
      } else {
        set_trace_values(parts.curve, s.DISPLAY_TIME_AXIS, shown);
      }
    }
    bool refit = false;
    // The y fit and the quality overlay both wait for a due refresh.
    if (parts.plot && y_due) {
      refit = fit_row(parts.plot, shown);
      std::optional<Eigen::RowVectorXd> raw;
      if (r < display_matrix.rows()) raw = display_matrix.row(r);
      // When the logical index list is shorter than the selection, the row number stands in for
      // it.
      const std::optional<int> logical =
          r < static_cast<int>(s.selected_logical_indices.size())
              ? s.selected_logical_indices[static_cast<std::size_t>(r)]
              : r;
      update_time_channel_quality_overlay(name, shown, raw, logical);
    }
    if (!shown_row) continue;
    // Rows out of view are neither redrawn nor repainted; the next refit catches them up. A
    // sweep frame finds them itself, as it finds what of each row it can write.
    if (!refit && s.time_sweep_mode) {
      sweep_frame.add(widget, changed_keys);
    } else if (!row_in_view(widget)) {
      continue;
    } else if (refit || y_due) {
      widget->refit();
    } else {
      widget->refresh_trace();
    }
  }
  // finish runs once, after every shown row of the frame has been added.
  sweep_frame.finish();
}

void redraw_time_rows_now() {
  State& s = state();
  if (s.selected_channels.empty()) return;
  // The unfiltered ring feeds the quality overlay and, when the display filter is off, the rows
  // themselves.
  const RowMatrix display_matrix = ordered_ring_view();
  const bool filter_on = is_time_display_filter_enabled();
  const RowMatrix series = filter_on ? ordered_time_bp_ring_view() : display_matrix;
  // Nothing is drawn while the ring holds no samples.
  if (series.cols() == 0) return;
  // A redraw forced here rewrites every sweep column and passes y_due as true, so each row is
  // fitted too.
  s.sweep_drawn_samples = -1;
  draw_time_rows(display_matrix, series, true);
}

}  // namespace corvane
