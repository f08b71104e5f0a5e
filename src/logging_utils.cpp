// Console writes, the diagnostics log and the CSV recorder's file texts and file I/O.
#include "logging_utils.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStringList>
#include <QWidget>
#include <filesystem>

#include "config.h"
#include "gui/app.h"
#include "gui/dialogs.h"
#include "gui/status_bar.h"
#include "gui/time_series_panel.h"
#include "hardware/acquisition.h"
#include "hardware/board_service.h"
#include "markers/events_file.h"
#include "markers/marker_session.h"
#include "state.h"

namespace corvane {

namespace {
// The function-local static is constructed on first call, which C++11 makes thread-safe, and every
// console_line call shares it.
std::mutex& console_mutex() {
  static std::mutex mutex;
  return mutex;
}
}  // namespace

void console_line(std::string_view text) {
  // The lock covers the text, the newline and the flush together, so lines from different threads
  // calling console_line never interleave. Flushing each line shows it at once even when stdout is
  // a pipe and fully buffered.
  std::lock_guard<std::mutex> lock(console_mutex());
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

namespace {

// Length of the valid UTF-8 sequence at text[i] (shortest form, no surrogates, at most
// U+10FFFF) and its code point; 0 when the bytes there are not one.
std::size_t utf8_sequence(std::string_view text, std::size_t i, char32_t* code_point) {
  // Lead bytes C0, C1 and F5 to FF are rejected outright. For the others, `smallest` catches
  // overlong forms: E0 80 80 decodes to 0, which is below 0x800, so it is refused. A sequence cut
  // off by the end of the text, or a byte that is not 10xxxxxx, also gives 0.
  const auto lead = static_cast<unsigned char>(text[i]);
  std::size_t length = 0;
  char32_t value = 0;
  char32_t smallest = 0;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2, value = lead & 0x1f, smallest = 0x80;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3, value = lead & 0x0f, smallest = 0x800;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4, value = lead & 0x07, smallest = 0x10000;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xc0) != 0x80) return 0;
    value = (value << 6) | (next & 0x3f);
  }
  if (value < smallest || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) return 0;
  *code_point = value;
  return length;
}

// The output "\x" plus two hex digits is four characters and a NUL, which fits the eight-byte
// buffer for every value up to 0xff.
void append_hex_escape(std::string& out, unsigned value) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "\\x%02x", value);
  out += hex;
}

}  // namespace

std::string quoted_form(std::string_view text) {
  const bool has_single = text.find('\'') != std::string_view::npos;
  const bool has_double = text.find('"') != std::string_view::npos;
  // Double quotes are chosen only when the text has a single quote and no double quote, so neither
  // quote needs escaping: it's becomes "it's". In every other case single quotes are used, and
  // single quotes in the text are escaped.
  const char quote = (has_single && !has_double) ? '"' : '\'';
  std::string out(1, quote);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\'' && quote == '\'') {
      out += "\\'";
    } else if (byte < 0x20 || byte == 0x7f) {
      append_hex_escape(out, byte);
    } else if (byte < 0x80) {
      out += c;
    } else {
      // Valid UTF-8 ("\u00b5V") stays as it is; the C1 control characters are escaped like the
      // others, and bytes that are not UTF-8 (stream bytes left ahead of a reply) one by one, so
      // the console and the log stay valid UTF-8.
      char32_t code_point = 0;
      const std::size_t length = utf8_sequence(text, i, &code_point);
      if (length == 0) {
        append_hex_escape(out, byte);
      } else if (code_point < 0xa0) {
        append_hex_escape(out, static_cast<unsigned>(code_point));
        i += length - 1;
      } else {
        out.append(text.substr(i, length));
        i += length - 1;
      }
    }
  }
  out += quote;
  return out;
}

// The precision climbs from 1 until the text reads back as the same double; 17 digits always
// round-trip a double. For example, 0.1 stops at "0.1", 3.0 gives "3", which becomes "3.0", and
// 1e20 gives "1e+20", which has an 'e' and stays as it is.
std::string real_text(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char buffer[40];
  for (int precision = 1; precision <= 17; ++precision) {
    std::snprintf(buffer, sizeof buffer, "%.*g", precision, value);
    if (std::strtod(buffer, nullptr) == value) break;
  }
  std::string text = buffer;
  if (text.find_first_of(".en") == std::string::npos) text += ".0";
  return text;
}

// Microseconds are cut down to milliseconds: 250999 gives ".250".
std::string format_log_time(int hours, int minutes, int seconds, int microseconds) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d.%03d", hours, minutes, seconds,
                microseconds / 1000);
  return buffer;
}

