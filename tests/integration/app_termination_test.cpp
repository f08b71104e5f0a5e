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
  RecordingApp app("limited.csv", {LIMIT});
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

// Nobody is at an unattended run to say that a file may go: a name that is taken ends the run with
// status 4 and leaves the file (and an events file of that name) as it was; "%n" takes the next
// free number instead.
TEST(AppTermination, RecordOntoAnExistingFileIsRefusedWithStatusFourAndNothingReplaced) {
  const auto write = [](const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  };
  struct Case {
    const char* file;
    const char* existing;
  };
  for (const Case c : {Case{"taken.csv", "taken.csv"}, Case{"taken.bdf", "taken_events.tsv"}}) {
    SCOPED_TRACE(c.existing);
    RecordingApp app(c.file, {0, [&](const std::string& dir) {
                                write(dir + "/" + c.existing, "an earlier session's data\n");
                              }});
    const int status = app.wait_for_end(90s);
    ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << app.console();
    EXPECT_EQ(WEXITSTATUS(status), 4) << app.console();
    EXPECT_EQ(read_file(app.dir() + "/" + c.existing), "an earlier session's data\n");
    EXPECT_NE(app.console().find("Recording not started: " + app.dir() + "/" + c.existing +
                                 " already exists"),
              std::string::npos)
        << app.console();
    EXPECT_EQ(app.console().find("Logging started"), std::string::npos);
  }

  RecordingApp numbered("run_%n.csv", {0, [&](const std::string& dir) {
                                         write(dir + "/run_1.csv", "first\n");
                                         write(dir + "/run_2_events.tsv", "second\n");
                                       }});
  ASSERT_TRUE(wait_until([&] { return recording_started(numbered); }, 90s)) << numbered.console();
  EXPECT_NE(numbered.console().find("Logging started: " + numbered.dir() + "/run_3.csv"),
            std::string::npos)
      << numbered.console();
  const int status = numbered.end_with(SIGTERM);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(read_file(numbered.dir() + "/run_1.csv"), "first\n");
  EXPECT_EQ(read_file(numbered.dir() + "/run_2_events.tsv"), "second\n");
  EXPECT_FALSE(whole_csv_rows(numbered.dir() + "/run_3.csv").empty());
}

// An X server of its own for the test; killing it is the display's loss.
class XServer {
 public:
  XServer() {
    for (int n = 90; n < 140 && pid_ < 0; ++n) {
      if (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n))) continue;
      display_ = ":" + std::to_string(n);
      pid_ = fork();
      if (pid_ == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execlp("Xvfb", "Xvfb", display_.c_str(), "-nolisten", "tcp", "-screen", "0", "1280x800x24",
               static_cast<char*>(nullptr));
        _exit(127);
      }
      socket_ = "/tmp/.X11-unix/X" + std::to_string(n);
    }
  }
  ~XServer() { kill_now(); }
  bool ready() const {
    return wait_until([&] { return std::filesystem::exists(socket_); }, 20s);
  }
  const std::string& display() const { return display_; }
  void kill_now() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  std::string display_;
  std::string socket_;
};

// Qt ends the process at once when its X connection breaks: the recording must still be closed
// as an orderly exit closes it.
TEST(AppTermination, LosingTheDisplayClosesTheRecordingBeforeTheProcessEnds) {
  XServer x;
  ASSERT_TRUE(x.ready()) << "Xvfb did not start";
  RecordingApp app("display.bdf", {0, {}, x.display()});
  ASSERT_TRUE(wait_until([&] { return recording_started(app); }, 90s)) << app.console();
  ASSERT_TRUE(wait_until([&] { return file_size(app.recording()) > 30000; }, 60s));
  x.kill_now();
  const int status = app.wait_for_end(60s);
  ASSERT_NE(status, -1) << "the app outlived its display\n" << app.console();
  const std::string console = app.console();
  EXPECT_NE(console.find("Closing the recording before the exit"), std::string::npos) << console;
  EXPECT_NE(console.find("Logging stopped"), std::string::npos) << console;
  const BdfOpen bdf = open_with_edflib(app.recording());
  ASSERT_TRUE(bdf.opened);
  EXPECT_GE(bdf.records, 2);
}

}  // namespace
}  // namespace corvane
