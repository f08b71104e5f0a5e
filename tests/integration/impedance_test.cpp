// The impedance test through the real window, the real BrainFlow library and the board emulator,
// whose lead-off tone on the channel under test follows the response measured with resistors on a
// real board (20 µV RMS shorted, 235.25 µV at 50 kΩ, 455.46 µV at 100 kΩ, 697.39 µV at 200 kΩ):
// values, what goes over the wire, stops, rejected commands, a vanished board, and the board's
// lead-off left off after every end of a test. Durations are the dialog's shortest (1 s).
#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <chrono>
#include <csignal>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app_fixture.h"
#include "emulator_fixture.h"
#include "gui/app.h"
#include "gui/board_config_panel.h"
#include "gui/impedance_panel.h"
#include "hardware/board_service.h"
#include "hardware/impedance_service.h"
#include "state.h"
#include "window_connect.h"

namespace corvane {
namespace {

using test_support::CytonEmulator;
using test_support::EmulatorOptions;
using Commands = std::vector<std::string>;

// Empty when lead-off was on for at most one channel at a time and is off at the end.
std::string lead_off_problem(const Commands& commands) {
  std::set<char> on;
  for (const std::string& cmd : commands) {
    if (cmd.size() != 5 || cmd[0] != 'z') continue;
    if (cmd[2] == '1' || cmd[3] == '1') {
      if (!on.empty()) return "switched on while another is on: " + cmd;
      on.insert(cmd[1]);
    } else {
      on.erase(cmd[1]);
    }
  }
  return on.empty() ? "" : "left on at the end";
}

Commands after(const Commands& commands, std::size_t skip) {
  return skip < commands.size() ? Commands(commands.begin() + skip, commands.end()) : Commands{};
}

class Impedance : public test_support::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    ASSERT_FALSE(state().board_prepared);
    reset_board_channel_defaults();
    state().impedance_duration_spin->setValue(1.0);
    state().impedance_zero_spin->setValue(20.0);
    state().impedance_input_combo->setCurrentIndex(0);  // N input
    reset_impedance_table();
  }

  void TearDown() override {
    if (state().board_prepared) disconnect_board(false, true);
    wait_for([] { return !state().impedance_testing; }, std::chrono::seconds(30));
    state().demo_port.clear();
    state().close_button->setEnabled(true);
    AppTest::TearDown();
  }

  // Connects the window to the emulator; returns how many commands connecting sent.
  static std::size_t connect_to(const CytonEmulator& emulator, const char* mode) {
    EXPECT_TRUE(test_support::connect_window(emulator, mode));
    return emulator.command_texts().size();
  }

  // Lets the event loop run until `done` or the bound; the bound only keeps a fault from hanging
  // the suite.
  static bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  static bool wait_for_finish() {
    return wait_for([] { return !state().impedance_testing; }, std::chrono::seconds(90));
  }

  static QString cell(int row, int column) {
    const QTableWidgetItem* item = state().impedance_table->item(row, column);
    return item ? item->text() : QString();
  }
  static QString status_line() { return state().impedance_status_label->text(); }
};