std::string current_log_time() {
  const auto now = std::chrono::system_clock::now();
  const auto since_epoch = now.time_since_epoch();
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(since_epoch - whole);
  // Whole seconds and the microsecond remainder are taken from the same now(), so the fraction
  // always belongs to the second shown. localtime_r writes to a local tm, so other threads calling
  // this do not share a buffer.
  const std::time_t t = static_cast<std::time_t>(whole.count());
  std::tm local{};
  localtime_r(&t, &local);
  return format_log_time(local.tm_hour, local.tm_min, local.tm_sec,
                         static_cast<int>(micros.count()));
}

bool debug_category_enabled(bool debug_mode,
                            const std::vector<std::pair<std::string, bool>>& categories,
                            std::string_view category) {
  // With debug mode off every category is off. Otherwise the first entry with the name decides,
  // and a category not listed is off.
  if (!debug_mode) return false;
  for (const auto& [name, on] : categories) {
    if (name == category) return on;
  }
  return false;
}

// The values are joined with single spaces after the message: "[12:00:01.250] [logging]
// start_logging called".
std::string format_debug_line(std::string_view time, std::string_view category,
                              std::string_view message, const std::vector<std::string>& values) {
  std::string line = "[";
  line += time;
  line += "] [";
  line += category;
  line += "] ";
  line += message;
  for (const auto& value : values) {
    line += ' ';
    line += value;
  }
  return line;
}

bool debug_category_enabled(std::string_view category) {
  return debug_category_enabled(config::DEBUG_MODE, config::DEBUG_CATEGORIES, category);
}

// The line is written whatever the category; the filter lives in debug_category_enabled and is not
// applied here.
void write_debug_line(std::string_view category, std::string_view message,
                      const std::vector<std::string>& values) {
  console_line(format_debug_line(current_log_time(), category, message, values));
}

}  // namespace corvane

// CSV recorder.

namespace corvane {

// Every mode other than "cyton8" is named DAISY16. The date and time fields are zero-padded to
// four and two digits and joined by underscores, so names sort by time.
std::string recording_file_name(const std::string& board_mode, int year, int month, int day,
                                int hour, int minute, int second) {
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d_%02d_%02d_%02d_%02d_%02d", year, month, day, hour,
                minute, second);
  return std::string("EEG_") + (board_mode == "cyton8" ? "CYTON8" : "DAISY16") + "_" + stamp +
         ".csv";
}

std::string default_recording_file_name(const std::string& board_mode) {
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  // tm_year counts from 1900 and tm_mon from 0; both are turned into calendar numbers here.
  return recording_file_name(board_mode, local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                             local.tm_hour, local.tm_min, local.tm_sec);
}

namespace {
bool ends_with_suffix(const std::string& name, const char* suffix) {
  // Only the name's tail is lowered, so the suffix must be given in lower case; "RUN.CSV" matches
  // ".csv".
  const std::size_t n = std::strlen(suffix);
  if (name.size() < n) return false;
  std::string tail = name.substr(name.size() - n);
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == suffix;
}
}  // namespace

std::string with_csv_suffix(const std::string& name) {
  return ends_with_suffix(name, ".csv") ? name : name + ".csv";
}

bool is_bdf_path(const std::string& name) {
  return ends_with_suffix(name, ".bdf");
}

// "x.bdf" (any case) is kept. "x" with the BDF type picked becomes "x.bdf", but "x.csv" with the
// BDF type stays a CSV. Everything else gets ".csv" unless it already has it.
std::string recording_file_path(const std::string& chosen, bool bdf_type_picked) {
  if (is_bdf_path(chosen)) return chosen;
  if (bdf_type_picked && !ends_with_suffix(chosen, ".csv")) return chosen + ".bdf";
  return with_csv_suffix(chosen);
}

