// The time-series panel: header, channel selection, rows, Y ranges and quality badges.
#include "gui/time_series_panel.h"

#include <qcustomplot.h>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "config.h"
#include "gui/app.h"
#include "gui/display_controls.h"
#include "gui/plot_widgets.h"
#include "gui/theme.h"
#include "hardware/acquisition.h"
#include "hardware/board_service.h"
#include "logging_utils.h"
#include "signal_processing/heatmap_processing.h"
#include "state.h"

namespace corvane {

// Every widget created here is stored in State for later updates. The header row is filled left to
// right, the cut-off and display groups are placed as wrap groups, and the scrolling area that
// will hold the channel rows is added below the header.
void build_time_series_panel() {
  State& s = state();
  const PanelFrame frame = make_panel_frame(8);
  s.left_panel_widget = frame.panel;
  s.left_panel_layout = frame.layout;
  s.time_header = frame.header;
  s.time_header_layout = frame.header_layout;

  s.time_header_label = new QLabel("Time Series");
  s.time_header_label->setStyleSheet(theme::label(true, theme::ACCENT, theme::TYPE_SECTION));
  s.time_header_layout->addWidget(s.time_header_label);
  s.time_header_layout->addSpacing(theme::SPACE_MD);

  // The band-pass switch starts checked; its bare min-width declaration becomes the button's own
  // sheet.
  s.time_bp_button = new QPushButton("\u2713 Band-pass Filter");
  s.time_bp_button->setCheckable(true);
  s.time_bp_button->setChecked(true);
  s.time_bp_button->setStyleSheet("min-width: 165px;");
  s.time_header_layout->addWidget(s.time_bp_button);

  // The cut-offs and the notch go to a second row when the header is narrow.
  QHBoxLayout* edges = frame.wrap_layout;
  s.time_bp_low_label = new QLabel("Low Fc:");
  edges->addWidget(s.time_bp_low_label);
  s.time_bp_low_spin = new QDoubleSpinBox();
  // The low cut-off spans 0.1 to 60 Hz and starts at 1.0 Hz in 0.5 steps; the high cut-off below
  // spans 1 to 120 Hz and starts at 50 Hz. Each box is capped at about 70 px so the header row
  // stays short.
  s.time_bp_low_spin->setRange(0.1, 60.0);
  s.time_bp_low_spin->setDecimals(1);
  s.time_bp_low_spin->setSingleStep(0.5);
  s.time_bp_low_spin->setValue(1.0);
  s.time_bp_low_spin->setMaximumWidth(70);
  edges->addWidget(s.time_bp_low_spin);

  s.time_bp_high_label = new QLabel("High Fc:");
  edges->addWidget(s.time_bp_high_label);
  s.time_bp_high_spin = new QDoubleSpinBox();
  s.time_bp_high_spin->setRange(1.0, 120.0);
  s.time_bp_high_spin->setDecimals(1);
  s.time_bp_high_spin->setSingleStep(1.0);
  s.time_bp_high_spin->setValue(50.0);
  s.time_bp_high_spin->setMaximumWidth(75);
  edges->addWidget(s.time_bp_high_spin);

  s.time_notch_button = new QPushButton("\u2713 60 Hz Notch");
  s.time_notch_button->setCheckable(true);
  s.time_notch_button->setChecked(true);
  s.time_notch_button->setMinimumWidth(120);
  // The notch switch starts checked; fit_checked_caption appends a sheet min-width of at least 72
  // px, wide enough for the caption in the bold checked face.
  theme::fit_checked_caption(s.time_notch_button);
  edges->addWidget(s.time_notch_button);
  place_wrap_group(frame);

  // The stretch sits before the full-view button, so that button is pushed to the header's right
  // end.
  s.time_header_layout->addStretch(1);
  // The window, scale, mode and freeze controls wrap as a group of their own.
  QHBoxLayout* display = add_wrap_group(frame);
  build_time_display_controls(edges, display);
  place_wrap_group(frame);
  s.time_header_layout->addWidget(s.time_full_button);

  s.time_scroll_area = new QScrollArea();
  // Resizable content with the horizontal bar off makes the rows always take the viewport's width,
  // while the vertical bar appears only when refresh_time_row_heights makes the content taller
  // than the viewport.
  s.time_scroll_area->setWidgetResizable(true);
  s.time_scroll_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  s.time_scroll_area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  s.time_scroll_area->setFrameShape(QFrame::NoFrame);
  s.time_scroll_widget = new QWidget();
  theme::style_bar(s.time_scroll_widget, theme::BG_CONTENT);
  s.time_scroll_layout = new QVBoxLayout(s.time_scroll_widget);
  // These 3 px top and bottom margins are the 6 px that time_row_height_for subtracts from the
  // visible height.
  s.time_scroll_layout->setContentsMargins(3, 3, 3, 3);
  s.time_scroll_layout->setSpacing(2);
  s.time_scroll_area->setWidget(s.time_scroll_widget);

  // Appended to the header's own sheet, so only spin boxes inside the header get the narrower left
  // padding.
  theme::add_container_rules(s.time_header, theme::compact_spin_rules());
  // Stretch factors 0 and 1 keep the header at its natural height and give all remaining height to
  // the rows.
  s.left_panel_layout->addWidget(s.time_header, 0);
  s.left_panel_layout->addWidget(s.time_scroll_area, 1);
}

void toggle_time_full() {
  // Toggles between the time-only full view and the normal layout; from any other full view it
  // switches to the time view.
  apply_panel_view(state().current_full_view == "time" ? "normal" : "time");
}

// The selector is rebuilt with its signals blocked, so clearing it and selecting items one by one
// emits nothing; a single explicit update_selected_channels follows. A channel with no config
// entry counts as enabled. Names are zero-padded to two digits: "EEG ch01" up to "EEG ch16".
void populate_channel_selector() {
  State& s = state();
  QListWidget* selector = s.channel_selector;
  if (!selector) return;
  QSignalBlocker blocker(selector);
  selector->clear();
  int selected = 0;
  for (std::size_t i = 0; i < s.eeg_channels.size(); ++i) {
    const int logical = static_cast<int>(i);
    const bool enabled = i >= s.channel_config_state.size() || s.channel_config_state[i].enabled;
    const QString name = QStringLiteral("EEG ch%1").arg(logical + 1, 2, 10, QLatin1Char('0'));
    auto* item = new QListWidgetItem(enabled ? name : name + QStringLiteral(" (OFF)"));
    // Qt::UserRole holds the board channel number and UserRole + 1 the logical index;
    // update_selected_channels reads both back by these roles.
    item->setData(Qt::UserRole, s.eeg_channels[i]);
    item->setData(Qt::UserRole + 1, logical);
    selector->addItem(item);
    if (enabled) {
      item->setSelected(true);
      ++selected;
    } else {
      // Disabled channels can be neither enabled nor selected, so a click cannot add an "(OFF)"
      // channel to the selection.
      item->setFlags(item->flags() & ~Qt::ItemIsEnabled & ~Qt::ItemIsSelectable);
      item->setForeground(QColor(theme::TEXT_DISABLED));
    }
  }
  // Unblocked before the update so that later user changes to the selection emit signals again.
  blocker.unblock();
  update_selected_channels();
  debug_log("config", "channel selector populated",
            "enabled=" + std::to_string(selected) + "/" + std::to_string(s.EEG_CHANNEL_COUNT));
}

// The three selection vectors are rebuilt together, so they have the same length and order: index
// k of each describes the same channel. The display buffers are then resized to the new count and
// queued acquisition data is dropped before the plots are laid out again. The status line changes
// only once the board is prepared, reading for example "Selected 8 channel(s) • Cyton 8ch • FS
// <FS> Hz"; any mode other than "cyton8" is shown as Cyton-Daisy 16ch.
void update_selected_channels() {
  State& s = state();
  s.selected_channels.clear();
  s.selected_board_channels.clear();
  s.selected_logical_indices.clear();
  if (s.channel_selector) {
    // Selection order is the selector's row order, which is ascending logical order.
    for (int row = 0; row < s.channel_selector->count(); ++row) {
      QListWidgetItem* item = s.channel_selector->item(row);
      if (!item->isSelected()) continue;
      s.selected_channels.push_back(item->text());
      s.selected_board_channels.push_back(item->data(Qt::UserRole).toInt());
      s.selected_logical_indices.push_back(item->data(Qt::UserRole + 1).toInt());
    }
  }
  const int n = static_cast<int>(s.selected_channels.size());
  reset_display_buffers(n);
  clear_acq_queue();
  update_plot_layout();
  if (s.board_prepared && s.stream_status_label) {
    s.stream_status_label->setText(
        QStringLiteral("Selected %1 channel(s) \u2022 %2 \u2022 FS %3 Hz")
            .arg(n)
            .arg(s.BOARD_MODE == "cyton8" ? QStringLiteral("Cyton 8ch")
                                          : QStringLiteral("Cyton-Daisy 16ch"))
            .arg(s.FS));
  }
}

// A height of 80 or less counts as not yet laid out, so the viewport height falls back to the
// scroll area's height, then to 72 % of the window with a floor of 300, or to 720 with no window.
// A 1000 px window gives 720, and a 300 px window gives max(300, 216) = 300. A channel count of 0
// is treated as 1.
int time_row_height_for(int n_channels, int viewport_height, int scroll_height, int window_height) {
  const int n = std::max(1, n_channels);
  int visible = viewport_height;
  if (visible <= 80) visible = scroll_height;
  if (visible <= 80) {
    visible = window_height > 0 ? std::max(300, static_cast<int>(window_height * 0.72)) : 720;
  }
  // 6: the scroll content's top and bottom margins, which the rows share the height with.
  const int spacing = std::max(0, n - 1) * config::TIME_ROW_SPACING + 6 + TIME_AXIS_HEIGHT_PX;
  const int available = std::max(1, visible - spacing);
  // The share per row is clamped to the configured limits, so with many channels rows stop
  // shrinking at the minimum and the area scrolls instead.
  return std::clamp(available / n, config::TIME_ROW_MIN_HEIGHT, config::TIME_ROW_MAX_HEIGHT);
}

int calculate_time_row_height(int n_channels) {
  const State& s = state();
  // A missing scroll area or window reads as 0, which drives time_row_height_for through its
  // fallbacks.
  const int viewport = s.time_scroll_area ? s.time_scroll_area->viewport()->height() : 0;
  const int scroll = s.time_scroll_area ? s.time_scroll_area->height() : 0;
  const int window = s.win ? s.win->height() : 0;
  return time_row_height_for(n_channels, viewport, scroll, window);
}

// Keeps the selection order and drops only names found in hidden_time_channels.
std::vector<QString> visible_time_channels() {
  const State& s = state();
  std::vector<QString> names;
  for (const QString& name : s.selected_channels) {
    if (!s.hidden_time_channels.count(name)) names.push_back(name);
  }
  return names;
}

// The label takes the side widget's minimum width and the row height, each minus the side layout's
// margins and never below 0. With a fixed size, a new quality text cannot change the label's size
// hint.
void fit_time_quality_text(QLabel* label, int row_height) {
  const QWidget* side = label->parentWidget();
  const QMargins margins = side && side->layout() ? side->layout()->contentsMargins() : QMargins();
  const int side_width = side ? side->minimumWidth() : 0;
  label->setFixedSize(std::max(0, side_width - margins.left() - margins.right()),
                      std::max(0, row_height - margins.top() - margins.bottom()));
}

// With no visible rows this returns early and leaves the earlier sizes in place.
void refresh_time_row_heights() {
  State& s = state();
  // Hidden rows take no height; the last row shown carries the time axis.
  const std::vector<QString> shown = visible_time_channels();
  const int n = static_cast<int>(shown.size());
  if (n == 0) return;
  const int h = calculate_time_row_height(n);
  for (int i = 0; i < n; ++i) {
    const QString& name = shown[static_cast<std::size_t>(i)];
    auto row = s.time_row_widgets.find(name);
    auto widget = s.time_plot_widgets.find(name);
    auto plot = s.plots.find(name);
    // A row missing from any of the three maps is skipped, but it keeps its index i, so the row
    // passed i == n - 1 is still the last one shown.
    if (row == s.time_row_widgets.end() || widget == s.time_plot_widgets.end() ||
        plot == s.plots.end()) {
      continue;
    }
    // Row and plot widget are pinned to the same height and fixed vertically, so the layout cannot
    // stretch them to fill spare room.
    const int row_h = time_row_widget_height(h, i, n);
    for (QWidget* w : {row->second, static_cast<QWidget*>(widget->second)}) {
      w->setMinimumHeight(row_h);
      w->setMaximumHeight(row_h);
      w->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    // Only the last visible row gets the time axis's ticks and caption; hiding a channel therefore
    // moves the axis to the new last row on the next refresh.
    optimize_time_plot_item(widget->second, plot->second, i == n - 1);
    // The row's sides get its height too: fixed both ways, a side whose text changes (the
    // quality, every half second) lays out itself alone instead of the whole panel.
    auto gutter = s.time_label_widgets.find(name);
    auto metrics = s.time_status_text_items.find(name);
    for (QWidget* side :
         {gutter != s.time_label_widgets.end() ? gutter->second : nullptr,
          metrics != s.time_status_text_items.end() ? metrics->second->parentWidget() : nullptr}) {
      if (!side) continue;
      side->setMinimumHeight(row_h);
      side->setMaximumHeight(row_h);
    }
    if (metrics != s.time_status_text_items.end()) fit_time_quality_text(metrics->second, row_h);
  }
  if (s.time_scroll_widget) {
    // The content's minimum height is (h + TIME_ROW_SPACING) × n plus the axis height. Once h has
    // been clamped up to the row minimum, this exceeds the viewport and the vertical scroll bar
    // appears.
    s.time_scroll_widget->setMinimumHeight((h + config::TIME_ROW_SPACING) * n +
                                           TIME_AXIS_HEIGHT_PX);
  }
}

// A null widget or rect is ignored. Drag and zoom act only vertically, so the user can rescale the
// amplitude while the time span stays as the display controls set it.
void optimize_time_plot_item(QCustomPlot* plot_widget, QCPAxisRect* plot, bool show_bottom_axis) {
  if (!plot_widget || !plot) return;
  plot_widget->setContentsMargins(0, 0, 0, 0);
  plot_widget->setStyleSheet(QStringLiteral("border: 0px; padding: 0px; margin: 0px;"));
  plot_widget->plotLayout()->setMargins(QMargins(0, 0, 0, 0));
  plot_widget->plotLayout()->setRowSpacing(0);
  plot_widget->plotLayout()->setColumnSpacing(0);
  // No title row and no top or right axis: the plot owns the row's whole height. The left axis
  // has a fixed width so that the traces of all rows line up whatever their tick texts; the time
  // axis takes what its ticks and caption need on the last row and 1 px elsewhere.
  for (QCPAxis* axis : {plot->axis(QCPAxis::atTop), plot->axis(QCPAxis::atRight)}) {
    axis->setVisible(false);
    axis->setTickLabels(false);
  }
  plot->setRangeDrag(Qt::Vertical);
  plot->setRangeZoom(Qt::Vertical);
  plot_widget->setContextMenuPolicy(Qt::NoContextMenu);
  QCPAxis* left = plot->axis(QCPAxis::atLeft);
  left->setPadding(0);
  left->setTickLabelPadding(1);
  left->setTickLengthIn(0);
  left->setTickLengthOut(3);
  left->setSubTickLength(0, 0);
  // The left axis asks its ticker for about three ticks, few enough for a short row.
  left->ticker()->setTickCount(3);
  QCPAxis* bottom = plot->axis(QCPAxis::atBottom);
  bottom->setPadding(0);
  bottom->setTickLabels(show_bottom_axis);
  bottom->setTickLabelPadding(show_bottom_axis ? 1 : 0);
  bottom->setTickLengthIn(0);
  bottom->setTickLengthOut(show_bottom_axis ? 3 : 0);
  bottom->setSubTickLength(0, 0);
  bottom->setLabel(show_bottom_axis ? QStringLiteral("Time (s)") : QString());
  // Only the bottom margin of the last row is sized automatically; all other margins stay fixed.
  // The minimum keeps at least TIME_AXIS_HEIGHT_PX at the bottom of the last row, and 1 px
  // elsewhere.
  plot->setAutoMargins(show_bottom_axis ? QCP::msBottom : QCP::msNone);
  plot->setMinimumMargins(
      QMargins(TIME_LEFT_AXIS_WIDTH_PX, 0, 0, show_bottom_axis ? TIME_AXIS_HEIGHT_PX : 1));
  plot->setMargins(QMargins(TIME_LEFT_AXIS_WIDTH_PX, 0, 0, 1));
}

namespace {

// The order statistic at or below a percentile (0 to 100) of `count` values.
Eigen::Index percentile_rank(Eigen::Index count, double percent) {
  // Computes floor(percent / 100 × (count − 1)). With 101 values at 2 % this is rank 2; with 11
  // values at 5 % it is floor(0.5) = 0.
  return static_cast<Eigen::Index>(std::floor(percent / 100.0 * static_cast<double>(count - 1)));
}

// Linear-interpolation percentile of the values, selected in place: the two order statistics
// around it are found among the values from `from` on, which must be no smaller than any before.
double percentile_selected(std::vector<double>& values, Eigen::Index from, double percent) {
  // An empty vector gives NaN, which callers treat as not finite.
  const auto count = static_cast<Eigen::Index>(values.size());
  if (count <= 0) return std::nan("");
  const double position = percent / 100.0 * static_cast<double>(count - 1);
  const Eigen::Index below = percentile_rank(count, percent);
  const double fraction = position - static_cast<double>(below);
  const auto at = [&values](Eigen::Index i) { return values.begin() + i; };
  // nth_element works only on [from, end), so every value before from must already be no larger
  // than the rest. For values {5, 1, 4, 2, 3} at 60 %, the position is 2.4 and below is 2: low is
  // 3, high is the minimum of {4, 5}, which is 4, and the result is 3.4.
  std::nth_element(at(from), at(below), values.end());
  const double low = values[static_cast<std::size_t>(below)];
  // The next order statistic is the smallest of those placed after it.
  const double high = below + 1 < count ? *std::min_element(at(below + 1), values.end()) : low;
  return low + (high - low) * fraction;
}

}  // namespace

// Non-finite samples are skipped; with none left, nullopt tells the caller to keep the current
// range.
std::optional<std::pair<double, double>> time_y_range(const double* values, Eigen::Index count) {
  std::vector<double> finite;
  finite.reserve(static_cast<std::size_t>(std::max<Eigen::Index>(0, count)));
  for (Eigen::Index i = 0; i < count; ++i) {
    if (std::isfinite(values[i])) finite.push_back(values[i]);
  }
  if (finite.empty()) return std::nullopt;
  const auto n = static_cast<Eigen::Index>(finite.size());
  // Two percentiles of one selection, not a sort: each reads two neighbouring order statistics.
  double low = percentile_selected(finite, 0, config::TIME_Y_PERCENTILE_LOW);
  // The second selection starts at the low percentile's rank, because the first nth_element left
  // nothing larger before that rank. This relies on TIME_Y_PERCENTILE_HIGH being at least
  // TIME_Y_PERCENTILE_LOW.
  double high = percentile_selected(finite, percentile_rank(n, config::TIME_Y_PERCENTILE_LOW),
                                    config::TIME_Y_PERCENTILE_HIGH);
  // Percentiles that collapse or invert fall back to the full minimum and maximum of the finite
  // values.
  if (!std::isfinite(low) || !std::isfinite(high) || high <= low) {
    const auto [smallest, largest] = std::minmax_element(finite.begin(), finite.end());
    low = *smallest;
    high = *largest;
  }
  // Still equal means every finite value is the same: the range centres on their mean with the
  // minimum span, so a flat line at 10 sits in the middle of 10 ± TIME_Y_MIN_SPAN_UV / 2.
  if (!(high > low)) {
    double sum = 0.0;
    for (double v : finite) sum += v;
    const double mean = sum / static_cast<double>(n);
    low = mean - config::TIME_Y_MIN_SPAN_UV / 2;
    high = mean + config::TIME_Y_MIN_SPAN_UV / 2;
  }
  const double span = std::max(high - low, config::TIME_Y_MIN_SPAN_UV);
  const double centre = (low + high) / 2;
  // Padding widens each side by the ratio times the span. A span of 100 with a ratio of 0.1 gives
  // half = 50 × 1.2 = 60, which is 10 extra on each side.
  const double half = span / 2 * (1 + 2 * config::TIME_Y_PADDING_RATIO);
  // Values near the largest doubles would overflow the span: such a row keeps its range.
  if (!std::isfinite(centre - half) || !std::isfinite(centre + half)) return std::nullopt;
  return std::make_pair(centre - half, centre + half);
}

void update_time_y_range(QCPAxisRect* plot, const Eigen::Ref<const Eigen::RowVectorXd>& values) {
  if (!plot) return;
  const auto range = time_y_range(values.data(), values.size());
  // When no range can be computed, the left axis keeps its previous range.
  if (range) plot->axis(QCPAxis::atLeft)->setRange(range->first, range->second);
}

QualityStatus channel_quality_status(const Eigen::Ref<const Eigen::RowVectorXd>& display_values,
                                     const std::optional<Eigen::RowVectorXd>& raw_values, int fs,
                                     const std::string& gain_code) {
  double sum = 0.0;
  double peak_display = 0.0;
  Eigen::Index n = 0;
  for (Eigen::Index i = 0; i < display_values.size(); ++i) {
    const double v = display_values[i];
    if (!std::isfinite(v)) continue;
    sum += v;
    peak_display = std::max(peak_display, std::abs(v));
    ++n;
  }
  // At least max(8, ⌊0.25 × fs⌋) finite samples are needed, for example 62 at fs = 250. With
  // fewer, the result is "No data" in muted colour with an empty tooltip.
  const Eigen::Index needed = std::max<Eigen::Index>(8, static_cast<Eigen::Index>(0.25 * fs));
  if (n < needed) {
    return {QStringLiteral("No data"), theme::TEXT_MUTED, QStringLiteral("No data"), QString()};
  }
  const double mean = sum / static_cast<double>(n);
  double square_sum = 0.0;
  for (Eigen::Index i = 0; i < display_values.size(); ++i) {
    const double v = display_values[i];
    if (std::isfinite(v)) square_sum += (v - mean) * (v - mean);
  }
  // The RMS is taken about the mean, so a constant offset does not count as signal.
  const double rms = std::sqrt(square_sum / static_cast<double>(n));

  const double full_scale = ads1299_fullscale_uv_for_gain(gain_code);
  double rail = 0.0;
  auto percent_of = [full_scale](double peak) {
    // The peak is expressed as a percentage of the gain's full scale and clamped to 0–999.9; the
    // full scale is floored at 1e-9 so the division never divides by zero. A peak of 250 against a
    // full scale of 1000 gives 25.0.
    return std::clamp(peak / std::max(1e-9, full_scale) * 100.0, 0.0, 999.9);
  };
  if (raw_values) {
    bool any = false;
    double peak = 0.0;
    for (Eigen::Index i = 0; i < raw_values->size(); ++i) {
      const double v = (*raw_values)[i];
      if (!std::isfinite(v)) continue;
      any = true;
      peak = std::max(peak, std::abs(v));
    }
    // When raw values are given, their peak decides the rail percentage even if the display
    // samples differ; raw values with no finite sample give 0, which reads as Good.
    rail = any ? percent_of(peak) : 0.0;
  } else {
    rail = percent_of(peak_display);
  }

  QualityStatus status;
  // The railed threshold is tested first, so a value above both thresholds reads Railed, not
  // Noisy.
  if (rail >= config::RAILED_STATUS_PERCENT) {
    status.status = QStringLiteral("Railed");
    status.color = theme::STATUS_ERROR;
  } else if (rail >= config::RAILED_WARNING_PERCENT) {
    status.status = QStringLiteral("Noisy");
    status.color = theme::STATUS_WARN;
  } else {
    status.status = QStringLiteral("Good");
    status.color = theme::STATUS_SUCCESS;
  }
  // The compact text reads like "Good · 12 µV RMS"; the tooltip reads like "<gain label>
  // full-scale ±<format_uv> µV · Railed 25.0%".
  status.compact = status.status + QStringLiteral(" \u00b7 ") + format_amplitude_auto(rms) +
                   QStringLiteral(" RMS");
  char rail_text[32];
  std::snprintf(rail_text, sizeof rail_text, "%.1f", rail);
  status.tooltip = QString::fromStdString(gain_code_to_label(gain_code)) +
                   QStringLiteral(" full-scale \u00b1") + format_uv(full_scale) +
                   QStringLiteral(" \u00b5V \u00b7 Railed ") + QString::fromLatin1(rail_text) +
                   QStringLiteral("%");
  return status;
}

std::string get_gain_code_for_logical_index(std::optional<int> logical_index) {
  const State& s = state();
  if (!logical_index || *logical_index < 0 ||
      *logical_index >= static_cast<int>(s.channel_config_state.size())) {
    // A missing index, an index out of range or an empty gain string all fall back to the gain
    // code "6".
    return "6";
  }
  const std::string& gain = s.channel_config_state[static_cast<std::size_t>(*logical_index)].gain;
  return gain.empty() ? "6" : gain;
}

QualityStatus compute_channel_quality_status(
    const Eigen::Ref<const Eigen::RowVectorXd>& display_values,
    const std::optional<Eigen::RowVectorXd>& raw_values, std::optional<int> logical_index) {
  return channel_quality_status(display_values, raw_values, state().FS,
                                get_gain_code_for_logical_index(logical_index));
}

void update_time_channel_quality_overlay(const QString& channel_name,
                                         const Eigen::Ref<const Eigen::RowVectorXd>& display_values,
                                         const std::optional<Eigen::RowVectorXd>& raw_values,
                                         std::optional<int> logical_index) {
  State& s = state();
  auto metrics = s.time_status_text_items.find(channel_name);
  auto badge = s.time_quality_badge_labels.find(channel_name);
  // A channel that lacks either its metrics label or its badge is left alone.
  if (metrics == s.time_status_text_items.end() || badge == s.time_quality_badge_labels.end()) {
    return;
  }
  const QualityStatus q = compute_channel_quality_status(display_values, raw_values, logical_index);
  // A style sheet set again re-polishes the label even when it is unchanged: set only changes.
  auto apply = [](QLabel* label, const QString& text, const QString& style, const QString& tip) {
    if (label->text() != text) label->setText(text);
    if (label->styleSheet() != style) label->setStyleSheet(style);
    if (label->toolTip() != tip) label->setToolTip(tip);
  };
  // The badge takes the bold caption style and the metrics label the plain caption style, both in
  // the status colour and with the same tooltip. The gutter dot below gets only a bold colour
  // style, with no tooltip.
  apply(badge->second, q.status, theme::label(true, q.color, {}, true), q.tooltip);
  apply(metrics->second, q.compact, theme::label(false, q.color, {}, true), q.tooltip);
  auto dot = s.time_gutter_dot_labels.find(channel_name);
  if (dot != s.time_gutter_dot_labels.end()) {
    const QString style = theme::label(true, q.color);
    if (dot->second->styleSheet() != style) dot->second->setStyleSheet(style);
  }
}

std::optional<int> get_channel_number(const QString& channel_name) {
  return channel_number_from_name(channel_name);
}

QColor channel_color(int channel_index, int n_channels) {
  const int m = std::max(1, n_channels);
  // The index is wrapped into [0, m) even when negative: −1 of 8 becomes 7 (hue 315), and 8 of 8
  // becomes 0, the same hue as channel 0.
  const int i = ((channel_index % m) + m) % m;
  // Hues are spread evenly by integer division: channel 3 of 16 gets 3 × 360 / 16 = 67.
  return QColor::fromHsv((i * 360) / m, 255, 255, 255);
}

QPen get_channel_pen(int channel_index, int n_channels, double width) {
  QPen pen(channel_color(channel_index, n_channels));
  pen.setWidthF(width);
  // A cosmetic pen keeps its width in device pixels whatever the plot's scaling.
  pen.setCosmetic(true);
  return pen;
}

QString format_uv(double value) {
  char text[64];
  // Magnitudes under 1000 get one decimal, for example "12.3" or "-0.5".
  if (std::abs(value) < 1000) {
    std::snprintf(text, sizeof text, "%.1f", value);
    return QString::fromLatin1(text);
  }
  std::snprintf(text, sizeof text, "%.0f", value);
  // Group the integer digits in threes.
  QString digits = QString::fromLatin1(text);
  const bool negative = digits.startsWith(QLatin1Char('-'));
  if (negative) digits.remove(0, 1);
  // Commas go in every three digits from the right: 1234567 becomes "1234,567" and then
  // "1,234,567"; the sign is removed first and put back after, so −4500 gives "-4,500".
  for (int at = digits.size() - 3; at > 0; at -= 3) digits.insert(at, QLatin1Char(','));
  return negative ? QStringLiteral("-") + digits : digits;
}

QString format_amplitude_auto(double value_uv) {
  char text[64];
  // From 1000 µV in magnitude the value switches to millivolts with one decimal (1530 gives "1.5
  // mV"); below that it is whole microvolts (12.4 gives "12 µV").
  if (std::abs(value_uv) >= 1000) {
    std::snprintf(text, sizeof text, "%.1f mV", value_uv / 1000);
    return QString::fromLatin1(text);
  }
  std::snprintf(text, sizeof text, "%.0f", value_uv);
  return QString::fromLatin1(text) + QStringLiteral(" \u00b5V");
}

}  // namespace corvane
