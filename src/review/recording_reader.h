// Readers of the recordings the application writes, for review: a CSV file through an index of row
// offsets built by a background thread, and a BDF+/EDF+ file through EDFlib, read by data record.
// Memory does not grow with the file's length. A reader is used by one thread at a time: callers
// that share one between threads hold its lock (`lock()`) around each call.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "matrix.h"

namespace corvane {

// A failure to open or read a recording; what() names the file and the line or record at fault.
class RecordingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An event kept with a recording: from the events file beside a CSV, or a BDF+ annotation.
struct RecordingEvent {
  long long sample = 0;  // the sample (row) it belongs to, from the file's first sample
  double onset = 0.0;    // seconds from the first sample
  std::string label;
  std::string value;   // as written; empty when the file has none
  std::string source;  // "key", "lsl:<stream>", "pin", "annotation", ...
};

struct RecordingInfo {
  std::string path;
  std::string format;  // "CSV", "BDF+", "BDF", "EDF+" or "EDF"
  int fs = 0;          // samples per second
  std::vector<std::string> channels;
  // What the user should know but that does not stop the review: skipped signals, an incomplete
  // last row, an events file that could not be read.
  std::vector<std::string> notes;
};

class RecordingReader {
 public:
  virtual ~RecordingReader() = default;
  const RecordingInfo& info() const { return info_; }
  // Samples that can be read now. A CSV being indexed grows to its final count.
  virtual long long available_samples() const = 0;
  // True once the count is final (the CSV index has reached the end or a bad line).
  virtual bool complete() const = 0;
  // How far the CSV index has come, 0..1 (1 for BDF+).
  virtual double index_progress() const { return 1.0; }
  // A fault found after opening (the CSV index stops at a bad line): the message, or empty.
  virtual std::string late_error() const { return {}; }
  // Samples [first, first + count) of every channel (rows = channels), in µV; a lost sample is
  // NaN. Asking beyond available_samples() throws RecordingError.
  virtual RowMatrix read(long long first, long long count) = 0;
  const std::vector<RecordingEvent>& events() const { return events_; }
  std::mutex& lock() { return mutex_; }

 protected:
  RecordingInfo info_;
  std::vector<RecordingEvent> events_;

 private:
  std::mutex mutex_;
};

// Opens a recording by its ending (.csv, or .bdf / .edf of any case). Throws RecordingError.
std::unique_ptr<RecordingReader> open_recording(const std::string& path);

// The rules of the CSV recordings, exposed for tests.
namespace csv_review {
// Rows between two entries of the row-offset index.
constexpr long long INDEX_STRIDE = 256;
// The longest line read as a row: a row of 16 channels is under 400 bytes; a longer line is
// refused whole without being read to its end.
constexpr std::size_t MAX_LINE_BYTES = 64 * 1024;
// The largest events file read (it is read whole): about a million events.
constexpr long long MAX_EVENTS_FILE_BYTES = 64LL * 1024 * 1024;
// The channel names of a header line "SampleIndex,TimeSec,<names>"; throws RecordingError naming
// `path` when the line is not such a header.
std::vector<std::string> parse_header(std::string_view line, const std::string& path);
// Parses one data row of `channels` values into `values`. Returns an empty string when the row
// is whole and good, else the reason (line numbers are added by the caller).
std::string parse_row(std::string_view line, long long expected_index, std::size_t channels,
                      std::vector<double>& values);
// Where the index entry for a row lives and how many rows to skip after it.
struct IndexPosition {
  long long entry;
  long long skip;
};
inline IndexPosition index_position(long long row) {
  return {row / INDEX_STRIDE, row % INDEX_STRIDE};
}
// `<base>_events.tsv` for `<base>.csv`.
std::string events_path_for(const std::string& csv_path);
// The events of an events file's text; a bad row adds a note instead of an event.
std::vector<RecordingEvent> parse_events(std::string_view text, int fs,
                                         std::vector<std::string>& notes, const std::string& path);
}  // namespace csv_review

}  // namespace corvane
