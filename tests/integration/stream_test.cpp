// Streaming through the real window, the real BrainFlow library and the board emulator: exact
// values at 8 and 16 channels, a stall that resumes, a board that vanishes mid-stream while
// recording, and lost packets counted as the emulator dropped them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "emulator_fixture.h"
#include "gui/app.h"
#include "gui/board_config_panel.h"
#include "gui/dialogs.h"
#include "hardware/acquisition.h"
#include "hardware/board_service.h"
#include "logging_utils.h"
#include "state.h"
#include "window_connect.h"

namespace corvane {
namespace {

using test_support::CytonEmulator;
using test_support::EmulatorOptions;

// One ADC count at gain 24, in uV: the emulator's exact values come back within it.
constexpr double ONE_COUNT_UV = 4.5e6 / 24 / 8388607.0;

class Stream : public test_support::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    ASSERT_FALSE(state().board_prepared);
    reset_board_channel_defaults();
  }

  void TearDown() override {
    if (state().board_prepared) disconnect_board(false, true);
    state().demo_port.clear();
    AppTest::TearDown();
  }

  static void connect_to(const CytonEmulator& emulator, const char* mode) {
    ASSERT_TRUE(test_support::connect_window(emulator, mode));
  }

  // Runs the event loop until `done` holds or `bound_ms` passes; true when it held.
  static bool run_until(const std::function<bool()>& done, int bound_ms) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
      if (timer.elapsed() > bound_ms) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
  }

  static void run_for(int ms) {
    run_until([] { return false; }, ms);
  }

  static QString pill() { return state().connection_status_label->text(); }

  // Every column the display holds reads channel k's exact value k x 100 uV.
  static void expect_exact_display(int channels) {
    const RowMatrix display = ordered_ring_view();
    ASSERT_EQ(display.rows(), channels);
    ASSERT_GT(display.cols(), 100);
    for (int r = 0; r < channels; ++r) {
      const double expected = 100.0 * (r + 1);
      const double worst = (display.row(r).array() - expected).abs().maxCoeff();
      EXPECT_LE(worst, ONE_COUNT_UV) << "channel " << r + 1;
    }
  }
};

TEST(StreamTiming, OneCountIsAboutTwoHundredthsOfAMicrovolt) {
  EXPECT_NEAR(ONE_COUNT_UV, 0.02235, 1e-5);
}

TEST_F(Stream, EightAndSixteenChannelsShowExactlyWhatTheBoardSent) {
  for (const char* mode : {"cyton8", "daisy16"}) {
    SCOPED_TRACE(mode);
    std::vector<std::string> args = {"--flat"};
    if (std::string(mode) == "cyton8") args.push_back("--no-daisy");
    CytonEmulator emulator(EmulatorOptions{args, /*log_commands=*/true});
    connect_to(emulator, mode);
    const int channels = std::string(mode) == "cyton8" ? 8 : 16;
    ASSERT_EQ(static_cast<int>(state().selected_channels.size()), channels);
    start_acquisition();
    ASSERT_TRUE(state().streaming);
    run_for(2000);
    expect_exact_display(channels);
    // Let the worker finish its pass and the refresh cycle take what it left: everything
    // BrainFlow delivered reached the refresh cycle, sample for sample.
    AcquisitionThread* worker = state().acq_thread;
    ASSERT_NE(worker, nullptr);
    worker->stop();
    ASSERT_TRUE(worker->wait(2000));
    update_plot();
    // Two packets make a sample with the Daisy.
    EXPECT_EQ(worker->packets_received(), state().samples_received_total * (channels / 8));
    EXPECT_GT(worker->packets_received(), 0);
    EXPECT_EQ(worker->packets_lost(), 0);
    stop_acquisition();
    ASSERT_TRUE(emulator.wait_for_stream_lines(2));
    const auto lines = emulator.stream_lines();
    EXPECT_EQ(lines.back().dropped, 0u);
    disconnect_board(false, true);
    EXPECT_EQ(state().acq_thread, nullptr);
  }
}

TEST_F(Stream, AStallWarnsAfterThreeSecondsAndResumes) {
  CytonEmulator emulator(
      EmulatorOptions{{"--no-daisy", "--stall-after", "1", "--stall-for", "4.5"}, false});
  connect_to(emulator, "cyton8");
  start_acquisition();
  ASSERT_TRUE(run_until(
      [] { return pill().startsWith("\u25cf WARNING: No EEG data received for 3."); }, 8000))
      << pill().toStdString();
  EXPECT_EQ(state().connection_status_detail_label->text(),
            "Possible lost connection. Check board power, dongle, COM port, and radio link.");
  ASSERT_TRUE(run_until([] { return pill() == "\u25cf Connected"; }, 6000)) << pill().toStdString();
  EXPECT_TRUE(state().connection_status_detail_label->text().startsWith("Data resumed \u00b7 "));
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(state().packets_lost, 0);
}

// The silence dialog used to be modal inside the refresh cycle: while it was open the display
// froze, the pill kept the error after data resumed and nothing reached the recording.
TEST_F(Stream, TheNoDataDialogLeavesTheRefreshCycleRunningWhileItIsOpen) {
  CytonEmulator emulator(
      EmulatorOptions{{"--no-daisy", "--stall-after", "1", "--stall-for", "11"}, false});
  connect_to(emulator, "cyton8");
  set_message_handler({});  // the real box
  start_acquisition();
  // Watched from a timer of its own, which also fires inside a modal box's loop; the box is
  // closed as a user would once the data has resumed under it, or after 8 s regardless.
  QMessageBox* box = nullptr;
  QElapsedTimer open_for;
  long long received_at_open = 0;
  bool resumed_under_box = false;
  QTimer watcher;
  QObject::connect(&watcher, &QTimer::timeout, [&] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* candidate = qobject_cast<QMessageBox*>(widget);
      if (candidate && candidate->isVisible() && candidate->windowTitle() == "No EEG data received")
        box = candidate;
    }
    if (!box) return;
    if (!open_for.isValid()) {
      open_for.start();
      received_at_open = state().samples_received_total;
    }
    resumed_under_box = resumed_under_box || (pill() == "\u25cf Connected" &&
                                              state().samples_received_total > received_at_open);
    if (resumed_under_box || open_for.elapsed() > 8000) {
      box->close();
      watcher.stop();
    }
  });
  watcher.start(100);
  ASSERT_TRUE(run_until([&] { return !watcher.isActive(); }, 40000));
  EXPECT_TRUE(resumed_under_box) << pill().toStdString();
}

