// BDF+ recording through EDFlib, with our own checks of what reached the file. GUI thread only.
#include "bdf_recording.h"

#include <edflib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/time.h>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace corvane {

namespace {

constexpr long long BDF_HEADER_RECORD_BYTES = 256;
// Offsets in the fixed part of the header.
constexpr long long HEADER_BYTES_FIELD = 184;
constexpr long long RECORD_COUNT_FIELD = 236;
constexpr long long SIGNAL_COUNT_FIELD = 252;
// Bytes per signal in the header before its "samples in each data record" field: label,
// transducer, physical dimension, physical min and max, digital min and max, prefilter.
constexpr long long SIGNAL_FIELDS_BEFORE_SAMPLES = 16 + 80 + 8 + 8 + 8 + 8 + 8 + 80;
// Annotation times are written in units of 100 µs; the start's fraction of a second is kept in
// units of 100 ns.
constexpr long long ANNOTATION_UNITS_PER_SECOND = 10000;
constexpr long long SUBSECOND_UNITS_PER_ANNOTATION_UNIT = 1000;
constexpr std::string_view ANNOTATION_LABEL = "BDF Annotations";
// TAL separators: between onset and duration, after the onset or duration, and after a list.
constexpr char TAL_DURATION = 21;
constexpr char TAL_FIELD_END = 20;

long long number_field(std::string_view text, long long at, long long width) {
  const std::string field(
      text.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(width)));
  char* end = nullptr;
  const long long value = std::strtoll(field.c_str(), &end, 10);
  return end == field.c_str() ? -1 : value;
}

BdfFileError file_error(const std::string& path, int error_number) {
  return BdfFileError(path + ": " + std::strerror(error_number));
}

bool pwrite_all(int fd, const char* data, std::size_t size, off_t at) {
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, data, size, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
    at += n;
  }
  return true;
}

