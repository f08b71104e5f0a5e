// Recording readers for review. The CSV index thread is the only other thread here: it owns the
// scan and publishes the row count and index entries under the reader's index mutex.
#include "review/recording_reader.h"

#include <edflib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "bdf_recording.h"
#include "logging_utils.h"

namespace corvane {
namespace {

// The cast to unsigned char keeps bytes above 127 out of tolower's undefined negative range.
std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Opens `path` for reading after the checks every format shares; returns the descriptor.
int open_checked(const std::string& path, long long& size) {
  // stat runs before open, so a folder, named pipe or device is refused without being opened;
  // opening a pipe for reading would wait for a writer.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    throw RecordingError("Cannot open " + path + ": " + std::strerror(errno));
  }
  if (S_ISDIR(info.st_mode)) throw RecordingError(path + " is a folder, not a recording.");
  if (!S_ISREG(info.st_mode)) throw RecordingError(path + " is not a regular file.");
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw RecordingError("Cannot open " + path + ": " + std::strerror(errno));
  size = static_cast<long long>(info.st_size);
  // The caller never receives the descriptor on this path, so it is closed before throwing.
  if (size == 0) {
    ::close(fd);
    throw RecordingError(path + " is empty.");
  }
  return fd;
}

// Only one carriage return is dropped, so lines of a CRLF file parse like LF lines; the newline
// itself is already gone.
std::string_view trim_line_end(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Always at least one field: an empty line gives one empty field, "a,,b" gives three and "a,"
// gives two. The views point into line and last only as long as its text.
std::vector<std::string_view> split(std::string_view line, char separator) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = line.find(separator, start);
    if (end == std::string_view::npos) {
      fields.push_back(line.substr(start));
      return fields;
    }
    fields.push_back(line.substr(start, end - start));
    start = end + 1;
  }
}

bool parse_double(std::string_view text, double& value) {
  if (text.empty()) return false;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  // A leading plus is refused outright, and the whole text must be used, so "1.5 " or "1.5x" fail.
  // from_chars also reads "nan" and "inf", which parse_row tells apart afterwards.
  if (*first == '+') return false;
  const auto result = std::from_chars(first, last, value);
  return result.ec == std::errc() && result.ptr == last;
}

