// Markers end to end with the real BrainFlow library and the board emulator: digit keys and the
// Marker button through BrainFlow's insert_marker, found at the same samples in the events file
// and in the BDF+ annotations read back with EDFlib; and the board's trigger pins in digital-read
// mode, landing on exactly the samples the emulator's schedule drove them on, with and without
// the Daisy.
#include <edflib.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeySequence>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSpinBox>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "app_fixture.h"
#include "emulator_fixture.h"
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

// One line of an events file: sample, value, trial_type, source (onset and duration checked
// against the sample as they are read).
using Event = std::tuple<long long, std::string, std::string, std::string>;

std::vector<std::string> lines_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> fields_of(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
  return fields;
}

std::vector<Event> read_events(const std::string& path, int fs) {
  const std::vector<std::string> lines = lines_of(path);
  EXPECT_FALSE(lines.empty());
  if (lines.empty()) return {};
  EXPECT_EQ(lines[0], "onset\tduration\tsample\tvalue\ttrial_type\tsource");
  std::vector<Event> events;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::vector<std::string> f = fields_of(lines[i]);
    EXPECT_EQ(f.size(), 6u) << lines[i];
    if (f.size() != 6) continue;
    const long long sample = std::stoll(f[2]);
    char onset[32];
    std::snprintf(onset, sizeof onset, "%.6f", static_cast<double>(sample) / fs);
    EXPECT_EQ(f[0], onset) << lines[i];
    EXPECT_EQ(f[1], "0") << lines[i];
    events.emplace_back(sample, f[3], f[4], f[5]);
  }
  return events;
}

class MarkerStream : public test_support::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    char dir[] = "/tmp/corvane-markers-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
  }
  void TearDown() override {
    if (state().board_prepared) disconnect_board(false, true);
    state().demo_port.clear();
    state().TRIGGER_INPUTS = false;
    set_save_file_handler({});
    std::filesystem::remove_all(dir_);
    AppTest::TearDown();
  }

  void record_to(const std::string& path) {
    set_save_file_handler(
        [path](const QString&, const QString&) { return QString::fromStdString(path); });
    start_logging();
  }

  template <typename Done>
  void run_until(Done done, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // The window's shortcut for `key`, as a key press that no text field claims reaches it.
  static void press_key(const char* key) {
    for (QShortcut* shortcut : state().win->findChildren<QShortcut*>()) {
      if (shortcut->key() == QKeySequence(QString::fromLatin1(key))) {
        emit shortcut->activated();
        return;
      }
    }
    ADD_FAILURE() << "no shortcut for " << key;
  }

  std::string dir_;
};

TEST_F(MarkerStream, KeysAndTheButtonLandAtTheSameSampleInTheEventsFileAndTheBdfAnnotations) {
  CytonEmulator emulator(EmulatorOptions{{"--flat", "--no-daisy"}, false});
  State& s = state();
  ASSERT_TRUE(test_support::connect_window(emulator, "cyton8"));

  // Not streaming yet: refused, with a message.
  press_key("5");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].title, "Not streaming");
  messages.clear();

  const std::string path = dir_ + "/keys.bdf";
  record_to(path);
  ASSERT_TRUE(s.logging_active);
  run_until([&] { return s.sample_counter >= 250; }, std::chrono::seconds(10));

  for (const char* key : {"3", "7"}) {
    press_key(key);
    run_until([] { return false; }, std::chrono::milliseconds(100));
  }
  s.marker_value_spin->setValue(42);
  s.marker_label_edit->setText("Go\tright");
  s.marker_button->click();
  run_until([&] { return s.marker_hub.count() >= 3; }, std::chrono::seconds(5));
  EXPECT_TRUE(messages.empty());
  ASSERT_EQ(s.marker_hub.count(), 3);
  ASSERT_TRUE(s.marker_hub.last());
  EXPECT_EQ(s.marker_hub.last()->label, "Go\tright");
  run_until([&] { return s.sample_counter >= 750; }, std::chrono::seconds(10));
  stop_acquisition();
  ASSERT_FALSE(s.logging_active);

  const std::vector<Event> events = read_events(dir_ + "/keys_events.tsv", 250);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(std::get<1>(events[0]), "3");
  EXPECT_EQ(std::get<2>(events[0]), "Key 3");
  EXPECT_EQ(std::get<1>(events[1]), "7");
  EXPECT_EQ(std::get<2>(events[1]), "Key 7");
  EXPECT_EQ(std::get<1>(events[2]), "42");
  EXPECT_EQ(std::get<2>(events[2]), "Go right");
  for (const Event& e : events) EXPECT_EQ(std::get<3>(e), "key");
  EXPECT_LT(std::get<0>(events[0]), std::get<0>(events[1]));
  EXPECT_LE(std::get<0>(events[1]), std::get<0>(events[2]));
  EXPECT_GE(std::get<0>(events[0]), 250);

  edf_hdr_struct header{};
  ASSERT_EQ(edfopen_file_readonly(path.c_str(), &header, EDFLIB_READ_ALL_ANNOTATIONS), 0);
  std::vector<std::pair<long long, std::string>> annotations;
  for (long long i = 0; i < header.annotations_in_file; ++i) {
    edf_annotation_struct a{};
    edf_get_annotation(header.handle, static_cast<int>(i), &a);
    annotations.emplace_back(a.onset, a.annotation);
  }
  edfclose_file(header.handle);
  std::vector<std::pair<long long, std::string>> expected;
  for (const Event& e : events)
    expected.emplace_back(std::get<0>(e) * EDFLIB_TIME_DIMENSION / 250, std::get<2>(e));
  annotations.erase(std::remove_if(annotations.begin(), annotations.end(),
                                   [](const auto& a) { return a.second == "Recording ends"; }),
                    annotations.end());
  std::sort(annotations.begin(), annotations.end());
  EXPECT_EQ(annotations, expected);
}

