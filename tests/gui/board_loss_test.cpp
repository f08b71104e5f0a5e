// A board that goes while its session is open, on the real window with a board behind the
// BoardInterface seam and the look at the port's device node answered by the test: the stream and
// the recording end with the file whole, the session is released, and the user is told plainly in
// the status pill, a message box and the console; a port that is there or cannot be looked at
// changes nothing; a second end asked for meanwhile does nothing.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>

#include "app_fixture.h"
#include "gui/dialogs.h"
#include "hardware/acquisition.h"
#include "hardware/board_presence.h"
#include "hardware/board_service.h"
#include "logging_utils.h"
#include "quiet_board.h"
#include "state.h"

namespace corvane {
namespace {

// Counts releases; its stop_stream fails as BrainFlow's does once the port has gone, when asked.
class VanishingBoard : public test_support::QuietBoard {
 public:
  void stop_stream() override {
    if (stop_write_error) throw BrainFlowError(4, "stop_stream failed: BOARD_WRITE_ERROR (4).");
  }
  void release_session() override {
    ++releases;
    if (on_release) on_release();
  }
  bool stop_write_error = false;
  int releases = 0;
  std::function<void()> on_release;
};

class BoardLoss : public test_support::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    char dir[] = "/tmp/corvane-loss-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    State& s = state();
    s.board = board;
    s.board_prepared = true;
    s.streaming = true;
    s.FS = 250;
    s.BOARD_MODE = "cyton8";
    s.SERIAL_PORT = "/dev/ttyUSB0";
    s.selected_channels = {"EEG ch01", "EEG ch03"};
    set_port_presence_check([this](const std::string& port) {
      looked_at = port;
      return port_present;
    });
    testing::internal::CaptureStdout();
  }

  void TearDown() override {
    console = testing::internal::GetCapturedStdout();
    if (HasFailure()) std::cout << console;
    // A session the test left open ends the ordinary way.
    state().impedance_testing = false;
    if (state().board_prepared) disconnect_board(false, true);
    set_port_presence_check({});
    set_save_file_handler({});
    std::filesystem::remove_all(dir_);
    AppTest::TearDown();
  }

  // Starts a recording into the test's folder with 13 samples in it; returns its path.
  std::string record() {
    const std::string path = dir_ + "/run.csv";
    set_save_file_handler(
        [path](const QString&, const QString&) { return QString::fromStdString(path); });
    start_logging();
    EXPECT_TRUE(state().logging_active);
    RowMatrix block(2, 13);
    for (int j = 0; j < 13; ++j) block.col(j) << j, -j;
    write_log_block(block);
    return path;
  }

  static void process_events() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }

  std::shared_ptr<VanishingBoard> board = std::make_shared<VanishingBoard>();
  bool port_present = true;
  std::string looked_at;
  std::string dir_;
  std::string console;
};

TEST_F(BoardLoss, VanishedPortEndsStreamAndRecordingKeepsTheFileAndSaysSo) {
  const std::string path = record();
  port_present = false;
  check_board_presence();
  console = testing::internal::GetCapturedStdout();
  testing::internal::CaptureStdout();

  State& s = state();
  EXPECT_EQ(looked_at, "/dev/ttyUSB0");
  EXPECT_EQ(board->releases, 1);
  EXPECT_EQ(s.board, nullptr);
  EXPECT_FALSE(s.board_prepared || s.streaming || s.logging_active);
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.substr(text.size() - std::string("12,0.048000,12.0,-12.0\r\n").size()),
            "12,0.048000,12.0,-12.0\r\n");

  const std::string message =
      "The board's port /dev/ttyUSB0 has disappeared: is the dongle unplugged?";
  EXPECT_EQ(s.connection_status_label->text(), "\u25cf Board Lost");
  EXPECT_EQ(s.connection_status_detail_label->text().toStdString(), message);
  EXPECT_TRUE(s.connect_button->isEnabled());
  EXPECT_FALSE(s.start_button->isEnabled());
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].kind, MessageKind::Warning);
  EXPECT_EQ(messages[0].title, "Board lost");
  EXPECT_EQ(messages[0].text.toStdString(),
            message +
                "\n\nThe stream was stopped and the board disconnected. The recording was "
                "closed and kept in " +
                path + ". Connect again once the board is back.");
  EXPECT_NE(console.find("Board lost: " + message), std::string::npos);
}

TEST_F(BoardLoss, PortThatIsThereOrCannotBeLookedAtChangesNothing) {
  for (const auto& [port, present] : {std::pair<std::string, bool>{"/dev/ttyUSB0", true},
                                      std::pair<std::string, bool>{"COM3", false}}) {
    state().SERIAL_PORT = port;
    port_present = present;
    looked_at.clear();
    check_board_presence();
    EXPECT_EQ(looked_at, port == "COM3" ? "" : port);
    EXPECT_TRUE(state().board_prepared) << port;
    EXPECT_EQ(board->releases, 0) << port;
    EXPECT_TRUE(messages.empty()) << port;
  }
}

TEST_F(BoardLoss, WriteErrorAtTheUsersStopEndsTheSessionOnceWhateverElseAsksMeanwhile) {
  board->stop_write_error = true;
  // Another look and another end asked for while the session is being released.
  board->on_release = [] {
    check_board_presence();
    end_session_of_lost_board("a second end");
  };
  state().stop_button->setEnabled(true);
  state().stop_button->click();
  EXPECT_FALSE(state().streaming);
  EXPECT_TRUE(state().board_prepared) << "the end comes from the queued look";
  check_board_presence();
  process_events();

  EXPECT_EQ(board->releases, 1);
  EXPECT_FALSE(state().board_prepared);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0].text.startsWith(
      "The board's port /dev/ttyUSB0 no longer takes what is written to it: is the dongle "
      "unplugged?\n\nThe board was disconnected."))
      << messages[0].text.toStdString();
}

TEST_F(BoardLoss, NoEndWhileAnImpedanceTestOwnsTheBoard) {
  port_present = false;
  state().impedance_testing = true;
  check_board_presence();
  EXPECT_TRUE(state().board_prepared);
  EXPECT_TRUE(messages.empty());
  state().impedance_testing = false;
  check_board_presence();
  EXPECT_FALSE(state().board_prepared);
  EXPECT_EQ(messages.size(), 1u);
}

}  // namespace
}  // namespace corvane