// A stop and start during a silence reset the watchdog but left its warning in the pill while
// samples arrived again; and during the silence the stream line flipped back to its normal text
// once a second.
TEST_F(Stream, TheSilenceWarningHoldsUntilDataAndGoesWithTheNextStreamsSamples) {
  CytonEmulator emulator(EmulatorOptions{{"--no-daisy", "--stall-after", "1"}, false});
  connect_to(emulator, "cyton8");
  start_acquisition();
  ASSERT_TRUE(run_until([] { return pill().contains("No EEG data received for 3."); }, 10000))
      << pill().toStdString();
  QElapsedTimer warned;
  warned.start();
  while (warned.elapsed() < 2500) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_TRUE(state().stream_status_label->text().contains("No EEG data received"))
        << state().stream_status_label->text().toStdString();
  }
  stop_acquisition();
  start_acquisition();
  // The emulator sends for 1 s after each start before it stalls again.
  ASSERT_TRUE(run_until([] { return pill() == "\u25cf Connected"; }, 3000)) << pill().toStdString();
  EXPECT_TRUE(state().connection_status_detail_label->text().startsWith("Data resumed \u00b7 "));
}

TEST_F(Stream, ABoardThatVanishesEndsItsSessionKeepsTheRecordingAndIsNamed) {
  CytonEmulator emulator(EmulatorOptions{{"--no-daisy", "--flat"}, false});
  connect_to(emulator, "cyton8");
  const std::string path =
      (std::filesystem::temp_directory_path() /
       ("corvane-vanish-" + std::to_string(QCoreApplication::applicationPid()) + ".csv"))
          .string();
  set_save_file_handler(
      [&path](const QString&, const QString&) { return QString::fromStdString(path); });
  start_logging();
  ASSERT_TRUE(state().streaming && state().logging_active);
  ASSERT_TRUE(run_until([] { return state().sample_counter >= 250; }, 10000));

  emulator.stop(SIGKILL);
  QElapsedTimer timer;
  timer.start();
  // Without a press of Stop: BrainFlow's reader would spin on the dead port until then.
  ASSERT_TRUE(run_until([] { return !state().board_prepared; }, 10000)) << pill().toStdString();
  std::printf("vanished board: session ended %lld ms after the kill\n",
              static_cast<long long>(timer.elapsed()));
  set_save_file_handler({});

  EXPECT_FALSE(state().streaming || state().logging_active);
  EXPECT_EQ(state().board, nullptr);
  EXPECT_EQ(state().acq_thread, nullptr);
  EXPECT_FALSE(state().timer->isActive());
  const std::string message =
      "The board's port " + emulator.port() + " has disappeared: is the dongle unplugged?";
  EXPECT_EQ(pill(), "\u25cf Board Lost");
  EXPECT_EQ(state().connection_status_detail_label->text().toStdString(), message);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].title, "Board lost");
  EXPECT_TRUE(messages[0].text.startsWith(QString::fromStdString(message)));
  EXPECT_TRUE(messages[0].text.contains(QString::fromStdString(path)));

  // What arrived before the board went is in the file, every row whole: channel 1 reads 100 uV.
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(path);
  std::filesystem::remove(path.substr(0, path.rfind('.')) + "_events.tsv");
  ASSERT_GE(text.size(), 2u);
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
  long long rows = 0;
  for (std::size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos; at += 2) ++rows;
  EXPECT_GE(rows - 1, 250);
  EXPECT_EQ(rows - 1, state().sample_counter);
}

TEST_F(Stream, LostPacketsAreCountedAsTheBoardDroppedThemAndGarbageIsSkipped) {
  // The stall ends the stream on the emulator's side first, so that nothing is in flight when
  // it stops and every packet sent is either delivered or dropped.
  CytonEmulator emulator(EmulatorOptions{
      {"--no-daisy", "--flat", "--drop", "0.03", "--garbage", "0.05", "--stall-after", "3"}, true});
  connect_to(emulator, "cyton8");
  start_acquisition();
  ASSERT_TRUE(run_until([] { return pill().contains("No EEG data received"); }, 8000));
  expect_exact_display(8);
  stop_acquisition();
  ASSERT_TRUE(emulator.wait_for_stream_lines(2));
  const auto stop_line = emulator.stream_lines().back();
  ASSERT_FALSE(stop_line.start);
  ASSERT_GT(stop_line.dropped, 0u);
  const long long received = state().packets_received;
  const long long lost = state().packets_lost;
  // Every packet the emulator wrote (its `sent` leaves the dropped ones out) was delivered.
  EXPECT_EQ(received, static_cast<long long>(stop_line.sent));
  // The counter finds every gap; only drops after the last delivered packet leave none.
  EXPECT_LE(lost, static_cast<long long>(stop_line.dropped));
  EXPECT_GE(lost, static_cast<long long>(stop_line.dropped) - 2);
  EXPECT_EQ(state().packet_loss_label->text(), packet_loss_text(received, lost));
}

}  // namespace
}  // namespace corvane
