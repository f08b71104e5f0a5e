// The stream's clock model on the real window: the measured rate of drained blocks whose board
// stamps come at a known rate, shown alike in the session info and the status bar, in the warning
// colour above 1 % from the nominal rate; the stamps of blocks without board stamps, and sample
// index to LSL time and back.
#include <gtest/gtest.h>

#include <QLabel>
#include <chrono>
#include <vector>

#include "app_fixture.h"
#include "gui/theme.h"
#include "hardware/acquisition.h"
#include "markers/sample_clock.h"
#include "state.h"

namespace corvane {
namespace {

class SampleClockOnWindow : public test_support::AppTest {
 protected:
  void TearDown() override {
    state().FS = saved_fs;
    state().playback_speed = 1.0;
    reset_sample_clock();
    update_measured_rate_display();
    AppTest::TearDown();
  }
  int saved_fs = state().FS;
};

// Twelve seconds of samples stamped `rate` apart on the wall clock, ending now, in one block.
DrainResult stamped_block(double rate) {
  using clock = std::chrono::system_clock;
  const double now = std::chrono::duration<double>(clock::now().time_since_epoch()).count();
  const int n = static_cast<int>(12.0 * rate);
  DrainResult drained;
  drained.block = RowMatrix::Zero(8, n);
  drained.samples = n;
  for (int i = 0; i < n; ++i) drained.timestamps.push_back(now - (n - 1 - i) / rate);
  return drained;
}

TEST_F(SampleClockOnWindow, SessionInfoAndStatusBarShowTheModelsRateAndWarnAboveOnePercent) {
  State& s = state();
  const auto* session_label = s.win->findChild<QLabel*>(QStringLiteral("measured_rate_label"));
  ASSERT_TRUE(session_label);
  struct Case {
    int nominal;
    double rate;
    const char* shown;
    bool warn;
  };
  for (const Case& c : {Case{250, 249.98, "249.98 Hz (-0.01 %)", false},
                        Case{125, 126.3, "126.30 Hz (+1.04 %)", true},
                        Case{250, 247.4, "247.40 Hz (-1.04 %)", true}}) {
    SCOPED_TRACE(c.shown);
    s.FS = c.nominal;
    reset_sample_clock();
    update_measured_rate_display();
    EXPECT_EQ(session_label->text(), QStringLiteral("Measured rate: \u2014"));
    EXPECT_EQ(s.status_rate_label->text(), QString()) << "nothing measured yet";

    clock_drained_block(stamped_block(c.rate));
    update_measured_rate_display();
    EXPECT_EQ(session_label->text(), QStringLiteral("Measured rate: ") + c.shown);
    EXPECT_EQ(s.status_rate_label->text(), QStringLiteral("measured ") + c.shown);
    EXPECT_EQ(session_label->styleSheet().contains(theme::STATUS_WARN), c.warn);
    EXPECT_EQ(s.status_rate_label->styleSheet().contains(theme::STATUS_WARN), c.warn);
  }
}

// A played file has no stamps: its blocks step at the file's rate times the playback speed from
// their arrival, and a marker's LSL time finds the sample with that stamp.
TEST_F(SampleClockOnWindow, BlocksWithoutStampsStepAtTheNominalRateTimesTheSpeedAndMapBack) {
  State& s = state();
  s.FS = 250;
  s.playback_speed = 2.0;
  reset_sample_clock();
  std::vector<double> stamps;
  for (int b = 0; b < 3; ++b) {
    DrainResult drained;
    drained.block = RowMatrix::Zero(8, 10);
    drained.samples = 10;
    const std::vector<double> out = clock_drained_block(drained);
    stamps.insert(stamps.end(), out.begin(), out.end());
  }
  ASSERT_EQ(stamps.size(), 30u);
  for (std::size_t i = 1; i < stamps.size(); ++i)
    EXPECT_NEAR(stamps[i] - stamps[i - 1], 0.002, 1e-9) << i;
  EXPECT_EQ(samples_clocked(), 30);
  EXPECT_DOUBLE_EQ(*sample_lsl_time(17), stamps[17]);
  EXPECT_EQ(sample_at_lsl_time(stamps[17] + 0.0009), 17);
  EXPECT_EQ(sample_at_lsl_time(stamps[29] + 0.0021), 30) << "the next sample, not yet drained";
}

}  // namespace
}  // namespace corvane