long long file_size(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

std::optional<BdfLayout> read_layout(int fd) {
  std::string fixed(BDF_HEADER_RECORD_BYTES, '\0');
  if (::pread(fd, fixed.data(), fixed.size(), 0) != static_cast<ssize_t>(fixed.size()))
    return std::nullopt;
  const long long header_bytes = number_field(fixed, HEADER_BYTES_FIELD, 8);
  if (header_bytes < BDF_HEADER_RECORD_BYTES || header_bytes > (1 << 20)) return std::nullopt;
  std::string header(static_cast<std::size_t>(header_bytes), '\0');
  if (::pread(fd, header.data(), header.size(), 0) != static_cast<ssize_t>(header.size()))
    return std::nullopt;
  return bdf_layout(header);
}

// The header's number of data records, which EDFlib writes only when the file is closed.
bool write_record_count(int fd, long long records) {
  char count[9];
  std::snprintf(count, sizeof count, "%-8lld", records);
  return pwrite_all(fd, count, 8, RECORD_COUNT_FIELD);
}

// Cuts the file back to the whole records `size_on_disk` holds, makes the header count them and
// releases our descriptor; EDFlib's handle is closed already.
void keep_whole_records(BdfFile& file, long long size_on_disk) {
  long long whole = 0;
  if (file.layout && size_on_disk >= file.layout->header_bytes && file.layout->record_bytes > 0) {
    whole = std::min(file.records,
                     (size_on_disk - file.layout->header_bytes) / file.layout->record_bytes);
    if (::ftruncate(file.fd, file.layout->header_bytes + whole * file.layout->record_bytes) == 0)
      write_record_count(file.fd, whole);
  }
  file.samples_kept = whole * file.fs;
  ::close(file.fd);
  file.fd = -1;
}

[[noreturn]] void fail_with(BdfFile& file, const std::string& why, long long size_on_disk) {
  if (file.handle >= 0) {
    edfclose_file(file.handle);
    file.handle = -1;
  }
  keep_whole_records(file, size_on_disk);
  throw BdfFileError(file.path + ": " + why);
}

[[noreturn]] void fail(BdfFile& file, int error_number, long long size_on_disk) {
  fail_with(file, std::strerror(error_number), size_on_disk);
}

// Ends the run of samples with values missing, if one is open.
void end_lost_run(BdfFile& file, long long end) {
  if (file.lost_run == 0) return;
  file.lost_runs.push_back({file.lost_run_start, file.lost_run, end});
  file.lost_run = 0;
}

// One annotation for a record: onset and duration in 100 µs units from the recording's start.
struct Annotation {
  long long onset = 0;
  long long duration = -1;
  std::string text;
};

Annotation loss_annotation(BdfFile& file, long long start, long long samples, long long end,
                           bool span) {
  file.samples_lost += samples;
  return {start * ANNOTATION_UNITS_PER_SECOND / file.fs,
          span ? (end - start) * ANNOTATION_UNITS_PER_SECOND / file.fs : -1,
          bdf_loss_annotation(samples)};
}

// One annotation per run that ended since the last record, the runs past the record's room
// joined into one.
void take_lost_runs(BdfFile& file, std::vector<Annotation>& out) {
  const std::size_t room = BDF_LOSS_ANNOTATIONS_PER_RECORD;
  const auto& runs = file.lost_runs;
  const std::size_t alone = runs.size() <= room ? runs.size() : room - 1;
  for (std::size_t i = 0; i < alone; ++i)
    out.push_back(loss_annotation(file, runs[i][0], runs[i][1], runs[i][2], false));
  if (alone < runs.size()) {
    long long samples = 0;
    for (std::size_t i = alone; i < runs.size(); ++i) samples += runs[i][1];
    out.push_back(loss_annotation(file, runs[alone][0], samples, runs.back()[2], true));
  }
  file.lost_runs.clear();
}

void note_sample(BdfFile& file, bool missing, long long sample) {
  if (!missing) {
    end_lost_run(file, sample);
    return;
  }
  if (file.lost_run == 0) file.lost_run_start = sample;
  ++file.lost_run;
}

// Moves waiting markers into `out` until it holds `places` annotations.
void take_waiting_markers(BdfFile& file, std::vector<Annotation>& out, std::size_t places) {
  while (!file.markers_waiting.empty() && out.size() < places) {
    auto& [sample, text] = file.markers_waiting.front();
    out.push_back({sample * ANNOTATION_UNITS_PER_SECOND / file.fs, -1, std::move(text)});
    file.markers_waiting.pop_front();
  }
}

// The bytes of annotation place `place` of record `record`: the record's time-keeping list
// first in place 0 (the record's start, with the start's fraction of a second), then the
// annotation, padded with zeros.
std::string annotation_place(const BdfFile& file, long long record, int place,
                             const Annotation* annotation) {
  std::string out;
  if (place == 0) {
    out = "+" + std::to_string(record);
    if (file.start_subsecond > 0) {
      char fraction[24];
      std::snprintf(fraction, sizeof fraction, ".%07lld", file.start_subsecond);
      out += fraction;
    }
    out += TAL_FIELD_END;
    out += TAL_FIELD_END;
    out += '\0';
  }
  if (annotation) {
    out += bdf_annotation_tal(
        annotation->onset + file.start_subsecond / SUBSECOND_UNITS_PER_ANNOTATION_UNIT,
        annotation->duration, annotation->text);
  }
  out.resize(static_cast<std::size_t>(file.layout->annotation_signal_bytes), '\0');
  return out;
}

// Writes places `first`.. of record `record` with `annotations`; false (errno set) on failure.
bool write_annotation_places(BdfFile& file, long long record, int first,
                             const std::vector<Annotation>& annotations) {
  const BdfLayout& layout = *file.layout;
  std::string bytes;
  for (std::size_t i = 0; i < annotations.size(); ++i)
    bytes += annotation_place(file, record, first + static_cast<int>(i), &annotations[i]);
  // A record without annotations still gets its time-keeping list from us, so that every record
  // is written one way.
  if (first == 0 && annotations.empty()) bytes = annotation_place(file, record, 0, nullptr);
  const long long at = layout.header_bytes + record * layout.record_bytes +
                       layout.annotation_offset + first * layout.annotation_signal_bytes;
  return pwrite_all(file.fd, bytes.data(), bytes.size(), static_cast<off_t>(at));
}

bool usable_annotation_layout(const BdfFile& file) {
  return file.layout && file.layout->annotation_signals == BDF_ANNOTATION_SIGNALS &&
         file.layout->annotation_signal_bytes > 0;
}

// Writes the record EDFlib holds and its annotations: the record's loss annotations, the end
// annotation when `end_sample` is given, and the markers that fit.
void write_record(BdfFile& file, std::optional<long long> end_sample = std::nullopt) {
  std::vector<Annotation> annotations;
  take_lost_runs(file, annotations);
  if (end_sample)
    annotations.push_back(
        {*end_sample * ANNOTATION_UNITS_PER_SECOND / file.fs, -1, BDF_END_ANNOTATION});
  // One place stays free for a loss annotation at the close, unless this record is the last.
  take_waiting_markers(file, annotations, BDF_ANNOTATION_SIGNALS - (end_sample ? 0 : 1));
  errno = 0;
  const int rc = edf_blockwrite_digital_samples(file.handle, file.record.data());
  // EDFlib writes through a stdio stream of its own and checks none of those writes: flushing
  // every stream makes the file's size show whether this record reached it.
  std::fflush(nullptr);
  const int error_number = errno;
  const long long record = file.records;
  ++file.records;
  file.filled = 0;
  if (!file.layout) file.layout = read_layout(file.fd);
  const long long size = file_size(file.fd);
  const long long expected =
      file.layout ? file.layout->header_bytes + file.records * file.layout->record_bytes : 0;
  if (rc != 0 || !usable_annotation_layout(file) || size < expected)
    fail(file, error_number ? error_number : EIO, size);
  if (!write_annotation_places(file, record, 0, annotations)) fail(file, errno, size);
  file.places_used.push_back(static_cast<unsigned char>(annotations.size()));
  // Counting every whole record at once keeps the file readable to this record if the process
  // is killed or the power fails before the close.
  if (!write_record_count(file.fd, file.records)) fail(file, errno, size);
  // A file whose folder or name was removed would take every later record into nothing.
  struct stat st {};
  if (::fstat(file.fd, &st) == 0 && st.st_nlink == 0) fail_with(file, DELETED_FILE_TEXT, size);
}

// Puts what is left at the close (a loss that reaches the last record's end, markers that found
// no place) into the places left free in the records, the newest first.
// The first `losses` are loss annotations; the markers after them that find no place are counted
// as lost.
void fill_free_places(BdfFile& file, std::vector<Annotation> annotations, std::size_t losses) {
  std::size_t next = 0;
  for (long long record = file.records - 1; record >= 0 && next < annotations.size(); --record) {
    unsigned char& used = file.places_used[static_cast<std::size_t>(record)];
    const std::size_t take =
        std::min<std::size_t>(BDF_ANNOTATION_SIGNALS - used, annotations.size() - next);
    if (take == 0) continue;
    const std::vector<Annotation> part(annotations.begin() + static_cast<long>(next),
                                       annotations.begin() + static_cast<long>(next + take));
    if (!write_annotation_places(file, record, used, part)) fail(file, errno, file_size(file.fd));
    used = static_cast<unsigned char>(used + take);
    next += take;
  }
  file.markers_lost += static_cast<long long>(annotations.size() - std::max(next, losses));
}

}  // namespace

