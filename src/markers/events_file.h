// The events file written beside a recording, "<name>_events.tsv": one tab-separated line per
// marker under a fixed header, onsets in seconds from the recording's first sample. Pure.
#pragma once

#include <string>
#include <string_view>

#include "markers/marker.h"

namespace corvane {

// The header line, newline included: onset, duration, sample, value, trial_type, source.
constexpr const char* EVENTS_TSV_HEADER = "onset\tduration\tsample\tvalue\ttrial_type\tsource\n";

// "<dir>/<name>_events.tsv" for the recording "<dir>/<name>.csv" or "<dir>/<name>.bdf" (suffix in
// any letter case); any other name keeps its suffix: "a.dat" gives "a.dat_events.tsv".
std::string events_file_path(const std::string& recording_path);

// The text as one valid UTF-8 field of a tab-separated line: every invalid byte becomes U+FFFD,
// and tabs, line breaks and the other control characters become spaces.
std::string safe_marker_text(std::string_view text);

// A marker value as short as it reads back: whole values without decimals ("3", "-12"), others
// in the shortest round-trip form ("0.5", "1e-05"); nan, inf and -inf as they are named.
std::string marker_value_text(double value);

// What a marker is called where one text stands for it (BDF+ annotations, the lines on the
// traces, the session info): its label made safe; without one its value, or "n/a" for a marker of
// text alone (from a stream of strings) whose text is empty, as the events file writes it.
std::string marker_text(const Marker& marker);

// Appends the marker's line for a recording whose first sample is the stream's sample
// `first_sample`, at `fs` samples per second: onset = (sample - first_sample) / fs with six
// decimals, duration 0 (markers are instants), the recording's sample index, the value, the label
// (n/a when empty) and the source; a value that is not a number (a marker of text alone) is n/a.
void append_events_row(std::string& out, const Marker& marker, long long first_sample, int fs);

}  // namespace corvane
