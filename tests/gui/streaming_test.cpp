// Streaming on the real window with a fake board behind the board interface: starting and
// stopping, the worker's error reports, the refresh cycle, the rows and the no-data watchdog.
#include <gtest/gtest.h>

#include <qcustomplot.h>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTimer>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "gui/app.h"
#include "gui/board_config_panel.h"
#include "gui/plot_widgets.h"
#include "gui/time_series_panel.h"
#include "hardware/acquisition.h"
#include "hardware/board_service.h"
#include "hardware/brainflow.h"
#include "state.h"

namespace corvane {
namespace {

// A Cyton as BrainFlow presents it: 24 rows, row 0 the package number, rows 1-8 EEG. Each poll
// returns the samples queued by the test; EEG row r reads 100 x r plus the sample's number.
class FakeBoard : public BoardInterface {
 public:
  void prepare_session() override {}
  std::string config_board(const std::string&) override { return ""; }
  void start_stream(int buffer_size) override {
    ++starts;
    last_buffer_size = buffer_size;
  }
  RowMatrix get_board_data() override {
    if (fail) throw BrainFlowError(-1, "the link is gone");
    std::lock_guard<std::mutex> lock(mutex);
    RowMatrix batch = RowMatrix::Zero(24, pending);
    for (int c = 0; c < pending; ++c) {
      batch(0, c) = (next_number + c) % 256;
      for (int r = 1; r <= 16 && r < 24; ++r) batch(r, c) = 100.0 * r + next_number + c;
    }
    next_number += pending;
    pending = 0;
    return batch;
  }
  void stop_stream() override { ++stops; }
  void release_session() override {}
  bool is_prepared() override { return true; }
  int board_id() const override { return 0; }

  void queue_samples(int n) {
    std::lock_guard<std::mutex> lock(mutex);
    pending += n;
  }

  std::atomic<bool> fail{false};
  int starts = 0;
  int stops = 0;
  int last_buffer_size = 0;
  std::mutex mutex;
  int pending = 0;
  int next_number = 0;
};

void process_for(int ms) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

class Streaming : public test_support::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    State& s = state();
    board = std::make_shared<FakeBoard>();
    s.board = board;
    s.board_prepared = true;
    s.BOARD_MODE = "cyton8";
    s.FS = 250;
    s.EEG_CHANNEL_COUNT = 8;
    s.SERIAL_PORT = "/dev/ttyFAKE";
    s.eeg_channels = {1, 2, 3, 4, 5, 6, 7, 8};
    reset_board_channel_defaults();
  }

  void TearDown() override {
    stop_acquisition();
    State& s = state();
    s.time_bp_button->setChecked(true);
    s.time_notch_button->setChecked(true);
    s.board.reset();
    s.board_prepared = false;
    s.channel_selector->clear();
    AppTest::TearDown();
  }

  std::shared_ptr<FakeBoard> board;
};

TEST_F(Streaming, StartWithoutChannelsOrBoardStartsNothing) {
  State& s = state();
  s.channel_selector->clear();
  ASSERT_TRUE(s.selected_board_channels.empty());
  start_acquisition();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].kind, MessageKind::Information);
  EXPECT_EQ(messages[0].title, "No channel selected");
  EXPECT_EQ(messages[0].text, "Select EEG channels first.");
  EXPECT_EQ(board->starts, 0);
  EXPECT_FALSE(s.timer->isActive());

  s.board_prepared = false;
  start_acquisition();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1].title, "Board not connected");
  EXPECT_EQ(messages[1].text, "Connect to the OpenBCI dongle first.");
  EXPECT_EQ(board->starts, 0);
}

