// The markers' part of a running session: sources over the board's rows and insert_marker, the
// recording sinks, and add_marker (GUI thread).
#include "markers/marker_session.h"

#include <QLineEdit>
#include <QSpinBox>
#include <cstdio>

#include "bdf_recording.h"
#include "gui/dialogs.h"
#include "hardware/brainflow.h"
#include "markers/events_file.h"
#include "markers/lsl_markers.h"
#include "state.h"

namespace corvane {

namespace {

// Ties a running session's markers together. start_marker_rows chooses the board rows the worker
// keeps after the EEG rows, and split_event_rows cuts them off each drained block.
// add_event_row_markers then hands their markers to add_marker, which writes them to the events
// file and BDF+ annotations, keeps them for the trace lines and publishes them. Key and button
// markers go out through the board's insert_marker and come back in the marker row. The remaining
// functions switch the trigger mode and open, flush and close a recording's events file, all
// through the shared MarkerSession.
void record_marker(const Marker& marker) {
  State& s = state();
  MarkerSession& session = marker_session();
  // A marker from before the recording started is left out of the events file.
  if (session.events && marker.sample >= session.events->first_sample) {
    append_events_row(session.events->pending, marker, session.events->first_sample,
                      session.events->fs);
  }
  // A marker at stream sample 1500 with bdf_first_sample 1000 is annotated at the file's sample
  // 500.
  if (s.logging_active && s.bdf_file && marker.sample >= session.bdf_first_sample) {
    write_bdf_marker(*s.bdf_file, marker.sample - session.bdf_first_sample, marker_text(marker));
  }
}

void show_marker(const Marker& marker) {
  // Passes the display ring's size along with the marker.
  marker_session().shown.add(marker, state().DISPLAY_BUFFER_SAMPLES);
}

}  // namespace

MarkerSession& marker_session() {
  State& s = state();
  if (!s.marker_session) s.marker_session = std::make_shared<MarkerSession>();
  return *s.marker_session;
}

bool add_marker(const Marker& marker) {
  State& s = state();
  // Without a running stream nothing is recorded, shown or published, and false tells the caller.
  if (!s.streaming) return false;
  record_marker(marker);
  show_marker(marker);
  s.marker_hub.publish(marker);
  return true;
}

std::vector<int> start_marker_rows() {
  State& s = state();
  MarkerSession& session = marker_session();
  // These resets run before the board check, so every new stream starts clean.
  session.labels.reset();
  session.pins = PinLevels{};
  session.shown.clear();
  start_network_markers();
  session.marker_row = false;
  session.pin_rows = 0;
  std::vector<int> rows;
  // Without a board the row list is empty and marker_row is false with pin_rows 0, so
  // split_event_rows leaves blocks whole.
  if (!s.board) return rows;
  try {
    // If this throws, the stream goes on without a marker row, keeping any pin rows.
    rows.push_back(BoardShim::get_marker_channel(s.board->board_id()));
    session.marker_row = true;
  } catch (const std::exception& error) {
    console_line(std::string("Markers: no marker row: ") + error.what());
  }
  // pins_on_board decides here rather than the setting, because the setting only counts from the
  // next connect.
  if (session.pins_on_board) {
    for (int row : trigger_pin_rows(s.board->board_id())) rows.push_back(row);
    session.pin_rows = static_cast<int>(trigger_pins().size());
  }
  return rows;
}

void split_event_rows(DrainResult& drained) {
  const State& s = state();
  const MarkerSession& session = marker_session();
  // With a marker row and three pins, count is 4; with 8 selected channels the block must then
  // have 12 rows.
  const Eigen::Index count = (session.marker_row ? 1 : 0) + session.pin_rows;
  // A block of another shape is left whole for the hand-over to report.
  if (count == 0 || !drained.block ||
      drained.block->rows() != static_cast<Eigen::Index>(s.selected_channels.size()) + count)
    return;
  RowMatrix& block = *drained.block;
  // The EEG rows are copied into a separate matrix first, so block is not assigned from a view of
  // itself.
  drained.events = block.bottomRows(count);
  RowMatrix eeg = block.topRows(block.rows() - count);
  block = std::move(eeg);
}

void add_event_row_markers(const DrainResult& drained, long long first_sample) {
  if (drained.events.rows() == 0 || drained.events.cols() == 0) return;
  MarkerSession& session = marker_session();
  for (const Marker& marker : markers_in_event_rows(
           drained.events, first_sample, session.marker_row, session.pins, session.labels)) {
    add_marker(marker);
  }
}

namespace {

// False, with the message, when a marker cannot be inserted now.
bool marker_insert_allowed() {
  State& s = state();
  // Both a running stream and a board are needed, since insert_marker goes to the board.
  if (s.streaming && s.board) return true;
  show_message(MessageKind::Information, QStringLiteral("Not streaming"),
               QStringLiteral("Markers are added to the running stream. Start the stream first."),
               s.win);
  return false;
}

void insert_board_marker(double value) {
  State& s = state();
  try {
    s.board->insert_marker(value);
  } catch (const std::exception& error) {
    show_message(MessageKind::Warning, QStringLiteral("Marker not added"),
                 QString::fromStdString(error.what()), s.win);
  }
}

}  // namespace

void insert_key_marker(int digit) {
  // A digit outside 1-9 is dropped without a message.
  if (digit < 1 || digit > 9 || !marker_insert_allowed()) return;
  insert_board_marker(static_cast<double>(digit));
}

void insert_button_marker() {
  if (!marker_insert_allowed()) return;
  const State& s = state();
  // Without the widgets the value is 1.0 and the label is empty; an empty label later resolves as
  // "Marker <value>".
  const double value = s.marker_value_spin ? s.marker_value_spin->value() : 1.0;
  const std::string label =
      s.marker_label_edit ? s.marker_label_edit->text().trimmed().toStdString() : std::string();
  // The board gets the token, not the chosen value; resolve swaps it back when the marker row
  // returns it.
  insert_board_marker(marker_session().labels.add_button(value, label));
}

namespace {

// Sends a board mode command; true when the board took it.
bool send_trigger_mode(const char* command, const char* what) {
  State& s = state();
  try {
    const std::string reply = s.board->config_board(command);
    console_line(std::string("Trigger inputs ") + what + ": " + quoted_form(reply));
    // A reply starting with "Failure" counts as refused; any other reply is taken as accepted.
    return reply.rfind("Failure", 0) != 0;
  } catch (const std::exception& error) {
    console_line(std::string("Trigger inputs ") + what + " failed: " + error.what());
    return false;
  }
}

}  // namespace

void enable_trigger_inputs() {
  State& s = state();
  MarkerSession& session = marker_session();
  // Cleared first, so a skipped or refused command leaves the pins unread at this connect.
  session.pins_on_board = false;
  if (!s.TRIGGER_INPUTS || !s.board || !s.board_prepared) return;
  session.pins_on_board = send_trigger_mode("/3", "on");
}

void disable_trigger_inputs() {
  State& s = state();
  MarkerSession& session = marker_session();
  if (!session.pins_on_board) return;
  // Cleared before the command, so a failed "off" still stops the pins being read.
  session.pins_on_board = false;
  if (s.board && s.board_prepared) send_trigger_mode("/0", "off");
}

void open_recording_events(const std::string& recording_path, FileCreation creation) {
  State& s = state();
  MarkerSession& session = marker_session();
  session.events.reset();
  // Set even if the events file fails below, so the BDF+ annotations keep the right offset.
  session.bdf_first_sample = s.samples_received_total;
  const std::string path = events_file_path(recording_path);
  try {
    RecordingEvents events;
    events.file = open_csv_file(path, creation);
    events.first_sample = s.samples_received_total;
    events.fs = s.FS;
    std::string header = EVENTS_TSV_HEADER;
    write_csv_rows(events.file, header);
    // The events file is only kept once its header is written; on failure record_marker skips the
    // file.
    session.events = std::move(events);
  } catch (const std::exception& error) {
    // The recording goes on without it; for a BDF+ file the annotations still hold the markers.
    console_line(std::string("Events file not written: ") + error.what());
  }
}

void flush_recording_events() {
  MarkerSession& session = marker_session();
  if (!session.events || session.events->pending.empty()) return;
  try {
    write_csv_rows(session.events->file, session.events->pending);
  } catch (const std::exception& error) {
    console_line(std::string("Events file write failed: ") + error.what());
    try {
      close_csv_file(session.events->file);
    } catch (...) {
    }
    // After a failed write the file is dropped, and later markers go only to the BDF+ annotations.
    session.events.reset();
  }
}

std::optional<std::string> close_recording_events() {
  // Runs before the events check, so these markers still reach the BDF+ annotations when no events
  // file is open.
  record_network_markers_at_recording_end(record_marker);
  MarkerSession& session = marker_session();
  if (!session.events) return std::nullopt;
  std::optional<std::string> failure;
  try {
    if (!session.events->pending.empty())
      write_csv_rows(session.events->file, session.events->pending);
  } catch (const std::exception& error) {
    failure = error.what();
  }
  try {
    close_csv_file(session.events->file);
  } catch (const std::exception& error) {
    // The first error is kept, and the file is closed even after a failed write.
    if (!failure) failure = error.what();
  }
  session.events.reset();
  return failure;
}

std::string marker_info_text(long long count, const std::optional<Marker>& last, int fs) {
  std::string text = "Markers: " + std::to_string(count);
  if (count > 0 && last) {
    char at[48];
    // A sample of 1250 at 250 Hz reads "5.000". An fs of zero or below divides by 1.
    std::snprintf(at, sizeof at, "%.3f", static_cast<double>(last->sample) / (fs > 0 ? fs : 1));
    text += " \u2022 last: " + marker_text(*last) + " at " + at + " s";
  }
  return text;
}

}  // namespace corvane
