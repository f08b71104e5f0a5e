// The stream's clock model over the drained blocks; the model itself is in clock_model. The model
// and what goes with it are this module's own record, as the review's transport is. GUI thread
// only.
#include "markers/sample_clock.h"

#include <QLabel>
#include <QPointer>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>

#include "gui/status_bar.h"
#include "gui/theme.h"
#include "hardware/acquisition.h"
#include "hardware/lsl_outlet.h"
#include "logging_utils.h"
#include "markers/clock_model.h"
#include "state.h"

namespace corvane {
namespace {

struct ClockRecord {
  std::unique_ptr<StreamClock> clock;
  long long clocked = 0;    // samples the model has taken: the next drained sample's index
  double lsl_offset = 0.0;  // LSL's clock minus the monotonic clock
  bool rate_warning_shown = false;
  QPointer<QLabel> label;  // the session info's "Measured rate: ..."
  // The rate the labels show, once shown: it moves only when the clock's line is fitted again.
  std::optional<std::optional<double>> shown_rate;
};

ClockRecord& record() {
  static ClockRecord r;
  return r;
}

// The tightest of a few bracketed readings of a clock against the monotonic one: the first
// minus the second.
template <typename Read>
double offset_to_monotonic(Read read) {
  double offset = 0.0;
  double tightest = std::numeric_limits<double>::infinity();
  for (int i = 0; i < 5; ++i) {
    const double before = monotonic_seconds();
    const double other = read();
    const double after = monotonic_seconds();
    if (after - before < tightest) {
      tightest = after - before;
      offset = other - 0.5 * (before + after);
    }
  }
  return offset;
}

// Both clocks are monotonic, so this is read once per stream; without liblsl the monotonic clock
// stands in.
double measure_lsl_clock_offset() {
  if (!lsl_library_available()) return 0.0;
  return offset_to_monotonic([] { return lsl_clock_now(); });
}

QString measured_rate_label_text(const std::optional<double>& rate, int fs) {
  return QStringLiteral("Measured rate: ") +
         (rate ? measured_rate_text(*rate, fs) : QStringLiteral("\u2014"));
}

}  // namespace

void reset_sample_clock() {
  const State& s = state();
  ClockRecord& r = record();
  r.clock = std::make_unique<StreamClock>(s.FS > 0 ? s.FS : 250);
  r.clocked = 0;
  r.rate_warning_shown = false;
  r.shown_rate.reset();
  r.lsl_offset = measure_lsl_clock_offset();
}

std::vector<double> clock_drained_block(const DrainResult& drained) {
  const State& s = state();
  ClockRecord& r = record();
  const long long n = drained.block ? drained.block->cols() : 0;
  if (n <= 0) return {};
  if (!r.clock) reset_sample_clock();
  const long long first = r.clocked;
  // A lost sample's stamp is made up from its neighbours: only the received ones tell the model.
  std::vector<double> board_stamps = drained.timestamps;
  for (std::size_t i = 0; i < drained.status.size() && i < board_stamps.size(); ++i) {
    if (drained.status[i] == SampleStatus::lost)
      board_stamps[i] = std::numeric_limits<double>::quiet_NaN();
  }
  // The board library stamps on the wall clock: read against the monotonic clock now, so that
  // a step of the wall clock moves nothing.
  const double now = monotonic_seconds();
  const double wall_minus_monotonic = offset_to_monotonic(unix_seconds);
  r.clock->add_block(first, board_stamps, {{now + wall_minus_monotonic, now}});
  r.clocked += n;
  // A played file comes at its rate times the playback speed.
  const double rate = (s.FS > 0 ? s.FS : 250) * (s.playback_speed > 0.0 ? s.playback_speed : 1.0);
  std::vector<double> out = r.clock->stamp_block(first, n, now, 1.0 / rate);
  for (double& stamp : out) stamp += r.lsl_offset;
  return out;
}

long long samples_clocked() {
  return record().clocked;
}

std::optional<double> sample_lsl_time(long long index) {
  const ClockRecord& r = record();
  if (!r.clock) return std::nullopt;
  const std::optional<double> t = r.clock->stamps().time_of(index);
  if (!t) return std::nullopt;
  return *t + r.lsl_offset;
}

std::optional<long long> sample_at_lsl_time(double lsl_time) {
  const ClockRecord& r = record();
  if (!r.clock) return std::nullopt;
  return r.clock->stamps().nearest_index(lsl_time - r.lsl_offset);
}

QLabel* build_measured_rate_label() {
  ClockRecord& r = record();
  r.label = new QLabel(measured_rate_label_text(std::nullopt, state().FS));
  r.shown_rate.reset();
  r.label->setObjectName(QStringLiteral("measured_rate_label"));
  r.label->setStyleSheet(theme::label(false, theme::TEXT_SECONDARY, {}, true));
  r.label->setToolTip(
      QStringLiteral("The board's sample rate as measured against this computer's clock, and "
                     "its deviation from the nominal rate"));
  return r.label;
}

void update_measured_rate_display() {
  const State& s = state();
  ClockRecord& r = record();
  if (!r.clock) return;
  const std::optional<double> rate = r.clock->samples().measured_rate();
  if (r.shown_rate && *r.shown_rate == rate) return;
  r.shown_rate = rate;
  set_status_sample_rate(rate, s.FS);
  if (!r.label) return;
  const QString text = measured_rate_label_text(rate, s.FS);
  if (r.label->text() == text) return;
  r.label->setText(text);
  const bool warn = rate && rate_deviation_warrants_warning(*rate, s.FS);
  r.label->setStyleSheet(
      theme::label(warn, warn ? theme::STATUS_WARN : theme::TEXT_SECONDARY, {}, true));
  if (warn && !r.rate_warning_shown) {
    r.rate_warning_shown = true;
    console_line("Sample rate warning: measured " + measured_rate_text(*rate, s.FS).toStdString() +
                 ", more than 1 % from the nominal " + std::to_string(s.FS) + " Hz.");
  }
}

}  // namespace corvane
