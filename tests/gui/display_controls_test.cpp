// The time-series display controls on the real window: window, scale, sweep, notch frequency,
// hidden rows and freeze. The rings are filled directly and the refresh is called by hand.
#include <gtest/gtest.h>

#include <qcustomplot.h>
#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QToolButton>
#include <cmath>
#include <memory>

#include "app_fixture.h"
#include "gui/board_config_panel.h"
#include "gui/display_controls.h"
#include "gui/plot_widgets.h"
#include "gui/time_series_panel.h"
#include "hardware/acquisition.h"
#include "hardware/board_service.h"
#include "quiet_board.h"
#include "signal_processing/filters.h"
#include "state.h"

namespace corvane {
namespace {

void process_for(int ms) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

class DisplayControls : public test_support::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    State& s = state();
    s.board = std::make_shared<test_support::QuietBoard>();
    s.board_prepared = true;
    s.BOARD_MODE = "cyton8";
    s.FS = 250;
    s.EEG_CHANNEL_COUNT = 8;
    s.eeg_channels = {1, 2, 3, 4, 5, 6, 7, 8};
    reset_board_channel_defaults();
    // Raw traces, so that a row shows exactly the samples put into the ring.
    s.time_bp_button->setChecked(false);
    s.time_notch_button->setChecked(false);
    s.win->resize(1600, 1000);
    s.win->show();
    populate_channel_selector();
    // The refresh runs by hand; only its "streaming" condition is needed.
    s.streaming = true;
  }

  void TearDown() override {
    State& s = state();
    s.streaming = false;
    set_time_frozen(false);
    set_time_sweep_mode(false);
    set_time_fixed_range(std::nullopt);
    set_display_window_seconds(5.0);
    set_hidden_time_channels({});
    set_line_notch_hz(60.0);
    s.time_bp_button->setChecked(true);
    s.time_notch_button->setChecked(true);
    s.board.reset();
    s.board_prepared = false;
    s.channel_selector->clear();
    s.win->hide();
    AppTest::TearDown();
  }

  // Appends n samples to the raw ring: row r reads 1000 x r plus the sample's number (from 1).
  void append_ramp(int n) {
    State& s = state();
    RowMatrix block(8, n);
    for (int r = 0; r < 8; ++r) {
      for (int c = 0; c < n; ++c) block(r, c) = 1000.0 * r + static_cast<double>(written + 1 + c);
    }
    written += n;
    append_ring(block);
    s.last_y_range_update = 0.0;
  }

  const QCPGraph& curve(const char* name) { return *state().curves.at(name); }

  long long written = 0;
};

TEST_F(DisplayControls, WindowChoiceShowsTheHistoryAlreadyHeld) {
  State& s = state();
  append_ramp(2500);  // 10 s at 250 Hz
  update_plot();
  ASSERT_EQ(curve("EEG ch02").data()->size(), 1250);
  EXPECT_DOUBLE_EQ(curve("EEG ch02").data()->at(0)->value, 1000.0 + 1251);

  // A longer window shows the held samples at once, without waiting for new ones.
  s.time_window_combo->setCurrentIndex(s.time_window_combo->findData(10.0));
  EXPECT_EQ(s.display_window_seconds, 10.0);
  ASSERT_EQ(curve("EEG ch02").data()->size(), 2500);
  EXPECT_DOUBLE_EQ(curve("EEG ch02").data()->at(0)->value, 1000.0 + 1);
  EXPECT_DOUBLE_EQ(curve("EEG ch02").data()->at(2499)->value, 1000.0 + 2500);
  EXPECT_EQ(s.plots.at("EEG ch02")->axis(QCPAxis::atBottom)->range(), QCPRange(0.0, 10.0));

  // The rings hold 20 s: a 20 s window shows everything once that much has arrived.
  set_display_window_seconds(20.0);
  EXPECT_EQ(s.time_window_combo->currentData().toDouble(), 20.0);
  append_ramp(5000);
  s.last_status_update = 0.0;
  update_plot();
  ASSERT_EQ(curve("EEG ch01").data()->size(), 5000);
  EXPECT_DOUBLE_EQ(curve("EEG ch01").data()->at(0)->value, 2501.0);
  EXPECT_NE(s.stream_status_label->text().indexOf("display 20s"), -1)
      << s.stream_status_label->text().toStdString();
  // A choice outside the list changes nothing.
  set_display_window_seconds(7.0);
  EXPECT_EQ(s.display_window_seconds, 20.0);
}

