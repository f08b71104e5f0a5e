// The measured sample rate on the real window: the stream's clock model fitted with drained blocks
// whose board stamps come at a known rate, shown alike in the session info and the status bar,
// in the warning colour above 1 % from the nominal rate.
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

class MeasuredRate : public test_support::AppTest {
 protected:
  void TearDown() override {
    state().FS = saved_fs;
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

TEST_F(MeasuredRate, SessionInfoAndStatusBarShowTheModelsRateAndWarnAboveOnePercent) {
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

}  // namespace
}  // namespace corvane
