// Two instances of the application on one board: the application as a process recording from its
// demo board, and the window of this test process connecting to that same port.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <chrono>
#include <string>

#include "app_fixture.h"
#include "gui/app.h"
#include "hardware/board_service.h"
#include "recording_app.h"
#include "state.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using test_support::file_size;
using test_support::RecordingApp;

class PortInUse : public test_support::AppTest {
 protected:
  void TearDown() override {
    if (state().board_prepared) disconnect_board(false, true);
    state().demo_port.clear();
    AppTest::TearDown();
  }
};

TEST_F(PortInUse, ASecondConnectIsRefusedNamingTheFirstWhichKeepsRecording) {
  RecordingApp first("first.csv");
  ASSERT_TRUE(run_until(
      [&] { return first.console().find("Logging started: ") != std::string::npos; }, 90s))
      << first.console();
  const std::string port = first.board_port();
  ASSERT_FALSE(port.empty());

  State& s = state();
  s.demo_port = QString::fromStdString(port);
  s.port_combo->clear();
  refresh_serial_ports();
  s.board_mode_combo->setCurrentIndex(s.board_mode_combo->findData(QString("cyton8")));
  const long long size_at_connect = file_size(first.recording());
  testing::internal::CaptureStdout();
  connect_board();
  const std::string console = testing::internal::GetCapturedStdout();

  const std::string refusal = "The port " + port + " is in use by another program (process " +
                              std::to_string(first.pid()) + ").";
  EXPECT_FALSE(s.board_prepared);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].kind, MessageKind::Critical);
  EXPECT_EQ(messages[0].title, "Connection failed");
  EXPECT_EQ(messages[0].text.toStdString(), "Cannot connect to OpenBCI board:\n" + refusal);
  EXPECT_EQ(s.connection_status_label->text(), "\u25cf Connection Failed");
  EXPECT_NE(console.find("Connection failed: " + refusal), std::string::npos) << console;

  // The first instance records on (about 45 kB a second); a board told to stop by the second
  // connect would stall its file.
  EXPECT_TRUE(
      run_until([&] { return file_size(first.recording()) > size_at_connect + 90000; }, 30s));
  EXPECT_TRUE(first.running());
}

}  // namespace
}  // namespace corvane
