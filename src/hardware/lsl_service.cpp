// The "LSL" button's operations over `state`; the binding and the pure rules are in lsl_outlet.
// GUI thread only.
#include "hardware/lsl_service.h"

#include <QPushButton>
#include <exception>
#include <memory>

#include "hardware/lsl_outlet.h"
#include "logging_utils.h"
#include "markers/lsl_markers.h"
#include "state.h"

namespace corvane {
namespace {

// Stops publishing after a failure: says so, since LSL consumers miss samples from here on.
void fail_lsl(const std::exception& error) {
  State& s = state();
  console_line(std::string("LSL outlet warning: ") + error.what());
  s.lsl_outlet.reset();
  close_marker_outlet();
  if (s.lsl_button) s.lsl_button->setChecked(false);
}

}  // namespace

QString lsl_button_tooltip(const std::string& unavailable_reason) {
  if (!unavailable_reason.empty()) {
    return QStringLiteral("LSL unavailable: ") + QString::fromStdString(unavailable_reason);
  }
  return QStringLiteral(
      "Publish the stream as the Lab Streaming Layer outlet \"Corvane EEG\" while streaming");
}

void apply_lsl_availability(const std::string& unavailable_reason) {
  State& s = state();
  if (!s.lsl_button) return;
  const bool usable = unavailable_reason.empty();
  if (!usable) s.lsl_button->setChecked(false);
  s.lsl_button->setEnabled(usable);
  s.lsl_button->setToolTip(lsl_button_tooltip(unavailable_reason));
}

void on_lsl_button_toggled(bool checked) {
  if (checked) {
    open_lsl_outlet();
  } else {
    close_lsl_outlet();
  }
}

void open_lsl_outlet() {
  State& s = state();
  if (!s.lsl_button || !s.lsl_button->isChecked() || !s.streaming || s.selected_channels.empty())
    return;
  LslStreamDescription wanted =
      eeg_stream_description(s.selected_channels, s.FS, s.BOARD_MODE, s.SERIAL_PORT);
  if (s.lsl_outlet && s.lsl_outlet->description() == wanted) return;
  // The old stream goes first, so consumers never see two streams of the same name from us.
  s.lsl_outlet.reset();
  try {
    s.lsl_outlet = std::make_unique<LslOutlet>(std::move(wanted));
    open_marker_outlet();
  } catch (const std::exception& error) {
    fail_lsl(error);
  }
}

void close_lsl_outlet() {
  state().lsl_outlet.reset();
  close_marker_outlet();
}

void push_lsl_block(const RowMatrix& block, const std::vector<double>& lsl_stamps) {
  State& s = state();
  if (block.cols() == 0 || !s.lsl_button || !s.lsl_button->isChecked()) return;
  open_lsl_outlet();
  if (!s.lsl_outlet) return;
  try {
    s.lsl_outlet->push(block, lsl_stamps);
  } catch (const std::exception& error) {
    fail_lsl(error);
  }
}

}  // namespace corvane
