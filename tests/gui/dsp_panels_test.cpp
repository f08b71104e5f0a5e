// Display-filter operations, the spectrum panel and the head-plot panel in the real window.
#include <gtest/gtest.h>

#include <qcustomplot.h>
#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QResizeEvent>
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "app_fixture.h"
#include "gui/fft_panel.h"
#include "gui/headplot_panel.h"
#include "gui/plot_widgets.h"
#include "gui/spectrum_controls.h"
#include "gui/theme.h"
#include "hardware/acquisition.h"
#include "signal_processing/fft_processing.h"
#include "signal_processing/filters.h"
#include "signal_processing/heatmap_processing.h"
#include "state.h"

namespace corvane {
namespace {

class DspPanels : public test_support::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    State& s = state();
    s.FS = 250;
    s.streaming = false;
    s.selected_channels = {"EEG ch01", "EEG ch02", "EEG ch03"};
    s.time_bp_button->setChecked(true);
    s.time_notch_button->setChecked(true);
    s.time_bp_low_spin->setValue(1.0);
    s.time_bp_high_spin->setValue(50.0);
    s.fft_view_combo->setCurrentIndex(0);
    s.fft_yscale_combo->setCurrentIndex(0);
    s.selected_electrode_node.reset();
    // An earlier test's assignment is remembered for its mode; each test starts from the default.
    s.electrode_assignments_by_mode.clear();
    apply_default_headplot_assignments(8, false);
    reset_time_bandpass_cache();
  }
  void TearDown() override {
    state().streaming = false;
    AppTest::TearDown();
  }

  static RowMatrix sines(int rows, int cols, double fs) {
    RowMatrix m(rows, cols);
    for (int r = 0; r < rows; ++r) {
      for (int j = 0; j < cols; ++j) m(r, j) = (r + 1) * 10.0 * std::sin(2 * M_PI * 10.0 * j / fs);
    }
    return m;
  }
};

TEST_F(DspPanels, FilterCaptionsAndDescriptionFollowTheButtonsAndRate) {
  State& s = state();
  EXPECT_EQ(s.time_bp_button->text(), "\u2713 Band-pass Filter");
  EXPECT_EQ(s.time_notch_button->text(), "\u2713 60 Hz Notch");
  EXPECT_EQ(s.time_notch_button->toolTip(),
            "Active, but mostly outside the current band-pass range.");
  EXPECT_EQ(get_time_filter_description(),
            "BP 1-50 Hz + 60 Hz notch active, mostly after BP cutoff");

  s.FS = 125;
  s.time_bp_high_spin->setValue(120.0);
  EXPECT_EQ(get_time_filter_description(), "BP 1-62.3 Hz + 60 Hz notch");
  EXPECT_EQ(get_time_display_filter_sos()->size(), 7u);

  s.FS = 100;
  testing::internal::CaptureStdout();
  s.time_notch_button->setChecked(false);
  s.time_notch_button->setChecked(true);
  EXPECT_NE(testing::internal::GetCapturedStdout().find(
                "Notch 60Hz unavailable at FS=100 Hz; Nyquist=50.0 Hz"),
            std::string::npos);
  EXPECT_EQ(s.time_notch_button->text(), "60 Hz Notch (unavailable)");
  EXPECT_EQ(s.time_notch_button->toolTip(),
            "Not available at FS=100 Hz -- too close to Nyquist (50.0 Hz).");

  s.time_bp_button->setChecked(false);
  s.time_notch_button->setChecked(false);
  EXPECT_EQ(s.time_bp_button->text(), "Band-pass Filter");
  EXPECT_EQ(get_time_filter_description(), "Raw");
  EXPECT_FALSE(process_time_bp_chunk(RowMatrix::Ones(3, 4)));
}

