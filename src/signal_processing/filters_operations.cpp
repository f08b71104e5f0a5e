// Display-filter operations over the running application: designs cached in `state`, the
// streaming filter, the filtered ring and the filter buttons' captions. GUI thread only.
#include <QDoubleSpinBox>
#include <QPushButton>
#include <cmath>
#include <exception>

#include "config.h"
#include "hardware/acquisition.h"
#include "logging_utils.h"
#include "signal_processing/filters.h"
#include "state.h"

namespace corvane {

namespace {

// Connects the filter designs to the application state. It reads the band-pass spin boxes and the
// two toggle buttons, and caches the band-pass design and the combined display cascade under keys
// built from the rate, the rounded edges and the toggles. Incoming blocks stream through that
// cascade with per-channel state kept in `state`, and the results go into a fixed-width ring whose
// ordered views feed the display. A design change clears the caches and refilters the whole raw
// history in one pass. Every function reads or writes the shared state.
double round3(double value) {
  return std::round(value * 1000.0) / 1000.0;
}

bool checked(const QPushButton* button) {
  // A button that does not exist counts as unchecked.
  return button && button->isChecked();
}

std::string one_decimal(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

}  // namespace

std::pair<double, double> get_time_bandpass_params() {
  const State& s = state();
  // Spin boxes that do not exist yet fall back to 1 Hz and 50 Hz before the edges are clamped to
  // the current rate.
  const double low = s.time_bp_low_spin ? s.time_bp_low_spin->value() : 1.0;
  const double high = s.time_bp_high_spin ? s.time_bp_high_spin->value() : 50.0;
  const BandpassEdges e = clamp_bandpass_edges(low, high, s.FS);
  return {e.low, e.high};
}

SectionList get_time_bandpass_sos() {
  State& s = state();
  const auto [low, high] = get_time_bandpass_params();
  // Edges are rounded to 0.001 Hz in the key, so 1.0004 and 1.0001 both become 1.0 and share one
  // cached design.
  const std::tuple<int, double, double> key{s.FS, round3(low), round3(high)};
  if (!s.time_bp_sos_cache || s.time_bp_cache_key != key) {
    // Design order 4 gives eight poles in four sections.
    s.time_bp_sos_cache = design_butter_bandpass(4, low, high, s.FS);
    s.time_bp_cache_key = key;
  }
  return *s.time_bp_sos_cache;
}

std::optional<SectionList> get_time_notch_sos() {
  const State& s = state();
  try {
    // A design error is logged and treated as no notch, so the display keeps the band-pass alone.
    return design_line_notch(s.FS, s.line_notch_hz);
  } catch (const std::exception& e) {
    console_line(general_number(s.line_notch_hz) + " Hz notch design warning: " + e.what());
    return std::nullopt;
  }
}

std::optional<SectionList> get_time_display_filter_sos() {
  State& s = state();
  const auto [low, high] = get_time_bandpass_params();
  const bool bp_on = checked(s.time_bp_button);
  const bool notch_on = checked(s.time_notch_button);
  // The key includes notch availability and the rounded line frequency, so a change of rate, line
  // frequency or toggle rebuilds the cascade.
  const auto key = std::make_tuple(s.FS, bp_on, round3(low), round3(high), notch_on,
                                   is_line_notch_available(), round3(s.line_notch_hz));
  if (s.time_display_sos_cache && s.time_display_cache_key == key) return s.time_display_sos_cache;
  SectionList sos;
  // Band-pass sections come first and notch sections follow. An empty cascade is cached as
  // nullopt.
  if (bp_on) sos = get_time_bandpass_sos();
  if (notch_on) {
    if (const auto notch = get_time_notch_sos())
      sos.insert(sos.end(), notch->begin(), notch->end());
  }
  s.time_display_sos_cache =
      sos.empty() ? std::nullopt : std::optional<SectionList>(std::move(sos));
  s.time_display_cache_key = key;
  return s.time_display_sos_cache;
}

bool is_time_display_filter_enabled() {
  const State& s = state();
  return checked(s.time_bp_button) || checked(s.time_notch_button);
}

bool is_line_notch_available() {
  const State& s = state();
  return is_line_notch_available_at(s.FS, s.line_notch_hz);
}

bool notch_is_relevant_to_current_bandpass() {
  const State& s = state();
  return notch_relevant_to_bandpass(checked(s.time_bp_button), get_time_bandpass_params().second,
                                    s.line_notch_hz);
}

std::optional<RowMatrix> process_time_bp_chunk(const std::optional<RowMatrix>& block) {
  State& s = state();
  if (!block || block->size() == 0 || !is_time_display_filter_enabled()) return std::nullopt;
  try {
    const std::optional<SectionList> sos = get_time_display_filter_sos();
    if (!sos) return std::nullopt;
    RowMatrix out = *block;
    // The state is rebuilt from this block's first samples when it is absent or its section or
    // channel count no longer matches. This way a new design or channel set starts without a step,
    // while otherwise filtering continues from the previous block.
    if (!s.time_bp_zi || s.time_bp_zi->sections != static_cast<int>(sos->size()) ||
        s.time_bp_zi->channels != out.rows()) {
      s.time_bp_zi = initial_state_for_block(*sos, out);
    }
    filter_sections_in_place(*sos, out, *s.time_bp_zi);
    return out;
  } catch (const std::exception& e) {
    console_line(std::string("Stateful time-series display-filter warning: ") + e.what());
    return std::nullopt;
  }
}

void append_time_bp_ring(const std::optional<RowMatrix>& block) {
  State& s = state();
  if (!block || block->size() == 0) return;
  // An empty ring, or one with a different channel count, is reset to this block's row count,
  // which also discards the filter state.
  if (s.time_bp_ring.size() == 0 || s.time_bp_ring.rows() != block->rows()) {
    reset_time_bp_state(static_cast<int>(block->rows()));
  }
  ring_append({s.time_bp_ring, s.time_bp_write_pos, s.time_bp_valid_count}, *block);
}

RowMatrix ordered_time_bp_ring_view() {
  return time_bp_history_view(state().DISPLAY_WINDOW_SAMPLES);
}

RingColumns ordered_time_bp_ring_columns(RowMatrix& scratch) {
  const State& s = state();
  return ring_newest_view(s.time_bp_ring, s.time_bp_write_pos, s.time_bp_valid_count,
                          s.DISPLAY_WINDOW_SAMPLES, scratch);
}

RowMatrix time_bp_history_view(int count) {
  const State& s = state();
  // Before the first reset the ring has no rows, and an empty matrix is returned.
  if (s.time_bp_ring.size() == 0 && s.time_bp_ring.rows() == 0) return RowMatrix(0, 0);
  return ring_newest_columns(s.time_bp_ring, s.time_bp_write_pos, s.time_bp_valid_count, count);
}

void reset_time_bp_state(int n_channels) {
  State& s = state();
  s.time_bp_zi.reset();
  // Every channel gets DISPLAY_BUFFER_SAMPLES columns. A negative count becomes 0 rows.
  s.time_bp_ring = RowMatrix::Zero(std::max(0, n_channels), s.DISPLAY_BUFFER_SAMPLES);
  s.time_bp_write_pos = 0;
  s.time_bp_valid_count = 0;
}

void refilter_time_history() {
  State& s = state();
  reset_time_bp_state(static_cast<int>(s.selected_channels.size()));
  // In each of these cases the filtered ring stays empty. Otherwise the filter state, cleared just
  // above, is started by process_time_bp_chunk from the history's first samples.
  if (!is_time_display_filter_enabled() || s.raw_valid_count == 0 ||
      s.raw_ring.rows() != static_cast<Eigen::Index>(s.selected_channels.size())) {
    return;
  }
  // The whole history in one pass, so that the filter state carries on from its newest sample.
  const std::optional<RowMatrix> filtered =
      process_time_bp_chunk(ring_history_view(s.raw_valid_count));
  append_time_bp_ring(filtered);
}

void reset_time_bandpass_cache() {
  State& s = state();
  // The caches are cleared first so that refilter_time_history designs from the current settings.
  s.time_bp_sos_cache.reset();
  s.time_bp_cache_key.reset();
  s.time_display_sos_cache.reset();
  s.time_display_cache_key.reset();
  refilter_time_history();
  if (checked(s.time_notch_button) && !is_line_notch_available()) {
    console_line("Notch " + general_number(s.line_notch_hz) + "Hz unavailable at FS=" +
                 std::to_string(s.FS) + " Hz; Nyquist=" + one_decimal(s.FS / 2.0) + " Hz");
  }
}

void update_bandpass_button_text() {
  // The button pointer is used without the null test that checked() applies.
  QPushButton* button = state().time_bp_button;
  button->setText(button->isChecked() ? "\u2713 Band-pass Filter" : "Band-pass Filter");
}

void update_notch_button_text() {
  const State& s = state();
  QPushButton* button = s.time_notch_button;
  const QString name = QString::fromStdString(general_number(s.line_notch_hz)) + " Hz Notch";
  // Three captions: unchecked shows the plain name; checked but unavailable adds "(unavailable)"
  // and a Nyquist tooltip; checked and available adds a tick, with a tooltip only when the
  // band-pass makes the notch matter little.
  if (!button->isChecked()) {
    button->setText(name);
    button->setToolTip("");
  } else if (!is_line_notch_available()) {
    button->setText(name + " (unavailable)");
    button->setToolTip(QString::fromStdString("Not available at FS=" + std::to_string(s.FS) +
                                              " Hz -- too close to Nyquist (" +
                                              one_decimal(s.FS / 2.0) + " Hz)."));
  } else {
    button->setText("\u2713 " + name);
    button->setToolTip(notch_is_relevant_to_current_bandpass()
                           ? ""
                           : "Active, but mostly outside the current band-pass range.");
  }
}

QString get_time_filter_description() {
  const State& s = state();
  const auto [low, high] = get_time_bandpass_params();
  return QString::fromStdString(describe_time_filter(
      checked(s.time_bp_button), {low, high}, checked(s.time_notch_button),
      is_line_notch_available(), notch_is_relevant_to_current_bandpass(), s.line_notch_hz));
}

}  // namespace corvane
