// Recording end to end: the real BrainFlow library streams from the board emulator in its flat
// mode (channel k reads k x 100 uV) and stops sending after a fixed time, so the number of samples
// it sent is known exactly; the file must hold every one of them, once, in order. On a lossy link
// it must hold exactly what BrainFlow delivered.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app_fixture.h"
#include "emulator_fixture.h"
#include "gui/dialogs.h"
#include "hardware/acquisition.h"
#include "hardware/board_service.h"
#include "logging_utils.h"
#include "state.h"

namespace corvane {
namespace {

using test_support::CytonEmulator;
using test_support::EmulatorOptions;

struct RecordingRun {
  const char* mode;
  int channels;
  int fs;
  int seconds;  // the emulator sends packets for this long after the stream starts
};

class RecordingStreamBase : public test_support::AppTest {
 protected:
  void TearDown() override {
    if (state().board_prepared) disconnect_board(false, true);
    state().demo_port.clear();
    set_save_file_handler({});
    AppTest::TearDown();
  }

  void connect_to(const CytonEmulator& emulator, const char* mode) {
    State& s = state();
    s.demo_port = QString::fromStdString(emulator.port());
    s.port_combo->clear();
    refresh_serial_ports();
    s.board_mode_combo->setCurrentIndex(s.board_mode_combo->findData(QString(mode)));
    connect_board();
  }

  // Runs the event loop until `done` holds or `bound` has passed.
  template <typename Done>
  void run_until(Done done, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
};

class RecordingStream : public RecordingStreamBase,
                        public testing::WithParamInterface<RecordingRun> {};

// The file's lines without their CR LF; fails the test on a torn last row.
std::vector<std::string> csv_lines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(text.substr(start, end - start));
  EXPECT_EQ(start, text.size()) << "the last row is complete";
  return lines;
}

TEST_P(RecordingStream, FileHoldsEverySampleTheBoardSentOnceAndExactly) {
  const RecordingRun run = GetParam();
  CytonEmulator emulator(
      EmulatorOptions{{"--flat", "--stall-after", std::to_string(run.seconds)}, false});
  State& s = state();
  connect_to(emulator, run.mode);
  ASSERT_TRUE(s.board_prepared);
  ASSERT_EQ(static_cast<int>(s.selected_channels.size()), run.channels);
  ASSERT_FALSE(s.streaming);

  const std::string path =
      (std::filesystem::temp_directory_path() / ("corvane-rec-" + std::string(run.mode) + ".csv"))
          .string();
  set_save_file_handler(
      [&path](const QString&, const QString&) { return QString::fromStdString(path); });
  start_logging();
  ASSERT_TRUE(s.streaming) << "recording starts the stream first";
  ASSERT_TRUE(s.logging_active);

  // 250 packets a second; with the Daisy two packets make one sample.
  const long long sent = 250LL * run.seconds / (run.channels == 16 ? 2 : 1);
  run_until([&] { return s.sample_counter >= sent; }, std::chrono::seconds(run.seconds + 10));
  // Anything past the last sample sent would be a repeat: give it time to show.
  run_until([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(s.packets_lost, 0);
  stop_acquisition();
  EXPECT_FALSE(s.logging_active) << "stopping the stream ends the recording";

  const std::vector<std::string> lines = csv_lines(path);
  std::filesystem::remove(path);
  ASSERT_EQ(static_cast<long long>(lines.size()) - 1, sent);
  std::string header = "SampleIndex,TimeSec";
  for (int k = 1; k <= run.channels; ++k) {
    char name[16];
    std::snprintf(name, sizeof name, ",EEG ch%02d", k);
    header += name;
  }
  EXPECT_EQ(lines[0], header);
  // One count of the 24x gain: BrainFlow gives k x 100 uV to within it.
  const double count_uv = 4.5 / 24.0 / 8388607.0 * 1e6;
  for (long long i = 0; i < sent; ++i) {
    std::istringstream row(lines[i + 1]);
    std::string field;
    std::getline(row, field, ',');
    ASSERT_EQ(field, std::to_string(i));
    std::getline(row, field, ',');
    char time_text[32];
    std::snprintf(time_text, sizeof time_text, "%.6f", static_cast<double>(i) / run.fs);
    ASSERT_EQ(field, time_text) << "row " << i;
    for (int k = 1; k <= run.channels; ++k) {
      ASSERT_TRUE(std::getline(row, field, ',')) << "row " << i;
      ASSERT_NEAR(std::stod(field), 100.0 * k, count_uv) << "row " << i << " channel " << k;
    }
    ASSERT_FALSE(std::getline(row, field, ',')) << "row " << i << " has extra fields";
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, RecordingStream,
                         testing::Values(RecordingRun{"daisy16", 16, 125, 20},
                                         RecordingRun{"cyton8", 8, 250, 5}),
                         [](const testing::TestParamInfo<RecordingRun>& info) {
                           return std::string(info.param.mode);
                         });

TEST_F(RecordingStreamBase, OnALossyLinkTheFileHoldsExactlyWhatBrainFlowDeliveredOnce) {
  // 250 packets a second for 4 s, each lost with a chance of 2 %.
  const long long sent = 1000;
  CytonEmulator emulator(
      EmulatorOptions{{"--flat", "--no-daisy", "--drop", "0.02", "--stall-after", "4"}, false});
  State& s = state();
  connect_to(emulator, "cyton8");
  ASSERT_TRUE(s.board_prepared);
  const std::string path =
      (std::filesystem::temp_directory_path() / "corvane-rec-lossy.csv").string();
  set_save_file_handler(
      [&path](const QString&, const QString&) { return QString::fromStdString(path); });
  start_logging();
  ASSERT_TRUE(s.logging_active);

  // Done once the emulator has gone quiet and the refresh cycle has written all the worker took.
  long long last_seen = -1;
  auto last_change = std::chrono::steady_clock::now();
  run_until(
      [&] {
        const long long delivered = s.acq_thread ? s.acq_thread->packets_received() : 0;
        if (delivered != last_seen) {
          last_seen = delivered;
          last_change = std::chrono::steady_clock::now();
        }
        return delivered > 0 && s.sample_counter == delivered &&
               std::chrono::steady_clock::now() - last_change > std::chrono::milliseconds(500);
      },
      std::chrono::seconds(15));
  stop_acquisition();
  ASSERT_FALSE(s.logging_active);

  const std::vector<std::string> lines = csv_lines(path);
  std::filesystem::remove(path);
  const long long rows = static_cast<long long>(lines.size()) - 1;
  EXPECT_EQ(rows, s.packets_received) << "every sample BrainFlow delivered, and only those";
  EXPECT_GT(s.packets_lost, 0) << "the link lost packets and the counter says so";
  EXPECT_LE(s.packets_received + s.packets_lost, sent);
  EXPECT_LT(s.packets_received, sent);
  for (long long i = 0; i < rows; ++i) {
    const std::string& line = lines[static_cast<std::size_t>(i + 1)];
    ASSERT_EQ(line.substr(0, line.find(',')), std::to_string(i)) << "SampleIndex repeats or skips";
    ASSERT_NEAR(std::stod(line.substr(line.rfind(',') + 1)), 800.0, 0.03) << "row " << i;
  }
}

}  // namespace
}  // namespace corvane
