// The head-plot panel: its header, the head outline with clickable electrode spots over the
// interpolated map, the colour bar, node assignment and the full-view toggle. GUI thread only.
#pragma once

#include <QBrush>
#include <QImage>
#include <QList>
#include <QPen>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QVariant>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include <qcustomplot.h>

#include "matrix.h"

namespace corvane {

// Round or square spots of a fixed pixel size at plot coordinates, each with its own fill,
// outline and data; all spots are replaced in one call.
class HeadSpotScatter : public QCPAbstractPlottable {
  Q_OBJECT
 public:
  struct Spot {
    double x;
    double y;
    double size_px;
    QBrush brush;
    QPen pen;
    QVariant data;
    bool square = false;
  };
  HeadSpotScatter(QCPAxis* key_axis, QCPAxis* value_axis);
  void set_spots(std::vector<Spot> spots);
  const std::vector<Spot>& spots() const { return spots_; }
  // The head's radius in pixels as drawn: round spots are then drawn (and hit) no larger than
  // keeps neighbouring electrodes apart and each spot inside the outline, in whole pixels.
  // Square spots keep their size.
  void set_head_radius_px(double radius) { head_radius_px_ = radius; }
  double drawn_size(const Spot& spot) const;
  // Data of the spots under a widget pixel, topmost first.
  QList<QVariant> spots_at(const QPointF& pixel) const;

  double selectTest(const QPointF&, bool, QVariant*) const override { return -1; }
  QCPRange getKeyRange(bool& found, QCP::SignDomain) const override;
  QCPRange getValueRange(bool& found, QCP::SignDomain, const QCPRange&) const override;

 protected:
  void draw(QCPPainter* painter) override;
  void drawLegendIcon(QCPPainter*, const QRectF&) const override {}

 private:
  std::vector<Spot> spots_;
  double head_radius_px_ = 0.0;
  QImage sprite_;  // reused for each stamped spot
};

// Where the head plot's parts lie in its plot rectangle, in pixels (origin top left, y down).
// The orientation captions go above and below the head while that costs the head little room,
// else to its left; where neither leaves a head of readable size they are left out (empty
// boxes). Captions never overlap the outline, nose, ears or colour bar.
struct HeadLayout {
  QPointF centre;
  double radius = 0.0;
  QRectF anterior;
  QRectF posterior;
};
// plot: the plot rectangle; anterior, posterior: the captions' text boxes; scale_label: the
// largest colour-bar label box kept room for.
HeadLayout lay_out_head(const QSizeF& plot, const QSizeF& anterior, const QSizeF& posterior,
                        const QSizeF& scale_label);

// Builds the head-plot panel widget (header and plot area; fields of state()).
void build_headplot_panel();

// Offers "Impedance (kΩ)" in the metric list while impedance results are stored, and takes it
// away (falling back to the first metric) once they are cleared; redraws when it is shown.
void update_impedance_metric_choice();
// True while the metric list shows the impedance results.
bool heat_metric_is_impedance();

void update_heat_control_visibility();
void on_heatmap_control_changed();
void toggle_heatmap_full();

void create_right_heatmap_layout();
void update_heatmap_display(const std::optional<RowMatrix>& display_matrix);
// Installs the assignment of the mode with that many channels: the one remembered for it, else
// the default.
void apply_default_headplot_assignments(std::optional<int> max_channels = std::nullopt,
                                        bool update_ui = true);
int default_head_channel_count_for_current_mode();
// The board mode whose assignment a channel count uses: "cyton8" for 8, else "daisy16".
QString head_assignment_mode(int channel_count);
// Keeps the current assignment as the current mode's own, after the user changed it.
void remember_head_assignment();
void refresh_node_channel_choices();
void update_node_assign_label();
void update_node_assign_button_text();
void update_selected_node_value_label(std::optional<double> value);
// points: the data of the clicked spots; each is a map with "node" (and "channel") or a bare
// node number.
void on_heatmap_node_clicked(const QList<QVariant>& points);
void assign_selected_node_channel();
std::optional<int> get_assigned_channel_for_node(int node_id);
std::set<int> get_assigned_channels(std::optional<int> exclude_node_id = std::nullopt);
std::optional<QString> get_electrode_name_for_channel(const QVariant& channel_number);
std::map<int, double> get_assigned_node_values(const std::map<int, double>& values_dict,
                                               const std::set<int>& selected_channel_numbers);
void update_heatmap_contours(const std::map<int, double>& node_values, double vmin, double vmax);
void clear_heatmap_contours();

}  // namespace corvane
