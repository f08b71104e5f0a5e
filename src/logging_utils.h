// Console output of Corvane EEG (the category-switched diagnostics log, the text and quoted forms
// of values, whole-line console writes; safe from any thread) and the CSV recorder of raw samples
// (GUI thread only).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "matrix.h"

namespace corvane {

// Writes one line (a newline is appended) to standard output as a whole: lines written by two
// threads never interleave.
void console_line(std::string_view text);

// The quoted form of a command or board reply: 'd', "it's", '\n', 'µV' and so on. Control
// characters and bytes that are not valid UTF-8 are written as \xNN, so the result is valid UTF-8
// whatever the reply held.
std::string quoted_form(std::string_view text);

// A real written with at least one decimal and no more digits than it needs: 4.0, 0.5, 13.25.
std::string real_text(double value);

// Plain text forms of values joined into a diagnostics line.
inline std::string text_form(const std::string& value) {
  return value;
}
inline std::string text_form(std::string_view value) {
  return std::string(value);
}
inline std::string text_form(const char* value) {
  return value;
}
inline std::string text_form(bool value) {
  return value ? "True" : "False";
}
inline std::string text_form(std::nullopt_t) {
  return "None";
}
template <typename T, std::enable_if_t<std::is_integral_v<T>, int> = 0>
std::string text_form(T value) {
  return std::to_string(value);
}
template <typename T, std::enable_if_t<std::is_floating_point_v<T>, int> = 0>
std::string text_form(T value) {
  return real_text(static_cast<double>(value));
}
template <typename T>
std::string text_form(const std::optional<T>& value) {
  return value ? text_form(*value) : std::string("None");
}
template <typename T>
std::string text_form(const std::vector<T>& values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out += ", ";
    out += text_form(values[i]);
  }
  return out + "]";
}

// Local wall-clock time of day as HH:MM:SS.mmm, milliseconds truncated from the microseconds.
std::string format_log_time(int hours, int minutes, int seconds, int microseconds);
std::string current_log_time();

// The switch rule of the log: the master switch, then the category's own switch (a category that
// is not listed counts as off).
bool debug_category_enabled(bool debug_mode,
                            const std::vector<std::pair<std::string, bool>>& categories,
                            std::string_view category);

// "[{time}] [{category}] {message}", with the values' text forms after the message.
std::string format_debug_line(std::string_view time, std::string_view category,
                              std::string_view message, const std::vector<std::string>& values);

// The configured switches of the application.
bool debug_category_enabled(std::string_view category);
void write_debug_line(std::string_view category, std::string_view message,
                      const std::vector<std::string>& values);

// Writes at most one diagnostics line: debug_log("board", "connect complete", "fs=250").
template <typename... Values>
void debug_log(std::string_view category, std::string_view message, const Values&... values) {
  if (!debug_category_enabled(category)) return;
  write_debug_line(category, message, std::vector<std::string>{text_form(values)...});
}

// CSV recording: the file's texts. Pure; lines end in CR LF.

// "EEG_CYTON8_2024_03_05_14_07_09.csv": CYTON8 for the cyton8 mode, DAISY16 for any other.
std::string recording_file_name(const std::string& board_mode, int year, int month, int day,
                                int hour, int minute, int second);
// The same name for the local time now.
std::string default_recording_file_name(const std::string& board_mode);
// Appends ".csv" unless the name already ends in it, in any letter case.
std::string with_csv_suffix(const std::string& name);

// The file types the recorder's save dialog offers, CSV first.
constexpr const char* RECORDING_FILE_FILTERS =
    "CSV Files (*.csv);;BDF+ Files (*.bdf);;All Files (*)";
constexpr const char* BDF_FILE_FILTER = "BDF+ Files (*.bdf)";
// True for a name ending in ".bdf", in any letter case: such a file is recorded as BDF+.
bool is_bdf_path(const std::string& name);
// The file a chosen name records to: a name ending in .bdf or .csv as it is; otherwise ".bdf"
// when the BDF+ type was picked in the dialog, ".csv" when not.
std::string recording_file_path(const std::string& chosen, bool bdf_type_picked);

// Appends one CSV field, quoted (with its double quotes doubled) only when it holds a comma, a
// double quote or a line break.
void append_csv_field(std::string& out, std::string_view field);

// "SampleIndex,TimeSec,{names...}" with a field quoted only when it holds a comma, a double quote
// or a line break.
std::string csv_header_row(const std::vector<std::string>& channel_names);

