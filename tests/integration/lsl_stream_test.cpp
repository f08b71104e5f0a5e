// The LSL outlet end to end: the real BrainFlow library streams from the board emulator in its flat
// mode (channel k reads k x 100 uV) for a fixed time, the app publishes it with the LSL button on,
// and an inlet through the same liblsl receives every sample, in order, with the right values.
// Discovery is kept on this machine through liblsl's configuration file.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QPushButton>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app_fixture.h"
#include "emulator_fixture.h"
#include "hardware/acquisition.h"
#include "hardware/board_service.h"
#include "hardware/lsl_outlet.h"
#include "lsl_fixture.h"
#include "state.h"
#include "window_connect.h"

namespace corvane {
namespace {

using test_support::CytonEmulator;
using test_support::EmulatorOptions;

class LslStream : public test_support::AppTest {
 protected:
  static void SetUpTestSuite() {
    test_support::keep_lsl_discovery_on_this_machine();
    AppTest::SetUpTestSuite();
  }

  void TearDown() override {
    State& s = state();
    if (s.board_prepared) disconnect_board(false, true);
    s.lsl_button->setChecked(false);
    s.demo_port.clear();
    AppTest::TearDown();
  }
};

// Pulls until `expected` samples came or the deadline passed, then a little longer: anything past
// the last sample sent would be a repeat, and must have time to show.
void pull_all(LslInlet& inlet, std::vector<double>& values, std::vector<double>& stamps,
              long long expected, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (static_cast<long long>(stamps.size()) < expected &&
         std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    inlet.pull(values, stamps, expected, 0.02);
  }
  for (int i = 0; i < 20; ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    inlet.pull(values, stamps, expected, 0.01);
  }
}

TEST_F(LslStream, InletReceivesEverySampleInOrderWithExactValuesOnLslsClock) {
  std::string why;
  ASSERT_TRUE(lsl_library_available(&why)) << why;
  constexpr int seconds = 4;
  constexpr int channels = 8;
  CytonEmulator emulator(EmulatorOptions{{"--flat", "--stall-after", std::to_string(seconds)}});
  State& s = state();
  ASSERT_TRUE(test_support::connect_window(emulator, "cyton8"));
  ASSERT_EQ(static_cast<int>(s.selected_channels.size()), channels);

  ASSERT_TRUE(s.lsl_button->isEnabled());
  s.lsl_button->setChecked(true);
  EXPECT_FALSE(s.lsl_outlet) << "nothing is published before the stream runs";
  const double clock_at_start = lsl_clock_now();
  start_acquisition();
  ASSERT_TRUE(s.streaming);
  ASSERT_TRUE(s.lsl_outlet) << "starting the stream opens the outlet";

  // No refresh has run yet, so every block is still queued: the inlet misses nothing.
  LslInlet inlet("Corvane EEG", 10.0);
  ASSERT_EQ(inlet.channel_count(), channels);
  const std::string xml = inlet.info_xml(5.0);
  for (const char* part : {"<type>EEG</type>", "<nominal_srate>250.0000000000000</nominal_srate>",
                           "<channel_format>double64</channel_format>", "<label>EEG ch01</label>",
                           "<label>EEG ch08</label>", "<unit>microvolts</unit>",
                           "<manufacturer>OpenBCI</manufacturer>"}) {
    EXPECT_NE(xml.find(part), std::string::npos) << part << " is missing from\n" << xml;
  }

  const long long sent = 250LL * seconds;
  std::vector<double> values;
  std::vector<double> stamps;
  pull_all(inlet, values, stamps, sent, seconds + 10);
  const double clock_at_end = lsl_clock_now();
  EXPECT_EQ(s.packets_lost, 0);
  ASSERT_EQ(static_cast<long long>(stamps.size()), sent);

  // One count of the 24x gain: BrainFlow gives k x 100 uV to within it.
  const double count_uv = 4.5 / 24.0 / 8388607.0 * 1e6;
  for (long long i = 0; i < sent; ++i) {
    for (int k = 1; k <= channels; ++k) {
      ASSERT_NEAR(values[static_cast<std::size_t>(i * channels + k - 1)], 100.0 * k, count_uv)
          << "sample " << i << " channel " << k;
    }
    // BrainFlow's Unix times would lie far outside LSL's clock if they were not mapped onto it.
    ASSERT_GE(stamps[i], clock_at_start) << "sample " << i;
    ASSERT_LE(stamps[i], clock_at_end) << "sample " << i;
    // Stamps step at the measured rate from the first block on, also when the model is refitted.
    if (i > 0) ASSERT_NEAR(stamps[i] - stamps[i - 1], 0.004, 0.0004) << "sample " << i;
  }

  stop_acquisition();
  EXPECT_FALSE(s.lsl_outlet) << "stopping the stream closes the outlet";
  EXPECT_TRUE(s.lsl_button->isChecked()) << "the choice stays for the next stream";
}

// Packets lost on the link: each lost sample still has its column (NaN) and its stamp, so the
// stamps after a gap keep their place, one period on from the sample before.
TEST_F(LslStream, StampsKeepTheirPlaceAcrossLostPackets) {
  std::string why;
  ASSERT_TRUE(lsl_library_available(&why)) << why;
  constexpr int seconds = 4;
  CytonEmulator emulator(EmulatorOptions{
      {"--flat", "--drop", "0.02", "--seed", "3", "--stall-after", std::to_string(seconds)}});
  State& s = state();
  ASSERT_TRUE(test_support::connect_window(emulator, "cyton8"));
  s.lsl_button->setChecked(true);
  start_acquisition();
  ASSERT_TRUE(s.lsl_outlet);
  LslInlet inlet("Corvane EEG", 10.0);
  const long long sent = 250LL * seconds;
  std::vector<double> values;
  std::vector<double> stamps;
  pull_all(inlet, values, stamps, sent, seconds + 10);
  // A lost last packet or two has no later one to show it.
  ASSERT_GE(static_cast<long long>(stamps.size()), sent - 5);
  ASSERT_LE(static_cast<long long>(stamps.size()), sent);
  long long lost = 0;
  for (std::size_t i = 0; i < stamps.size(); ++i) {
    if (std::isnan(values[i * 8])) ++lost;
    if (i > 0) ASSERT_NEAR(stamps[i] - stamps[i - 1], 0.004, 0.0004) << "sample " << i;
  }
  EXPECT_GT(lost, 0) << "the emulator dropped packets";
  EXPECT_EQ(lost, s.packets_lost);
  stop_acquisition();
}

}  // namespace
}  // namespace corvane
