// The markers' part of a running session (GUI thread): the event rows the acquisition worker
// hands over after the EEG rows, the key and Marker-button source over BrainFlow's insert_marker,
// the trigger-pin source, and the recording sinks (the events file beside every recording, the
// BDF+ annotations).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "hardware/acquisition.h"
#include "logging_utils.h"
#include "markers/marker.h"
#include "markers/marker_rows.h"
#include "markers/shown_markers.h"

namespace corvane {

// The events file of the running recording and the lines waiting for its next flush.
struct RecordingEvents {
  CsvFile file;
  std::string pending;
  long long first_sample = 0;  // the stream's sample that is the recording's sample 0
  int fs = 0;
};

struct MarkerSession {
  MarkerLabels labels;
  PinLevels pins;
  // The rows the worker hands over after the EEG rows: the marker row, then the trigger pins.
  bool marker_row = false;
  int pin_rows = 0;
  // The board was put into digital-read mode at this connect. The setting may change while
  // connected; it counts from the next connect, so the pins are read, and the mode turned off at
  // disconnect, by this instead.
  bool pins_on_board = false;
  std::optional<RecordingEvents> events;
  // The stream's sample that is sample 0 of the open BDF+ file.
  long long bdf_first_sample = 0;
  // The newest markers, for the lines on the traces: at most one per sample of the display ring.
  ShownMarkers shown;
};

// The session's marker record, created on first use.
MarkerSession& marker_session();

// The board rows the worker keeps after the EEG rows for a stream that starts now (the marker
// row, and the trigger pins when the trigger inputs are on); forgets the last stream's pin levels,
// button labels, marker lines and the LSL markers it left waiting (told as dropped).
std::vector<int> start_marker_rows();
// Moves the rows after the EEG rows from `drained.block` to `drained.events`.
void split_event_rows(DrainResult& drained);
// Adds the markers in the event rows of a block whose first column is the stream's sample
// `first_sample`.
void add_event_row_markers(const DrainResult& drained, long long first_sample);

// Key 1-9 and the Marker button: the value goes to BrainFlow's insert_marker and comes back in
// the marker row of the next sample. Refused with a message when no stream runs.
void insert_key_marker(int digit);
void insert_button_marker();

// The trigger inputs: the board command that turns digital-read mode on at connect when the
// setting is on, and the one that turns it off at disconnect when it was turned on. Failures are
// console lines, not errors.
void enable_trigger_inputs();
void disable_trigger_inputs();

// Recording sinks, called by the recorder: a recording of the stream's samples from the next one
// handed over opens its events file; the events reach the file when the rows do; closing first
// records the LSL markers stamped after the newest sample at that sample (with a note on the
// console), then writes the rest. The events file is created as its recording was: exclusively,
// or replacing the one beside a recording a person chose to replace.
void open_recording_events(const std::string& recording_path,
                           FileCreation creation = FileCreation::exclusive);
void flush_recording_events();
// An error text when the events file could not all be written; nullopt otherwise.
std::optional<std::string> close_recording_events();

// "Markers: N • last: <label> at <s> s" (or "Markers: 0") for the session info panel.
std::string marker_info_text(long long count, const std::optional<Marker>& last, int fs);

}  // namespace corvane
