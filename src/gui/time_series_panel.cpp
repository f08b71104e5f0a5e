// The time-series panel.
#include "gui/time_series_panel.h"

#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "config.h"
#include "gui/app.h"
#include "gui/plot_widgets.h"
#include "gui/theme.h"
#include "state.h"

namespace corvane {

namespace {
// A caption that gives way first when the header is narrow: it shortens its text with an
// ellipsis instead of being cut off.
class ElidingLabel : public QLabel {
 public:
  using QLabel::QLabel;
  QSize minimumSizeHint() const override { return QSize(0, QLabel::minimumSizeHint().height()); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
    painter.drawText(contentsRect(), static_cast<int>(alignment()), shown);
  }
};
}  // namespace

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

  s.time_bp_button = new QPushButton("\u2713 Band-pass Filter");
  s.time_bp_button->setCheckable(true);
  s.time_bp_button->setChecked(true);
  s.time_bp_button->setStyleSheet("min-width: 165px;");
  s.time_header_layout->addWidget(s.time_bp_button);

  s.time_bp_low_label = new QLabel("Low Fc:");
  s.time_header_layout->addWidget(s.time_bp_low_label);
  s.time_bp_low_spin = new QDoubleSpinBox();
  s.time_bp_low_spin->setRange(0.1, 60.0);
  s.time_bp_low_spin->setDecimals(1);
  s.time_bp_low_spin->setSingleStep(0.5);
  s.time_bp_low_spin->setValue(1.0);
  s.time_bp_low_spin->setMaximumWidth(70);
  s.time_header_layout->addWidget(s.time_bp_low_spin);

  s.time_bp_high_label = new QLabel("High Fc:");
  s.time_header_layout->addWidget(s.time_bp_high_label);
  s.time_bp_high_spin = new QDoubleSpinBox();
  s.time_bp_high_spin->setRange(1.0, 120.0);
  s.time_bp_high_spin->setDecimals(1);
  s.time_bp_high_spin->setSingleStep(1.0);
  s.time_bp_high_spin->setValue(50.0);
  s.time_bp_high_spin->setMaximumWidth(75);
  s.time_header_layout->addWidget(s.time_bp_high_spin);

  s.time_notch_button = new QPushButton("\u2713 60 Hz Notch");
  s.time_notch_button->setCheckable(true);
  s.time_notch_button->setChecked(true);
  s.time_notch_button->setMinimumWidth(120);
  theme::fit_checked_caption(s.time_notch_button);
  s.time_header_layout->addWidget(s.time_notch_button);

  s.time_header_layout->addStretch(1);

  s.time_window_label =
      new ElidingLabel(QString("Window: %1 sec").arg(config::DISPLAY_SECONDS, 0, 'f', 0));
  s.time_window_label->setStyleSheet(theme::label(true, theme::TEXT_SECONDARY));
  s.time_header_layout->addWidget(s.time_window_label);
  s.time_header_layout->addWidget(s.time_full_button);

  s.time_scroll_area = new QScrollArea();
  s.time_scroll_area->setWidgetResizable(true);
  s.time_scroll_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  s.time_scroll_area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  s.time_scroll_area->setFrameShape(QFrame::NoFrame);
  s.time_scroll_widget = new QWidget();
  theme::style_bar(s.time_scroll_widget, theme::BG_CONTENT);
  s.time_scroll_layout = new QVBoxLayout(s.time_scroll_widget);
  s.time_scroll_layout->setContentsMargins(3, 3, 3, 3);
  s.time_scroll_layout->setSpacing(2);
  s.time_scroll_area->setWidget(s.time_scroll_widget);

  theme::add_container_rules(s.time_header, "QDoubleSpinBox { padding: 1px 4px; }");
  s.left_panel_layout->addWidget(s.time_header, 0);
  s.left_panel_layout->addWidget(s.time_scroll_area, 1);
}

void toggle_time_full() {
  apply_panel_view(state().current_full_view == "time" ? "normal" : "time");
}

}  // namespace corvane