TEST_F(DspPanels, StreamingChunksFillTheFilteredRingAndSettingsRefilterTheHistory) {
  State& s = state();
  const RowMatrix block = RowMatrix::Constant(3, 10, 25000.0);
  const auto first = process_time_bp_chunk(block);
  ASSERT_TRUE(first);
  EXPECT_LT(first->cwiseAbs().maxCoeff(), 1e-6);  // no step transient at a DC offset
  append_time_bp_ring(first);
  append_time_bp_ring(process_time_bp_chunk(block));
  EXPECT_EQ(ordered_time_bp_ring_view().cols(), 20);

  // A cut-off change filters the raw history again through the new design, in one pass, instead
  // of emptying the ring.
  reset_display_buffers(3);
  const RowMatrix raw = RowMatrix::Constant(3, 40, 500.0) + sines(3, 40, 250.0);
  append_ring(raw);
  s.time_bp_low_spin->setValue(2.0);
  const RowMatrix refiltered = ordered_time_bp_ring_view();
  ASSERT_EQ(refiltered.cols(), 40);
  const SectionList sos = *get_time_display_filter_sos();
  RowMatrix expected = raw;
  SectionState zi = initial_state_for_block(sos, raw);
  filter_sections_in_place(sos, expected, zi);
  EXPECT_TRUE(refiltered.isApprox(expected, 1e-12));

  // A block with another row count re-creates the ring for it.
  append_time_bp_ring(RowMatrix::Ones(2, 5));
  EXPECT_EQ(ordered_time_bp_ring_view().rows(), 2);
  EXPECT_EQ(ordered_time_bp_ring_view().cols(), 5);
}

TEST_F(DspPanels, SpectrumSourceFallsBackToZeroPhaseFilteringOfTheRawBlock) {
  State& s = state();
  const RowMatrix raw = RowMatrix::Constant(3, 300, 1000.0) + sines(3, 300, 250.0);
  s.fft_filter_button->setChecked(false);
  EXPECT_EQ(*get_fft_source_matrix(raw, std::nullopt), raw);
  s.fft_filter_button->setChecked(true);
  const RowMatrix filtered = RowMatrix::Ones(3, 8);
  EXPECT_EQ(*get_fft_source_matrix(raw, filtered), filtered);
  // Too short a filtered block: the raw one, band-passed so that its DC offset is gone.
  const RowMatrix fallback = *get_fft_source_matrix(raw, RowMatrix::Ones(3, 7));
  EXPECT_LT(std::fabs(fallback.row(0).mean()), 1.0);
  s.time_bp_button->setChecked(false);
  s.time_notch_button->setChecked(false);
  EXPECT_EQ(*get_fft_source_matrix(raw, std::nullopt), raw);
}

TEST_F(DspPanels, BandPowerViewDrawsBarsWithLabelsAndHidesTheRange) {
  State& s = state();
  s.fft_view_combo->setCurrentIndex(1);
  create_right_fft_layout();
  EXPECT_FALSE(s.fft_min_spin->isVisibleTo(s.fft_header));
  EXPECT_EQ(s.fft_filter_button->toolTip(),
            "Band Power uses the same Filtered/Unfiltered source setting.");
  ASSERT_EQ(s.right_band_bar_items.size(), 5u);
  EXPECT_TRUE(s.right_fft_curves.empty());

  update_band_power_display(sines(3, 1000, 250.0));
  const QCPRange y = s.right_fft_plot->axis(QCPAxis::atLeft)->range();
  EXPECT_EQ(y.lower, 0.0);
  const double alpha = s.right_band_bar_items[2]->data()->at(0)->value;
  EXPECT_GT(alpha, 0.0);
  EXPECT_NEAR(y.upper, 1.3 * alpha, 1e-9 * alpha);
  EXPECT_TRUE(s.right_band_value_text_items[2]->text().endsWith(" \u00b5V\u00b2"));

  s.fft_yscale_combo->setCurrentIndex(1);
  update_band_power_display(RowMatrix::Zero(3, 1000));
  EXPECT_EQ(s.right_fft_plot->axis(QCPAxis::atLeft)->range(), QCPRange(-95, 35));
  EXPECT_EQ(s.right_band_value_text_items[0]->text(), "-120.0 dB");

  s.fft_view_combo->setCurrentIndex(0);
  EXPECT_TRUE(s.fft_min_spin->isVisibleTo(s.fft_header));
  EXPECT_EQ(s.right_fft_curves.size(), 3u);
  EXPECT_TRUE(s.right_band_bar_items.empty());
}

