// Markers end to end with the real BrainFlow library and the board emulator: digit keys and the
// Marker button through BrainFlow's insert_marker, found at the same samples in the events file
// and in the BDF+ annotations read back with EDFlib; and the board's trigger pins in digital-read
// mode, landing on exactly the samples the emulator's schedule drove them on, with and without
// the Daisy.
#include <edflib.h>
#include <gtest/gtest.h>

#include <unistd.h>
#include <QCoreApplication>
#include <QDialog>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QShortcut>
#include <QSpinBox>
#include <algorithm>
#include <chrono>
#include <cmath>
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
#include "gui/plot_widgets.h"
#include "hardware/acquisition.h"
#include "hardware/board_service.h"
#include "hardware/lsl_outlet.h"
#include "logging_utils.h"
#include "lsl_fixture.h"
#include "markers/lsl_markers.h"
#include "markers/marker_controls.h"
#include "markers/marker_session.h"
#include "markers/sample_clock.h"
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
  CytonEmulator emulator(EmulatorOptions{{"--flat", "--no-daisy"}, true});
  State& s = state();
  ASSERT_TRUE(test_support::connect_window(emulator, "cyton8"));
  // Ticked after the connect, the trigger inputs wait for the next one: no pins are read from a
  // board that is not in digital-read mode, and none is turned off at disconnect.
  s.trigger_inputs_check->setChecked(true);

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

  disconnect_board(false, false);
  for (const auto& c : emulator.commands())
    EXPECT_EQ(c.command.find('/'), std::string::npos) << c.command;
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
  // Unticked during the session, the setting counts from the next connect: this one's pins are
  // still read, and the board is turned back at disconnect.
  s.trigger_inputs_check->setChecked(false);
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

// The events of one source in an events file, as (sample, value, label).
std::vector<std::tuple<long long, std::string, std::string>> events_from(
    const std::vector<Event>& events, const std::string& source) {
  std::vector<std::tuple<long long, std::string, std::string>> out;
  for (const Event& e : events)
    if (std::get<3>(e) == source) out.emplace_back(std::get<0>(e), std::get<1>(e), std::get<2>(e));
  return out;
}

