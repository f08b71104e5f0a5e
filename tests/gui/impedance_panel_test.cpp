// The impedance dialog on the real window: channel list, result rows and colours, refusals and
// the channels a test is started with. The board is a fake behind the board interface; the
// worker's own board steps are covered by the unit and integration tests.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QThread>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "gui/impedance_panel.h"
#include "gui/theme.h"
#include "hardware/acquisition.h"
#include "hardware/board_service.h"
#include "hardware/impedance_service.h"
#include "logging_utils.h"
#include "state.h"

namespace corvane {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Answers every command and records the calls made from the GUI thread.
class QuietBoard : public BoardInterface {
 public:
  std::vector<std::string> gui_thread_calls;
  void prepare_session() override {}
  std::string config_board(const std::string& config) override {
    note("config " + config);
    return "Success$$$";
  }
  void start_stream(int) override { note("start_stream"); }
  RowMatrix get_board_data() override { return RowMatrix(9, 0); }
  void stop_stream() override {}
  void release_session() override {}
  bool is_prepared() override { return true; }
  int board_id() const override { return CYTON_BOARD; }

 private:
  void note(const std::string& call) {
    if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
      gui_thread_calls.push_back(call);
    }
  }
};

class ImpedancePanel : public test_support::AppTest {
 protected:
  void TearDown() override {
    wait_for_impedance_test_to_end(5000);
    State& s = state();
    s.board.reset();
    s.board_prepared = false;
    s.streaming = false;
    s.selected_channels.clear();
    refresh_impedance_channels();
    set_impedance_ui_running(false);
    AppTest::TearDown();
  }

  static std::shared_ptr<QuietBoard> fake_connection(int channels) {
    State& s = state();
    auto board = std::make_shared<QuietBoard>();
    s.board = board;
    s.board_prepared = true;
    s.EEG_CHANNEL_COUNT = channels;
    s.eeg_channels.clear();
    for (int c = 1; c <= channels; ++c) s.eeg_channels.push_back(c);
    return board;
  }

  static QTableWidgetItem* item(int row, int column) {
    return state().impedance_table->item(row, column);
  }
};

TEST_F(ImpedancePanel, BeforeConnectingListsSixteenChannelsAndOffersNoTest) {
  State& s = state();
  show_impedance_dialog();
  EXPECT_EQ(s.impedance_dialog->windowTitle(), "Corvane EEG - Impedance Test");
  EXPECT_FALSE(s.impedance_dialog->isModal());
  ASSERT_EQ(s.impedance_channel_combo->count(), 16);
  EXPECT_EQ(s.impedance_channel_combo->itemText(15), "Ch16");
  EXPECT_FALSE(s.impedance_test_one_button->isEnabled());
  EXPECT_FALSE(s.impedance_test_selected_button->isEnabled());
  EXPECT_FALSE(s.impedance_stop_button->isEnabled());
  EXPECT_TRUE(s.impedance_duration_spin->isEnabled());
  EXPECT_EQ(s.impedance_table->rowCount(), 16);
  EXPECT_EQ(item(15, 0)->text(), "Ch16");
  EXPECT_EQ(s.impedance_input_combo->currentText(), "N input");
  s.impedance_dialog->hide();
}

TEST_F(ImpedancePanel, RefreshKeepsTheChosenChannelWhileItIsStillListed) {
  State& s = state();
  s.impedance_channel_combo->setCurrentIndex(4);  // Ch5
  fake_connection(8);
  refresh_impedance_channels();
  EXPECT_EQ(s.impedance_channel_combo->count(), 8);
  EXPECT_EQ(s.impedance_channel_combo->currentText(), "Ch5");

  fake_connection(16);
  refresh_impedance_channels();
  s.impedance_channel_combo->setCurrentIndex(11);  // Ch12: gone in 8-channel mode
  fake_connection(8);
  refresh_impedance_channels();
  EXPECT_EQ(s.impedance_channel_combo->currentText(), "Ch1");
}