TEST_F(DspPanels, WindowChoiceSetsTheAnalysisLength) {
  State& s = state();
  testing::internal::CaptureStdout();
  s.fft_window_combo->setCurrentText("10 s");
  EXPECT_NE(testing::internal::GetCapturedStdout().find("FFT window changed to 10.0 s"),
            std::string::npos);
  EXPECT_EQ(s.FFT_WINDOW_SEC, 10.0);
  // The rings hold 20 s of history, so a 10 s analysis window is whole.
  EXPECT_EQ(s.FFT_NWIN, 2500);
  s.fft_window_combo->setCurrentText("4 s");
  EXPECT_EQ(s.FFT_NWIN, 1000);
}

// The panels' plots paint every pixel themselves, since nothing is painted under them: whatever
// the target held before (here red; on screen, the previous frame's labels) is covered.
// A fixed Y maximum tops the spectrum axis in the unit of the scale; a new scale starts at Auto.
// Hovering names the channel of the nearest curve with its frequency and amplitude.
TEST_F(DspPanels, SpectrumYMaximumAndHoverReadout) {
  State& s = state();
  s.fft_plot_area->resize(600, 400);
  create_right_fft_layout();
  s.fft_ymax_combo->setCurrentIndex(s.fft_ymax_combo->findData(20.0));
  EXPECT_EQ(s.fft_fixed_y_max, 20.0);
  set_fft_y_range_from_display({1.0, 2.0, 3.0});
  EXPECT_EQ(s.right_fft_plot->axis(QCPAxis::atLeft)->range(), QCPRange(0.0, 20.0));
  s.fft_yscale_combo->setCurrentIndex(1);
  EXPECT_FALSE(s.fft_fixed_y_max);
  EXPECT_EQ(s.fft_ymax_combo->currentText(), "Auto");
  set_fft_fixed_y_max(20.0);  // 20 dB
  set_fft_y_range_from_display({-30.0, -10.0, 5.0});
  EXPECT_EQ(s.right_fft_plot->axis(QCPAxis::atLeft)->range().upper, 20.0);
  EXPECT_LT(s.right_fft_plot->axis(QCPAxis::atLeft)->range().lower, -30.0);
  s.fft_yscale_combo->setCurrentIndex(0);
  // Band power has its own fit: the control goes with the spectrum view.
  s.fft_view_combo->setCurrentIndex(1);
  EXPECT_TRUE(s.fft_ymax_combo->isHidden());
  s.fft_view_combo->setCurrentIndex(0);
  EXPECT_FALSE(s.fft_ymax_combo->isHidden());

  QCPAxisRect* plot = s.right_fft_plot;
  s.right_fft_curves.at("EEG ch01")->setData({9.0, 10.0, 11.0}, {1.0, 1.5, 1.0});
  s.right_fft_curves.at("EEG ch02")->setData({9.0, 10.0, 11.0}, {4.0, 5.0, 4.0});
  plot->axis(QCPAxis::atBottom)->setRange(0.0, 50.0);
  plot->axis(QCPAxis::atLeft)->setRange(0.0, 10.0);
  s.fft_plot_area->replot(QCustomPlot::rpImmediateRefresh);
  const double x = plot->axis(QCPAxis::atBottom)->coordToPixel(10.0);
  const double y = plot->axis(QCPAxis::atLeft)->coordToPixel(5.0);
  QMouseEvent move(QEvent::MouseMove, QPointF(x + 2, y - 3), Qt::NoButton, Qt::NoButton,
                   Qt::NoModifier);
  QCoreApplication::sendEvent(s.fft_plot_area, &move);
  EXPECT_EQ(spectrum_hover_text(),
            QString::fromUtf8("EEG ch02 \u00b7 10.00 Hz \u00b7 5.00 \u00b5V"));
  // Far from every curve: no readout.
  update_spectrum_hover(x, plot->axis(QCPAxis::atLeft)->coordToPixel(9.5));
  EXPECT_EQ(spectrum_hover_text(), QString());
}