TEST_F(DisplayControls, FixedScaleGivesEveryRowTheSameSpanAndKeysStepIt) {
  State& s = state();
  RowMatrix block(8, 1250);
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 1250; ++c) block(r, c) = -5000.0 * r + 20.0 * std::sin(c * 0.1);
  }
  append_ring(block);
  update_plot();
  // Auto: each row fitted to its own ±20 µV.
  const QCPRange auto_range = s.plots.at("EEG ch03")->axis(QCPAxis::atLeft)->range();
  EXPECT_NEAR(auto_range.size(), 40.0, 2.0);

  s.time_scale_combo->setCurrentIndex(s.time_scale_combo->findData(50.0));
  for (const char* name : {"EEG ch01", "EEG ch03", "EEG ch08"}) {
    const QCPRange range = s.plots.at(name)->axis(QCPAxis::atLeft)->range();
    EXPECT_DOUBLE_EQ(range.size(), 100.0) << name;
    // Centred on the row, whatever its offset.
    const int r = QString(name).right(1).toInt() - 1;
    EXPECT_NEAR(range.center(), -5000.0 * r, 0.5) << name;
  }

  step_time_scale(+1);
  EXPECT_EQ(s.time_fixed_range_uv, 100.0);
  EXPECT_EQ(s.time_scale_combo->currentText(), QString::fromUtf8("\u00b1100 \u00b5V"));
  EXPECT_DOUBLE_EQ(s.plots.at("EEG ch05")->axis(QCPAxis::atLeft)->range().size(), 200.0);
  step_time_scale(-1);
  step_time_scale(-1);
  EXPECT_EQ(s.time_fixed_range_uv, 25.0);
  // Back to Auto, a key leaves it for the fixed range nearest to what the rows show (±20).
  s.time_scale_combo->setCurrentIndex(0);
  EXPECT_FALSE(s.time_fixed_range_uv);
  step_time_scale(-1);
  EXPECT_EQ(s.time_fixed_range_uv, 25.0);

  // The keys are window-wide shortcuts.
  int found = 0;
  for (const QShortcut* shortcut : s.win->findChildren<QShortcut*>()) {
    found += shortcut->key() == QKeySequence(Qt::CTRL | Qt::Key_Up) ||
             shortcut->key() == QKeySequence(Qt::CTRL | Qt::Key_Down);
  }
  EXPECT_EQ(found, 2);
}

TEST_F(DisplayControls, SweepOverwritesTheOldestSamplesBehindAGapAndRepaintsOnlyThem) {
  State& s = state();
  append_ramp(1300);  // one 5 s sweep of 1250 samples and 50 more
  s.time_sweep_combo->setCurrentIndex(s.time_sweep_combo->findData(true));
  ASSERT_TRUE(s.time_sweep_mode);
  const auto data = curve("EEG ch01").data();
  ASSERT_EQ(data->size(), 1250);
  // Sample 1300 sits at column 49; the 25-column gap after it is blank; column 75 holds the
  // sample one sweep back, 1300 - 1250 + 75 - 49 = 76.
  EXPECT_DOUBLE_EQ(data->at(49)->value, 1300.0);
  EXPECT_DOUBLE_EQ(data->at(0)->value, 1251.0);
  EXPECT_DOUBLE_EQ(data->at(49)->key, 49 / 250.0);
  for (int c = 50; c < 75; ++c) EXPECT_TRUE(std::isnan(data->at(c)->value)) << c;
  EXPECT_DOUBLE_EQ(data->at(75)->value, 76.0);
  EXPECT_DOUBLE_EQ(data->at(1249)->value, 1250.0);

  TracePlotWidget* row = s.time_plot_widgets.at("EEG ch01");
  QElapsedTimer waited;
  waited.start();
  while (row->paint_count() == 0 && waited.elapsed() < 3000) process_for(10);
  process_for(30);
  const long long partial = row->partial_frames();
  append_ramp(10);
  s.last_y_range_update = 1e300;  // no refit: an ordinary frame
  update_plot();
  waited.restart();
  while (row->partial_frames() == partial && waited.elapsed() < 3000) process_for(10);
  EXPECT_GT(row->partial_frames(), partial);
  EXPECT_DOUBLE_EQ(data->at(59)->value, 1310.0);
  for (int c = 60; c < 85; ++c) EXPECT_TRUE(std::isnan(data->at(c)->value)) << c;

  // More frames of 10 samples, each repainting the new samples and the gap's front apart: the
  // row on screen is what a whole repaint draws, with no old trace left inside the gap.
  const long long moved = row->moved_frames();
  for (int frame = 0; frame < 6; ++frame) {
    append_ramp(10);
    s.last_y_range_update = 1e300;
    update_plot();
    process_for(20);
  }
  EXPECT_GE(row->moved_frames() - moved, 6);
  const QRect on_screen(row->mapTo(s.win, QPoint(0, 0)), row->size());
  const QImage shown = s.win->screen()
                           ->grabWindow(s.win->winId())
                           .toImage()
                           .convertToFormat(QImage::Format_RGB32)
                           .copy(on_screen);
  row->set_sweep(false);
  QImage whole(row->size(), QImage::Format_RGB32);
  row->render(&whole);
  row->set_sweep(true);
  ASSERT_EQ(shown.size(), whole.size());
  int differing = 0;
  for (int y = 0; y < whole.height(); ++y) {
    for (int x = 0; x < whole.width(); ++x) differing += shown.pixel(x, y) != whole.pixel(x, y);
  }
  EXPECT_EQ(differing, 0);

  // Back to scrolling: the newest sample at the right edge again.
  set_time_sweep_mode(false);
  EXPECT_DOUBLE_EQ(curve("EEG ch01").data()->at(1249)->value, 1370.0);
}

