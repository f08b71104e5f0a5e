// BDF+ recording of raw samples through EDFlib: the header of a recording, microvolts to 24-bit
// counts, one data record of 1 s per write, the padded last record with its end annotation, and
// the checks that turn a write EDFlib does not report into an error. GUI thread only (EDFlib's
// open and close are not thread-safe).
#pragma once

#include <array>
#include <cstddef>
#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "logging_utils.h"
#include "matrix.h"

namespace corvane {

constexpr int BDF_DIGITAL_MIN = -8388608;
constexpr int BDF_DIGITAL_MAX = 8388607;
// The annotation written where the samples end when the last data record is padded.
constexpr const char* BDF_END_ANNOTATION = "Recording ends";
// Each data record carries its own annotations, written with the record (EDFlib would write them
// only when the file is closed, so a killed process would leave none): a record has
// BDF_ANNOTATION_SIGNALS places, one annotation each. The loss annotations of one record take at
// most BDF_LOSS_ANNOTATIONS_PER_RECORD places (the runs beyond the last but one are joined into
// one that spans them) and come first; markers take the places left, but one, which stays free for
// a loss annotation at the close; the last record holds the end annotation. A burst of
// BDF_MARKER_BURST markers fits in any record; markers beyond a record's places wait for the next
// record, and at the close the waiting ones fill the places left free in earlier records.
constexpr int BDF_LOSS_ANNOTATIONS_PER_RECORD = 7;
constexpr int BDF_MARKER_BURST = 20;
constexpr int BDF_ANNOTATION_SIGNALS = BDF_LOSS_ANNOTATIONS_PER_RECORD + BDF_MARKER_BURST + 1;
// Longest annotation text EDFlib writes, in bytes.
constexpr std::size_t BDF_ANNOTATION_MAX_BYTES = 40;
// Markers past this many waiting for room are counted as lost instead of kept in memory (at 1000
// markers a second the file has room for 20 of each second's).
constexpr std::size_t BDF_MARKERS_WAITING_MAX = 100000;
// "Samples lost: N", written where a run of N samples with values missing (NaN) begins.
std::string bdf_loss_annotation(long long samples);

// One signal per recorded channel.
struct BdfSignal {
  std::string label;     // as the time-series rows show it, e.g. "EEG ch01"
  double full_scale_uv;  // the physical range is -full_scale_uv .. +full_scale_uv
};

// What the header of a recording says; the start is local wall-clock time.
struct BdfHeader {
  std::vector<BdfSignal> channels;
  int fs = 250;  // samples per second, and so per 1 s data record
  std::string equipment;
  int year = 2000, month = 1, day = 1, hour = 0, minute = 0, second = 0, millisecond = 0;
};

// The header for a recording that starts now.
BdfHeader bdf_header_now(std::vector<BdfSignal> channels, int fs, std::string equipment);

// The count a reader maps back to within half a count of `uv` on a signal of +/- full_scale_uv
// over the 24-bit range; beyond the range it is clamped, and a value that is not a number gives 0.
int bdf_digital_value(double uv, double full_scale_uv);

// Where the data records begin, how long each is, and where in a record its annotation signals
// ("BDF Annotations", after the data signals) lie, read from a written header; no value when the
// text is not a whole header.
struct BdfLayout {
  long long header_bytes = 0;
  long long record_bytes = 0;
  long long annotation_offset = 0;        // bytes from a record's start to its first annotation
  long long annotation_signal_bytes = 0;  // bytes of each annotation signal in a record
  int annotation_signals = 0;
};
std::optional<BdfLayout> bdf_layout(std::string_view header);

// A failure of the recording file; what() names the file and the system's error text.
class BdfFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An open BDF+ recording.
struct BdfFile {
  int handle = -1;  // EDFlib's
  // Our own descriptor on the same file: EDFlib reports no failed write, so its size is checked
  // after every record, and on failure the file is cut back to its whole records.
  int fd = -1;
  std::string path;
  int fs = 0;
  std::vector<double> full_scale_uv;
  std::vector<int> record;  // one data record, signal after signal, as EDFlib takes it
  int filled = 0;           // samples of the current record
  long long records = 0;    // whole records handed to EDFlib
  std::optional<BdfLayout> layout;
  long long samples_kept = 0;  // after a failure: the samples of the whole records in the file
  // A value that is missing (NaN) holds the signal's last count; each run of samples with values
  // missing gets one annotation where it begins.
  std::vector<int> held;
  long long lost_run_start = 0;
  long long lost_run = 0;
  // Runs ended since the last record was written: (first sample, samples, last sample + 1).
  std::vector<std::array<long long, 3>> lost_runs;
  long long samples_lost = 0;  // in the annotations written so far
  // Markers wait here, cut to length, until the records written have room for them: handed to
  // EDFlib at once, a burst could take the places of later loss annotations.
  std::deque<std::pair<long long, std::string>> markers_waiting;
  std::vector<unsigned char> places_used;  // annotation places taken, record by record
  long long start_subsecond = 0;           // the start's fraction of a second, in 100 ns
  long long markers_lost = 0;              // after closing: those that did not fit in the file
};

// The time-stamped annotation list (TAL) of one annotation: onset and duration in units of 100 µs
// from the file's start (a negative duration: none), then the text.
std::string bdf_annotation_tal(long long onset, long long duration, std::string_view text);

// Creates the file (exclusively, or replacing one a person confirmed: see open_csv_file) and sets
// its header. Throws BdfFileError.
BdfFile open_bdf_file(const std::string& path, const BdfHeader& header,
                      FileCreation creation = FileCreation::exclusive);
// Appends a block (rows = channels, columns = samples, µV); each record that fills is written
// and counted in the header at once, so that a file whose process dies still reads to it.
// Missing values (NaN) hold the signal's last value and are annotated as lost samples.
// On failure the file is closed with its whole records kept, and BdfFileError is thrown.
void write_bdf_block(BdfFile& file, const RowMatrix& block);
// Adds a marker annotation at the recording's sample `sample` (0 = the first; it may lie before
// the samples written so far) with `text` (UTF-8, cut to BDF_ANNOTATION_MAX_BYTES at a character
// boundary; control characters become spaces). It is written with the next whole record that has
// a place for it (see BDF_ANNOTATION_SIGNALS); what never finds one is counted in markers_lost.
void write_bdf_marker(BdfFile& file, long long sample, const std::string& text);
// Writes the last partial record padded with each signal's last value, with the end annotation
// at the first padded sample, and closes the file. Throws BdfFileError, after keeping the whole
// records that reached the file. Nothing happens to a file that is already closed.
void close_bdf_file(BdfFile& file);
// The file's samples per signal so far, written or waiting.
inline long long bdf_samples(const BdfFile& file) {
  return file.records * file.fs + file.filled;
}

}  // namespace corvane