TEST_F(DspPanels, PlotsCoverTheWholeWidgetWhenPainted) {
  std::unique_ptr<QCustomPlot> area(make_plot_widget());
  QCPAxisRect* plot = add_titled_plot(area.get(), QStringLiteral("FFT spectrum"));
  plot->axis(QCPAxis::atBottom)->setLabel(QStringLiteral("Frequency (Hz)"));
  area->resize(400, 300);
  QImage target(area->size(), QImage::Format_RGB32);
  target.fill(Qt::red);
  area->render(&target);
  int red = 0;
  for (int y = 0; y < target.height(); ++y) {
    for (int x = 0; x < target.width(); ++x) red += target.pixel(x, y) == qRgb(255, 0, 0);
  }
  EXPECT_EQ(red, 0);
  EXPECT_EQ(target.pixel(0, 0), QColor(theme::BG_CONTENT).rgb());
}

TEST_F(DspPanels, HeadOutlineStaysACircleAfterRebuildsAndResizes) {
  State& s = state();
  for (QSize size : {QSize(900, 300), QSize(300, 900), QSize(500, 500)}) {
    s.heatmap_plot_area->resize(size);
    create_right_heatmap_layout();
    s.heatmap_plot_area->replot(QCustomPlot::rpImmediateRefresh);
    const QCPAxisRect* plot = s.heatmap_plot;
    const double x_per_px = plot->axis(QCPAxis::atBottom)->range().size() / plot->width();
    const double y_per_px = plot->axis(QCPAxis::atLeft)->range().size() / plot->height();
    EXPECT_NEAR(x_per_px / y_per_px, 1.0, 1e-9) << size.width() << "x" << size.height();
  }
}

