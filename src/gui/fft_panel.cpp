// The spectrum panel.
#include "gui/fft_panel.h"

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

void build_fft_panel() {
  State& s = state();
  const PanelFrame frame = make_panel_frame(4);
  s.fft_panel_widget = frame.panel;
  s.fft_panel_layout = frame.layout;
  s.fft_header = frame.header;
  s.fft_header_layout = frame.header_layout;

  s.fft_view_combo = new QComboBox();
  s.fft_view_combo->addItem("FFT Plot", "fft");
  s.fft_view_combo->addItem("Band Power", "band_power");
  s.fft_view_combo->setMinimumWidth(120);
  s.fft_view_combo->setMaximumWidth(145);
  s.fft_view_combo->setStyleSheet("font-weight: 600;");
  s.fft_header_layout->addWidget(s.fft_view_combo);
  s.fft_header_layout->addStretch(1);

  s.fft_window_label = new QLabel("Win:");
  s.fft_header_layout->addWidget(s.fft_window_label);
  s.fft_window_combo = new QComboBox();
  s.fft_window_combo->addItems({"2 s", "4 s", "5 s", "8 s", "10 s"});
  s.fft_window_combo->setCurrentText("4 s");
  s.fft_window_combo->setMaximumWidth(75);
  s.fft_header_layout->addWidget(s.fft_window_combo);

  s.fft_min_label = new QLabel("Min:");
  s.fft_header_layout->addWidget(s.fft_min_label);
  s.fft_min_spin = new QDoubleSpinBox();
  s.fft_min_spin->setRange(0.0, 50.0);
  s.fft_min_spin->setDecimals(1);
  s.fft_min_spin->setValue(0.0);
  s.fft_min_spin->setMaximumWidth(68);
  s.fft_header_layout->addWidget(s.fft_min_spin);

  s.fft_max_label = new QLabel("Max:");
  s.fft_header_layout->addWidget(s.fft_max_label);
  s.fft_max_spin = new QDoubleSpinBox();
  s.fft_max_spin->setRange(0.1, 50.0);
  s.fft_max_spin->setDecimals(1);
  s.fft_max_spin->setValue(50.0);
  s.fft_max_spin->setMaximumWidth(68);
  s.fft_header_layout->addWidget(s.fft_max_spin);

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

  s.fft_full_button = new QPushButton("\u2922");
  theme::make_tertiary(s.fft_full_button);
  s.fft_full_button->setMaximumWidth(34);
  theme::compact_button(s.fft_full_button);
  s.fft_header_layout->addWidget(s.fft_full_button);

  s.fft_plot_area = make_plot_widget();
  s.fft_plot_area->plotLayout()->setMargins(QMargins(8, 8, 8, 8));

  theme::add_container_rules(s.fft_header, "QDoubleSpinBox { padding: 1px 4px; }");
  s.fft_panel_layout->addWidget(s.fft_header, 0);
  s.fft_panel_layout->addWidget(s.fft_plot_area, 1);
}

bool is_band_power_view() {
  const State& s = state();
  return s.fft_view_combo && s.fft_view_combo->currentData().toString() == "band_power";
}

bool is_fft_log_scale() {
  const State& s = state();
  return s.fft_yscale_combo && s.fft_yscale_combo->currentData().toString() == "log";
}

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
    update_fft_yscale_label();
  }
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

void toggle_fft_full() {
  apply_panel_view(state().current_full_view == "fft" ? "normal" : "fft");
}

}  // namespace corvane