void append_csv_field(std::string& out, std::string_view field) {
  // A field with a comma, a quote, CR or LF is wrapped in quotes, with each quote doubled: a"b
  // becomes "a""b". Other fields are copied as they are.
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += field;
    return;
  }
  out += '"';
  for (const char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

namespace {

// No NUL is written. The returned pointer is the next write position, and the caller must have
// room.
char* copy_text(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

}  // namespace

std::string csv_header_row(const std::vector<std::string>& channel_names) {
  std::string row = "SampleIndex,TimeSec";
  for (const auto& name : channel_names) {
    row += ',';
    append_csv_field(row, name);
  }
  // The rows end in CRLF, the same as the rows append_csv_rows writes.
  row += "\r\n";
  return row;
}

// The value goes into the caller's buffer, which must hold SAMPLE_VALUE_MAX_CHARS, and the end is
// returned without a NUL. Zero keeps its sign, as "-0.0".
char* format_sample_value(char* out, double value) {
  if (std::isnan(value)) return copy_text(out, "nan");
  if (std::isinf(value)) return copy_text(out, value > 0 ? "inf" : "-inf");
  if (value == 0.0) return copy_text(out, std::signbit(value) ? "-0.0" : "0.0");

  // The shortest round-trip digits, in the form d[.ddd]e±XX.
  char sci[SAMPLE_VALUE_MAX_CHARS];
  // to_chars in scientific form gives the shortest digits that round-trip, e.g. 1234.5 gives
  // "1.2345e+03". A '+' after the 'e' is skipped because from_chars does not accept a plus sign.
  // Exponents below -4 or from 16 up keep the scientific text.
  char* const sci_end =
      std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific).ptr;
  const char* e = std::find(sci, sci_end, 'e');
  int exponent = 0;
  std::from_chars(e + (e[1] == '+' ? 2 : 1), sci_end, exponent);
  if (exponent < -4 || exponent >= 16) return copy_text(out, std::string_view(sci, sci_end - sci));

  const char* p = sci;
  if (*p == '-') *out++ = *p++;
  // The sign is already copied; the mantissa's digits are gathered without the point. 1234.5 gives
  // "12345" with n = 5 and exponent 3.
  char digits[24];
  int n = 0;
  for (; p < e; ++p) {
    if (*p != '.') digits[n++] = *p;
  }
  // A negative exponent e needs -e - 1 zeros after "0.": 0.00123 ("1.23e-03") gives "0." then 2
  // zeros then "123".
  if (exponent < 0) {
    out = copy_text(out, "0.");
    out = std::fill_n(out, -exponent - 1, '0');
    return std::copy_n(digits, n, out);
  }
  // The point goes after exponent + 1 digits: 1234.5 gives "1234.5". When the digits run out
  // first, zeros pad the integer part and ".0" is added: 1.2e+05 gives "120000.0".
  const int whole = exponent + 1;
  if (n <= whole) {
    out = std::copy_n(digits, n, out);
    out = std::fill_n(out, whole - n, '0');
    return copy_text(out, ".0");
  }
  out = std::copy_n(digits, whole, out);
  *out++ = '.';
  return std::copy_n(digits + whole, n - whole, out);
}

std::string sample_value_text(double value) {
  char buffer[SAMPLE_VALUE_MAX_CHARS];
  return std::string(buffer, format_sample_value(buffer, value));
}

void append_csv_rows(std::string& out, const RowMatrix& block, long long first_index, int fs) {
  const Eigen::Index channels = block.rows();
  const Eigen::Index samples = block.cols();
  // Room for the longest possible row, so every row is written straight into the string.
  const std::size_t row_max =
      48 + static_cast<std::size_t>(channels) * (SAMPLE_VALUE_MAX_CHARS + 1);
  std::size_t used = out.size();
  out.resize(used + row_max * static_cast<std::size_t>(samples));
  char* p = out.data() + used;
  // Column j is one CSV row numbered first_index + j. Its time is that index over fs with six
  // decimals, so index 250 at fs 250 gives "1.000000".
  for (Eigen::Index j = 0; j < samples; ++j) {
    const long long index = first_index + j;
    p = std::to_chars(p, p + 24, index).ptr;
    *p++ = ',';
    p = std::to_chars(p, p + 24, static_cast<double>(index) / fs, std::chars_format::fixed, 6).ptr;
    for (Eigen::Index r = 0; r < channels; ++r) {
      *p++ = ',';
      p = format_sample_value(p, block(r, j));
    }
    *p++ = '\r';
    *p++ = '\n';
  }
  used = static_cast<std::size_t>(p - out.data());
  // The string is trimmed back to the bytes actually written.
  out.resize(used);
}

// Minutes are not carried into hours: 3725 s gives "Rec: 62:05". With fs of zero or less the clock
// reads 00:00.
std::string recording_clock_text(long long samples, int fs) {
  const long long seconds = fs > 0 ? samples / fs : 0;
  char text[48];
  std::snprintf(text, sizeof text, "Rec: %02lld:%02lld", seconds / 60, seconds % 60);
  return text;
}

std::string clock_text(long long seconds, bool pad_minutes) {
  // A negative value is clamped to 0. From 3600 s on, hours appear: 3725 gives "1:02:05". Below
  // that, 125 gives "02:05" padded or "2:05" unpadded.
  seconds = std::max(0LL, seconds);
  char text[48];
  if (seconds >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60,
                  seconds % 60);
  } else {
    std::snprintf(text, sizeof text, pad_minutes ? "%02lld:%02lld" : "%lld:%02lld", seconds / 60,
                  seconds % 60);
  }
  return text;
}