TEST_F(Impedance, EightChannelsGiveTheEmulatedResistancesInTheOrderAsked) {
  CytonEmulator emulator(EmulatorOptions{
      {"--flat", "--impedance", "1=20", "--impedance", "2=110", "--impedance", "3=60"}, true});
  const std::size_t connect_commands = connect_to(emulator, "cyton8");
  show_impedance_dialog();
  EXPECT_EQ(state().impedance_channel_combo->count(), 8);

  start_impedance_test({3, 1, 2});
  EXPECT_TRUE(state().impedance_stop_button->isEnabled());
  EXPECT_FALSE(state().impedance_test_selected_button->isEnabled());
  EXPECT_FALSE(state().impedance_duration_spin->isEnabled());
  // The dialog can be reopened to reach Stop.
  EXPECT_TRUE(state().impedance_button->isEnabled());
  ASSERT_TRUE(wait_for_finish());

  ASSERT_TRUE(messages.empty()) << messages[0].text.toStdString();
  EXPECT_EQ(after(emulator.command_texts(), connect_commands),
            (Commands{"z301Z", "b", "s", "z300Z", "z101Z", "b", "s", "z100Z", "z201Z", "b", "s",
                      "z200Z"}));
  // On the measured response: 20 + 20 × 215.25/50 = 106.10 µV for 20 kΩ, 235.25 + 10 × 220.21/50
  // = 279.29 µV for 60 kΩ, 455.46 + 10 × 241.93/100 = 479.65 µV for 110 kΩ; with the 20 µV
  // deadband the calibration gives the resistances back.
  struct Expected {
    int row;
    double vrms, kohm;
    const char* status;
  };
  for (const Expected& e : {Expected{0, 106.10, 20.0, "Good"}, Expected{1, 479.65, 110.0, "High"},
                            Expected{2, 279.29, 60.0, "OK"}}) {
    EXPECT_NEAR(cell(e.row, 3).toDouble(), e.vrms, e.vrms * 0.01) << e.row;
    EXPECT_NEAR(cell(e.row, 4).toDouble(), e.kohm, e.kohm * 0.015) << e.row;
    EXPECT_EQ(cell(e.row, 5), e.status) << e.row;
    EXPECT_EQ(cell(e.row, 2), "N input");
  }
  EXPECT_EQ(cell(3, 5), "");
  EXPECT_EQ(status_line(), "Status: finished");
  EXPECT_FALSE(state().impedance_stop_button->isEnabled());
  EXPECT_TRUE(state().impedance_test_selected_button->isEnabled());
  EXPECT_EQ(state().impedance_thread, nullptr);
}

TEST_F(Impedance, DaisyChannelsAreSwitchedWithLetterTokensAndReadLikeBoardChannels) {
  CytonEmulator emulator(
      EmulatorOptions{{"--flat", "--impedance", "9=150", "--impedance", "16=10"}, true});
  const std::size_t connect_commands = connect_to(emulator, "daisy16");

  start_impedance_test({9, 16});
  ASSERT_TRUE(wait_for_finish());

  EXPECT_EQ(after(emulator.command_texts(), connect_commands),
            (Commands{"zQ01Z", "b", "s", "zQ00Z", "zI01Z", "b", "s", "zI00Z"}));
  // A Daisy channel reads what a board channel reads: 455.46 + 50 × 2.4193 = 576.43 µV for
  // 150 kΩ, 20 + 10 × 4.305 = 63.05 µV for 10 kΩ.
  EXPECT_EQ(cell(8, 0), "Ch9");
  EXPECT_NEAR(cell(8, 3).toDouble(), 576.43, 576.43 * 0.01);
  EXPECT_NEAR(cell(8, 4).toDouble(), 150.0, 150.0 * 0.015);
  EXPECT_NEAR(cell(15, 3).toDouble(), 63.05, 63.05 * 0.01);
  EXPECT_NEAR(cell(15, 4).toDouble(), 10.0, 10.0 * 0.015);
}

TEST_F(Impedance, StopDuringTheMeasuringWaitReportsTheChannelFromTheShorterData) {
  CytonEmulator emulator(EmulatorOptions{{"--flat", "--impedance", "2=40"}, true});
  const std::size_t connect_commands = connect_to(emulator, "cyton8");
  state().impedance_duration_spin->setValue(8.0);
  show_impedance_dialog();
  testing::internal::CaptureStdout();

  start_impedance_test({2, 3});
  ASSERT_TRUE(emulator.wait_until_logged("b", std::chrono::seconds(10)));
  wait_for([] { return false; }, std::chrono::milliseconds(1600));
  state().impedance_stop_button->click();
  EXPECT_EQ(status_line(), "Status: stopping impedance test ...");
  const bool finished = wait_for_finish();
  const std::string console = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(finished);

  EXPECT_EQ(after(emulator.command_texts(), connect_commands),
            (Commands{"z201Z", "b", "s", "z200Z"}));
  // 40 kΩ: 20 + 40 × 215.25/50 = 192.2 µV RMS.
  EXPECT_NEAR(cell(1, 3).toDouble(), 192.2, 2.5);
  EXPECT_EQ(cell(2, 5), "");
  EXPECT_NE(console.find("Impedance test finished."), std::string::npos);
  EXPECT_EQ(status_line(), "Status: finished");
}

