// Recording end to end: the real BrainFlow library streams from the board emulator in its flat
// mode (channel k reads k x 100 uV) and stops sending after a fixed time, so the number of samples
// it sent is known exactly; the file must hold every one of them, once, in order.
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

class RecordingStream : public test_support::AppTest,
                        public testing::WithParamInterface<RecordingRun> {
 protected:
  void TearDown() override {
    if (state().board_prepared) disconnect_board(false, true);
    state().demo_port.clear();
    set_save_file_handler({});
    AppTest::TearDown();
  }
};

TEST_P(RecordingStream, FileHoldsEverySampleTheBoardSentOnceAndExactly) {
  const RecordingRun run = GetParam();
  CytonEmulator emulator(
      EmulatorOptions{{"--flat", "--stall-after", std::to_string(run.seconds)}, false});
  State& s = state();
  s.demo_port = QString::fromStdString(emulator.port());
  s.port_combo->clear();
  refresh_serial_ports();
  s.board_mode_combo->setCurrentIndex(s.board_mode_combo->findData(QString(run.mode)));
  connect_board();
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
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(run.seconds + 10);
  while (s.sample_counter < sent && std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Anything past the last sample sent would be a repeat: give it time to show.
  for (int i = 0; i < 20; ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(s.packets_lost, 0);
  stop_acquisition();
  EXPECT_FALSE(s.logging_active) << "stopping the stream ends the recording";

  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(path);
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(text.substr(start, end - start));
  ASSERT_EQ(start, text.size()) << "the last row is complete";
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

}  // namespace
}  // namespace corvane
