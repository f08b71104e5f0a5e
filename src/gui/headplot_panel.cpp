// The head-plot panel.
#include "gui/headplot_panel.h"

#include <qcustomplot.h>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/app.h"
#include "gui/plot_widgets.h"
#include "gui/theme.h"
#include "state.h"

namespace corvane {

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

  s.node_assign_label = new QLabel("Node: --");
  s.node_assign_label->setMinimumWidth(70);
  s.node_assign_label->setStyleSheet(theme::label(true));
  s.heat_header_layout->addWidget(s.node_assign_label);

  s.heat_selected_value_label = new QLabel();
  s.heat_selected_value_label->setMinimumWidth(70);
  s.heat_selected_value_label->setStyleSheet(theme::label(false, theme::TEXT_SECONDARY, {}, true));
  s.heat_header_layout->addWidget(s.heat_selected_value_label);

  s.node_channel_combo = new QComboBox();
  s.node_channel_combo->setMinimumWidth(70);
  s.node_channel_combo->setMaximumWidth(82);
  s.heat_header_layout->addWidget(s.node_channel_combo);

  s.node_assign_button = new QPushButton("Assign Ch");
  s.node_assign_button->setMaximumWidth(82);
  theme::compact_button(s.node_assign_button);
  s.heat_header_layout->addWidget(s.node_assign_button);

  s.heat_min_label = new QLabel("Min:");
  s.heat_header_layout->addWidget(s.heat_min_label);
  s.heat_min_spin = new QDoubleSpinBox();
  s.heat_min_spin->setRange(0.0, 10000000.0);
  s.heat_min_spin->setDecimals(2);
  s.heat_min_spin->setValue(0.0);
  s.heat_min_spin->setMaximumWidth(76);
  s.heat_header_layout->addWidget(s.heat_min_spin);

  s.heat_max_label = new QLabel("Max:");
  s.heat_header_layout->addWidget(s.heat_max_label);
  s.heat_max_spin = new QDoubleSpinBox();
  s.heat_max_spin->setRange(0.01, 10000000.0);
  s.heat_max_spin->setDecimals(2);
  s.heat_max_spin->setValue(100.0);
  s.heat_max_spin->setMaximumWidth(76);
  s.heat_header_layout->addWidget(s.heat_max_spin);

  s.heatmap_full_button = new QPushButton("\u2922");
  theme::make_tertiary(s.heatmap_full_button);
  s.heatmap_full_button->setMaximumWidth(34);
  theme::compact_button(s.heatmap_full_button);
  s.heat_header_layout->addWidget(s.heatmap_full_button);

  s.heatmap_plot_area = make_plot_widget();
  s.heatmap_plot_area->plotLayout()->setMargins(QMargins(8, 8, 8, 8));

  theme::add_container_rules(s.heat_header, "QDoubleSpinBox { padding: 1px 4px; }");
  s.heatmap_panel_layout->addWidget(s.heat_header, 0);
  s.heatmap_panel_layout->addWidget(s.heatmap_plot_area, 1);
}

void update_heat_control_visibility() {
  State& s = state();
  for (QWidget* w : std::initializer_list<QWidget*>{
           s.heat_metric_label, s.heat_metric_combo, s.heat_auto_scale_button,
           s.heat_contour_button, s.node_assign_label, s.node_channel_combo, s.node_assign_button,
           s.heat_min_label, s.heat_min_spin, s.heat_max_label, s.heat_max_spin}) {
    w->setVisible(true);
  }
  const bool target = s.heat_metric_combo->currentData().toString() == "target";
  s.target_freq_label->setVisible(target);
  s.target_freq_spin->setVisible(target);
}

void on_heatmap_control_changed() {
  update_heat_control_visibility();
  // The redraw with the ordered display view joins here once the head map is drawn.
}

void toggle_heatmap_full() {
  apply_panel_view(state().current_full_view == "heatmap" ? "normal" : "heatmap");
}

}  // namespace corvane