// Longest text format_sample_value writes.
constexpr std::size_t SAMPLE_VALUE_MAX_CHARS = 32;
// Writes the shortest decimal text that reads back as the same double, from `out` on, and
// returns the end: whole values keep one decimal (12.0, -0.0), magnitudes below 1e-4 (zero apart)
// or from 1e16 up take the exponent form (1e-05, 1.5e+16), and nan, inf, -inf.
char* format_sample_value(char* out, double value);
std::string sample_value_text(double value);

// Appends one row per column of `block` (rows = channels, µV): the running index from
// `first_index`, index / fs with 6 decimals, then the column's values.
void append_csv_rows(std::string& out, const RowMatrix& block, long long first_index, int fs);

// "Rec: {minutes}:{seconds}" for `samples` at `fs`, both at least two digits; minutes not capped.
std::string recording_clock_text(long long samples, int fs);
// A length of `seconds` as "M:SS" ("MM:SS" with `pad_minutes`), or "H:MM:SS" from an hour on.
std::string clock_text(long long seconds, bool pad_minutes);
// A recording's length as "MM:SS", or "H:MM:SS" from an hour on.
std::string recording_duration_text(long long samples, int fs);
// A file size in SI units: "512 B", "12.3 kB", "4.6 MB", "1.25 GB".
std::string file_size_text(long long bytes);
// The recording line while recording and after the stop:
// "Recording {name} · {duration} · {size} · {rows} rows" and "Saved {name} · {duration} · {size}".
std::string recording_progress_text(const std::string& name, long long samples, int fs,
                                    long long bytes);
std::string recording_saved_text(const std::string& name, long long samples, int fs,
                                 long long bytes);

// An open recording file. What the system has accepted is always whole rows: a write that fails
// part-way is cut back to the last complete row.
struct CsvFile {
  int fd = -1;
  std::string path;
  long long committed_bytes = 0;
  long long committed_rows = 0;  // header included
};

// A failure of the recording file; what() names the file and the system's error text.
class CsvFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a write into a file whose name was removed (the file or its folder deleted) reports.
constexpr const char* DELETED_FILE_TEXT = "the file has been deleted";

// How a file is created: a file that exists is refused (a recording never replaces a file), or
// replaced, where a person chose the name and confirmed it.
enum class FileCreation { exclusive, replace };

// Opens a recording file for writing (and reading with `read_write`) and holds an exclusive lock
// on it for as long as the descriptor is open, so that no other recording replaces it meanwhile:
// created exclusively, or emptied once the lock is held. Returns the descriptor, or -1 with
// `error` set to "{path}: {why}".
int open_recording_descriptor(const std::string& path, FileCreation creation, bool read_write,
                              std::string* error);

// Creates the file. Throws CsvFileError (for an existing file created exclusively too).
CsvFile open_csv_file(const std::string& path, FileCreation creation = FileCreation::exclusive);
// Hands `rows` (whole CSV rows) to the system and empties it. On failure the file is cut back to
// its last complete row, `rows` is emptied and CsvFileError is thrown; a file that has lost its
// name (deleted) is a failure too.
void write_csv_rows(CsvFile& file, std::string& rows);
// Closes the descriptor (once, even when closing fails). Throws CsvFileError.
void close_csv_file(CsvFile& file);

// Rows formatted since the last flush, and what they are formatted for.
struct CsvWriter {
  int fs = 0;
  int channel_count = 0;
  std::string pending;
};

// "%n" in a recording's name stands for a number: the first from 1 whose recording and events
// file are both free (`taken` tells whether a file exists). A name without it comes back as it is.
bool has_number_placeholder(const std::string& path);
std::string numbered_recording_path(const std::string& path,
                                    const std::function<bool(const std::string&)>& taken);
// The files of a recording at `path` (the recording, then its events file) that exist.
std::vector<std::string> existing_recording_files(const std::string& path);

// Recorder operations over `state` (GUI thread).

// Asks for a file and starts a recording, starting the stream first when it is not running.
void start_logging();
// The same without asking anybody: records to `path` (BDF+ for a .bdf name, else CSV with ".csv"
// added, "%n" numbered). An existing recording or events file is never replaced: the start is
// refused with a message. Returns whether the recording runs; `refused_existing` tells why not.
bool start_logging_to(const std::string& path, bool* refused_existing = nullptr);
// Ends the recording: the rows still waiting are written and the file is closed.
void stop_logging();
// Appends one block (rows = selected channels, columns = samples, µV) while a recording runs;
// about once per second of samples the rows reach the file. A failing write stops the recording
// and says so; the stream goes on.
void write_log_block(const RowMatrix& eeg_new);

}  // namespace corvane
