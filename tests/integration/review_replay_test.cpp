// A recording made from the board emulator, played back through the review: the real BrainFlow
// library streams the emulator's EEG signal (values that change every sample, so a shift or a
// lost sample shows), the app records it, and the file is then opened and played to its end. The
// display must hold the file's values at their samples: exactly for a CSV, within one count of the
// channel's range for a BDF+ file. The test reads the files itself (the CSV as text, the BDF+
// through EDFlib), not through the app's reader.
#include <edflib.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app_fixture.h"
#include "emulator_fixture.h"
#include "gui/app.h"
#include "gui/dialogs.h"
#include "gui/plot_widgets.h"
#include "hardware/acquisition.h"
#include "hardware/board_service.h"
#include "markers/marker_session.h"
#include "matrix.h"
#include "review/file_source.h"
#include "review/review_session.h"
#include "state.h"
#include "window_connect.h"

namespace corvane {
namespace {

using test_support::CytonEmulator;
using test_support::EmulatorOptions;

struct ReplayRun {
  const char* name;
  const char* mode;
  int channels;
  const char* suffix;
};

class ReviewReplay : public test_support::AppTest, public testing::WithParamInterface<ReplayRun> {
 protected:
  void TearDown() override {
    close_recording_review();
    if (state().board_prepared) disconnect_board(false, true);
    state().demo_port.clear();
    set_save_file_handler({});
    AppTest::TearDown();
  }
};

// The file's samples, channel by channel.
std::vector<std::vector<double>> csv_samples(const std::string& path, int channels) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  std::vector<std::vector<double>> samples(static_cast<std::size_t>(channels));
  while (std::getline(in, line)) {
    std::istringstream row(line);
    std::string field;
    for (int k = 0; std::getline(row, field, ','); ++k) {
      if (k >= 2) samples[static_cast<std::size_t>(k - 2)].push_back(std::stod(field));
    }
  }
  return samples;
}

std::vector<std::vector<double>> bdf_samples(const std::string& path, int channels,
                                             std::vector<double>& counts) {
  edf_hdr_struct header{};
  if (edfopen_file_readonly(path.c_str(), &header, EDFLIB_DO_NOT_READ_ANNOTATIONS) != 0) return {};
  std::vector<std::vector<double>> samples;
  for (int k = 0; k < channels && k < header.edfsignals; ++k) {
    const edf_param_struct& p = header.signalparam[k];
    std::vector<double> values(static_cast<std::size_t>(p.smp_in_file));
    edfread_physical_samples(header.handle, k, static_cast<int>(values.size()), values.data());
    samples.push_back(values);
    counts.push_back((p.phys_max - p.phys_min) / static_cast<double>(p.dig_max - p.dig_min));
  }
  edfclose_file(header.handle);
  return samples;
}

TEST_P(ReviewReplay, ARecordingPlaysBackWithEveryValueAtItsSample) {
  const ReplayRun run = GetParam();
  const int seconds = 3;
  std::vector<std::string> args = {"--seed", "11", "--stall-after", std::to_string(seconds)};
  if (run.channels == 8) args.push_back("--no-daisy");
  CytonEmulator emulator(EmulatorOptions{args, false});
  State& s = state();
  ASSERT_TRUE(test_support::connect_window(emulator, run.mode));
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("corvane-replay-" + std::string(run.name) + run.suffix))
                               .string();
  // A recording never replaces one left by an earlier run.
  std::filesystem::remove(path);
  std::filesystem::remove(path.substr(0, path.rfind('.')) + "_events.tsv");
  set_save_file_handler(
      [&path](const QString&, const QString&) { return QString::fromStdString(path); });
  start_logging();
  ASSERT_TRUE(s.logging_active);
  const long long sent = 250LL * seconds / (run.channels == 16 ? 2 : 1);
  // Two key markers, about a second apart.
  for (int digit : {3, 5}) {
    const long long at = sent * (digit == 3 ? 1 : 2) / 3;
    ASSERT_TRUE(run_until([&] { return s.sample_counter >= at; }, std::chrono::seconds(15)));
    insert_key_marker(digit);
  }
  ASSERT_TRUE(run_until([&] { return s.sample_counter >= sent; }, std::chrono::seconds(15)));
  run_until([] { return false; }, std::chrono::milliseconds(200));
  stop_acquisition();
  disconnect_board(false, true);
  ASSERT_FALSE(s.board_prepared);