TEST_F(Streaming, StartStopControlsAndStatusLines) {
  State& s = state();
  populate_channel_selector();
  start_acquisition();
  EXPECT_TRUE(messages.empty());
  EXPECT_TRUE(s.streaming);
  EXPECT_EQ(board->starts, 1);
  EXPECT_EQ(board->last_buffer_size, 30000);
  EXPECT_TRUE(s.timer->isActive());
  EXPECT_EQ(s.timer->interval(), 40);
  EXPECT_NE(s.acq_thread, nullptr);
  EXPECT_FALSE(s.start_button->isEnabled());
  EXPECT_TRUE(s.stop_button->isEnabled());
  EXPECT_FALSE(s.channel_selector->isEnabled());
  EXPECT_EQ(s.stream_status_label->text(),
            "Stream: running \u2022 /dev/ttyFAKE \u2022 8ch \u2022 FS 250 Hz");

  // A second start reuses the stream and the worker.
  AcquisitionThread* worker = s.acq_thread;
  start_acquisition();
  EXPECT_EQ(board->starts, 1);
  EXPECT_EQ(s.acq_thread, worker);

  stop_acquisition();
  EXPECT_FALSE(s.streaming);
  EXPECT_EQ(board->stops, 1);
  EXPECT_EQ(s.acq_thread, nullptr);
  EXPECT_FALSE(s.timer->isActive());
  EXPECT_TRUE(s.start_button->isEnabled());
  EXPECT_FALSE(s.stop_button->isEnabled());
  EXPECT_EQ(s.stream_status_label->text(),
            "Stream: stopped \u2022 /dev/ttyFAKE \u2022 8ch \u2022 FS 250 Hz");
  EXPECT_EQ(drain_acq_queue().blocks, 0);

  // Stopping again with no board: the idle line.
  s.board_prepared = false;
  stop_acquisition();
  EXPECT_EQ(board->stops, 1);
  EXPECT_EQ(s.stream_status_label->text(), "Stream: idle");
}

TEST_F(Streaming, TwentyStartsAndStopsLeaveNoWorkerAndNothingQueued) {
  State& s = state();
  populate_channel_selector();
  for (int i = 0; i < 20; ++i) {
    board->queue_samples(7);
    start_acquisition();
    process_for(12);
    stop_acquisition();
    EXPECT_EQ(s.acq_thread, nullptr);
    EXPECT_TRUE(s.acq_queue.empty());
  }
  EXPECT_EQ(board->starts, 20);
  EXPECT_EQ(board->stops, 20);
}

TEST_F(Streaming, FailingPollsWarnAboutEvery55MsAndStopStillWorks) {
  State& s = state();
  populate_channel_selector();
  board->fail = true;
  testing::internal::CaptureStdout();
  start_acquisition();
  process_for(600);
  stop_acquisition();
  const std::string console = testing::internal::GetCapturedStdout();
  int reports = 0;
  for (std::size_t at = console.find("Acquisition thread error: BrainFlowError: ");
       at != std::string::npos;
       at = console.find("Acquisition thread error: BrainFlowError: ", at + 1)) {
    ++reports;
  }
  // About 11 in 600 ms at one per 55 ms; a loaded machine may deliver fewer.
  EXPECT_GE(reports, 3);
  EXPECT_LE(reports, 13);
  EXPECT_EQ(s.connection_status_label->text(), "\u25cf WARNING: Acquisition thread error");
  EXPECT_NE(s.connection_status_detail_label->text().indexOf("the link is gone"), -1);
  EXPECT_FALSE(s.streaming);
  EXPECT_EQ(s.acq_thread, nullptr);
}

TEST_F(Streaming, RefreshCycleDrawsEachSelectedRowFromTheRing) {
  State& s = state();
  // The raw ring is written directly below; with a display filter on, the traces would come from
  // the filtered ring, which only the paced chunks feed.
  s.time_bp_button->setChecked(false);
  s.time_notch_button->setChecked(false);
  s.channel_config_state[2].enabled = false;  // ch03 OFF: not selected
  populate_channel_selector();
  ASSERT_EQ(s.selected_channels.size(), 7u);
  EXPECT_EQ(s.selected_board_channels, (std::vector<int>{1, 2, 4, 5, 6, 7, 8}));
  EXPECT_EQ(s.channel_selector->item(2)->text(), "EEG ch03 (OFF)");
  start_acquisition();
  // 2000 samples reach the ring through pacing only slowly; put a full ring in directly and let
  // one refresh draw it.
  board->queue_samples(20);
  process_for(30);
  RowMatrix full(7, 1250);
  for (int r = 0; r < 7; ++r)
    for (int c = 0; c < 1250; ++c) full(r, c) = r * 10.0 + c;
  append_ring(full);
  update_plot();
  const QCPGraph* curve = s.curves.at("EEG ch04");
  ASSERT_EQ(curve->data()->size(), 1250);
  EXPECT_DOUBLE_EQ(curve->data()->at(0)->key, 0.0);
  EXPECT_DOUBLE_EQ(curve->data()->at(1249)->key, 4.996);
  // ch04 is the third selected row.
  EXPECT_DOUBLE_EQ(curve->data()->at(1249)->value, 20.0 + 1249);
  EXPECT_EQ(s.time_quality_badge_labels.at("EEG ch04")->text(), "Good");

  // A block shaped for another selection is reported and dropped.
  s.acq_queue.put(RowMatrix::Zero(3, 5));
  testing::internal::CaptureStdout();
  update_plot();
  const std::string console = testing::internal::GetCapturedStdout();
  EXPECT_NE(console.find("Channel-count mismatch: block has 3 rows, GUI expects 7 channels."),
            std::string::npos)
      << console;
}