struct TriggerRun {
  const char* mode;
  int fs;
  int packets_per_sample;
};

class TriggerPins : public MarkerStream, public testing::WithParamInterface<TriggerRun> {};

// The emulator's "# <s> trigger <pin> packet=<n>" log lines as (sample, label).
std::vector<std::pair<long long, std::string>> scheduled_rises(const std::string& log_path,
                                                               int packets_per_sample) {
  std::vector<std::pair<long long, std::string>> rises;
  for (const std::string& line : lines_of(log_path)) {
    char pin[8] = {};
    double seconds = 0;
    unsigned long long packet = 0;
    if (std::sscanf(line.c_str(), "# %lf trigger %7s packet=%llu", &seconds, pin, &packet) == 3)
      rises.emplace_back(static_cast<long long>(packet) / packets_per_sample, pin);
  }
  return rises;
}

TEST_P(TriggerPins, EachRiseIsAMarkerAtTheSampleTheBoardSetIt) {
  const TriggerRun run = GetParam();
  // D11 on even packets, D12 on odd and even ones, PROG held for 25 packets from an odd one; the
  // emulator goes quiet after 4 s so the samples sent are known.
  std::vector<std::string> args = {"--flat",      "--trigger",     "D11:1.0",
                                   "--trigger",   "D12:0.748",     "--trigger",
                                   "PROG:1.5:25", "--stall-after", "4"};
  if (run.packets_per_sample == 1) args.push_back("--no-daisy");
  CytonEmulator emulator(EmulatorOptions{args, true});
  State& s = state();
  s.TRIGGER_INPUTS = true;
  ASSERT_TRUE(test_support::connect_window(emulator, run.mode));
  const std::string path = dir_ + "/pins.csv";
  record_to(path);
  ASSERT_TRUE(s.logging_active);
  const long long sent = 1000 / run.packets_per_sample;
  run_until([&] { return s.sample_counter >= sent; }, std::chrono::seconds(15));
  EXPECT_EQ(s.packets_lost, 0);
  stop_acquisition();
  disconnect_board(false, false);

  std::vector<std::string> modes;
  for (const auto& c : emulator.commands())
    if (c.command == "/3" || c.command == "/0") modes.push_back(c.command);
  EXPECT_EQ(modes, (std::vector<std::string>{"/3", "/0"}));

  const auto expected = scheduled_rises(emulator.log_path(), run.packets_per_sample);
  ASSERT_GE(expected.size(), 9u);
  std::vector<std::pair<long long, std::string>> found;
  for (const Event& e : read_events(dir_ + "/pins_events.tsv", run.fs)) {
    EXPECT_EQ(std::get<3>(e), "pin");
    found.emplace_back(std::get<0>(e), std::get<2>(e));
  }
  auto sorted = expected;
  std::sort(sorted.begin(), sorted.end());
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, sorted);
}

INSTANTIATE_TEST_SUITE_P(Modes, TriggerPins,
                         testing::Values(TriggerRun{"cyton8", 250, 1},
                                         TriggerRun{"daisy16", 125, 2}),
                         [](const testing::TestParamInfo<TriggerRun>& info) {
                           return std::string(info.param.mode);
                         });

}  // namespace
}  // namespace corvane