  ASSERT_EQ(s.marker_hub.count(), 2);
  // The events file beside the recording names the samples the markers fell on.
  std::vector<std::pair<long long, std::string>> events;
  {
    std::ifstream in(path.substr(0, path.rfind('.')) + "_events.tsv");
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::vector<std::string> fields;
      std::istringstream row(line);
      for (std::string field; std::getline(row, field, '\t');) fields.push_back(field);
      ASSERT_GE(fields.size(), 5u) << line;
      events.emplace_back(std::stoll(fields[2]), fields[4]);
    }
  }
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].second, "Key 3");
  EXPECT_EQ(events[1].second, "Key 5");

  std::vector<double> counts;
  const std::vector<std::vector<double>> file = std::string(run.suffix) == ".csv"
                                                    ? csv_samples(path, run.channels)
                                                    : bdf_samples(path, run.channels, counts);
  ASSERT_EQ(static_cast<int>(file.size()), run.channels);
  // A BDF+ file ends on a whole data record: the samples after the last one sent repeat it.
  ASSERT_GE(static_cast<long long>(file[0].size()), sent);

  ASSERT_TRUE(open_recording_file(QString::fromStdString(path)));
  set_review_speed(8.0);
  ASSERT_NE(s.review_source, nullptr);
  ASSERT_TRUE(run_until(
      [&] {
        return !s.review_source->playing() &&
               s.review_source->position() >= static_cast<long long>(file[0].size());
      },
      std::chrono::seconds(15)));
  // The refresh cycle shows what the pacing held back once playing has ended.
  run_until([] { return false; }, std::chrono::milliseconds(300));
  update_plot();
  EXPECT_TRUE(messages.empty());

  const RowMatrix shown = ordered_ring_view();
  ASSERT_EQ(shown.rows(), run.channels);
  const long long length = static_cast<long long>(file[0].size());
  ASSERT_GE(shown.cols(), length) << "the window holds the whole recording";
  const Eigen::Index first = shown.cols() - length;
  for (int k = 0; k < run.channels; ++k) {
    const std::vector<double>& values = file[static_cast<std::size_t>(k)];
    for (long long j = 0; j < length; ++j) {
      const double want = values[static_cast<std::size_t>(j)];
      const double got = shown(k, first + j);
      if (counts.empty()) {
        ASSERT_EQ(got, want) << "channel " << k + 1 << " sample " << j;
      } else {
        ASSERT_NEAR(got, want, counts[static_cast<std::size_t>(k)])
            << "channel " << k + 1 << " sample " << j;
      }
    }
  }
  // The values change from sample to sample, so a shifted or repeated sample cannot pass.
  EXPECT_NE(file[0][0], file[0][1]);
  // The markers are lines at their samples: the newest sample shown is the file's last.
  const int fs = run.channels == 16 ? 125 : 250;
  const auto top = s.time_plot_widgets.find(s.selected_channels.front());
  ASSERT_NE(top, s.time_plot_widgets.end());
  const std::vector<TracePlotWidget::MarkerLine>& lines = top->second->marker_lines();
  ASSERT_EQ(lines.size(), events.size());
  const long long count = std::min(s.raw_valid_count, s.DISPLAY_WINDOW_SAMPLES);
  for (std::size_t i = 0; i < events.size(); ++i) {
    const long long back = length - 1 - events[i].first;
    EXPECT_NEAR(lines[i].key, static_cast<double>(count - 1 - back) / fs, 1e-9) << i;
  }
  close_recording_review();
  std::filesystem::remove(path);
  std::filesystem::remove(path.substr(0, path.rfind('.')) + "_events.tsv");
}

INSTANTIATE_TEST_SUITE_P(Files, ReviewReplay,
                         testing::Values(ReplayRun{"csv_cyton8", "cyton8", 8, ".csv"},
                                         ReplayRun{"bdf_daisy16", "daisy16", 16, ".bdf"},
                                         ReplayRun{"csv_daisy16", "daisy16", 16, ".csv"}),
                         [](const testing::TestParamInfo<ReplayRun>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace corvane