bool parse_integer(std::string_view text, long long& value) {
  if (text.empty()) return false;
  // A value past long long's range comes back as result_out_of_range and fails, as does any
  // trailing text.
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

// Reads whole lines from a descriptor from an offset onwards, through a fixed buffer. A line
// longer than MAX_LINE_BYTES is not read to its end: whatever follows it, it is no row, and a
// file of one endless line would otherwise be held in memory whole.
class LineReader {
 public:
  // too_long marks a line beyond MAX_LINE_BYTES; the reader does not move past it, so calling next
  // again returns too_long again.
  enum class Next { line, end, too_long };
  LineReader(int fd, long long offset) : fd_(fd), offset_(offset) {}
  // The next whole line without its end; `end` at the end of the file (a last line without its
  // end is not returned: `tail()` tells whether one was there).
  Next next(std::string_view& line, long long& line_offset) {
    while (true) {
      // The search starts at pos_, the first byte not yet returned, so bytes before it are not
      // scanned again.
      const std::size_t end = buffer_.find('\n', pos_);
      if (end != std::string::npos) {
        // A line found whole is still refused when longer than the limit, the same as one whose
        // end has not been read.
        if (end - pos_ > csv_review::MAX_LINE_BYTES) return Next::too_long;
        // The view points into buffer_ and lasts only until the next call, which may erase or grow
        // the buffer.
        line = std::string_view(buffer_).substr(pos_, end - pos_);
        line_offset = buffer_offset_ + static_cast<long long>(pos_);
        pos_ = end + 1;
        return Next::line;
      }
      // No newline in the unread part and it already exceeds the limit: stop before reading
      // another chunk, so the buffer stays near MAX_LINE_BYTES plus one CHUNK.
      if (buffer_.size() - pos_ > csv_review::MAX_LINE_BYTES) return Next::too_long;
      // Returned bytes are dropped and buffer_offset_ moves on by the same count, so line offsets
      // stay offsets in the file.
      buffer_.erase(0, pos_);
      buffer_offset_ += static_cast<long long>(pos_);
      pos_ = 0;
      const std::size_t had = buffer_.size();
      buffer_.resize(had + CHUNK);
      // pread reads at offset_ without using the descriptor's own position, so the index thread
      // and read() can each run a LineReader on the same descriptor.
      const ssize_t got = ::pread(fd_, buffer_.data() + had, CHUNK, offset_);
      // A read error ends the lines the same way as the end of the file.
      if (got <= 0) {
        buffer_.resize(had);
        return Next::end;
      }
      buffer_.resize(had + static_cast<std::size_t>(got));
      offset_ += got;
    }
  }
  // Bytes after the last whole line, once next() has returned `end`.
  std::size_t tail() const { return buffer_.size() - pos_; }
  // The file offset of the first byte not yet returned: after a 41-byte header line, newline
  // included, read from offset 0, it is 41.
  long long consumed() const { return buffer_offset_ + static_cast<long long>(pos_); }

 private:
  static constexpr std::size_t CHUNK = 1 << 18;
  int fd_;
  long long offset_;
  // Initialised from offset_, which is declared above it and so is set first.
  long long buffer_offset_ = offset_;
  std::string buffer_;
  std::size_t pos_ = 0;
};

// Why a line over MAX_LINE_BYTES is refused, for the line's message.
const std::string LONG_LINE_REASON = "not a row (the line runs on for more than " +
                                     std::to_string(csv_review::MAX_LINE_BYTES / 1024) + " kB)";

class CsvReader final : public RecordingReader {
 public:
  // The order matters: read_start fixes the channels and rate, read_events needs the rate, and the
  // index thread starts only once both are set, since it reads info_.channels and data_offset_.
  explicit CsvReader(const std::string& path) {
    info_.path = path;
    info_.format = "CSV";
    // open_checked throws before a descriptor exists; once it returns, a throw from read_start
    // must close the descriptor here, as no destructor runs for a constructor that throws.
    fd_ = open_checked(path, size_);
    try {
      read_start();
    } catch (...) {
      ::close(fd_);
      throw;
    }
    read_events();
    indexer_ = std::thread([this] { build_index(); });
  }
  ~CsvReader() override {
    // The thread is stopped and joined before the descriptor it reads from is closed.
    stop_.store(true);
    if (indexer_.joinable()) indexer_.join();
    ::close(fd_);
  }

  long long available_samples() const override { return rows_.load(); }
  bool complete() const override { return complete_.load(); }
  double index_progress() const override {
    if (complete_.load()) return 1.0;
    // scanned_ moves only every 1024 rows, so the fraction trails the scan by up to that many rows
    // until the index completes.
    return size_ > 0 ? static_cast<double>(scanned_.load()) / static_cast<double>(size_) : 1.0;
  }
  std::string late_error() const override {
    std::lock_guard<std::mutex> guard(index_mutex_);
    return late_error_;
  }

  RowMatrix read(long long first, long long count) override {
    const long long available = rows_.load();
    // Only rows the index thread has already checked can be read; a range reaching past them fails
    // even while indexing goes on.
    if (first < 0 || count < 0 || first + count > available) {
      throw RecordingError(info_.path + ": samples " + std::to_string(first) + " to " +
                           std::to_string(first + count) + " are beyond the " +
                           std::to_string(available) + " rows read so far.");
    }
    const int channels = static_cast<int>(info_.channels.size());
    RowMatrix out(channels, count);
    if (count == 0) return out;
    // Reading starts at row where.entry * INDEX_STRIDE, whose offset index_ holds, and lines
    // before first are passed over unparsed.
    const auto where = csv_review::index_position(first);
    long long offset = 0;
    {
      // The lock is held only to copy one offset, since the index thread may be growing index_ at
      // the same time.
      std::lock_guard<std::mutex> guard(index_mutex_);
      offset = index_.at(static_cast<std::size_t>(where.entry));
    }
    LineReader lines(fd_, offset);
    std::vector<double> values;
    std::string_view line;
    long long line_offset = 0;
    long long row = where.entry * csv_review::INDEX_STRIDE;
    long long column = 0;
    LineReader::Next got = LineReader::Next::line;
    while (column < count && (got = lines.next(line, line_offset)) == LineReader::Next::line) {
      if (row >= first) {
        // Each row is checked again as it is read, with its row number as the expected
        // SampleIndex.
        const std::string reason =
            csv_review::parse_row(trim_line_end(line), row, info_.channels.size(), values);
        if (!reason.empty()) throw RecordingError(line_error(row, reason));
        for (int c = 0; c < channels; ++c) out(c, column) = values[static_cast<std::size_t>(c)];
        ++column;
      }
      ++row;
    }
    // Fewer rows than asked: the file ended, or a line ran past MAX_LINE_BYTES.
    if (column < count) {
      throw RecordingError(line_error(
          row, got == LineReader::Next::too_long ? LONG_LINE_REASON : "the file ends early"));
    }
    return out;
  }

 private:
  std::string line_error(long long row, const std::string& reason) const {
    // Line 1 is the header; row 0 is line 2.
    return info_.path + ", line " + std::to_string(row + 2) + ": " + reason + ".";
  }

  // Runs on the constructing thread and reads only the header and rows 0 and 1; build_index later
  // checks every row again from data_offset_.
  void read_start() {
    LineReader lines(fd_, 0);
    std::string_view line;
    long long offset = 0;
    const LineReader::Next first = lines.next(line, offset);
    if (first == LineReader::Next::too_long) {
      throw RecordingError(info_.path +
                           ", line 1: not a recording of this application (the line runs on for "
                           "more than " +
                           std::to_string(csv_review::MAX_LINE_BYTES / 1024) + " kB).");
    }
    if (first == LineReader::Next::end) {
      throw RecordingError(info_.path + ": the first line (the header) is incomplete.");
    }
    info_.channels = csv_review::parse_header(trim_line_end(line), info_.path);
    // The first byte after the header line, where build_index and the row numbering start.
    data_offset_ = lines.consumed();
    // The rate from the second row's time (TimeSec = 1 / FS); a file of one row falls back on the
    // mode in its name.
    std::vector<double> values;
    double time1 = 0.0;
    // Both rows are checked here, so a broken start throws from the constructor rather than
    // showing up later as a late error.
    for (long long row = 0; row < 2; ++row) {
      const LineReader::Next got = lines.next(line, offset);
      // A header-only or one-row file leaves time1 at 0.
      if (got == LineReader::Next::end) break;
      if (got == LineReader::Next::too_long)
        throw RecordingError(line_error(row, LONG_LINE_REASON));
      const std::string reason =
          csv_review::parse_row(trim_line_end(line), row, info_.channels.size(), values);
      if (!reason.empty()) throw RecordingError(line_error(row, reason));
      if (row == 1) {
        const auto fields = split(trim_line_end(line), ',');
        // parse_row has accepted this line, so fields[1] exists and parses.
        parse_double(fields[1], time1);
      }
    }
    if (time1 > 0.0) {
      // Row 1's TimeSec of 0.004 gives lround(250.0) = 250 Hz; 0.008 gives 125 Hz.
      info_.fs = static_cast<int>(std::lround(1.0 / time1));
    } else {
      // Any path containing "DAISY16" takes 125 Hz, any other 250 Hz.
      const bool daisy = info_.path.find("DAISY16") != std::string::npos;
      info_.fs = daisy ? 125 : 250;
      info_.notes.push_back("The file holds fewer than two rows; its rate is taken as " +
                            std::to_string(info_.fs) + " Hz.");
    }
    // TimeSec of 0.000001 would give 1,000,000 Hz and 3.0 would give lround(0.33) = 0; both are
    // refused.
    if (info_.fs <= 0 || info_.fs > 100000) {
      throw RecordingError(line_error(1, "TimeSec does not give a sample rate"));
    }
  }

  void read_events() {
    const std::string path = csv_review::events_path_for(info_.path);
    // Looked at before it is opened: opening a named pipe would wait for a writer, and the file
    // is read whole.
    struct stat file {};
    // No file at the events path means no events and no note.
    if (::stat(path.c_str(), &file) != 0) return;
    if (!S_ISREG(file.st_mode)) {
      info_.notes.push_back(path + " is not a regular file; its events are left out.");
      return;
    }
    // The size is checked before the whole file is read into memory.
    if (file.st_size > csv_review::MAX_EVENTS_FILE_BYTES) {
      info_.notes.push_back(path + " is " + file_size_text(file.st_size) +
                            ", larger than an events file can be; its events are left out.");
      return;
    }
    std::ifstream in(path, std::ios::binary);
    // An events file that cannot be opened is skipped without a note.
    if (!in) return;
    std::ostringstream text;
    text << in.rdbuf();
    // Needs info_.fs, so it runs after read_start.
    events_ = csv_review::parse_events(text.str(), info_.fs, info_.notes, path);
  }

  // Runs on indexer_. A row's index entry is pushed and the row parsed before rows_ grows past it,
  // so read() never sees a row count ahead of the index or of the checked rows.
  void build_index() {
    LineReader lines(fd_, data_offset_);
    std::vector<double> values;
    std::string_view line;
    long long offset = 0;
    long long row = 0;
    // The stop is looked at after every line, and no line is read beyond MAX_LINE_BYTES: a stop
    // waits for a few hundred kilobytes of reading at most.
    while (!stop_.load()) {
      // offset is the line's place in the file, used only for index entries.
      const LineReader::Next got = lines.next(line, offset);
      if (got == LineReader::Next::end) break;
      if (got == LineReader::Next::too_long) {
        std::lock_guard<std::mutex> guard(index_mutex_);
        late_error_ = line_error(row, LONG_LINE_REASON) + " The review stops before it.";
        break;
      }
      // Entry k holds the offset of row k * INDEX_STRIDE.
      if (row % csv_review::INDEX_STRIDE == 0) {
        std::lock_guard<std::mutex> guard(index_mutex_);
        index_.push_back(offset);
      }
      const std::string reason =
          csv_review::parse_row(trim_line_end(line), row, info_.channels.size(), values);
      // A bad row ends the scan: available_samples stays at the rows before it, and once complete
      // is set, playback ends there.
      if (!reason.empty()) {
        std::lock_guard<std::mutex> guard(index_mutex_);
        late_error_ = line_error(row, reason) + " The review stops before it.";
        break;
      }
      ++row;
      rows_.store(row);
      // Only every 1024th row updates the progress.
      if ((row & 1023) == 0) scanned_.store(lines.consumed());
    }
    // tail() counts bytes after the last newline, a last line with no line end; it is reported
    // only when the scan reached the end with no other error.
    if (!stop_.load() && late_error_.empty() && lines.tail() > 0) {
      std::lock_guard<std::mutex> guard(index_mutex_);
      late_error_ = line_error(row, "the last line is incomplete (the file ends inside it)") +
                    " The review stops before it.";
    }
    // Both are set on every way out of the loop, a stop or an error included, so progress reads 1
    // and the reader counts as complete.
    scanned_.store(size_);
    complete_.store(true);
  }

  int fd_ = -1;
  long long size_ = 0;
  long long data_offset_ = 0;
  mutable std::mutex index_mutex_;
  std::vector<long long> index_;  // byte offset of every INDEX_STRIDE-th row
  std::string late_error_;
  std::atomic<long long> rows_{0};
  std::atomic<long long> scanned_{0};
  std::atomic<bool> complete_{false};
  std::atomic<bool> stop_{false};
  std::thread indexer_;
};

// Whether a small file holds nothing but spaces: the room a recorder keeps for a header it has not
// yet written.
bool blank_file(int fd, long long size) {
  // Files above 256 * 257 = 65,792 bytes are never read here and count as not blank.
  constexpr long long LARGEST_HEADER = 256LL * 257;
  if (size > LARGEST_HEADER) return false;
  std::string bytes(static_cast<std::size_t>(size), '\0');
  // A short read counts as not blank; open_checked has already refused an empty file.
  return ::pread(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()) &&
         bytes.find_first_not_of(' ') == std::string::npos;
}

// The data-record count and sizes of a BDF/EDF header read by hand, to name what disagrees when
// EDFlib refuses a file.
std::string describe_size_fault(const std::string& path, int fd, long long size) {
  std::string fixed(256, '\0');
  // The fixed header is the first 256 bytes; a file shorter than that gets its own message.
  if (::pread(fd, fixed.data(), 256, 0) != 256) return path + " is too short for a header.";
  if (blank_file(fd, size)) {
    return path + " holds no data record (the recording ended before its header was written).";
  }
  // An 8-byte text field with its trailing spaces cut: "512     " gives "512", and an all-space
  // field gives an empty string, which parse_integer refuses.
  auto field = [&](std::size_t at) {
    std::string text = fixed.substr(at, 8);
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  };
  long long header_bytes = 0;
  // In the EDF/BDF fixed header, offset 184 holds the header's byte count and offset 236 the
  // number of data records. An empty result means no size disagreement was found, and the caller
  // keeps open_failure's message.
  if (!parse_integer(field(184), header_bytes) || header_bytes < 256 || header_bytes > size) {
    return {};
  }
  std::string header(static_cast<std::size_t>(header_bytes), '\0');
  if (::pread(fd, header.data(), header.size(), 0) != static_cast<ssize_t>(header.size())) {
    return {};
  }
  const std::optional<BdfLayout> layout = bdf_layout(header);
  if (!layout || layout->record_bytes <= 0) return {};
  long long counted = 0;
  const bool has_count = parse_integer(field(236), counted);
  // Example: 10,752 bytes, a 512-byte header and 3,000-byte records give 10,240 data bytes, 3
  // whole records and 1,240 left over, so a header count of 3 still disagrees and record 4 is
  // named as cut short.
  const long long whole = (size - layout->header_bytes) / layout->record_bytes;
  const long long partial = (size - layout->header_bytes) % layout->record_bytes;
  if (whole == 0) {
    return path +
           " holds no data record (the recording ended before its first data record was "
           "complete).";
  }
  // A count that does not parse, or is negative, is treated as never written.
  if (!has_count || counted < 0) {
    return path +
           ": the header's count of data records was never written (the recording did "
           "not finish); the file holds " +
           std::to_string(whole) + " whole data records.";
  }
  if (counted != whole || partial != 0) {
    return path + ": the header counts " + std::to_string(counted) + " data records of " +
           std::to_string(layout->record_bytes) + " bytes, but the file holds " +
           std::to_string(size - layout->header_bytes) + " bytes of data (" +
           std::to_string(whole) + " whole records" +
           (partial ? ", and data record " + std::to_string(whole + 1) + " is cut short" : "") +
           ").";
  }
  // Counts and sizes agree, so open_failure's general message stands.
  return {};
}

class EdfReader final : public RecordingReader {
 public:
  explicit EdfReader(const std::string& path) {
    info_.path = path;
    long long size = 0;
    // The descriptor serves only the checks and describe_size_fault; EDFlib opens the file by its
    // path, and fd is closed whether or not that succeeds.
    const int fd = open_checked(path, size);
    const int opened = edfopen_file_readonly(path.c_str(), &header_, EDFLIB_READ_ALL_ANNOTATIONS);
    if (opened < 0) {
      std::string message = open_failure(header_.filetype, path);
      // Only a format error is examined by hand; other codes keep open_failure's message.
      if (header_.filetype == EDFLIB_FILE_CONTAINS_FORMAT_ERRORS) {
        const std::string size_fault = describe_size_fault(path, fd, size);
        if (!size_fault.empty()) message = size_fault;
      }
      ::close(fd);
      throw RecordingError(message);
    }
    ::close(fd);
    handle_ = header_.handle;
    // No destructor runs for a constructor that throws, so the EDFlib handle is closed here.
    try {
      describe();
    } catch (...) {
      edfclose_file(handle_);
      throw;
    }
  }
  ~EdfReader() override { edfclose_file(handle_); }

  long long available_samples() const override { return samples_; }
  bool complete() const override { return true; }

  RowMatrix read(long long first, long long count) override {
    if (first < 0 || count < 0 || first + count > samples_) {
      throw RecordingError(info_.path + ": samples " + std::to_string(first) + " to " +
                           std::to_string(first + count) + " are beyond the " +
                           std::to_string(samples_) + " in the file.");
    }
    RowMatrix out(static_cast<Eigen::Index>(signals_.size()), count);
    if (count == 0) return out;
    // One buffer serves every signal in turn, each copied into its row of out.
    std::vector<double> buffer(static_cast<std::size_t>(count));
    for (std::size_t r = 0; r < signals_.size(); ++r) {
      const int signal = signals_[r];
      // Each signal is sought separately, as EDFlib keeps a read position per signal; a seek that
      // does not land on first counts as a failed read.
      const bool sought = edfseek(handle_, signal, first, EDFSEEK_SET) == first;
      const int got =
          sought ? edfread_physical_samples(handle_, signal, static_cast<int>(count), buffer.data())
                 : -1;
      if (got != count) {
        throw RecordingError(info_.path + ": data record " + std::to_string(first / fs_ + 1) +
                             " cannot be read (signal " + info_.channels[r] + ").");
      }
      for (long long k = 0; k < count; ++k) out(static_cast<Eigen::Index>(r), k) = buffer[k];
    }
    return out;
  }

 private:
  static std::string open_failure(int code, const std::string& path) {
    switch (code) {
      case EDFLIB_NO_SUCH_FILE_OR_DIRECTORY:
        return "Cannot open " + path + ": no such file.";
      case EDFLIB_FILE_READ_ERROR:
        return "Cannot read " + path + ".";
      case EDFLIB_FILETYPE_ERROR:
        return path + " is not an EDF or BDF file.";
      case EDFLIB_NUMBER_OF_SIGNALS_INVALID:
        return path + ": the header's number of signals is not valid.";
      case EDFLIB_FILE_IS_DISCONTINUOUS:
        return path + " is a discontinuous (EDF+D or BDF+D) recording, which cannot be reviewed.";
      case EDFLIB_FILE_ALREADY_OPENED:
        return path + " is already open.";
      case EDFLIB_MAXFILES_REACHED:
        return "Cannot open " + path + ": too many files open.";
      default:
        return path + " has format errors in its header or data records.";
    }
  }

  void describe() {
    static const char* formats[] = {"EDF", "EDF+", "BDF", "BDF+"};
    // The clamp keeps any filetype code inside the four names.
    info_.format = formats[std::clamp(header_.filetype, 0, 3)];
    if (header_.datarecord_duration <= 0 || header_.edfsignals <= 0) {
      throw RecordingError(info_.path + " holds no signals.");
    }
    // The rate of each signal; the signals at the first signal's rate are played.
    auto rate_of = [&](int signal) {
      // datarecord_duration is in units of 1/EDFLIB_TIME_DIMENSION seconds, so 256 samples in a 1
      // s record give 256 Hz, and 512 in a 2 s record also give 256 Hz.
      return static_cast<double>(header_.signalparam[signal].smp_in_datarecord) *
             static_cast<double>(EDFLIB_TIME_DIMENSION) /
             static_cast<double>(header_.datarecord_duration);
    };
    const double rate = rate_of(0);
    // A rate below 1 Hz or with a fraction, such as 250.4, is refused.
    if (rate < 1.0 || std::fabs(rate - std::round(rate)) > 1e-9) {
      throw RecordingError(info_.path + ": signal " + header_.signalparam[0].label +
                           " has a rate of " + std::to_string(rate) +
                           " Hz, not a whole number of samples per second.");
    }
    fs_ = static_cast<int>(std::lround(rate));
    std::vector<std::string> skipped;
    for (int signal = 0; signal < header_.edfsignals; ++signal) {
      std::string label = header_.signalparam[signal].label;
      // Trailing spaces of the fixed-width label are cut.
      label.erase(label.find_last_not_of(' ') + 1);
      if (std::fabs(rate_of(signal) - rate) > 1e-9) {
        std::ostringstream text;
        text << label << " (" << rate_of(signal) << " Hz)";
        skipped.push_back(text.str());
        continue;
      }
      // signals_ and info_.channels grow together, so row r of read() is EDF signal signals_[r],
      // named channels[r].
      signals_.push_back(signal);
      info_.channels.push_back(label);
    }
    if (!skipped.empty()) {
      std::string note =
          "Signals at another rate than " + std::to_string(fs_) + " Hz are left out:";
      for (std::size_t k = 0; k < skipped.size(); ++k) note += (k ? ", " : " ") + skipped[k];
      info_.notes.push_back(note + ".");
    }
    info_.fs = fs_;
    // Signal 0 always matches its own rate, so signals_ is not empty here.
    samples_ = header_.signalparam[signals_.front()].smp_in_file;
    for (long long n = 0; n < header_.annotations_in_file; ++n) {
      edf_annotation_struct annotation{};
      // An annotation EDFlib cannot return is skipped.
      if (edf_get_annotation(handle_, static_cast<int>(n), &annotation) != 0) continue;
      RecordingEvent event;
      event.onset = static_cast<double>(annotation.onset) / EDFLIB_TIME_DIMENSION;
      // Onset 1.5 s at 250 Hz gives sample 375.
      event.sample = std::llround(event.onset * fs_);
      event.label = annotation.annotation;
      event.source = "annotation";
      // min only shrinks the count, so an end marker past the data changes nothing.
      if (event.label == BDF_END_ANNOTATION) {
        // The samples after it pad the last data record.
        samples_ = std::min(samples_, event.sample);
        continue;
      }
      events_.push_back(std::move(event));
    }
  }

  edf_hdr_struct header_{};
  int handle_ = -1;
  int fs_ = 0;
  long long samples_ = 0;
  std::vector<int> signals_;
};

}  // namespace