TEST_F(DspPanels, ClickingAnElectrodeOrItsLabelSelectsIt) {
  State& s = state();
  s.heatmap_plot_area->resize(600, 600);
  create_right_heatmap_layout();
  s.heatmap_plot_area->replot(QCustomPlot::rpImmediateRefresh);
  // O1 is node 19 at (-0.26, -0.82).
  QCPAxis* x = s.heatmap_plot->axis(QCPAxis::atBottom);
  QCPAxis* y = s.heatmap_plot->axis(QCPAxis::atLeft);
  const QPointF o1(x->coordToPixel(-0.26), y->coordToPixel(-0.82));
  EXPECT_EQ(s.heatmap_scatter->spots_at(o1).value(0).toMap().value("node").toInt(), 19);
  on_heatmap_node_clicked(s.heatmap_scatter->spots_at(o1));
  EXPECT_EQ(s.selected_electrode_node, 19);
  EXPECT_EQ(s.node_assign_label->text(), "O1: Ch1");

  // A press on the lower line of Fz's caption, outside its spot's centre region.
  QMouseEvent press(QEvent::MouseButtonPress,
                    s.heatmap_text_items[6]->position->pixelPosition() + QPointF(0, -8),
                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(s.heatmap_plot_area, &press);
  EXPECT_EQ(s.selected_electrode_node, 6);  // Fz
  on_heatmap_node_clicked({QVariant(99)});
  EXPECT_EQ(s.selected_electrode_node, 6);
}

// On a small screen the head is drawn small: its electrode spots and captions shrink with it, so
// that neighbours do not cover one another, and a click hits only what is drawn. A head large
// enough for 46 px spots to keep apart gets them at full size.
TEST_F(DspPanels, ElectrodeSpotsAndCaptionsShrinkWithASmallHead) {
  State& s = state();
  // The panel is not shown here, so the resize event it would get is sent by hand.
  const auto lay_out_at = [&s](QSize size) {
    QResizeEvent resized(size, s.heatmap_plot_area->size());
    s.heatmap_plot_area->resize(size);
    QApplication::sendEvent(s.heatmap_plot_area, &resized);
    s.heatmap_plot_area->replot(QCustomPlot::rpImmediateRefresh);
  };
  create_right_heatmap_layout();
  lay_out_at(QSize(900, 700));
  const HeadSpotScatter::Spot fp1_spot = s.heatmap_scatter->spots().front();  // node 1
  EXPECT_EQ(s.heatmap_scatter->drawn_size(fp1_spot), 46.0);
  const double full_caption_pt = s.heatmap_text_items[1]->font().pointSizeF();

  lay_out_at(QSize(400, 240));
  QCPAxis* x = s.heatmap_plot->axis(QCPAxis::atBottom);
  QCPAxis* y = s.heatmap_plot->axis(QCPAxis::atLeft);
  const double radius = x->coordToPixel(1.0) - x->coordToPixel(0.0);
  ASSERT_LT(radius, 100.0);
  const double size = s.heatmap_scatter->drawn_size(fp1_spot);
  // Fp1 and Fpz lie 0.283 head radii apart: spots of 46 px would cover each other almost whole.
  EXPECT_LE(size, 0.34 * radius);
  EXPECT_GE(size, 10.0);
  const double caption_pt = s.heatmap_text_items[1]->font().pointSizeF();
  EXPECT_LT(caption_pt, full_caption_pt);
  EXPECT_GE(caption_pt, 6.0);

  // Inside a full-size spot but outside the drawn one: no electrode.
  const QPointF fp1(x->coordToPixel(-0.28), y->coordToPixel(0.82));
  EXPECT_EQ(s.heatmap_scatter->spots_at(fp1).value(0).toMap().value("node").toInt(), 1);
  EXPECT_TRUE(s.heatmap_scatter->spots_at(fp1 + QPointF(-(size / 2 + 3), 0)).isEmpty());

  // Back to a large panel: full size again.
  lay_out_at(QSize(900, 700));
  EXPECT_EQ(s.heatmap_scatter->drawn_size(fp1_spot), 46.0);
  EXPECT_EQ(s.heatmap_text_items[1]->font().pointSizeF(), full_caption_pt);
}

// The boxes of what a head of radius r centred at c draws besides its outline, in pixels: the
// nose, the ears and the colour bar, each grown by its pen, and the colour bar's two labels.
std::vector<QRectF> head_marks(QPointF c, double r, QSizeF label) {
  const auto box = [c, r](double x0, double y0, double x1, double y1, double pen) {
    return QRectF(QPointF(c.x() + x0 * r, c.y() - y1 * r), QPointF(c.x() + x1 * r, c.y() - y0 * r))
        .adjusted(-pen, -pen, pen, pen);
  };
  const auto label_at = [&](double y) {
    return QRectF(QPointF(c.x() + 1.21 * r, c.y() - y * r - label.height() / 2), label);
  };
  return {box(-0.1, 0.995, 0.1, 1.1, 2.0),
          box(-1.065, -0.15, -0.995, 0.15, 1.0),
          box(0.995, -0.15, 1.065, 0.15, 1.0),
          box(1.14, -1.0, 1.14, 1.0, 4.5),
          label_at(0.92),
          label_at(-0.92)};
}

// Whether a box reaches the outline's disc of radius r (its 2 px pen included).
bool meets_disc(const QRectF& box, QPointF c, double r) {
  const double x = std::clamp(c.x(), box.left(), box.right());
  const double y = std::clamp(c.y(), box.top(), box.bottom());
  return std::hypot(x - c.x(), y - c.y()) <= r + 1.0;
}

// On a small screen the orientation captions stood at fixed places in head units: on a head
// 130 px across, "Anterior / Frontal" ran through the nose and "Posterior / Occipital" over the
// outline and O1/Oz/O2, while the panel had room to spare at the head's sides.
TEST(HeadLayout, OrientationCaptionsNeverOverlapTheHeadAndTheHeadTakesTheRoom) {
  // Text boxes of the captions and of the widest colour-bar label in the window's font, and
  // the plot rectangles of the head-plot panel in the full window at three screen sizes.
  const QSizeF anterior(110, 18), posterior(128, 18), label(64, 18);
  enum Place { Above, Beside, Hidden };
  struct Case {
    const char* name;
    QSizeF plot;
    Place place;
    double min_radius;
  };
  const Case cases[] = {
      // The head was drawn 130 px in radius, the captions touching the nose and the outline.
      {"1920x1080", {951, 307}, Above, 120},
      // 64 and 54 px, with the captions over the head.
      {"1366x768", {663, 151}, Beside, 66},
      {"1280x720", {618, 127}, Beside, 55},
      {"short and wide", {900, 70}, Beside, 28},
      {"tall and narrow", {300, 900}, Above, 100},
      {"tiny", {120, 50}, Hidden, 17},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HeadLayout head = lay_out_head(c.plot, anterior, posterior, label);
    const QPointF o = head.centre;
    const double r = head.radius;
    EXPECT_GE(r, c.min_radius);
    const QRectF plot(QPointF(0, 0), c.plot);
    // The whole head, nose tip, ears and colour bar with its labels, is inside the plot.
    EXPECT_TRUE(plot.contains(QRectF(o.x() - r - 1, o.y() - r - 1, 2 * r + 2, 2 * r + 2)));
    for (const QRectF& mark : head_marks(o, r, label)) EXPECT_TRUE(plot.contains(mark));
    if (c.place == Hidden) {
      EXPECT_TRUE(head.anterior.isEmpty());
      EXPECT_TRUE(head.posterior.isEmpty());
      continue;
    }
    EXPECT_EQ(head.anterior.size(), anterior);
    EXPECT_EQ(head.posterior.size(), posterior);
    EXPECT_LT(head.anterior.bottom(), head.posterior.top());
    for (const QRectF& caption : {head.anterior, head.posterior}) {
      EXPECT_TRUE(plot.contains(caption));
      EXPECT_FALSE(meets_disc(caption, o, r));
      const std::vector<QRectF> marks = head_marks(o, r, label);
      for (std::size_t i = 0; i < marks.size(); ++i) {
        EXPECT_FALSE(caption.intersects(marks[i])) << "mark " << i;
      }
    }
    if (c.place == Above) {
      EXPECT_LT(head.anterior.bottom(), o.y() - 1.1 * r - 2);  // over the nose tip
      EXPECT_GT(head.posterior.top(), o.y() + r + 1);
      EXPECT_NEAR(head.anterior.center().x(), o.x(), 0.5);
    } else {
      EXPECT_LT(head.anterior.right(), o.x() - 1.065 * r - 1);  // left of the ear
      EXPECT_LT(head.posterior.right(), o.x() - 1.065 * r - 1);
      EXPECT_LT(head.anterior.center().y(), o.y() - 0.5 * r);  // level with the front
      EXPECT_GT(head.posterior.center().y(), o.y() + 0.5 * r);
    }
  }
}

// The captions where the panel draws them: in a panel as short as at 1366 x 768 (a plot of
// 663 x 151 px) they stay clear of the outline and the nose, and the head is drawn larger than
// the 64 px radius it had with the captions over it.
TEST_F(DspPanels, OrientationCaptionsAreDrawnClearOfASmallHead) {
  State& s = state();
  create_right_heatmap_layout();
  const QSize size(709, 222);
  QResizeEvent resized(size, s.heatmap_plot_area->size());
  s.heatmap_plot_area->resize(size);
  QApplication::sendEvent(s.heatmap_plot_area, &resized);
  s.heatmap_plot_area->replot(QCustomPlot::rpImmediateRefresh);
  QCPAxis* x = s.heatmap_plot->axis(QCPAxis::atBottom);
  QCPAxis* y = s.heatmap_plot->axis(QCPAxis::atLeft);
  const QPointF centre(x->coordToPixel(0.0), y->coordToPixel(0.0));
  const double radius = x->coordToPixel(1.0) - centre.x();
  ASSERT_EQ(s.heatmap_plot->rect().size(), QSize(663, 151));
  EXPECT_GT(radius, 64.0);
  int captions = 0;
  for (int i = 0; i < s.heatmap_plot_area->itemCount(); ++i) {
    auto* text = qobject_cast<QCPItemText*>(s.heatmap_plot_area->item(i));
    if (!text || !text->text().contains(" / ")) continue;
    ++captions;
    EXPECT_TRUE(text->visible());
    const QSizeF box = QFontMetricsF(text->font()).size(0, text->text());
    const QRectF drawn(text->position->pixelPosition() - QPointF(box.width(), box.height()) / 2,
                       box);
    EXPECT_FALSE(meets_disc(drawn, centre, radius)) << text->text().toStdString();
    EXPECT_FALSE(drawn.intersects(head_marks(centre, radius, {0, 0}).front()))
        << text->text().toStdString() << " meets the nose";
  }
  EXPECT_EQ(captions, 2);
}

TEST_F(DspPanels, NodeAssignmentOffersFreeChannelsClearsAndRefuses) {
  State& s = state();
  create_right_heatmap_layout();
  on_heatmap_node_clicked({QVariant(19)});
  EXPECT_EQ(s.node_channel_combo->count(), 1);
  EXPECT_EQ(s.node_channel_combo->currentText(), "Ch1");
  EXPECT_EQ(s.node_assign_button->text(), "Clear Ch");
  assign_selected_node_channel();
  EXPECT_FALSE(get_assigned_channel_for_node(19));
  EXPECT_EQ(s.node_assign_label->text(), "O1: --");
  EXPECT_EQ(s.node_assign_button->text(), "Assign Ch");
  EXPECT_EQ(get_electrode_name_for_channel(QVariant(1)), std::nullopt);

  on_heatmap_node_clicked({QVariant(6)});  // Fz, with Ch1 now free
  assign_selected_node_channel();
  EXPECT_EQ(get_assigned_channel_for_node(6), 1);
  EXPECT_EQ(get_electrode_name_for_channel(QVariant(1)), "Fz");
  EXPECT_EQ(get_electrode_name_for_channel(QVariant("1")), std::nullopt);

  on_heatmap_node_clicked({QVariant(11)});  // Cz: every channel is taken
  EXPECT_EQ(s.node_channel_combo->currentText(), "No free");
  EXPECT_FALSE(s.node_channel_combo->isEnabled());
  EXPECT_FALSE(s.node_assign_button->isEnabled());

  s.streaming = true;
  on_heatmap_node_clicked({QVariant(6)});
  assign_selected_node_channel();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back().title, "Stop stream first");
  EXPECT_EQ(get_assigned_channel_for_node(6), 1);
}

