// The "LSL" button on the real window with a board behind the BoardInterface seam and the real
// liblsl: where it is, how it says liblsl is missing, and the outlet following the stream, the
// selection and the button.
#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QPushButton>
#include <memory>
#include <string>

#include "app_fixture.h"
#include "hardware/acquisition.h"
#include "hardware/lsl_outlet.h"
#include "hardware/lsl_service.h"
#include "lsl_fixture.h"
#include "quiet_board.h"
#include "state.h"

namespace corvane {
namespace {

// Returns the outlet's channel labels in order, for comparison with the selected names.
std::vector<std::string> labels_of(const LslOutlet& outlet) {
  std::vector<std::string> out;
  for (const LslChannel& c : outlet.description().channels) out.push_back(c.label);
  return out;
}

class LslButton : public test_support::AppTest {
 protected:
  // Called before the base suite setup runs.
  static void SetUpTestSuite() {
    test_support::keep_lsl_discovery_on_this_machine();
    AppTest::SetUpTestSuite();
  }

  // Puts the window in a streaming state with channels 1 and 3 selected, so checking the button
  // opens an outlet at once.
  void SetUp() override {
    AppTest::SetUp();
    State& s = state();
    s.board = std::make_shared<test_support::QuietBoard>();
    s.board_prepared = true;
    s.streaming = true;
    s.FS = 250;
    s.BOARD_MODE = "cyton8";
    select({"EEG ch01", "EEG ch03"}, {1, 3});
  }

  void TearDown() override {
    State& s = state();
    stop_acquisition();
    s.lsl_button->setChecked(false);
    s.board_prepared = false;
    s.board.reset();
    s.selected_channels.clear();
    s.selected_board_channels.clear();
    AppTest::TearDown();
  }

  // Sets the names and board rows together and resizes the display buffers to their count.
  static void select(std::vector<QString> names, std::vector<int> rows) {
    State& s = state();
    s.selected_channels = std::move(names);
    s.selected_board_channels = std::move(rows);
    reset_display_buffers(static_cast<int>(s.selected_channels.size()));
  }

  // Queues a block of rows by 10 samples, all 1.0, and runs update_plot on it.
  static void refresh_with_block(int rows) {
    state().acq_queue.put(RowMatrix::Constant(rows, 10, 1.0));
    update_plot();
  }
};

TEST_F(LslButton, IsAnUncheckedToggleInTheControlBarThatSaysWhyWhenLiblslIsMissing) {
  State& s = state();
  EXPECT_EQ(s.lsl_button->text(), "LSL");
  EXPECT_TRUE(s.lsl_button->isCheckable());
  EXPECT_FALSE(s.lsl_button->isChecked());
  EXPECT_TRUE(s.lsl_button->isEnabled()) << s.lsl_button->toolTip().toStdString();
  EXPECT_GE(s.control_bar_layout->indexOf(s.lsl_button), 0);

  s.lsl_button->setChecked(true);
  ASSERT_TRUE(s.lsl_outlet);
  // Loading from a path that does not exist gives a real failure reason.
  const std::string why = detail::lsl_load_error("/nonexistent/liblsl.so");
  apply_lsl_availability(why);
  EXPECT_FALSE(s.lsl_button->isEnabled());
  EXPECT_FALSE(s.lsl_button->isChecked());
  EXPECT_FALSE(s.lsl_outlet);
  EXPECT_EQ(s.lsl_button->toolTip(), QString::fromStdString("LSL unavailable: " + why));

  // An empty reason marks liblsl as available again.
  apply_lsl_availability("");
  EXPECT_TRUE(s.lsl_button->isEnabled());
  EXPECT_FALSE(s.lsl_button->isChecked()) << "it stays off until the user turns it on";
}

TEST_F(LslButton, OutletFollowsTheStreamTheSelectionAndTheButton) {
  State& s = state();
  s.streaming = false;
  s.lsl_button->setChecked(true);
  // While not streaming, checking the button opens no outlet.
  EXPECT_FALSE(s.lsl_outlet) << "nothing is published while not streaming";
  s.streaming = true;
  s.lsl_button->setChecked(false);
  s.lsl_button->setChecked(true);
  ASSERT_TRUE(s.lsl_outlet) << "checking the button while streaming opens the outlet";
  EXPECT_EQ(labels_of(*s.lsl_outlet), (std::vector<std::string>{"EEG ch01", "EEG ch03"}));

  const LslOutlet* first = s.lsl_outlet.get();
  refresh_with_block(2);
  EXPECT_EQ(s.lsl_outlet.get(), first) << "blocks of an unchanged selection use the same outlet";

  // A changed selection gives an outlet with the new labels on the next refresh.
  select({"EEG ch01", "EEG ch02", "EEG ch05"}, {1, 2, 5});
  refresh_with_block(3);
  ASSERT_TRUE(s.lsl_outlet);
  EXPECT_EQ(labels_of(*s.lsl_outlet),
            (std::vector<std::string>{"EEG ch01", "EEG ch02", "EEG ch05"}));

  s.lsl_button->setChecked(false);
  EXPECT_FALSE(s.lsl_outlet);
  s.lsl_button->setChecked(true);
  ASSERT_TRUE(s.lsl_outlet);
  stop_acquisition();
  EXPECT_FALSE(s.lsl_outlet) << "stopping the stream closes the outlet";
  // The button stays checked after the stream stops, so the next stream can publish again.
  EXPECT_TRUE(s.lsl_button->isChecked());
  EXPECT_TRUE(messages.empty());
}

TEST_F(LslButton, ARefusedPushIsSaidOnTheConsoleAndStopsPublishing) {
  State& s = state();
  s.lsl_button->setChecked(true);
  ASSERT_TRUE(s.lsl_outlet);
  testing::internal::CaptureStdout();
  // Three rows for a stream of the two selected channels.
  push_lsl_block(RowMatrix::Constant(3, 4, 1.0), {});
  const std::string console = testing::internal::GetCapturedStdout();
  // rfind from 0 checks that the output starts with the prefix.
  EXPECT_EQ(console.rfind("LSL outlet warning: ", 0), 0u) << console;
  EXPECT_FALSE(s.lsl_outlet);
  // The failed push closed the outlet and unchecked the button.
  EXPECT_FALSE(s.lsl_button->isChecked());
}

}  // namespace
}  // namespace corvane