BdfHeader bdf_header_now(std::vector<BdfSignal> channels, int fs, std::string equipment) {
  timeval now{};
  gettimeofday(&now, nullptr);
  std::tm local{};
  const std::time_t seconds = now.tv_sec;
  localtime_r(&seconds, &local);
  BdfHeader header;
  header.channels = std::move(channels);
  header.fs = fs;
  header.equipment = std::move(equipment);
  header.year = local.tm_year + 1900;
  header.month = local.tm_mon + 1;
  header.day = local.tm_mday;
  header.hour = local.tm_hour;
  header.minute = local.tm_min;
  header.second = local.tm_sec;
  header.millisecond = static_cast<int>(now.tv_usec / 1000);
  return header;
}

std::string bdf_loss_annotation(long long samples) {
  return "Samples lost: " + std::to_string(samples);
}

std::string bdf_annotation_tal(long long onset, long long duration, std::string_view text) {
  // Seconds, with four decimals only where the time has a fraction: "+12", "+1.0250".
  auto seconds = [](long long units, bool sign) {
    const long long magnitude = units < 0 ? -units : units;
    std::string out = sign ? (units < 0 ? "-" : "+") : "";
    out += std::to_string(magnitude / ANNOTATION_UNITS_PER_SECOND);
    if (magnitude % ANNOTATION_UNITS_PER_SECOND) {
      char fraction[8];
      std::snprintf(fraction, sizeof fraction, ".%04lld", magnitude % ANNOTATION_UNITS_PER_SECOND);
      out += fraction;
    }
    return out;
  };
  std::string out = seconds(onset, true);
  if (duration >= 0) {
    out += TAL_DURATION;
    out += seconds(duration, false);
  }
  out += TAL_FIELD_END;
  out += text;
  out += TAL_FIELD_END;
  out += '\0';
  return out;
}