// At a refresh, the rows in the time-series view are repainted wherever the view is scrolled to;
// the rows scrolled out of it are not.
TEST_F(Streaming, RowsOutOfViewAreNotRepainted) {
  State& s = state();
  s.BOARD_MODE = "daisy16";
  s.FS = 125;
  s.EEG_CHANNEL_COUNT = 16;
  s.eeg_channels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  reset_board_channel_defaults();
  s.time_bp_button->setChecked(false);
  s.time_notch_button->setChecked(false);
  s.win->resize(1280, 700);
  s.win->show();
  populate_channel_selector();
  ASSERT_EQ(s.selected_channels.size(), 16u);
  start_acquisition();
  process_for(200);
  QScrollBar* scroll = s.time_scroll_area->verticalScrollBar();
  ASSERT_GT(scroll->maximum(), 0) << "16 rows should not fit the view";

  auto painted_rows_at_refresh = [&] {
    std::map<QString, long long> before;
    for (const auto& [name, widget] : s.time_plot_widgets) before[name] = widget->paint_count();
    append_ring(RowMatrix::Random(16, 25) * 20.0);
    update_plot();
    process_for(30);
    std::set<QString> painted;
    for (const auto& [name, widget] : s.time_plot_widgets) {
      if (widget->paint_count() > before[name]) painted.insert(name);
    }
    return painted;
  };
  scroll->setValue(0);
  process_for(30);
  std::set<QString> painted = painted_rows_at_refresh();
  EXPECT_TRUE(painted.count("EEG ch01"));
  EXPECT_FALSE(painted.count("EEG ch16"));
  scroll->setValue(scroll->maximum());
  process_for(30);
  painted = painted_rows_at_refresh();
  EXPECT_FALSE(painted.count("EEG ch01"));
  EXPECT_TRUE(painted.count("EEG ch16"));
  s.win->hide();
}

// A full view that hides the spectrum or the head plot spares the refresh their computing; the
// panel shown again is brought up to date by the next refresh.
TEST_F(Streaming, PanelsHiddenByAFullViewAreNotComputed) {
  State& s = state();
  s.time_bp_button->setChecked(false);
  s.time_notch_button->setChecked(false);
  populate_channel_selector();
  start_acquisition();
  append_ring(RowMatrix::Random(8, 1250) * 20.0);
  const auto spectrum_points = [&] { return s.right_fft_curves.at("EEG ch01")->data()->size(); };
  const auto refresh_with_panels_due = [&] {
    s.last_fft_update = 0.0;
    // The auto scale overwrites it when the map is computed.
    const QSignalBlocker quiet(s.heat_max_spin);
    s.heat_max_spin->setValue(99999.0);
    s.right_fft_curves.at("EEG ch01")->data()->clear();
    update_plot();
  };
  struct Case {
    const char* view;
    bool spectrum;
    bool head_map;
  };
  for (const Case& c : {Case{"normal", true, true}, Case{"time", false, false},
                        Case{"heatmap", false, true}, Case{"fft", true, false}}) {
    apply_panel_view(c.view);
    refresh_with_panels_due();
    EXPECT_EQ(spectrum_points() > 0, c.spectrum) << c.view;
    EXPECT_EQ(s.heat_max_spin->value() != 99999.0, c.head_map) << c.view;
  }

  // Back to the normal view: the next refresh is due at once.
  s.last_fft_update = 1e12;
  apply_panel_view("normal");
  s.right_fft_curves.at("EEG ch01")->data()->clear();
  update_plot();
  EXPECT_GT(spectrum_points(), 0);
}