TEST_F(ImpedancePanel, ResultRowsShowValuesStatusColoursAndTheStatusLine) {
  struct Case {
    int channel;
    double vrms, kohm;
    QString status, vrms_text, kohm_text, colour, line;
  };
  for (const Case& c : {
           Case{1, 110.866, 21.107, "Good", "110.87", "21.1", theme::IMPEDANCE_GOOD,
                "Status: Ch1 = 21.1 kΩ (Good)"},
           Case{4, NaN, NaN, "No data", "", "", theme::IMPEDANCE_VERY_HIGH,
                "Status: Ch4 =  kΩ (No data)"},
           Case{16, NaN, NaN, "Bad row", "", "", theme::IMPEDANCE_UNKNOWN,
                "Status: Ch16 =  kΩ (Bad row)"},
       }) {
    on_impedance_result(c.channel, c.vrms, c.kohm, c.status);
    const int row = c.channel - 1;
    EXPECT_EQ(item(row, 0)->text(), QString("Ch%1").arg(c.channel));
    EXPECT_EQ(item(row, 1)->text(), "N input");
    EXPECT_EQ(item(row, 2)->text(), c.vrms_text);
    EXPECT_EQ(item(row, 3)->text(), c.kohm_text);
    EXPECT_EQ(item(row, 4)->text(), c.status);
    EXPECT_EQ(item(row, 4)->foreground().color(), QColor(c.colour)) << c.status.toStdString();
    EXPECT_EQ(state().impedance_status_label->text(), c.line);
  }
  // A channel outside the table changes nothing.
  on_impedance_result(17, 1.0, 1.0, "Good");
  EXPECT_EQ(state().impedance_status_label->text(), "Status: Ch16 =  kΩ (Bad row)");

  reset_impedance_table();
  EXPECT_EQ(item(0, 0)->text(), "Ch1");
  EXPECT_EQ(item(0, 4)->text(), "");
  EXPECT_EQ(state().impedance_status_label->text(), "Status: table cleared");
}

TEST_F(ImpedancePanel, StartChecksItsPreconditionsAndKeepsValidChannelsInOrder) {
  State& s = state();
  start_impedance_test({1});
  fake_connection(8);
  s.streaming = true;
  start_impedance_test({1});
  s.streaming = false;
  start_impedance_test({20, 0, -3});
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].title, "Board not connected");
  EXPECT_EQ(messages[0].text, "Connect the OpenBCI board first.");
  EXPECT_EQ(messages[1].title, "Stop streaming first");
  EXPECT_EQ(messages[2].title, "No channels");
  EXPECT_EQ(messages[2].text, "No valid channels selected for impedance testing.");
  EXPECT_EQ(s.impedance_thread, nullptr);

  start_impedance_test({3, 20, 3});
  ASSERT_NE(s.impedance_thread, nullptr);
  EXPECT_EQ(s.impedance_thread->channels(), (std::vector<int>{3, 3}));
  EXPECT_TRUE(board_busy_with_impedance());
  EXPECT_EQ(s.impedance_status_label->text(),
            "Status: starting impedance test ... general calibration, zero=20.0 µV");
  start_impedance_test({1});
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[3].title, "Impedance test running");

  EXPECT_TRUE(wait_for_impedance_test_to_end(5000));
  EXPECT_FALSE(board_busy_with_impedance());
  EXPECT_EQ(s.impedance_status_label->text(), "Status: finished");
  EXPECT_TRUE(s.impedance_test_one_button->isEnabled());
}

TEST_F(ImpedancePanel, NothingOnTheGuiThreadReachesTheBoardWhileATestRuns) {
  State& s = state();
  const auto board = fake_connection(8);
  s.selected_board_channels = {1};
  s.selected_channels = {"EEG ch01"};
  start_impedance_test({1});
  ASSERT_TRUE(board_busy_with_impedance());

  start_acquisition();
  start_logging();  // starts the stream first
  // As after a disconnect whose wait for the worker ran out.
  s.board_prepared = false;
  connect_board();
  s.board_prepared = true;

  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].title, "Impedance test running");
  EXPECT_EQ(messages[0].text, "Stop the impedance test before starting the stream.");
  EXPECT_EQ(messages[1].text, "Stop the impedance test before starting the stream.");
  EXPECT_EQ(messages[2].text, "Wait for the impedance test to end before connecting.");
  EXPECT_FALSE(s.streaming);
  EXPECT_FALSE(s.logging_active);
  EXPECT_EQ(board->gui_thread_calls, std::vector<std::string>{});
  // The dialog holds the test's only Stop, so it can be reopened.
  EXPECT_TRUE(s.impedance_button->isEnabled());
  s.selected_board_channels.clear();
  s.selected_channels.clear();
}

TEST_F(ImpedancePanel, TestAllTakesTheSelectedChannelsOrEveryChannel) {
  State& s = state();
  EXPECT_EQ(selected_impedance_channels(), std::vector<int>{});
  fake_connection(8);
  EXPECT_EQ(selected_impedance_channels(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
  s.selected_channels = {"EEG ch12", "EEG ch03", "EEG ch03", "Accel"};
  EXPECT_EQ(selected_impedance_channels(), (std::vector<int>{3, 12}));
}

}  // namespace
}  // namespace corvane