TEST_F(DspPanels, StreamingValuesColourTheSpotsAndTheContour) {
  State& s = state();
  create_right_heatmap_layout();
  s.streaming = true;
  RowMatrix block = sines(3, 500, 250.0);
  update_heatmap_display(block);
  // Ch1-Ch3 are selected and sit at O1, Oz and O2: three spots, coloured, over an image.
  ASSERT_EQ(s.heatmap_scatter->spots().size(), 3u);
  EXPECT_EQ(s.heatmap_scatter->spots().back().brush.color(), QColor(220, 0, 0, 235));
  EXPECT_NE(s.heatmap_contour_img, nullptr);
  EXPECT_NEAR(s.heat_max_spin->value(), 30.0 / std::sqrt(2.0), 0.01);  // RMS of a 30 µV sine
  EXPECT_FALSE(s.heatmap_text_items[6]->visible());

  // The map shows under the spots: the head's centre is not the plot background.
  s.heatmap_plot_area->resize(500, 500);
  s.heatmap_plot_area->replot(QCustomPlot::rpImmediateRefresh);
  const QImage shown = s.heatmap_plot_area->toPixmap(500, 500).toImage();
  const QPointF centre(s.heatmap_plot->axis(QCPAxis::atBottom)->coordToPixel(0.0),
                       s.heatmap_plot->axis(QCPAxis::atLeft)->coordToPixel(0.3));
  EXPECT_NE(shown.pixelColor(centre.toPoint()), QColor(theme::BG_CONTENT));

  s.heat_contour_button->setChecked(false);
  update_heatmap_display(block);
  EXPECT_EQ(s.heatmap_contour_img, nullptr);
  s.heat_contour_button->setChecked(true);

  // Non-finite samples never reach the colour scale.
  block(1, 3) = std::numeric_limits<double>::quiet_NaN();
  block(2, 4) = std::numeric_limits<double>::infinity();
  update_heatmap_display(block);
  EXPECT_TRUE(std::isfinite(s.heat_min_spin->value()));
  EXPECT_TRUE(std::isfinite(s.heat_max_spin->value()));

  s.streaming = false;
  update_heatmap_display(std::nullopt);
  EXPECT_EQ(s.heatmap_scatter->spots().size(), 21u);
  EXPECT_EQ(s.heatmap_contour_img, nullptr);
}

