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
// EDFlib takes annotation times in units of 100 µs.
constexpr long long ANNOTATION_UNITS_PER_SECOND = 10000;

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

[[noreturn]] void fail(BdfFile& file, int error_number, long long size_on_disk) {
  if (file.handle >= 0) {
    edfclose_file(file.handle);
    file.handle = -1;
  }
  keep_whole_records(file, size_on_disk);
  throw file_error(file.path, error_number);
}

// Ends the run of samples with values missing, if one is open.
void end_lost_run(BdfFile& file, long long end) {
  if (file.lost_run == 0) return;
  file.lost_runs.push_back({file.lost_run_start, file.lost_run, end});
  file.lost_run = 0;
}

void annotate_loss(BdfFile& file, long long start, long long samples, long long end, bool span) {
  const long long onset = start * ANNOTATION_UNITS_PER_SECOND / file.fs;
  const long long duration = span ? (end - start) * ANNOTATION_UNITS_PER_SECOND / file.fs : -1;
  edfwrite_annotation_utf8(file.handle, onset, duration, bdf_loss_annotation(samples).c_str());
  ++file.annotations_handed;
  file.samples_lost += samples;
}

// One annotation per run that ended since the last record, the runs past the record's room
// joined into one; one place of the record stays free for the end annotation.
void annotate_lost_runs(BdfFile& file) {
  const std::size_t room = BDF_LOSS_ANNOTATIONS_PER_RECORD;
  const auto& runs = file.lost_runs;
  const std::size_t alone = runs.size() <= room ? runs.size() : room - 1;
  for (std::size_t i = 0; i < alone; ++i)
    annotate_loss(file, runs[i][0], runs[i][1], runs[i][2], false);
  if (alone < runs.size()) {
    long long samples = 0;
    for (std::size_t i = alone; i < runs.size(); ++i) samples += runs[i][1];
    annotate_loss(file, runs[alone][0], samples, runs.back()[2], true);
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

// Hands EDFlib the waiting markers that the records written so far have room for, leaving
// `spare` places free.
void hand_waiting_markers(BdfFile& file, long long spare) {
  const long long places = file.records * BDF_ANNOTATION_SIGNALS - spare;
  while (!file.markers_waiting.empty() && file.annotations_handed < places) {
    const auto& [sample, text] = file.markers_waiting.front();
    edfwrite_annotation_utf8(file.handle, sample * ANNOTATION_UNITS_PER_SECOND / file.fs, -1,
                             text.c_str());
    ++file.annotations_handed;
    file.markers_waiting.pop_front();
  }
}

void write_record(BdfFile& file) {
  annotate_lost_runs(file);
  errno = 0;
  const int rc = edf_blockwrite_digital_samples(file.handle, file.record.data());
  // EDFlib writes through a stdio stream of its own and checks none of those writes: flushing
  // every stream makes the file's size show whether this record reached it.
  std::fflush(nullptr);
  const int error_number = errno;
  ++file.records;
  file.filled = 0;
  if (!file.layout) file.layout = read_layout(file.fd);
  const long long size = file_size(file.fd);
  const long long expected =
      file.layout ? file.layout->header_bytes + file.records * file.layout->record_bytes : 0;
  if (rc != 0 || !file.layout || size < expected)
    fail(file, error_number ? error_number : EIO, size);
  // Counting every whole record at once keeps the file readable to this record if the process
  // is killed or the power fails before the close.
  if (!write_record_count(file.fd, file.records)) fail(file, errno, size);
  // A run of lost samples that reaches the last record's end is annotated after it, at the close.
  hand_waiting_markers(file, 1);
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
  long long samples = 0;
  const long long first = BDF_HEADER_RECORD_BYTES + channels * SIGNAL_FIELDS_BEFORE_SAMPLES;
  for (long long i = 0; i < channels; ++i) {
    const long long n = number_field(header, first + 8 * i, 8);
    if (n < 1) return std::nullopt;
    samples += n;
  }
  return BdfLayout{header_bytes, 3 * samples};
}

BdfFile open_bdf_file(const std::string& path, const BdfHeader& header) {
  const int channels = static_cast<int>(header.channels.size());
  if (channels < 1 || header.fs < 1) throw BdfFileError(path + ": no signal to record");
  BdfFile file;
  file.path = path;
  file.fs = header.fs;
  file.fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (file.fd < 0) throw file_error(path, errno);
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
  file.markers_waiting.emplace_back(std::max(0LL, sample), text.substr(0, length));
  hand_waiting_markers(file, 1);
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
    edfwrite_annotation_utf8(file.handle, end_sample * ANNOTATION_UNITS_PER_SECOND / file.fs, -1,
                             BDF_END_ANNOTATION);
    ++file.annotations_handed;
    write_record(file);
  }
  annotate_lost_runs(file);
  hand_waiting_markers(file, 0);
  file.markers_lost += static_cast<long long>(file.markers_waiting.size());
  file.markers_waiting.clear();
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
