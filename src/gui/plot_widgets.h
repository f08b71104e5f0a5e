// Plot widgets with the application's plotting defaults, and small helpers shared by the panels.
// GUI thread only.
#pragma once

class QCustomPlot;
class QCPAxisRect;
class QHBoxLayout;
class QVBoxLayout;
class QWidget;

namespace corvane {

// A panel of the main window: a vertical stack without margins, topped by a panel header (at
// least 36 px high, 12/4/8/4 px margins) whose horizontal layout the caller fills.
struct PanelFrame {
  QWidget* panel;
  QVBoxLayout* layout;
  QWidget* header;
  QHBoxLayout* header_layout;
};
PanelFrame make_panel_frame(int header_spacing);

// A plot widget with antialiasing off, the content background and the secondary foreground.
QCustomPlot* make_plot_widget(QWidget* parent = nullptr);

// Gives the axes of a plot the default foreground colour.
void apply_axis_defaults(QCPAxisRect* plot);

// Empties a grid-of-plots widget: items, curves and every plot of its layout.
void clear_plot_area(QCustomPlot* area);

// Adds one plot at row 0, column 0 of an emptied plot area.
QCPAxisRect* add_plot(QCustomPlot* area);

// Keeps one unit in x as long as one unit in y on screen, showing at least the given ranges.
void lock_equal_aspect(QCustomPlot* area, QCPAxisRect* plot, double xmin, double xmax, double ymin,
                       double ymax);

}  // namespace corvane