// The amplitude map showed each electrode's DC offset, and one railed electrode set the top of
// the automatic scale so that every other spot went dark blue.
TEST_F(DspPanels, AmplitudeMapIgnoresOffsetsAndLeavesARailedElectrodeOutOfTheScale) {
  State& s = state();
  create_right_heatmap_layout();
  s.streaming = true;
  RowMatrix block = sines(3, 500, 250.0);
  block.row(0).array() += 187400.0;  // Ch1 at O1: 99.9 % of the +-187,500 uV range at gain 24
  block.row(1).array() += 13000.0;   // Ch2 at Oz: a large offset, still 30 uV of signal
  update_heatmap_display(block);
  EXPECT_NEAR(s.heat_max_spin->value(), 30.0 / std::sqrt(2.0), 0.01);
  const auto& spots = s.heatmap_scatter->spots();
  ASSERT_EQ(spots.size(), 3u);
  EXPECT_EQ(spots.front().brush.color(), QColor(theme::STATUS_ERROR_BG));  // O1, node 19
  EXPECT_EQ(s.heatmap_text_items[19]->text(), "O1\nRailed");
  EXPECT_EQ(s.heatmap_text_items[20]->text(), "Oz\nCh2");
  s.streaming = false;
  update_heatmap_display(std::nullopt);
}