std::string recording_duration_text(long long samples, int fs) {
  return clock_text(fs > 0 ? samples / fs : 0, true);
}

// The units are decimal: 999 gives "999 B" and 1500 gives "1.5 kB". A negative count shows as "0
// B".
std::string file_size_text(long long bytes) {
  char text[48];
  const double b = static_cast<double>(std::max(0LL, bytes));
  if (b < 1e3) {
    std::snprintf(text, sizeof text, "%lld B", std::max(0LL, bytes));
  } else if (b < 1e6) {
    std::snprintf(text, sizeof text, "%.1f kB", b / 1e3);
  } else if (b < 1e9) {
    std::snprintf(text, sizeof text, "%.1f MB", b / 1e6);
  } else {
    std::snprintf(text, sizeof text, "%.2f GB", b / 1e9);
  }
  return text;
}

std::string recording_progress_text(const std::string& name, long long samples, int fs,
                                    long long bytes) {
  return "Recording " + name + " \u00b7 " + recording_duration_text(samples, fs) + " \u00b7 " +
         file_size_text(bytes) + " \u00b7 " + std::to_string(samples) + " rows";
}

std::string recording_saved_text(const std::string& name, long long samples, int fs,
                                 long long bytes) {
  return "Saved " + name + " \u00b7 " + recording_duration_text(samples, fs) + " \u00b7 " +
         file_size_text(bytes);
}

bool has_number_placeholder(const std::string& path) {
  // Only the file name is searched, so "%n" in a folder name does not number anything.
  return std::filesystem::path(path).filename().string().find("%n") != std::string::npos;
}

// Every "%n" in the file name is replaced by n = 1, 2, ... until neither the recording nor its
// events file is taken. With run_1.csv present, "run_%n.csv" gives "run_2.csv". The loop returns
// only on a free name. Each search resumes at the inserted number, so it finds the next "%n", not
// one inside the digits.
std::string numbered_recording_path(const std::string& path,
                                    const std::function<bool(const std::string&)>& taken) {
  if (!has_number_placeholder(path)) return path;
  const std::filesystem::path whole(path);
  const std::string name = whole.filename().string();
  for (long long n = 1;; ++n) {
    std::string numbered = name;
    for (std::size_t at = numbered.find("%n"); at != std::string::npos;
         at = numbered.find("%n", at)) {
      numbered.replace(at, 2, std::to_string(n));
    }
    const std::string candidate = (whole.parent_path() / numbered).string();
    if (!taken(candidate) && !taken(events_file_path(candidate))) return candidate;
  }
}

namespace {
// Whether a name is taken: by a file, a folder, a link (even a broken one) or anything else.
bool name_taken(const std::string& file) {
  // symlink_status does not follow links, so a dangling link counts as taken. A failure to look
  // gives a type other than not_found, which also counts as taken.
  std::error_code error;
  return std::filesystem::symlink_status(file, error).type() !=
         std::filesystem::file_type::not_found;
}
}  // namespace

std::vector<std::string> existing_recording_files(const std::string& path) {
  std::vector<std::string> found;
  // The recording comes first, so front() is the recording whenever it exists;
  // creation_with_consent depends on that.
  for (const std::string& file : {path, events_file_path(path)}) {
    if (name_taken(file)) found.push_back(file);
  }
  return found;
}

namespace {

CsvFileError file_error(const std::string& path, int error_number) {
  return CsvFileError(path + ": " + std::strerror(error_number));
}

}  // namespace