int bdf_digital_value(double uv, double full_scale_uv) {
  if (std::isnan(uv) || !(full_scale_uv > 0.0)) return 0;
  // A reader maps count d to (d + 0.5) x 2F / (2^24 - 1): the physical range spans the digital
  // range edge to edge.
  constexpr double span = static_cast<double>(BDF_DIGITAL_MAX) - BDF_DIGITAL_MIN;
  const double count = uv * (span / (2.0 * full_scale_uv)) - 0.5;
  if (count >= BDF_DIGITAL_MAX) return BDF_DIGITAL_MAX;
  if (count <= BDF_DIGITAL_MIN) return BDF_DIGITAL_MIN;
  return static_cast<int>(std::lround(count));
}

std::optional<BdfLayout> bdf_layout(std::string_view header) {
  if (static_cast<long long>(header.size()) < BDF_HEADER_RECORD_BYTES) return std::nullopt;
  const long long header_bytes = number_field(header, HEADER_BYTES_FIELD, 8);
  const long long channels = number_field(header, SIGNAL_COUNT_FIELD, 4);
  if (channels < 1 || header_bytes != BDF_HEADER_RECORD_BYTES * (channels + 1) ||
      static_cast<long long>(header.size()) < header_bytes)
    return std::nullopt;
  BdfLayout layout;
  long long samples = 0;
  const long long first = BDF_HEADER_RECORD_BYTES + channels * SIGNAL_FIELDS_BEFORE_SAMPLES;
  for (long long i = 0; i < channels; ++i) {
    const long long n = number_field(header, first + 8 * i, 8);
    if (n < 1) return std::nullopt;
    const std::string_view label = header.substr(
        static_cast<std::size_t>(BDF_HEADER_RECORD_BYTES + 16 * i), ANNOTATION_LABEL.size());
    if (label == ANNOTATION_LABEL) {
      if (layout.annotation_signals == 0) {
        layout.annotation_offset = 3 * samples;
        layout.annotation_signal_bytes = 3 * n;
      }
      ++layout.annotation_signals;
    }
    samples += n;
  }
  layout.header_bytes = header_bytes;
  layout.record_bytes = 3 * samples;
  return layout;
}

BdfFile open_bdf_file(const std::string& path, const BdfHeader& header, FileCreation creation) {
  const int channels = static_cast<int>(header.channels.size());
  if (channels < 1 || header.fs < 1) throw BdfFileError(path + ": no signal to record");
  BdfFile file;
  file.path = path;
  file.fs = header.fs;
  std::string open_error;
  file.fd = open_recording_descriptor(path, creation, true, &open_error);
  if (file.fd < 0) throw BdfFileError(open_error);
  auto refuse = [&file](const BdfFileError& error) {
    if (file.handle >= 0) edfclose_file(file.handle);
    ::close(file.fd);
    throw error;
  };
  // Room for the header is checked now, as the CSV recorder's header is written at once; EDFlib
  // writes its header only with the first record.
  const std::string room(
      static_cast<std::size_t>(BDF_HEADER_RECORD_BYTES * (channels + 1 + BDF_ANNOTATION_SIGNALS)),
      ' ');
  if (!pwrite_all(file.fd, room.data(), room.size(), 0)) refuse(file_error(path, errno));
  struct stat st {};
  if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode))
    refuse(BdfFileError(path + ": not a regular file"));

  file.handle = edfopen_file_writeonly(path.c_str(), EDFLIB_FILETYPE_BDFPLUS, channels);
  if (file.handle < 0)
    refuse(BdfFileError(path + ": EDFlib cannot create the file (code " +
                        std::to_string(file.handle) + ")"));
  bool ok = true;
  for (int i = 0; i < channels; ++i) {
    const BdfSignal& signal = header.channels[static_cast<std::size_t>(i)];
    ok = ok && edf_set_samplefrequency(file.handle, i, header.fs) == 0 &&
         edf_set_physical_maximum(file.handle, i, signal.full_scale_uv) == 0 &&
         edf_set_physical_minimum(file.handle, i, -signal.full_scale_uv) == 0 &&
         edf_set_digital_maximum(file.handle, i, BDF_DIGITAL_MAX) == 0 &&
         edf_set_digital_minimum(file.handle, i, BDF_DIGITAL_MIN) == 0 &&
         edf_set_label(file.handle, i, signal.label.c_str()) == 0 &&
         edf_set_physical_dimension(file.handle, i, "uV") == 0;
    file.full_scale_uv.push_back(signal.full_scale_uv);
    file.held.push_back(bdf_digital_value(0.0, signal.full_scale_uv));
  }
  ok = ok && edf_set_number_of_annotation_signals(file.handle, BDF_ANNOTATION_SIGNALS) == 0 &&
       edf_set_equipment(file.handle, header.equipment.c_str()) == 0 &&
       edf_set_startdatetime(file.handle, header.year, header.month, header.day, header.hour,
                             header.minute, header.second) == 0 &&
       edf_set_subsecond_starttime(file.handle, header.millisecond * 10000) == 0;
  if (!ok) refuse(BdfFileError(path + ": EDFlib does not accept the header"));
  file.start_subsecond = static_cast<long long>(header.millisecond) * 10000;
  file.record.assign(static_cast<std::size_t>(channels) * static_cast<std::size_t>(header.fs), 0);
  return file;
}

