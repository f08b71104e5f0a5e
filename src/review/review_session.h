// Review of a recording in the main window: opening and closing a file, the file source in the
// acquisition worker's place, and the transport bar (play/pause, seek, jumps, speed, loop).
// GUI thread only.
#pragma once

#include <QString>
#include <string>
#include <vector>

#include "markers/marker.h"

class QWidget;

namespace corvane {

// Text of a position for the transport: "m:ss", or "h:mm:ss" from an hour up.
std::string review_clock_text(double seconds);
// The speeds offered, slowest first.
inline constexpr double REVIEW_SPEEDS[] = {0.5, 1.0, 2.0, 4.0, 8.0};
// Seconds the Left and Right keys jump.
inline constexpr double REVIEW_JUMP_SEC = 5.0;

// Builds the "Open Recording…" button (control bar) and the hidden transport bar (under the
// control bar), with their keys. Called once by the window construction.
void build_review_controls();

// Asks for a file and opens it for review.
void open_recording_dialog();
// Opens a recording for review and starts playing it; false (after a message naming the file and
// the fault) when it cannot be opened or a stream or recording is running.
bool open_recording_file(const QString& path);
// Ends the review: the file source stops, the file is closed and the window returns to the
// board's state. Nothing happens when no file is open.
void close_recording_review();
bool review_active();

void toggle_review_playing();
// Moves the review to a sample: the display is filled at once with the samples before it, and
// the display filters restart from a steady state there.
void seek_review(long long sample);
void jump_review(double seconds);
void set_review_speed(double speed);
void set_review_loop(bool loop);
// Transport texts and slider from the file source's position; end, late file faults and the
// index's progress. Run by the transport's own timer.
void update_review_transport();

// The file's events on the samples the display counted from `first` up to `end` (the count of
// samples taken from the hand-off, as State::samples_received_total), as markers on that count,
// in sample order.
std::vector<Marker> review_markers(long long first, long long end);

}  // namespace corvane