int open_recording_descriptor(const std::string& path, FileCreation creation, bool read_write,
                              std::string* error) {
  // exclusive adds O_EXCL, so an existing name fails with EEXIST. The mode 0644 is reduced by the
  // umask.
  const int flags = (read_write ? O_RDWR : O_WRONLY) | O_CREAT | O_CLOEXEC |
                    (creation == FileCreation::exclusive ? O_EXCL : 0);
  const int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) {
    *error = path + ": " + std::strerror(errno);
    return -1;
  }
  // A non-blocking exclusive flock: if another descriptor holds the lock, EWOULDBLOCK is reported
  // in words.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error_number = errno;
    ::close(fd);
    *error =
        path + ": " +
        (error_number == EWOULDBLOCK ? std::string("the file is being recorded by another program")
                                     : std::string(std::strerror(error_number)));
    return -1;
  }
  // Truncation comes after the lock, so a file another recorder holds is never emptied. On every
  // failure the descriptor is closed and -1 is returned with *error set.
  struct stat st {};
  // Only a regular file is emptied: a device (a link to one included) is written as it is.
  if (creation == FileCreation::replace && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      ::ftruncate(fd, 0) != 0) {
    *error = path + ": " + std::strerror(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

CsvFile open_csv_file(const std::string& path, FileCreation creation) {
  std::string error;
  const int fd = open_recording_descriptor(path, creation, false, &error);
  if (fd < 0) throw CsvFileError(error);
  CsvFile file;
  file.fd = fd;
  file.path = path;
  return file;
}

void write_csv_rows(CsvFile& file, std::string& rows) {
  std::size_t done = 0;
  // Partial writes are resumed, and EINTR is retried. A return of 0 for a non-empty rest is
  // reported as EIO.
  while (done < rows.size()) {
    const ssize_t n = ::write(file.fd, rows.data() + done, rows.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    const int error_number = n < 0 ? errno : EIO;
    // Keep what was accepted up to its last complete row; a torn row would corrupt the file.
    const std::size_t row_end = rows.rfind('\n', done == 0 ? 0 : done - 1);
    const std::size_t kept = (done == 0 || row_end == std::string::npos) ? 0 : row_end + 1;
    file.committed_bytes += static_cast<long long>(kept);
    file.committed_rows += std::count(rows.data(), rows.data() + kept, '\n');
    if (kept != done) {
      // If the cut fails, the file keeps the torn tail; when it succeeds, the seek puts later
      // writes at the new end.
      if (::ftruncate(file.fd, file.committed_bytes) == 0) {
        ::lseek(file.fd, file.committed_bytes, SEEK_SET);
      }
    }
    // The buffer is consumed on failure as well, so a later call, such as the one in
    // release_recording_file, does not write the same rows again.
    rows.clear();
    throw file_error(file.path, error_number);
  }
  file.committed_bytes += static_cast<long long>(done);
  // committed_rows counts every row written through here, the header included; callers subtract 1
  // for the data rows.
  file.committed_rows += std::count(rows.begin(), rows.end(), '\n');
  rows.clear();
  // Writes to a file whose name was removed (the file or its folder deleted) succeed into
  // nothing: a file without a link is a failed write.
  struct stat st {};
  if (::fstat(file.fd, &st) == 0 && st.st_nlink == 0)
    throw CsvFileError(file.path + ": " + DELETED_FILE_TEXT);
}

void close_csv_file(CsvFile& file) {
  // The fd is cleared before close, so a second call does nothing.
  if (file.fd < 0) return;
  const int fd = file.fd;
  file.fd = -1;
  // A failed close still releases the descriptor on Linux, so it is never retried.
  if (::close(fd) != 0) throw file_error(file.path, errno);
}

}  // namespace corvane

// Recorder operations (GUI thread).

namespace corvane {

namespace {

// This is a relative path, so the folder is placed under the working directory.
constexpr const char* DEFAULT_RECORDING_FOLDER = "./DataLog";

void set_widget_enabled(QWidget* widget, bool enabled) {
  if (widget) widget->setEnabled(enabled);
}

void show_recording_clock(long long samples, int fs) {
  State& s = state();
  if (s.logging_time_label)
    s.logging_time_label->setText(QString::fromStdString(recording_clock_text(samples, fs)));
  show_recording_progress(samples, fs);
}

// The recorder's idle look: buttons, selector, clock and badge.
void show_recorder_idle() {
  State& s = state();
  // Start needs a prepared board; the channel selector is also locked while streaming.
  set_widget_enabled(s.start_logging_button, s.board_prepared);
  set_widget_enabled(s.stop_logging_button, false);
  set_widget_enabled(s.channel_selector, s.board_prepared && !s.streaming);
  // The clock keeps the recording's final time until the next recording starts.
  if (s.header_recording_badge) s.header_recording_badge->setVisible(false);
  update_action_hierarchy();
}

struct RecordingFileFailure {
  std::string error;
  bool rows_lost = false;   // the waiting rows did not all reach the file
  long long rows_kept = 0;  // CSV rows, or BDF+ samples per channel
};

// Writes the waiting rows and closes the file, leaving the recorder without a file; the
// descriptor is closed whatever fails.
std::optional<RecordingFileFailure> release_recording_file() {
  State& s = state();
  // Each step is attempted even after an earlier one fails; the events file goes first, and its
  // error is only a console warning.
  std::optional<RecordingFileFailure> failure;
  if (const std::optional<std::string> events_error = close_recording_events())
    console_line("Events file warning: " + *events_error);
  if (s.bdf_file) {
    try {
      close_bdf_file(*s.bdf_file);
    } catch (const std::exception& e) {
      // The last record or the header did not all reach the file.
      failure = RecordingFileFailure{e.what(), true, s.bdf_file->samples_kept};
    }
    if (s.bdf_file->markers_lost > 0) {
      console_line("BDF+ annotations: " + std::to_string(s.bdf_file->markers_lost) +
                   " markers did not fit in the file; the events file beside it keeps them all.");
    }
  }
  if (s.file_handle) {
    try {
      if (s.csv_writer && !s.csv_writer->pending.empty())
        write_csv_rows(*s.file_handle, s.csv_writer->pending);
    } catch (const std::exception& e) {
      // A failed last write keeps the committed data rows, less the header row, as the count to
      // report.
      failure = RecordingFileFailure{e.what(), true, s.file_handle->committed_rows - 1};
    }
    try {
      close_csv_file(*s.file_handle);
    } catch (const std::exception& e) {
      // A close failure is kept only when nothing failed before, and then it marks no rows as
      // lost.
      if (!failure) failure = RecordingFileFailure{e.what()};
    }
  }
  // The recorder is left without a file whatever failed.
  s.file_handle.reset();
  s.csv_writer.reset();
  s.bdf_file.reset();
  s.logging_active = false;
  return failure;
}

QString recording_failure_text(const std::string& error, long long kept, bool bdf) {
  if (bdf) {
    return QStringLiteral(
               "Cannot write BDF file:\n%1\nRecording stopped; the %2 samples per channel "
               "written before the failure are kept.")
        .arg(QString::fromStdString(error))
        .arg(kept);
  }
  return QStringLiteral(
             "Cannot write CSV file:\n%1\nRecording stopped; the %2 rows written "
             "before the failure are kept.")
      .arg(QString::fromStdString(error))
      .arg(kept);
}

// The header of a BDF+ recording of the selected channels: each channel's range is its full scale
// at the gain it is set to.
BdfHeader bdf_header_for_selection() {
  const State& s = state();
  std::vector<BdfSignal> channels;
  // A channel without a logical index passes no value to the gain lookup.
  for (std::size_t i = 0; i < s.selected_channels.size(); ++i) {
    const std::optional<int> logical = i < s.selected_logical_indices.size()
                                           ? std::optional<int>(s.selected_logical_indices[i])
                                           : std::nullopt;
    channels.push_back({s.selected_channels[i].toStdString(),
                        ads1299_fullscale_uv_for_gain(get_gain_code_for_logical_index(logical))});
  }
  return bdf_header_now(std::move(channels), s.FS, board_mode_info(s.BOARD_MODE).label);
}

}  // namespace

namespace {

// Before a recording that a person named in the save dialog: how its files may be created. The
// file the dialog itself confirmed (the chosen name, when it is the recording's) and its events
// file are replaced without a further question; any other existing file only when the person says
// so. No value: no recording.
std::optional<FileCreation> creation_with_consent(const std::string& path,
                                                  const std::string& chosen) {
  // With nothing in the way the files are created exclusively. When the path is the very name the
  // dialog confirmed and that file exists, both it and its events file are replaced without
  // asking. A path that gained a suffix, e.g. "run" becoming "run.csv", always asks.
  const std::vector<std::string> taken = existing_recording_files(path);
  if (taken.empty()) return FileCreation::exclusive;
  if (path == chosen && taken.front() == path) return FileCreation::replace;
  QStringList names;
  for (const std::string& file : taken) names << QFile::decodeName(file.c_str());
  if (!ask_question(QStringLiteral("Replace files?"),
                    QStringLiteral("These files already exist and would be replaced:\n%1\n\n"
                                   "Replace them?")
                        .arg(names.join('\n')),
                    QStringLiteral("Replace"), state().win)) {
    return std::nullopt;
  }
  return FileCreation::replace;
}

// The refusals and the stream start before a recording; false when it cannot start.
bool ready_to_record() {
  State& s = state();
  // The checks run in order: board, selection, then an already running recording, which refuses
  // silently. The stream is started last, and the result is whether it is running.
  if (!s.board_prepared) {
    show_message(MessageKind::Warning, "Board not connected",
                 "Connect to the OpenBCI dongle first.", s.win);
    return false;
  }
  if (s.selected_channels.empty()) {
    show_message(MessageKind::Warning, "No channel selected",
                 "Select at least one EEG channel before logging.", s.win);
    return false;
  }
  if (s.logging_active) return false;
  if (!s.streaming) start_acquisition();
  return s.streaming;
}

void open_recording(const std::string& path, FileCreation creation) {
  State& s = state();
  const bool bdf = is_bdf_path(path);
  std::vector<std::string> names;
  for (const QString& name : s.selected_channels) names.push_back(name.toStdString());
  CsvFile file;
  // The folder is made first. For a CSV the header goes through write_csv_rows, so committed_rows
  // starts at 1.
  try {
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    std::error_code error;
    if (!folder.empty()) std::filesystem::create_directories(folder, error);
    if (error) throw CsvFileError(folder.string() + ": " + error.message());
    if (bdf) {
      s.bdf_file = open_bdf_file(path, bdf_header_for_selection(), creation);
    } else {
      file = open_csv_file(path, creation);
      std::string header = csv_header_row(names);
      write_csv_rows(file, header);
    }
  } catch (const std::exception& e) {
    try {
      // On any failure the CSV file is closed, the message shown, and no recorder state is
      // touched.
      close_csv_file(file);
    } catch (...) {
    }
    show_message(MessageKind::Critical, "Logging error",
                 (bdf ? QStringLiteral("Cannot open BDF file:\n")
                      : QStringLiteral("Cannot open CSV file:\n")) +
                     QString::fromStdString(e.what()),
                 s.win);
    return;
  }

  if (!bdf) {
    s.file_handle = std::move(file);
    // The channel count is the header's, which write_log_block compares every block against.
    s.csv_writer = CsvWriter{s.FS, static_cast<int>(names.size()), {}};
  }
  s.logging_active = true;
  std::error_code absolute_error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, absolute_error);
  if (!absolute_error) {
    s.last_recording_folder = QFile::decodeName(absolute.parent_path().string().c_str());
  }
  s.last_recording_format = bdf ? QStringLiteral("bdf") : QStringLiteral("csv");
  s.sample_counter = 0;
  s.last_flush_sample = 0;
  s.recording_path = path;
  show_recording_progress(0, s.FS, true);
  // The events file is opened with the same creation mode once the recording file is open.
  open_recording_events(path, creation);
  set_widget_enabled(s.start_logging_button, false);
  set_widget_enabled(s.stop_logging_button, true);
  set_widget_enabled(s.channel_selector, false);
  show_recording_clock(0, s.FS);
  if (s.header_recording_badge) s.header_recording_badge->setVisible(true);
  update_action_hierarchy();
  console_line("Logging started: " + path);
}

}  // namespace

void start_logging() {
  // The save dialog runs the event loop, in which the button or a timer could call again.
  static bool starting = false;
  if (starting) return;
  starting = true;
  struct Done {
    ~Done() { starting = false; }
  } done;

  State& s = state();
  debug_log("logging", "start_logging called");
  if (!ready_to_record()) return;

  // The folder and format of the last recording, or the default folder and CSV.
  const bool last_bdf = s.last_recording_format == QLatin1String("bdf");
  // The folder goes to a byte path with the local file-name encoding, the inverse of decodeName in
  // open_recording.
  std::string folder = QFile::encodeName(s.last_recording_folder).toStdString();
  if (folder.empty()) {
    folder = DEFAULT_RECORDING_FOLDER;
    std::error_code folder_error;
    std::filesystem::create_directories(folder, folder_error);
    if (folder_error)
      console_line(std::string("DataLog folder warning: ") + folder_error.message());
  }
  std::string default_name = default_recording_file_name(s.BOARD_MODE);
  if (last_bdf)
    default_name = std::filesystem::path(default_name).replace_extension(".bdf").string();
  const std::string default_path = folder + "/" + default_name;
  QString picked_filter = last_bdf ? QString::fromLatin1(BDF_FILE_FILTER) : QString();
  const QString chosen = ask_save_file_name(
      s.win, QStringLiteral("Start EEG logging"), QString::fromStdString(default_path),
      QString::fromLatin1(RECORDING_FILE_FILTERS), &picked_filter);
  // An empty name means the dialog was cancelled.
  if (chosen.isEmpty()) return;
  // While the dialog was open the stream may have stopped or the board gone: a recording never
  // outlives its stream.
  if (!s.board_prepared || !s.streaming || s.logging_active) return;
  const std::string picked = QFile::encodeName(chosen).toStdString();
  const std::string path =
      recording_file_path(picked, picked_filter == QLatin1String(BDF_FILE_FILTER));
  // picked is the name as typed, which is compared with the final path to tell whether the
  // dialog's confirmation covers the file.
  const std::optional<FileCreation> creation = creation_with_consent(path, picked);
  if (!creation) return;
  open_recording(path, *creation);
}

bool start_logging_to(const std::string& path, bool* refused_existing) {
  debug_log("logging", "start_logging_to called");
  if (refused_existing) *refused_existing = false;
  if (!ready_to_record()) return false;
  // A path without a ".bdf" suffix is always a CSV here. A taken name, after any "%n" numbering,
  // is refused: this call never replaces a file.
  const std::string target = numbered_recording_path(recording_file_path(path, false), name_taken);
  const std::vector<std::string> taken = existing_recording_files(target);
  if (!taken.empty()) {
    if (refused_existing) *refused_existing = true;
    // Nobody may be there to close a box: the caller goes on (an unattended run ends).
    show_message_without_waiting(
        MessageKind::Critical, "Logging error",
        QStringLiteral("Recording not started: %1 already exists, and a recording never "
                       "replaces a file. Choose another name, or put %n in the name "
                       "for the next free number.")
            .arg(QString::fromStdString(taken.front())),
        state().win);
    return false;
  }
  open_recording(target, FileCreation::exclusive);
  // open_recording can fail after showing its own message, so success is read from the state.
  return state().logging_active;
}

namespace {

void write_bdf_log_block(const RowMatrix& eeg_new) {
  State& s = state();
  BdfFile& file = *s.bdf_file;
  // A block whose row count differs from the file's channel count is dropped, with a console line.
  if (eeg_new.rows() != static_cast<Eigen::Index>(file.full_scale_uv.size())) {
    console_line("BDF block skipped: block has " + std::to_string(eeg_new.rows()) +
                 " rows, file has " + std::to_string(file.full_scale_uv.size()) + " channels.");
    return;
  }
  try {
    write_bdf_block(file, eeg_new);
  } catch (const BdfFileError& e) {
    // The count is read before stop_logging, which resets bdf_file.
    const long long kept = file.samples_kept;
    stop_logging();
    show_message(MessageKind::Critical, "Logging error",
                 recording_failure_text(e.what(), kept, true), s.win);
    return;
  }
  s.sample_counter = bdf_samples(file);
  // The events file is flushed only when the samples held in whole records change: records times
  // fs.
  if (file.records * file.fs != s.last_flush_sample) flush_recording_events();
  s.last_flush_sample = file.records * file.fs;
  show_recording_clock(s.sample_counter, file.fs);
}

}  // namespace

void write_log_block(const RowMatrix& eeg_new) {
  State& s = state();
  if (s.logging_active && s.bdf_file) {
    write_bdf_log_block(eeg_new);
    return;
  }
  if (!s.logging_active || !s.csv_writer || !s.file_handle) return;
  CsvWriter& writer = *s.csv_writer;
  if (eeg_new.rows() != writer.channel_count) {
    // The selection is locked while recording, so this is a fault upstream; rows that do not
    // match the header are never written.
    console_line("CSV block skipped: block has " + std::to_string(eeg_new.rows()) +
                 " rows, file has " + std::to_string(writer.channel_count) + " channels.");
    return;
  }
  // The rows wait in pending and go to disk once at least fs samples have gathered since the last
  // write: at fs 250 with blocks of 10, every 25th block.
  append_csv_rows(writer.pending, eeg_new, s.sample_counter, writer.fs);
  s.sample_counter += eeg_new.cols();
  if (s.sample_counter - s.last_flush_sample >= writer.fs) {
    try {
      write_csv_rows(*s.file_handle, writer.pending);
      s.last_flush_sample = s.sample_counter;
      flush_recording_events();
    } catch (const CsvFileError& e) {
      // Going on would lose rows unseen: stop the recording and say so; the stream keeps running.
      const long long kept = s.file_handle->committed_rows - 1;
      stop_logging();
      show_message(MessageKind::Critical, "Logging error",
                   recording_failure_text(e.what(), kept, false), s.win);
      return;
    }
  }
  show_recording_clock(s.sample_counter, writer.fs);
}

void stop_logging() {
  State& s = state();
  debug_log("logging", "stop_logging called");
  // The mode, rate and count are captured first because release_recording_file resets the file and
  // writer. The rate falls back from the BDF file to the CSV writer to the board's FS.
  const bool bdf = s.bdf_file.has_value();
  const bool had_file = bdf || s.file_handle.has_value();
  const int fs = bdf ? s.bdf_file->fs : (s.csv_writer ? s.csv_writer->fs : s.FS);
  const long long samples = s.sample_counter;
  const std::optional<RecordingFileFailure> failure = release_recording_file();
  if (had_file) show_recording_saved(samples, fs);
  if (failure) console_line((bdf ? "BDF close warning: " : "CSV close warning: ") + failure->error);
  show_recorder_idle();
  console_line("Logging stopped");
  // The last rows not reaching the file is a loss the user must see, not only a console line.
  if (failure && failure->rows_lost) {
    show_message(MessageKind::Critical, "Logging error",
                 recording_failure_text(failure->error, failure->rows_kept, bdf), s.win);
  }
}

}  // namespace corvane