TEST_F(Streaming, RowsHaveSeparatorsAndOnlyTheLastCarriesTheTimeAxis) {
  State& s = state();
  populate_channel_selector();
  ASSERT_EQ(s.time_row_widgets.size(), 8u);
  for (int i = 0; i < 8; ++i) {
    const QString name = s.selected_channels[i];
    const bool last = i == 7;
    EXPECT_EQ(s.time_row_widgets.at(name)->styleSheet().contains("border-bottom"), !last) << i;
    QCPAxis* time_axis = s.plots.at(name)->axis(QCPAxis::atBottom);
    EXPECT_EQ(time_axis->tickLabels(), last) << i;
    EXPECT_EQ(time_axis->label(), last ? "Time (s)" : "") << i;
  }
  EXPECT_EQ(s.time_gutter_dot_labels.at("EEG ch01")->text(), "\u25cf  ch01");
  // Under the name: the electrode the channel is assigned to on the head plot.
  const auto gutter_labels = s.time_label_widgets.at("EEG ch01")->findChildren<QLabel*>();
  ASSERT_EQ(gutter_labels.size(), 3);
  EXPECT_EQ(gutter_labels[1]->text(), "O1");
  EXPECT_EQ(s.time_quality_badge_labels.at("EEG ch01")->text(), "\u2026");
  // The quality text fills its side of the row, so a text of two lines shows whole.
  QLabel* quality = s.time_status_text_items.at("EEG ch01");
  quality->setText("Good \u00b7 14 \u00b5V RMS");
  EXPECT_EQ(quality->width(), 88);
  EXPECT_GE(quality->height(), quality->heightForWidth(88));
}

TEST_F(Streaming, SilenceWarnsThenErrorsThenOneDialogAndResumes) {
  State& s = state();
  populate_channel_selector();
  start_acquisition();
  reset_no_data_watchdog(100.0);
  check_no_data_watchdog(103.0, 0);
  EXPECT_EQ(s.connection_status_label->text(), "\u25cf WARNING: No EEG data received for 3.0s");
  EXPECT_EQ(s.connection_status_detail_label->text(),
            "Possible lost connection. Check board power, dongle, COM port, and radio link.");
  EXPECT_EQ(s.stream_status_label->text(),
            "WARNING: No EEG data received for 3.0s \u2022 Possible lost connection. Check board "
            "power, dongle, COM port, and radio link.");
  check_no_data_watchdog(108.2, 0);
  EXPECT_EQ(s.connection_status_label->text(), "\u25cf ERROR: No EEG data received for 8.2s");
  EXPECT_TRUE(messages.empty());
  check_no_data_watchdog(110.0, 0);
  check_no_data_watchdog(110.04, 0);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].kind, MessageKind::Warning);
  EXPECT_EQ(messages[0].title, "No EEG data received");
  check_no_data_watchdog(110.08, 12);
  EXPECT_EQ(s.connection_status_label->text(), "\u25cf Connected");
  EXPECT_EQ(s.connection_status_detail_label->text(),
            "Data resumed \u00b7 /dev/ttyFAKE \u00b7 FS = 250 Hz");
  EXPECT_EQ(s.stream_status_label->text(),
            "Stream: running \u2022 data resumed \u2022 /dev/ttyFAKE \u2022 8ch \u2022 FS 250 Hz");

  // Not streaming: the watchdog looks at nothing.
  stop_acquisition();
  check_no_data_watchdog(200.0, 0);
  EXPECT_EQ(messages.size(), 1u);
}

TEST_F(Streaming, PacketLossShowsInTheSessionPanel) {
  State& s = state();
  populate_channel_selector();
  start_acquisition();
  board->queue_samples(10);
  process_for(40);
  board->next_number += 3;  // three packets never arrive
  board->queue_samples(10);
  process_for(60);
  update_packet_loss_display();
  EXPECT_EQ(s.packet_loss_label->text(), "Packets lost: 3 (13.0 %)");
}

}  // namespace
}  // namespace corvane