// Markers from LSL streams the test publishes itself: found through the "Markers…" dialog or
// subscribed directly, each placed at the sample its stamp falls on (one long past, one ahead of
// the newest sample), labels of any bytes written safely, the first channel of a numeric stream
// of three, a burst of 1000 within a second all in the events file but thinned on screen, and a
// stream that vanishes and returns picked up again. Every marker is also published on the
// marker outlet at its sample's time. Empty text is "n/a" and a NUL is kept as a space in both
// files; markers with unusable stamps are told once per kind; one stamped after the newest sample
// when the recording stops is recorded at its last sample, with a note.
TEST_F(MarkerStream, LslMarkersLandAtTheSamplesOfTheirStamps) {
  test_support::keep_lsl_discovery_on_this_machine();
  CytonEmulator emulator(EmulatorOptions{{"--flat", "--no-daisy"}, true});
  State& s = state();
  ASSERT_TRUE(test_support::connect_window(emulator, "cyton8"));
  const std::string pid = std::to_string(getpid());
  const LslStreamInfo text{
      "corvane-test-markers-" + pid, "Markers", "corvane-test-text-" + pid, "", 1, false};
  const LslStreamInfo numbers{
      "corvane-test-numbers-" + pid, "Markers", "corvane-test-numbers-" + pid, "", 3, true};
  auto text_outlet = std::make_unique<LslMarkerOutlet>(text.name, text.source_id);
  LslStreamDescription numeric;
  numeric.name = numbers.name;
  numeric.type = "Markers";
  numeric.source_id = numbers.source_id;
  numeric.channels = {{"code", "", "Markers"}, {"a", "", "Markers"}, {"b", "", "Markers"}};
  LslOutlet number_outlet(numeric);

  const std::string path = dir_ + "/lsl.bdf";
  record_to(path);
  ASSERT_TRUE(s.logging_active);
  // The stream's sample that is the recording's sample 0.
  ASSERT_TRUE(marker_session().events);
  const long long base = marker_session().events->first_sample;
  s.lsl_button->setChecked(true);

  // The dialog finds the text stream; ticking it subscribes.
  show_marker_streams_dialog();
  auto* dialog = s.win->findChild<QDialog*>("markerStreamsDialog");
  ASSERT_NE(dialog, nullptr);
  auto* list = dialog->findChild<QListWidget*>("markerStreamList");
  QListWidgetItem* item = nullptr;
  run_until(
      [&] {
        for (int i = 0; i < list->count(); ++i)
          if (list->item(i)->text().startsWith(QString::fromStdString(text.name)))
            item = list->item(i);
        return item != nullptr;
      },
      std::chrono::seconds(15));
  ASSERT_NE(item, nullptr)
      << dialog->findChild<QLabel*>("markerStreamStatus")->text().toStdString();
  item->setCheckState(Qt::Checked);
  dialog->close();
  subscribe_marker_stream(numbers);
  ASSERT_TRUE(marker_stream_subscribed(text));
  LslMarkerInlet published({MARKER_OUTLET_NAME, "Markers",
                            std::string(MARKER_OUTLET_NAME) + " " + s.SERIAL_PORT, "", 1, false},
                           10.0);
  run_until([&] { return marker_stream_open(text) && marker_stream_open(numbers); },
            std::chrono::seconds(15));
  ASSERT_TRUE(marker_stream_open(text) && marker_stream_open(numbers));
  run_until([&] { return s.samples_received_total >= base + 1750; }, std::chrono::seconds(20));

  const auto time_of = [](long long sample) { return *sample_lsl_time(sample); };
  const long long now = s.samples_received_total;
  // Older than the 5 s window shown, one second ahead of the newest sample, and two just past.
  const long long past = now - 1500, ahead = now + 250, odd = now - 10, number = now - 20;
  const double past_time = time_of(past);
  text_outlet->push("long past", past_time);
  text_outlet->push("ahead", time_of(ahead));
  text_outlet->push(std::string("tab\there\nline \xff\xfe end"), time_of(odd));
  // Older than the burst, so that the BDF+ file still has room for them.
  const long long empty = now - 1450, nul = now - 1400;
  text_outlet->push("", time_of(empty));
  text_outlet->push(std::string("W4 nul\0mid", 10), time_of(nul));
  number_outlet.push((RowMatrix(3, 1) << 7.5, 1.0, 2.0).finished(), {time_of(number)});
  // 1000 markers in one second: one every quarter sample.
  const long long burst = now - 300;
  for (int i = 0; i < 1000; ++i)
    text_outlet->push("b" + std::to_string(i), time_of(burst) + i * 0.001);
  run_until([&] { return s.marker_hub.count() >= 1006 && s.samples_received_total > ahead + 5; },
            std::chrono::seconds(20));
  long long lines = 0;
  for (const auto& entry : s.time_plot_widgets)
    lines = std::max<long long>(lines, static_cast<long long>(entry.second->marker_lines().size()));
  EXPECT_GT(lines, 0);
  EXPECT_LT(lines, 600) << "the display thins a burst";

  // The text stream vanishes and comes back under the same source id.
  text_outlet.reset();
  run_until([&] { return !marker_stream_open(text); }, std::chrono::seconds(15));
  EXPECT_FALSE(marker_stream_open(text));
  text_outlet = std::make_unique<LslMarkerOutlet>(text.name, text.source_id);
  run_until([&] { return marker_stream_open(text); }, std::chrono::seconds(15));
  ASSERT_TRUE(marker_stream_open(text));
  const long long again = s.samples_received_total - 5;
  text_outlet->push("again", time_of(again));
  run_until([&] { return s.marker_hub.count() >= 1007; }, std::chrono::seconds(10));
  // Published markers, read before the stream stops.
  std::vector<std::pair<std::string, double>> out;
  for (int tries = 0; tries < 50 && out.size() < 1007; ++tries) {
    std::string label;
    double value = 0, stamp = 0;
    while (published.pull(label, value, stamp, 0.1) == LslMarkerInlet::Pulled::marker)
      out.emplace_back(label, stamp);
  }
  testing::internal::CaptureStdout();
  for (const double unusable : {std::nan(""), -5.0, std::nan("")})
    text_outlet->push("unusable", unusable);
  text_outlet->push("at the stop", time_of(s.samples_received_total + 500));
  run_until([] { return false; }, std::chrono::milliseconds(500));
  stop_acquisition();
  const std::string console = testing::internal::GetCapturedStdout();
  const long long last_sample = s.samples_received_total - 1;
  unsubscribe_all_marker_streams();
  s.lsl_button->setChecked(false);

  const auto events = read_events(dir_ + "/lsl_events.tsv", 250);
  const auto from_text = events_from(events, "lsl:" + text.name);
  const auto from_numbers = events_from(events, "lsl:" + numbers.name);
  ASSERT_EQ(from_text.size(), 1007u);
  // The stream's sample of a label's marker in the events file.
  auto find = [&](const std::string& label) {
    for (const auto& e : from_text)
      if (std::get<2>(e) == label) return std::get<0>(e) + base;
    return -1LL;
  };
  EXPECT_EQ(find("long past"), past);
  EXPECT_NEAR(find("ahead"), ahead, 1);
  EXPECT_EQ(find("tab here line \xEF\xBF\xBD\xEF\xBF\xBD end"), odd);
  EXPECT_EQ(find("again"), again);
  EXPECT_EQ(find("b0"), burst);
  EXPECT_EQ(find("b999"), burst + 250);
  EXPECT_EQ(find("n/a"), empty);
  EXPECT_EQ(find("W4 nul mid"), nul);
  EXPECT_EQ(find("at the stop"), last_sample);
  const auto told = [&](const std::string& line) {
    std::size_t times = 0;
    for (std::size_t at = console.find(line); at != std::string::npos;
         at = console.find(line, at + 1))
      ++times;
    return times;
  };
  EXPECT_EQ(told("LSL markers dropped: 2 with unusable time stamps (not a number).\n"), 1u)
      << console;
  EXPECT_EQ(told("LSL markers dropped: 1 with unusable time stamps (negative).\n"), 1u) << console;
  EXPECT_EQ(told("Recording ends: 1 LSL marker stamped "), 1u) << console;
  EXPECT_EQ(told(" s after its last sample is recorded at that sample.\n"), 1u) << console;
  for (const auto& e : from_text) EXPECT_EQ(std::get<1>(e), "n/a");
  ASSERT_EQ(from_numbers.size(), 1u);
  EXPECT_EQ(std::get<0>(from_numbers[0]) + base, number);
  EXPECT_EQ(std::get<1>(from_numbers[0]), "7.5");
  EXPECT_EQ(std::get<2>(from_numbers[0]), "7.5");

  // The BDF+ file holds the first markers handed to it, at the same samples (the burst takes the
  // places the file has for those after it).
  edf_hdr_struct header{};
  ASSERT_EQ(edfopen_file_readonly(path.c_str(), &header, EDFLIB_READ_ALL_ANNOTATIONS), 0);
  std::vector<std::pair<std::string, long long>> annotations;
  for (long long i = 0; i < header.annotations_in_file; ++i) {
    edf_annotation_struct a{};
    edf_get_annotation(header.handle, static_cast<int>(i), &a);
    annotations.emplace_back(a.annotation, a.onset * 250 / EDFLIB_TIME_DIMENSION + base);
  }
  edfclose_file(header.handle);
  for (const auto& [label, sample] : std::vector<std::pair<std::string, long long>>{
           {"long past", past}, {"n/a", empty}, {"W4 nul mid", nul}}) {
    const auto found = std::find_if(annotations.begin(), annotations.end(),
                                    [&](const auto& a) { return a.first == label; });
    ASSERT_NE(found, annotations.end()) << label;
    EXPECT_EQ(found->second, sample) << label;
  }

  // The outlet published each marker stamped with its sample's time.
  ASSERT_GE(out.size(), 1007u);
  const auto published_past =
      std::find_if(out.begin(), out.end(), [](const auto& m) { return m.first == "long past"; });
  ASSERT_NE(published_past, out.end());
  EXPECT_NEAR(published_past->second, past_time, 1e-6);
}

}  // namespace
}  // namespace corvane
