// The application as a process, recording from its demo board: what its files hold after it is
// ended by a termination signal (an orderly exit), killed outright (SIGKILL, as by a crash or a
// power cut) or stopped by the file-size limit. BDF+ files are read with EDFlib's reader.
#include <edflib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "recording_app.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using test_support::file_size;
using test_support::read_file;
using test_support::RecordingApp;
using test_support::wait_until;

// The CSV's data rows, after checking that the file is whole rows with a running index.
std::vector<std::string> whole_csv_rows(const std::string& path) {
  const std::string text = read_file(path);
  std::vector<std::string> rows;
  EXPECT_TRUE(text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0)
      << "the file ends inside a row";
  std::size_t at = text.find("\r\n");
  if (at == std::string::npos) return rows;
  const std::string header = text.substr(0, at);
  const auto fields = [](const std::string& row) {
    return std::count(row.begin(), row.end(), ',');
  };
  for (at += 2; at < text.size();) {
    const std::size_t end = text.find("\r\n", at);
    if (end == std::string::npos) break;
    const std::string row = text.substr(at, end - at);
    EXPECT_EQ(fields(row), fields(header)) << "row " << rows.size() << ": " << row;
    EXPECT_EQ(row.substr(0, row.find(',')), std::to_string(rows.size()));
    rows.push_back(row);
    at = end + 2;
  }
  return rows;
}

struct BdfOpen {
  bool opened = false;
  long long records = 0;
  long long samples = 0;  // of the first signal
};

BdfOpen open_with_edflib(const std::string& path) {
  edf_hdr_struct header{};
  BdfOpen out;
  if (edfopen_file_readonly(path.c_str(), &header, EDFLIB_READ_ALL_ANNOTATIONS) != 0) return out;
  out.opened = true;
  out.records = header.datarecords_in_file;
  out.samples = header.signalparam[0].smp_in_file;
  edfclose_file(header.handle);
  return out;
}

bool recording_started(const RecordingApp& app) {
  return app.console().find("Logging started: ") != std::string::npos;
}

// The demo board is an 8-channel Cyton at 250 Hz: 1 s of samples is one BDF+ record and one CSV
// flush.
TEST(AppTermination, ATerminationSignalEndsTheAppAsExitDoesWithTheRecordingClosed) {
  struct Case {
    int signal_number;
    const char* file;
  };
  for (const Case c : {Case{SIGTERM, "rec.bdf"}, Case{SIGINT, "rec.csv"}, Case{SIGHUP, "rec.bdf"},
                       Case{SIGTERM, "rec.csv"}}) {
    SCOPED_TRACE(std::string(strsignal(c.signal_number)) + " " + c.file);
    RecordingApp app(c.file);
    ASSERT_TRUE(wait_until([&] { return recording_started(app); }, 90s)) << app.console();
    ASSERT_TRUE(wait_until([&] { return file_size(app.recording()) > 20000; }, 60s));
    const long long size_before = file_size(app.recording());
    const int status = app.end_with(c.signal_number);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << app.console();
    EXPECT_NE(app.console().find("Logging stopped"), std::string::npos) << app.console();
    EXPECT_GE(file_size(app.recording()), size_before);
    if (std::string(c.file).find(".bdf") != std::string::npos) {
      const BdfOpen bdf = open_with_edflib(app.recording());
      ASSERT_TRUE(bdf.opened);
      EXPECT_GE(bdf.records, 2);
    } else {
      EXPECT_GE(whole_csv_rows(app.recording()).size(), 250u);
    }
  }
}

TEST(AppTermination, ARecordingKilledOutrightKeepsEveryRowAndRecordFlushedBeforeTheKill) {
  for (const char* file : {"killed.bdf", "killed.csv"}) {
    SCOPED_TRACE(file);
    RecordingApp app(file);
    ASSERT_TRUE(wait_until([&] { return recording_started(app); }, 90s)) << app.console();
    // At least two flushes: more than 5 whole records (9192 bytes each with their annotation
    // places, after a header of 9472), or 2 x 250 rows of at most about 190 bytes.
    ASSERT_TRUE(wait_until([&] { return file_size(app.recording()) > 60000; }, 60s));
    const long long size_before = file_size(app.recording());
    const int status = app.end_with(SIGKILL);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_GE(file_size(app.recording()), size_before);
    if (std::string(file).find(".bdf") != std::string::npos) {
      const BdfOpen bdf = open_with_edflib(app.recording());
      ASSERT_TRUE(bdf.opened) << "EDFlib cannot open the killed recording";
      EXPECT_GE(bdf.records, 5);
      EXPECT_EQ(bdf.samples, bdf.records * 250);
    } else {
      EXPECT_GE(whole_csv_rows(app.recording()).size(), 500u);
    }
  }
}

TEST(AppTermination, AWritePastTheFileSizeLimitStopsTheRecordingNotTheApp) {
  constexpr long long LIMIT = 100000;
  RecordingApp app("limited.csv", LIMIT);
  ASSERT_TRUE(wait_until([&] { return recording_started(app); }, 90s)) << app.console();
  // The failed write stops the recording and shows its box; the app runs on.
  ASSERT_TRUE(
      wait_until([&] { return app.console().find("Logging stopped") != std::string::npos; }, 60s))
      << app.console();
  const int status = app.end_with(SIGTERM);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << app.console();
  EXPECT_LE(file_size(app.recording()), LIMIT);
  EXPECT_GE(whole_csv_rows(app.recording()).size(), 250u);
}

}  // namespace
}  // namespace corvane