TEST_F(Impedance, RejectedCommandsGiveAnErrorAfterThreeAttempts) {
  CytonEmulator emulator(EmulatorOptions{{"--flat", "--reject-commands"}, true});
  const std::size_t connect_commands = connect_to(emulator, "cyton8");

  start_impedance_test({1});
  ASSERT_TRUE(wait_for_finish());

  EXPECT_EQ(after(emulator.command_texts(), connect_commands),
            (Commands{"z101Z", "z101Z", "z101Z", "z100Z", "z100Z", "z100Z"}));
  EXPECT_EQ(cell(0, 5), "Error: Failure: Communications timeout - Device failed to poll Host");
  EXPECT_EQ(cell(0, 3), "");
}

TEST_F(Impedance, BoardVanishingMidMeasurementStopsTheTestAtOnceAndEndsTheSession) {
  CytonEmulator emulator(EmulatorOptions{{"--flat"}, true});
  connect_to(emulator, "cyton8");
  state().impedance_duration_spin->setValue(8.0);
  // A result of an earlier test must not stand for a channel this test did not reach.
  on_impedance_result(2, 60.0, 9.2, "Good");

  start_impedance_test({1, 2, 3});
  ASSERT_TRUE(emulator.wait_until_logged("b", std::chrono::seconds(10)));
  wait_for([] { return false; }, std::chrono::milliseconds(500));
  emulator.stop(SIGKILL);
  ASSERT_TRUE(wait_for_finish());

  // The cut-off measurement is no result; the channels after it were never begun.
  for (const auto& [row, status] :
       {std::pair<int, const char*>{0, "Board lost"}, std::pair<int, const char*>{1, "Not tested"},
        std::pair<int, const char*>{2, "Not tested"}}) {
    EXPECT_EQ(cell(row, 5), status) << row;
    EXPECT_EQ(cell(row, 3), "") << row;
    EXPECT_EQ(cell(row, 4), "") << row;
  }
  EXPECT_EQ(status_line(), "Status: stopped, the board is gone");
  ASSERT_TRUE(wait_for([] { return !state().board_prepared; }, std::chrono::seconds(10)));
  EXPECT_EQ(state().board, nullptr);
  const std::string message =
      "The board's port " + emulator.port() + " has disappeared: is the dongle unplugged?";
  EXPECT_EQ(state().connection_status_label->text(), "\u25cf Board Lost");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].title, "Board lost");
  EXPECT_TRUE(messages[0].text.startsWith(QString::fromStdString(message)));
}

TEST_F(Impedance, DisconnectDuringATestWaitsForItThenResetsEveryChannel) {
  CytonEmulator emulator(EmulatorOptions{{"--flat"}, true});
  const std::size_t connect_commands = connect_to(emulator, "cyton8");
  state().impedance_duration_spin->setValue(8.0);

  start_impedance_test({4, 5});
  ASSERT_TRUE(emulator.wait_until_logged("b", std::chrono::seconds(10)));
  disconnect_board();

  const Commands sent = after(emulator.command_texts(), connect_commands);
  EXPECT_EQ(sent, (Commands{"z401Z", "b", "s", "z400Z", "z100Z", "z200Z", "z300Z", "z400Z", "z500Z",
                            "z600Z", "z700Z", "z800Z"}));
  EXPECT_EQ(lead_off_problem(sent), "");
  // The worker's finish was handed over before the board went away.
  EXPECT_FALSE(state().impedance_testing);
  EXPECT_EQ(state().impedance_thread, nullptr);
  EXPECT_EQ(status_line(), "Status: finished");
  EXPECT_FALSE(state().board_prepared);
}

TEST_F(Impedance, ExitDuringATestStopsItWithoutTheChannelResets) {
  CytonEmulator emulator(EmulatorOptions{{"--flat"}, true});
  const std::size_t connect_commands = connect_to(emulator, "cyton8");
  state().impedance_duration_spin->setValue(8.0);

  start_impedance_test({6});
  ASSERT_TRUE(emulator.wait_until_logged("b", std::chrono::seconds(10)));
  close_app();

  EXPECT_EQ(after(emulator.command_texts(), connect_commands),
            (Commands{"z601Z", "b", "s", "z600Z"}));
  EXPECT_FALSE(state().impedance_testing);
  EXPECT_FALSE(state().board_prepared);
}

}  // namespace
}  // namespace corvane
