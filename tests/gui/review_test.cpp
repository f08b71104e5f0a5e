// Review of a recording in the real window: opening (and the refusals), the transport (play and
// pause on Space, the seek slider, 5 s jumps on Left and Right, speed), samples played through
// the same hand-off and pacing as a board's, and closing back to the board's state.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QSlider>
#include <filesystem>
#include <fstream>

#include "app_fixture.h"
#include "gui/dialogs.h"
#include "gui/headplot_panel.h"
#include "gui/plot_widgets.h"
#include "hardware/acquisition.h"
#include "logging_utils.h"
#include "review/file_source.h"
#include "review/review_session.h"
#include "state.h"

namespace corvane {
namespace {

class ReviewWindow : public test_support::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    dir_ = std::filesystem::temp_directory_path() / ("review_gui_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    // 20 s of two channels at 250 Hz; channel 1 of sample k reads k.
    path_ = (dir_ / "EEG_CYTON8_2026_01_02_03_04_05.csv").string();
    std::string text = csv_header_row({"EEG ch01", "EEG ch03"});
    RowMatrix block(2, 5000);
    for (int k = 0; k < 5000; ++k) {
      block(0, k) = k;
      block(1, k) = -k;
    }
    append_csv_rows(text, block, 0, 250);
    std::ofstream(path_, std::ios::binary) << text;
    std::ofstream((dir_ / "EEG_CYTON8_2026_01_02_03_04_05_events.tsv").string(), std::ios::binary)
        << "onset\tduration\tsample\tvalue\ttrial_type\tsource\n"
           "0.200000\t0\t50\t1\tStart\tkey\n"
           "8.000000\t0\t2000\t3\tKey 3\tkey\n"
           "10.400000\t0\t2600\t7\tStim\tlsl:Presenter\n"
           "19.800000\t0\t4950\t9\tEnd\tkey\n";
  }
  // The lines on the top trace: (seconds from the window's left edge, label).
  static std::vector<std::pair<double, QString>> top_lines() {
    std::vector<std::pair<double, QString>> out;
    const State& s = state();
    const auto top = s.time_plot_widgets.find(s.selected_channels.front());
    if (top == s.time_plot_widgets.end()) return out;
    for (const TracePlotWidget::MarkerLine& line : top->second->marker_lines()) {
      out.emplace_back(line.key, line.text);
    }
    return out;
  }
  void TearDown() override {
    close_recording_review();
    set_open_file_handler({});
    std::filesystem::remove_all(dir_);
    AppTest::TearDown();
  }
  static void run_for(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  static void press(const QKeySequence& key) {
    for (QShortcut* shortcut : state().win->findChildren<QShortcut*>()) {
      if (shortcut->key() == key && shortcut->isEnabled()) emit shortcut->activated();
    }
  }
  static QPushButton* button(const QString& text) {
    for (QPushButton* b : state().win->findChildren<QPushButton*>())
      if (b->text() == text) return b;
    return nullptr;
  }
  // The display ring's newest value of channel 1.
  static double newest_shown() {
    const RowMatrix view = ordered_ring_view();
    return view(0, view.cols() - 1);
  }
  std::filesystem::path dir_;
  std::string path_;
};

TEST_F(ReviewWindow, OpensFromTheDialogNamesTheFileAndDisablesTheBoardControls) {
  set_open_file_handler(
      [this](const QString&, const QString&) { return QString::fromStdString(path_); });
  ASSERT_NE(button(QString::fromUtf8("Open Recording\u2026")), nullptr);
  button(QString::fromUtf8("Open Recording\u2026"))->click();
  ASSERT_TRUE(review_active());
  State& s = state();
  EXPECT_TRUE(s.win->windowTitle().contains("EEG_CYTON8_2026_01_02_03_04_05.csv"));
  EXPECT_TRUE(s.connection_status_label->text().contains("Reviewing EEG_CYTON8"));
  EXPECT_EQ(s.status_board_label->text(),
            "Reviewing EEG_CYTON8_2026_01_02_03_04_05.csv \u00b7 250 Hz");
  EXPECT_EQ(s.selected_channels, (std::vector<QString>{"EEG ch01", "EEG ch03"}));
  EXPECT_EQ(s.selected_logical_indices, (std::vector<int>{0, 2}));
  EXPECT_EQ(s.FS, 250);
  for (QPushButton* control : {s.start_button, s.start_logging_button, s.impedance_button}) {
    EXPECT_FALSE(control->isEnabled()) << control->text().toStdString();
  }
  EXPECT_TRUE(s.connect_button->isEnabled());
  EXPECT_TRUE(messages.empty());

  close_recording_review();
  EXPECT_FALSE(review_active());
  EXPECT_EQ(s.win->windowTitle(), "Corvane EEG - Time Series | Spectrum | Head Plot");
  EXPECT_TRUE(s.connection_status_label->text().contains("Disconnected"));
  EXPECT_EQ(s.status_board_label->text(), "Disconnected");
  EXPECT_EQ(s.FS, 250);
  EXPECT_TRUE(s.selected_channels.empty());
}

TEST_F(ReviewWindow, SeekFillsTheWindowAtOnceAndTheKeysDriveTheTransport) {
  ASSERT_TRUE(open_recording_file(QString::fromStdString(path_)));
  State& s = state();
  press(QKeySequence(Qt::Key_Space));
  EXPECT_FALSE(s.review_source->playing());

  seek_review(2500);
  // The shown window is full at once; all of the file before it that the rings hold is there too.
  EXPECT_EQ(ordered_ring_view().cols(), s.DISPLAY_WINDOW_SAMPLES);
  EXPECT_EQ(s.raw_valid_count, 2500);
  EXPECT_EQ(newest_shown(), 2499.0);
  EXPECT_EQ(s.review_source->position(), 2500);

  press(QKeySequence(Qt::Key_Right));
  EXPECT_EQ(newest_shown(), 3749.0);
  press(QKeySequence(Qt::Key_Left));
  press(QKeySequence(Qt::Key_Left));
  EXPECT_EQ(newest_shown(), 1249.0);
  press(QKeySequence(Qt::Key_Left));  // not before the start
  EXPECT_EQ(s.review_source->position(), 0);
  EXPECT_EQ(s.raw_valid_count, 0);

  press(QKeySequence(Qt::Key_Space));
  EXPECT_TRUE(s.review_source->playing());
  set_review_speed(8.0);
  EXPECT_EQ(s.playback_speed, 8.0);
  run_for(1500);
  // About 1.5 s x 8 x 250 samples have gone through the hand-off and the pacing, in order.
  const RowMatrix view = ordered_ring_view();
  ASSERT_GT(view.cols(), 1000);
  for (Eigen::Index k = 1; k < view.cols(); ++k) ASSERT_EQ(view(0, k), view(0, k - 1) + 1) << k;
  for (Eigen::Index k = 0; k < view.cols(); ++k) ASSERT_EQ(view(1, k), -view(0, k));
  set_review_speed(1.0);
}

TEST_F(ReviewWindow, TheFilesEventsAreLinesAtTheirSamplesAfterSeeksAndALoop) {
  using Lines = std::vector<std::pair<double, QString>>;
  ASSERT_TRUE(open_recording_file(QString::fromStdString(path_)));
  State& s = state();
  toggle_review_playing();
  ASSERT_FALSE(s.review_source->playing());
  // Samples 1250-2499 fill the 5 s window: sample 2000 is 750 samples from its left edge.
  seek_review(2500);
  EXPECT_EQ(top_lines(), (Lines{{3.0, "Key 3"}}));
  press(QKeySequence(Qt::Key_Right));  // samples 2500-3749
  EXPECT_EQ(top_lines(), (Lines{{0.4, "Stim"}}));

  // Over the loop the window holds the file's last samples, then its first ones.
  seek_review(4900);
  set_review_loop(true);
  // At twice the speed a busy machine has almost two seconds to stop it before the window
  // has moved past both markers.
  set_review_speed(2.0);
  toggle_review_playing();
  QElapsedTimer clock;
  clock.start();
  while (!(s.review_source->position() >= 100 && s.review_source->position() < 4900) &&
         clock.elapsed() < 15000) {
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  toggle_review_playing();
  run_for(200);
  const long long newest = static_cast<long long>(newest_shown());
  ASSERT_GE(newest, 60) << "position " << s.review_source->position();
  ASSERT_LT(newest, 1000) << "position " << s.review_source->position();
  // The newest sample is at 4.996 s; "Start" (50) is newest - 50 samples before it and "End"
  // (4950) another 50 before the file's end and the newest sample's distance from the start.
  const Lines lines = top_lines();
  ASSERT_EQ(lines.size(), 2u) << "newest " << newest;
  EXPECT_EQ(lines[0].second, "End");
  EXPECT_NEAR(lines[0].first, (1249.0 - (newest + 1 + 49)) / 250.0, 1e-9);
  // (Its label may give way to End's on a narrow window: labels keep their distance.)
  EXPECT_NEAR(lines[1].first, (1249.0 - (newest - 50)) / 250.0, 1e-9);
  set_review_loop(false);
  set_review_speed(1.0);
}

TEST_F(ReviewWindow, PlaysToTheEndAndStopsThere) {
  ASSERT_TRUE(open_recording_file(QString::fromStdString(path_)));
  State& s = state();
  seek_review(4900);
  set_review_speed(8.0);
  run_for(600);
  EXPECT_FALSE(s.review_source->playing());
  EXPECT_EQ(s.review_source->position(), 5000);
  EXPECT_EQ(newest_shown(), 4999.0);
  // The head map shows a file's channels as it shows a board's: their spots, coloured.
  const std::vector<HeadSpotScatter::Spot>& spots = s.heatmap_scatter->spots();
  ASSERT_EQ(spots.size(), 2u);
  for (const HeadSpotScatter::Spot& spot : spots) {
    EXPECT_NE(spot.brush.color(), QColor(150, 155, 165, 140)) << "a spot without a value";
  }
  set_review_speed(1.0);
}

TEST_F(ReviewWindow, BadFilesAndABoardInTheWayAreRefusedWithAMessage) {
  const std::string foreign = (dir_ / "other.csv").string();
  std::ofstream(foreign) << "time,Fz\n0,1\n";
  EXPECT_FALSE(open_recording_file(QString::fromStdString(foreign)));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].title, "Cannot open recording");
  EXPECT_TRUE(messages[0].text.contains("other.csv, line 1"));
  EXPECT_FALSE(review_active());

  state().board_prepared = true;
  EXPECT_FALSE(open_recording_file(QString::fromStdString(path_)));
  state().board_prepared = false;
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1].text, "Disconnect the board before opening a recording.");
  EXPECT_FALSE(review_active());
}

}  // namespace
}  // namespace corvane