namespace csv_review {

// The header SampleIndex,TimeSec,Fp1,"C3" gives the names Fp1 and C3; only one pair of surrounding
// quotes is removed and no other quoting is understood, so a quoted name holding a comma is split.
std::vector<std::string> parse_header(std::string_view line, const std::string& path) {
  const auto fields = split(line, ',');
  if (fields.size() < 3 || fields[0] != "SampleIndex" || fields[1] != "TimeSec") {
    throw RecordingError(path +
                         ", line 1: not a recording of this application (the header must begin "
                         "\"SampleIndex,TimeSec\" and name at least one channel).");
  }
  std::vector<std::string> names;
  for (std::size_t k = 2; k < fields.size(); ++k) {
    std::string_view name = fields[k];
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
      name = name.substr(1, name.size() - 2);
    }
    // A quoted "" empties to a name and is refused like a bare empty one.
    if (name.empty()) {
      throw RecordingError(path + ", line 1: column " + std::to_string(k + 1) + " has no name.");
    }
    names.emplace_back(name);
  }
  return names;
}

std::string parse_row(std::string_view line, long long expected_index, std::size_t channels,
                      std::vector<double>& values) {
  const auto fields = split(line, ',');
  values.clear();
  // Two fields come before the channels: with 8 channels a row needs exactly 10 fields.
  if (fields.size() != channels + 2) {
    return "the row has " + std::to_string(fields.size()) + " fields where the header has " +
           std::to_string(channels + 2);
  }
  long long index = 0;
  if (!parse_integer(fields[0], index)) {
    return "SampleIndex '" + std::string(fields[0].substr(0, 40)) + "' is not a whole number";
  }
  // The index must equal the row's place, so a skipped or repeated row is caught: row 5 holding 6
  // fails.
  if (index != expected_index) {
    return "SampleIndex is " + std::to_string(index) + " where " + std::to_string(expected_index) +
           " was expected";
  }
  double time = 0.0;
  // TimeSec must be finite; only its form is checked, not its step.
  if (!parse_double(fields[1], time) || !std::isfinite(time)) {
    return "TimeSec '" + std::string(fields[1].substr(0, 40)) + "' is not a number";
  }
  for (std::size_t k = 2; k < fields.size(); ++k) {
    double value = 0.0;
    if (!parse_double(fields[k], value)) {
      return "the value '" + std::string(fields[k].substr(0, 40)) + "' in column " +
             std::to_string(k + 1) + " is not a number";
    }
    // NaN marks a lost sample; an infinity is no measurement.
    if (std::isinf(value)) {
      return "the value '" + std::string(fields[k]) + "' in column " + std::to_string(k + 1) +
             " is not finite";
    }
    values.push_back(value);
  }
  return {};
}

