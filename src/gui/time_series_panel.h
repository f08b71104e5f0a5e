// The time-series panel: its header, the channel selection, the row sizing and trimming, the
// Y-range fit, the per-channel quality badge, and the formatters and colours the other panels
// share. Widget operations run on the GUI thread; the pure rules below them take plain data.
#pragma once

#include <QColor>
#include <QPen>
#include <QString>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "matrix.h"

class QCustomPlot;
class QLabel;
class QCPAxisRect;

namespace corvane {

// Builds the left side of the main splitter: header and scroll area (fields of state()).
void build_time_series_panel();

void toggle_time_full();

// Selection.
void populate_channel_selector();
void update_selected_channels();

// Row sizing and trimming. The last row is taller by the time axis under its trace, so that every
// trace gets the same height; the left axis is wide enough for five-digit raw values.
inline constexpr int TIME_AXIS_HEIGHT_PX = 30;
inline constexpr int TIME_LEFT_AXIS_WIDTH_PX = 50;
// Height of row i of n rows of height h.
inline int time_row_widget_height(int row_height, int i, int n) {
  return i == n - 1 ? row_height + TIME_AXIS_HEIGHT_PX : row_height;
}
// Row height in px for n rows, from the visible height of the scroll area (or the window).
int calculate_time_row_height(int n_channels);
// The rule over plain numbers: viewport, scroll area and window heights (0 when unknown).
int time_row_height_for(int n_channels, int viewport_height, int scroll_height, int window_height);
void refresh_time_row_heights();
// Sizes a row's quality text to fill its side of a row of the given height: fixed both ways, a
// new text lays out nothing.
void fit_time_quality_text(QLabel* label, int row_height);
// The selected channels whose rows are shown (not hidden), in selection order.
std::vector<QString> visible_time_channels();
void optimize_time_plot_item(QCustomPlot* plot_widget, QCPAxisRect* plot, bool show_bottom_axis);

// Y range: [low, high] for a row of samples, or nothing when no value is finite.
std::optional<std::pair<double, double>> time_y_range(const double* values, Eigen::Index count);
void update_time_y_range(QCPAxisRect* plot, const Eigen::Ref<const Eigen::RowVectorXd>& values);

struct QualityStatus {
  QString status;
  QString color;
  QString compact;
  QString tooltip;
};
// The rule over plain data: finite display values decide "No data"; the rail percentage of the
// raw peak (or of the display peak when no raw values are given) against the gain's full scale
// decides the status.
QualityStatus channel_quality_status(const Eigen::Ref<const Eigen::RowVectorXd>& display_values,
                                     const std::optional<Eigen::RowVectorXd>& raw_values, int fs,
                                     const std::string& gain_code);
QualityStatus compute_channel_quality_status(
    const Eigen::Ref<const Eigen::RowVectorXd>& display_values,
    const std::optional<Eigen::RowVectorXd>& raw_values, std::optional<int> logical_index);
std::string get_gain_code_for_logical_index(std::optional<int> logical_index);
void update_time_channel_quality_overlay(const QString& channel_name,
                                         const Eigen::Ref<const Eigen::RowVectorXd>& display_values,
                                         const std::optional<Eigen::RowVectorXd>& raw_values,
                                         std::optional<int> logical_index);

// Shared by the panels.
std::optional<int> get_channel_number(const QString& channel_name);
QColor channel_color(int channel_index, int n_channels);
QPen get_channel_pen(int channel_index, int n_channels, double width = 1.1);
QString format_uv(double value);
QString format_amplitude_auto(double value_uv);

}  // namespace corvane