void write_bdf_block(BdfFile& file, const RowMatrix& block) {
  if (file.handle < 0) return;
  const Eigen::Index channels = static_cast<Eigen::Index>(file.full_scale_uv.size());
  const Eigen::Index rows = std::min(channels, block.rows());
  for (Eigen::Index j = 0; j < block.cols();) {
    const Eigen::Index take = std::min<Eigen::Index>(file.fs - file.filled, block.cols() - j);
    for (Eigen::Index k = 0; k < take; ++k)
      note_sample(file, block.col(j + k).topRows(rows).hasNaN(), bdf_samples(file) + k);
    for (Eigen::Index r = 0; r < rows; ++r) {
      int* out = file.record.data() + r * file.fs + file.filled;
      const double full_scale = file.full_scale_uv[static_cast<std::size_t>(r)];
      int& held = file.held[static_cast<std::size_t>(r)];
      for (Eigen::Index k = 0; k < take; ++k) {
        const double uv = block(r, j + k);
        out[k] = std::isnan(uv) ? held : (held = bdf_digital_value(uv, full_scale));
      }
    }
    file.filled += static_cast<int>(take);
    j += take;
    if (file.filled == file.fs) write_record(file);
  }
}

void write_bdf_marker(BdfFile& file, long long sample, const std::string& text) {
  if (file.handle < 0 || file.fs <= 0) return;
  if (file.markers_waiting.size() >= BDF_MARKERS_WAITING_MAX) {
    ++file.markers_lost;
    return;
  }
  std::size_t length = std::min(text.size(), BDF_ANNOTATION_MAX_BYTES);
  // Never cut inside a UTF-8 sequence: back up over continuation bytes.
  if (length < text.size()) {
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
  }
  std::string kept = text.substr(0, length);
  // The list's separators are control characters: none may stand in a text.
  for (char& c : kept) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  file.markers_waiting.emplace_back(std::max(0LL, sample), std::move(kept));
}

void close_bdf_file(BdfFile& file) {
  if (file.handle < 0) {
    if (file.fd >= 0) ::close(file.fd);
    file.fd = -1;
    return;
  }
  end_lost_run(file, bdf_samples(file));
  // A record is always whole: the rest of the last one repeats each signal's last value, and the
  // annotation marks where the samples really end. A file without samples gets one such record so
  // that it is still a readable recording.
  if (file.filled > 0 || file.records == 0) {
    const long long end_sample = bdf_samples(file);
    for (std::size_t r = 0; r < file.full_scale_uv.size(); ++r) {
      int* signal = file.record.data() + r * static_cast<std::size_t>(file.fs);
      const int hold =
          file.filled > 0 ? signal[file.filled - 1] : bdf_digital_value(0.0, file.full_scale_uv[r]);
      std::fill(signal + file.filled, signal + file.fs, hold);
    }
    write_record(file, end_sample);
  }
  std::vector<Annotation> left;
  take_lost_runs(file, left);
  const std::size_t losses = left.size();
  take_waiting_markers(file, left, left.size() + file.markers_waiting.size());
  fill_free_places(file, std::move(left), losses);
  errno = 0;
  const int rc = edfclose_file(file.handle);
  const int error_number = errno;
  file.handle = -1;
  const long long size = file_size(file.fd);
  const long long expected =
      file.layout ? file.layout->header_bytes + file.records * file.layout->record_bytes : 0;
  if (rc != 0 || !file.layout || size < expected)
    fail(file, error_number ? error_number : EIO, size);
  file.samples_kept = file.records * file.fs;
  const int fd = file.fd;
  file.fd = -1;
  if (::close(fd) != 0) throw file_error(file.path, errno);
}

}  // namespace corvane