TEST_F(DspPanels, ControlsChangedAfterThePlaceholdersReplacedThePlotsFindNoDeletedItems) {
  State& s = state();
  create_right_fft_layout();
  create_right_heatmap_layout();
  show_empty_states();
  EXPECT_EQ(s.right_fft_plot, nullptr);
  EXPECT_EQ(s.heatmap_scatter, nullptr);
  s.heat_auto_scale_button->toggle();
  s.heat_auto_scale_button->toggle();
  s.fft_max_spin->setValue(40.0);
  on_heatmap_node_clicked({QVariant(11)});
  apply_default_headplot_assignments(16, true);
  update_band_power_display(RowMatrix::Ones(3, 100));
  set_fft_y_range_from_display({1.0});
  s.fft_max_spin->setValue(50.0);
}

TEST_F(DspPanels, TargetMetricShowsItsFrequencyControl) {
  State& s = state();
  s.heat_metric_combo->setCurrentIndex(s.heat_metric_combo->findData("target"));
  EXPECT_TRUE(s.target_freq_spin->isVisibleTo(s.heat_header));
  s.heat_metric_combo->setCurrentIndex(0);
  EXPECT_FALSE(s.target_freq_spin->isVisibleTo(s.heat_header));
}

struct DrawnScatter : HeadSpotScatter {
  using HeadSpotScatter::draw;
  using HeadSpotScatter::HeadSpotScatter;
};

// Smoothed spots are stamped from pre-drawn coverage; they must look as the painter's own
// smoothed ellipse at the same place: outline over a translucent fill, both blended.
TEST_F(DspPanels, StampedSpotsMatchThePaintersEllipse) {
  QCustomPlot plot;
  plot.resize(200, 200);
  plot.replot();
  auto* scatter = new DrawnScatter(plot.xAxis, plot.yAxis);
  const QColor fill(200, 40, 30, 235);
  const QPen outline(QColor(245, 245, 245), 1.2);
  scatter->set_spots({{plot.xAxis->pixelToCoord(100),
                       plot.yAxis->pixelToCoord(90),
                       46.0,
                       fill,
                       outline,
                       {},
                       false}});
  QImage stamped(200, 200, QImage::Format_ARGB32_Premultiplied);
  stamped.fill(QColor(30, 60, 90));
  QImage expected = stamped;
  {
    QCPPainter painter(&stamped);
    scatter->draw(&painter);
  }
  {
    QPainter painter(&expected);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(outline);
    painter.setBrush(fill);
    painter.drawEllipse(QRectF(77, 67, 46, 46));
  }
  int worst = 0;
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 200; ++x) {
      const QRgb a = stamped.pixel(x, y), b = expected.pixel(x, y);
      worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                        std::abs(qBlue(a) - qBlue(b))});
    }
  }
  EXPECT_LE(worst, 3);
  EXPECT_EQ(stamped.pixel(100, 90), expected.pixel(100, 90));
}

}  // namespace
}  // namespace corvane