TEST_F(DisplayControls, NotchFrequencyIsNamedEverywhereAndFiltersItsMains) {
  State& s = state();
  s.time_bp_button->setChecked(true);
  s.time_notch_button->setChecked(true);
  EXPECT_EQ(s.time_notch_button->text(), QString::fromUtf8("\u2713 60 Hz Notch"));
  s.time_notch_freq_combo->setCurrentIndex(s.time_notch_freq_combo->findData(50.0));
  EXPECT_EQ(s.line_notch_hz, 50.0);
  EXPECT_EQ(s.time_notch_button->text(), QString::fromUtf8("\u2713 50 Hz Notch"));
  // 1-50 Hz reaches the 50 Hz notch, so it is relevant.
  EXPECT_EQ(get_time_filter_description(), "BP 1-50 Hz + 50 Hz notch");
  const std::optional<SectionList> notch = get_time_notch_sos();
  ASSERT_TRUE(notch);
  EXPECT_LT(std::abs(section_response(*notch, 50.0, 250.0)), 1e-9);
  EXPECT_NEAR(std::abs(section_response(*notch, 60.0, 250.0)), 1.0, 0.05);
  s.time_notch_button->setChecked(false);
  EXPECT_EQ(s.time_notch_button->text(), "50 Hz Notch");
}

TEST_F(DisplayControls, FilterChangesRefilterTheHistoryInsteadOfEmptyingTheTraces) {
  State& s = state();
  append_ramp(1000);
  s.time_bp_button->setChecked(true);
  EXPECT_EQ(s.time_bp_valid_count, 1000);
  update_plot();
  EXPECT_EQ(curve("EEG ch04").data()->size(), 1000);
  s.time_bp_high_spin->setValue(30.0);
  EXPECT_EQ(s.time_bp_valid_count, 1000);
  EXPECT_EQ(curve("EEG ch04").data()->size(), 1000);
}

TEST_F(DisplayControls, HiddenRowsLeaveTheViewOnlyAndComeBackFromTheHeader) {
  State& s = state();
  append_ramp(500);
  update_plot();
  QWidget* gutter = s.time_label_widgets.at("EEG ch03");
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QCoreApplication::sendEvent(gutter, &press);
  QCoreApplication::sendEvent(gutter, &release);
  process_for(30);
  EXPECT_TRUE(s.hidden_time_channels.count("EEG ch03"));
  EXPECT_TRUE(s.time_row_widgets.at("EEG ch03")->isHidden());
  EXPECT_FALSE(s.time_hidden_button->isHidden());
  EXPECT_EQ(s.time_hidden_button->text(), "Hidden: 1");
  // Everything else keeps the channel: the selection (recording, LSL), spectrum and the rings.
  EXPECT_EQ(s.selected_channels.size(), 8u);
  EXPECT_EQ(s.right_fft_curves.size(), 8u);
  append_ramp(10);
  update_plot();
  EXPECT_EQ(s.raw_ring.rows(), 8);

  set_time_channel_hidden("EEG ch05", true);
  EXPECT_EQ(s.time_hidden_button->text(), "Hidden: 2");
  QAction* show_all = nullptr;
  for (QAction* action : s.time_hidden_button->menu()->actions()) {
    if (action->text() == "Show all") show_all = action;
  }
  ASSERT_NE(show_all, nullptr);
  show_all->trigger();
  EXPECT_TRUE(s.hidden_time_channels.empty());
  EXPECT_FALSE(s.time_row_widgets.at("EEG ch03")->isHidden());
  EXPECT_TRUE(s.time_hidden_button->isHidden());
}

TEST_F(DisplayControls, FreezeHoldsTheTracesWhileTheRingsGoOn) {
  State& s = state();
  append_ramp(1250);
  update_plot();
  s.time_freeze_button->setChecked(true);
  EXPECT_TRUE(s.time_frozen);
  append_ramp(100);
  update_plot();
  EXPECT_DOUBLE_EQ(curve("EEG ch01").data()->at(1249)->value, 1250.0);
  EXPECT_EQ(s.raw_samples_written, 1350);
  // Released: the traces jump to the newest samples.
  set_time_frozen(false);
  EXPECT_FALSE(s.time_freeze_button->isChecked());
  EXPECT_DOUBLE_EQ(curve("EEG ch01").data()->at(1249)->value, 1350.0);
}

}  // namespace
}  // namespace corvane