// ".csv" is matched in any case and removed: "run1.CSV" gives "run1_events.tsv", while "run1.txt"
// gives "run1.txt_events.tsv".
std::string events_path_for(const std::string& csv_path) {
  std::string base = csv_path;
  if (ends_with(lower(base), ".csv")) base.resize(base.size() - 4);
  return base + "_events.tsv";
}

std::vector<RecordingEvent> parse_events(std::string_view text, int fs,
                                         std::vector<std::string>& notes, const std::string& path) {
  std::vector<RecordingEvent> events;
  // A trailing newline leaves an empty last piece, skipped below along with any blank line.
  std::vector<std::string_view> lines = split(text, '\n');
  if (lines.empty() || trim_line_end(lines[0]).empty()) {
    notes.push_back(path + " has no header line; its events are left out.");
    return events;
  }
  const auto header = split(trim_line_end(lines[0]), '\t');
  // The first header column with exactly this name, or -1; a -1 column reads as an empty field,
  // which no parse accepts.
  auto column = [&](std::string_view name) -> int {
    for (std::size_t k = 0; k < header.size(); ++k) {
      if (header[k] == name) return static_cast<int>(k);
    }
    return -1;
  };
  const int onset_col = column("onset"), sample_col = column("sample"), value_col = column("value"),
            type_col = column("trial_type"), source_col = column("source");
  // value, trial_type and source are optional; one of onset or sample must exist.
  if (onset_col < 0 && sample_col < 0) {
    notes.push_back(path + " has neither an onset nor a sample column; its events are left out.");
    return events;
  }
  long long bad = 0;
  long long first_bad_line = 0;
  for (std::size_t n = 1; n < lines.size(); ++n) {
    const std::string_view line = trim_line_end(lines[n]);
    if (line.empty()) continue;
    const auto fields = split(line, '\t');
    auto field = [&](int col) -> std::string_view {
      return col >= 0 && col < static_cast<int>(fields.size())
                 ? fields[static_cast<std::size_t>(col)]
                 : std::string_view();
    };
    RecordingEvent event;
    long long sample = 0;
    double onset = 0.0;
    // A usable sample wins over the onset: sample 500 at 250 Hz gives onset 2.0 s. The division
    // needs fs above 0, which read_start already ensures for CsvReader.
    if (parse_integer(field(sample_col), sample) && sample >= 0) {
      event.sample = sample;
      event.onset = static_cast<double>(sample) / fs;
    } else if (parse_double(field(onset_col), onset) && std::isfinite(onset) && onset >= 0.0) {
      // Onset 1.5 s at 250 Hz gives sample 375; llround rounds halves away from zero.
      event.onset = onset;
      event.sample = std::llround(onset * fs);
    } else {
      if (bad++ == 0) first_bad_line = static_cast<long long>(n) + 1;
      continue;
    }
    event.value = std::string(field(value_col));
    // "n/a" counts as empty, and an empty or "n/a" trial_type falls back on the value.
    if (event.value == "n/a") event.value.clear();
    event.label = std::string(field(type_col));
    if (event.label.empty() || event.label == "n/a") event.label = event.value;
    event.source = std::string(field(source_col));
    events.push_back(std::move(event));
  }
  if (bad > 0) {
    notes.push_back(path + ", line " + std::to_string(first_bad_line) + ": " + std::to_string(bad) +
                    " event row(s) without a usable onset or sample are "
                    "left out.");
  }
  // stable_sort keeps events on one sample in file order.
  std::stable_sort(
      events.begin(), events.end(),
      [](const RecordingEvent& a, const RecordingEvent& b) { return a.sample < b.sample; });
  return events;
}

}  // namespace csv_review

std::unique_ptr<RecordingReader> open_recording(const std::string& path) {
  // The last four characters, lowercased, choose the reader, so ".CSV" and ".Bdf" match too; a
  // shorter path is compared whole and matches none.
  const std::string ending = lower(path.size() >= 4 ? path.substr(path.size() - 4) : path);
  if (ending == ".csv") return std::make_unique<CsvReader>(path);
  if (ending == ".bdf" || ending == ".edf") return std::make_unique<EdfReader>(path);
  struct stat info {};
  // The folder check only gives a clearer message; a folder named with a known ending is refused
  // by open_checked.
  if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    throw RecordingError(path + " is a folder, not a recording.");
  }
  throw RecordingError("Cannot open " + path +
                       ": only CSV recordings (.csv) and BDF/EDF files (.bdf, .edf) can be "
                       "reviewed.");
}

}  // namespace corvane
