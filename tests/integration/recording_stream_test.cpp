// Recording end to end: the real BrainFlow library streams from the board emulator in its flat
// mode (channel k reads k x 100 uV) and stops sending after a fixed time, so the number of samples
// it sent is known exactly; the file must hold every one of them, once, in order. On a lossy link
// every sample period is still a row, a lost sample (or a lost Daisy half) reads nan, and the
// session label, the file and the console count the same losses. A BDF+ recording read back with
// EDFlib holds the same samples to within one count of each channel's range.
#include <edflib.h>
#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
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
#include "gui/board_config_panel.h"
#include "gui/dialogs.h"
#include "hardware/acquisition.h"
#include "hardware/board_service.h"
#include "logging_utils.h"
#include "markers/events_file.h"
#include "state.h"
#include "window_connect.h"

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

// Removes a recording and its events file.
void remove_recording(const std::string& path) {
  std::filesystem::remove(path);
  std::filesystem::remove(events_file_path(path));
}

class RecordingStreamBase : public test_support::AppTest {
 protected:
  void TearDown() override {
    if (state().board_prepared) disconnect_board(false, true);
    state().demo_port.clear();
    set_save_file_handler({});
    AppTest::TearDown();
  }

  void connect_to(const CytonEmulator& emulator, const char* mode) {
    test_support::connect_window(emulator, mode);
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
  remove_recording(path);  // a recording never replaces one left by an earlier run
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
  remove_recording(path);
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

class LossyRecording : public RecordingStreamBase,
                       public testing::WithParamInterface<RecordingRun> {};

// The channel fields of a CSV row, after SampleIndex and TimeSec.
std::vector<std::string> channel_fields(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream row(line);
  std::string field;
  for (int k = 0; std::getline(row, field, ','); ++k)
    if (k >= 2) fields.push_back(field);
  return fields;
}

TEST_P(LossyRecording, LostSamplesAreNanRowsOnATrueTimeAxisAndTheCountsAgree) {
  // 250 packets a second for 4 s, each lost with a chance of 2 %; the emulator's log counts them.
  const RecordingRun run = GetParam();
  std::vector<std::string> args = {"--flat", "--drop", "0.02", "--stall-after",
                                   std::to_string(run.seconds)};
  if (run.channels == 8) args.push_back("--no-daisy");
  CytonEmulator emulator(EmulatorOptions{args, true});
  State& s = state();
  connect_to(emulator, run.mode);
  ASSERT_TRUE(s.board_prepared);
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("corvane-rec-lossy-" + std::string(run.mode) + ".csv"))
                               .string();
  remove_recording(path);  // a recording never replaces one left by an earlier run
  set_save_file_handler(
      [&path](const QString&, const QString&) { return QString::fromStdString(path); });
  testing::internal::CaptureStdout();
  start_logging();
  ASSERT_TRUE(s.logging_active);

  // Done once the emulator has gone quiet and the worker has seen it for a while.
  long long last_seen = -1;
  auto last_change = std::chrono::steady_clock::now();
  run_until(
      [&] {
        const long long delivered = s.acq_thread ? s.acq_thread->packets_received() : 0;
        if (delivered != last_seen) {
          last_seen = delivered;
          last_change = std::chrono::steady_clock::now();
        }
        return delivered > 0 &&
               std::chrono::steady_clock::now() - last_change > std::chrono::milliseconds(500);
      },
      std::chrono::seconds(run.seconds + 15));
  stop_acquisition();
  const std::string console = testing::internal::GetCapturedStdout();
  ASSERT_FALSE(s.logging_active);
  ASSERT_TRUE(emulator.wait_for_stream_lines(2));
  const test_support::EmulatorStreamLine tally = emulator.stream_lines().back();
  ASSERT_FALSE(tally.start);
  ASSERT_GT(tally.dropped, 0u);

  const std::vector<std::string> lines = csv_lines(path);
  remove_recording(path);
  const long long rows = static_cast<long long>(lines.size()) - 1;
  const int step = run.channels == 16 ? 2 : 1;
  const long long periods = static_cast<long long>(tally.sent + tally.dropped) / step;
  // Every sample period the board sent is a row, up to the last sample that arrived.
  EXPECT_LE(rows, periods);
  EXPECT_GE(rows, periods - 2);
  long long whole = 0, halves = 0;
  for (long long i = 0; i < rows; ++i) {
    const std::string& line = lines[static_cast<std::size_t>(i + 1)];
    ASSERT_EQ(line.substr(0, line.find(',')), std::to_string(i)) << "SampleIndex repeats or skips";
    const std::vector<std::string> fields = channel_fields(line);
    ASSERT_EQ(static_cast<int>(fields.size()), run.channels) << "row " << i;
    int missing = 0;
    for (int k = 0; k < run.channels; ++k) {
      if (fields[k] == "nan") {
        ++missing;
        continue;
      }
      ASSERT_NEAR(std::stod(fields[k]), 100.0 * (k + 1), 0.03) << "row " << i << " ch " << k;
    }
    if (missing == run.channels) {
      ++whole;
    } else if (missing > 0) {
      ++halves;
      // Only the Daisy's channels can be missing from a sample that arrived.
      for (int k = 0; k < 8; ++k) ASSERT_NE(fields[k], "nan") << "row " << i;
      for (int k = 8; k < 16; ++k) ASSERT_EQ(fields[k], "nan") << "row " << i;
    }
  }
  EXPECT_GT(whole, 0);
  if (run.channels == 8) {
    EXPECT_EQ(halves, 0);
    EXPECT_EQ(rows - whole, static_cast<long long>(tally.sent)) << "the packets that got through";
    // A loss after the last packet that arrived has no later number to show it.
    EXPECT_LE(whole, static_cast<long long>(tally.dropped));
    EXPECT_GE(whole, static_cast<long long>(tally.dropped) - 2);
  } else {
    EXPECT_GT(halves, 0) << "a lost even packet leaves a sample without its Daisy half";
  }
  // The console and the file count the same samples; the label counts the packets the
  // emulator dropped (with the Daisy a lost board packet loses its Daisy partner too, and two
  // dropped in one pair count as one) as a share of all it sent.
  EXPECT_EQ(s.samples_lost, whole + halves);
  const long long dropped = static_cast<long long>(tally.dropped);
  EXPECT_LE(s.packets_lost, dropped);
  EXPECT_GE(s.packets_lost, dropped - (run.channels == 16 ? 6 : 2));
  const QString label = s.packet_loss_label->text();
  ASSERT_TRUE(label.startsWith(QStringLiteral("Packets lost: %1 (").arg(s.packets_lost)))
      << label.toStdString();
  const double shown =
      label.section(QLatin1Char('('), 1).section(QLatin1Char(' '), 0, 0).toDouble();
  const double sent = static_cast<double>(tally.sent + tally.dropped);
  EXPECT_NEAR(shown, 100.0 * static_cast<double>(dropped) / sent, 0.3) << label.toStdString();
  const std::string last_line = sample_loss_line(0, whole + halves);
  const std::string total = last_line.substr(last_line.find('('));
  long long reported = 0;
  for (std::size_t at = 0; (at = console.find("Samples lost: ", at)) != std::string::npos;) {
    at += 14;
    reported += std::stoll(console.substr(at));
  }
  EXPECT_EQ(reported, whole + halves) << console;
  EXPECT_NE(console.rfind(total), std::string::npos) << console;
}

INSTANTIATE_TEST_SUITE_P(Modes, LossyRecording,
                         testing::Values(RecordingRun{"daisy16", 16, 125, 4},
                                         RecordingRun{"cyton8", 8, 250, 4}),
                         [](const testing::TestParamInfo<RecordingRun>& info) {
                           return std::string(info.param.mode);
                         });

TEST_F(RecordingStreamBase, BdfRecordingReadsBackAsEveryValueTheBoardSentWithinOneCount) {
  // 2.6 s of packets: 325 Daisy samples, so the third 1 s record is padded after 75 of 125.
  const long long sent = 325;
  CytonEmulator emulator(EmulatorOptions{{"--flat", "--stall-after", "2.6"}, false});
  State& s = state();
  // Channel 2 at gain 1x: its range, and so its count, is 24 times that of the others.
  // The device setup table is the settings' source at connect, so it is rebuilt to show them.
  s.channel_config_state[1].gain = "0";
  rebuild_board_config_table();
  struct RestoreDefaults {
    ~RestoreDefaults() { reset_board_channel_defaults(); }
  } restore_defaults;
  connect_to(emulator, "daisy16");
  ASSERT_TRUE(s.board_prepared);
  const std::string path = (std::filesystem::temp_directory_path() / "corvane-rec.bdf").string();
  remove_recording(path);  // a recording never replaces one left by an earlier run
  set_save_file_handler(
      [&path](const QString&, const QString&) { return QString::fromStdString(path); });
  start_logging();
  ASSERT_TRUE(s.logging_active);
  ASSERT_TRUE(s.bdf_file.has_value());
  run_until([&] { return s.sample_counter >= sent; }, std::chrono::seconds(12));
  // Anything past the last sample sent would be a repeat: give it time to show.
  run_until([] { return false; }, std::chrono::milliseconds(200));
  stop_acquisition();
  ASSERT_FALSE(s.logging_active);
  EXPECT_EQ(s.packets_lost, 0);
  EXPECT_TRUE(messages.empty());

  edf_hdr_struct header{};
  ASSERT_EQ(edfopen_file_readonly(path.c_str(), &header, EDFLIB_READ_ALL_ANNOTATIONS), 0)
      << "EDFlib code " << header.filetype;
  std::vector<std::vector<double>> samples;
  for (int k = 0; k < header.edfsignals; ++k) {
    std::vector<double> values(static_cast<std::size_t>(header.signalparam[k].smp_in_file));
    edfread_physical_samples(header.handle, k, static_cast<int>(values.size()), values.data());
    samples.push_back(values);
  }
  edf_annotation_struct end{};
  const int annotation = edf_get_annotation(header.handle, 0, &end);
  edfclose_file(header.handle);
  remove_recording(path);

  EXPECT_EQ(header.filetype, EDFLIB_FILETYPE_BDFPLUS);
  ASSERT_EQ(header.edfsignals, 16);
  EXPECT_EQ(header.datarecords_in_file, 3);
  EXPECT_STREQ(header.equipment, "16ch Cyton + Daisy");
  ASSERT_EQ(annotation, 0);
  EXPECT_STREQ(end.annotation, "Recording ends");
  EXPECT_EQ(end.onset, 26000000) << "2.6 s in EDFlib's 100 ns units";
  for (int k = 1; k <= 16; ++k) {
    const edf_param_struct& p = header.signalparam[k - 1];
    char label[17];
    std::snprintf(label, sizeof label, "EEG ch%02d        ", k);
    EXPECT_STREQ(p.label, label);
    const double full_scale = k == 2 ? 4500000.0 : 187500.0;
    EXPECT_EQ(p.phys_max, full_scale);
    EXPECT_EQ(p.smp_in_datarecord, 125);
    const double count = 2.0 * full_scale / 16777215.0;
    const std::vector<double>& values = samples[static_cast<std::size_t>(k - 1)];
    ASSERT_EQ(values.size(), 375u);
    for (long long j = 0; j < sent; ++j)
      ASSERT_NEAR(values[j], 100.0 * k, count) << "channel " << k << " sample " << j;
    for (long long j = sent; j < 375; ++j)
      ASSERT_EQ(values[j], values[sent - 1]) << "padding, channel " << k << " sample " << j;
  }
}

}  // namespace
}  // namespace corvane
