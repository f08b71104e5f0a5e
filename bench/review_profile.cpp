// Review of large recordings: writes a one-hour 16-channel recording at 125 Hz as CSV and as BDF+
// (with the application's own writers), then, for each, opens it in the real window (offscreen
// unless QT_QPA_PLATFORM says otherwise) and measures the time to the first drawn frame, seeks to
// random places (each drawn before the call returns), the CSV index's run, and resident memory.
//
//   review_profile [--minutes N] [--dir DIR] [--keep]
#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bdf_recording.h"
#include "gui/app.h"
#include "logging_utils.h"
#include "review/recording_reader.h"
#include "review/review_session.h"
#include "state.h"

namespace {

using namespace corvane;

double rss_mb() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      double kb = 0;
      status >> kb;
      return kb / 1024.0;
    }
    status.ignore(1 << 20, '\n');
  }
  return 0.0;
}

RowMatrix second_of(int channels, int fs, long long second) {
  RowMatrix block(channels, fs);
  const double scale = 4.5 / 24.0 / 8388607.0 * 1e6;
  for (int c = 0; c < channels; ++c)
    for (int k = 0; k < fs; ++k)
      block(c, k) = scale * (((second * fs + k) * 977 + c * 4471) % 200011 - 100000);
  return block;
}

void write_files(const std::string& csv, const std::string& bdf, int minutes) {
  const int channels = 16, fs = 125;
  std::vector<std::string> names;
  std::vector<BdfSignal> bdf_signals;
  for (int c = 0; c < channels; ++c) {
    char name[16];
    std::snprintf(name, sizeof name, "EEG ch%02d", c + 1);
    names.push_back(name);
    bdf_signals.push_back({name, 187500.0});
  }
  CsvFile file = open_csv_file(csv);
  std::string rows = csv_header_row(names);
  BdfFile record = open_bdf_file(bdf, bdf_header_now(bdf_signals, fs, "review_profile"));
  for (long long second = 0; second < minutes * 60LL; ++second) {
    const RowMatrix block = second_of(channels, fs, second);
    append_csv_rows(rows, block, second * fs, fs);
    write_csv_rows(file, rows);
    write_bdf_block(record, block);
  }
  close_csv_file(file);
  close_bdf_file(record);
}

// Length of the files written, in minutes.
int recorded_minutes = 60;

void profile(const std::string& path) {
  State& s = state();
  const double rss_before = rss_mb();
  QElapsedTimer clock;
  clock.start();
  if (!open_recording_file(QString::fromStdString(path))) return;
  const double opened_ms = clock.nsecsElapsed() / 1e6;
  // The first frame drawn with samples of the file.
  while (s.raw_valid_count == 0 && clock.elapsed() < 10000) {
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  const double first_frame_ms = clock.nsecsElapsed() / 1e6;
  // The CSV index to the end, timed with a second reader (EDFlib opens a file only once; a BDF+
  // file needs no index).
  QElapsedTimer index_clock;
  index_clock.start();
  const bool csv = path.size() > 4 && path.compare(path.size() - 4, 4, ".csv") == 0;
  double index_ms = 0.0;
  if (csv) {
    std::unique_ptr<RecordingReader> probe = open_recording(path);
    while (!probe->complete()) QApplication::processEvents(QEventLoop::AllEvents, 5);
    index_ms = index_clock.nsecsElapsed() / 1e6;
  }
  const long long samples = 60LL * 125 * recorded_minutes;
  std::mt19937 random(7);
  std::uniform_int_distribution<long long> place(0, samples - 1);
  std::vector<double> seeks;
  for (int k = 0; k < 30; ++k) {
    QElapsedTimer seek_clock;
    seek_clock.start();
    seek_review(place(random));
    seeks.push_back(seek_clock.nsecsElapsed() / 1e6);
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  std::sort(seeks.begin(), seeks.end());
  // Play for a while at 8x to see that memory stays flat.
  set_review_speed(8.0);
  QElapsedTimer play_clock;
  play_clock.start();
  while (play_clock.elapsed() < 3000) QApplication::processEvents(QEventLoop::AllEvents, 5);
  std::printf(
      "%s\n  open %.1f ms, first frame %.1f ms; CSV index of the whole file %.0f ms (separate "
      "reader)\n  seek and draw: median %.1f ms, max %.1f ms (30 seeks)\n  RSS %.1f -> %.1f MB "
      "(after seeks and 3 s at 8x)\n",
      path.c_str(), opened_ms, first_frame_ms, index_ms, seeks[seeks.size() / 2], seeks.back(),
      rss_before, rss_mb());
  set_review_speed(1.0);
  close_recording_review();
}

}  // namespace

int main(int argc, char** argv) {
  int minutes = 60;
  std::string dir = std::filesystem::temp_directory_path().string();
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--minutes" && i + 1 < argc) {
      minutes = std::stoi(argv[++i]);
    } else if (arg == "--dir" && i + 1 < argc) {
      dir = argv[++i];
    } else if (arg == "--keep") {
      keep = true;
    } else {
      std::fprintf(stderr, "usage: review_profile [--minutes N] [--dir DIR] [--keep]\n");
      return 2;
    }
  }
  recorded_minutes = minutes;
  const std::string csv = dir + "/review_profile.csv";
  const std::string bdf = dir + "/review_profile.bdf";
  std::filesystem::remove(csv);
  std::filesystem::remove(bdf);
  QElapsedTimer clock;
  clock.start();
  write_files(csv, bdf, minutes);
  std::printf("wrote %d min of 16 ch at 125 Hz in %.1f s: CSV %.1f MB, BDF+ %.1f MB\n", minutes,
              clock.elapsed() / 1000.0, std::filesystem::file_size(csv) / 1e6,
              std::filesystem::file_size(bdf) / 1e6);
  build_app();
  state().win->resize(1920, 1080);
  state().win->show();
  QApplication::processEvents();
  std::printf("window RSS %.1f MB\n", rss_mb());
  profile(csv);
  profile(bdf);
  if (!keep) {
    std::filesystem::remove(csv);
    std::filesystem::remove(bdf);
  }
  return 0;
}
