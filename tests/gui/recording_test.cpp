// The recorder's operations on the real window with a board behind the BoardInterface seam:
// refusals, the save dialog, the file as written block by block (CSV and BDF+), the clock and
// badge, and what happens when the file cannot be opened, fills up, or the session ends while
// recording.
#include <edflib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QCloseEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "gui/app.h"
#include "gui/dialogs.h"
#include "gui/status_bar.h"
#include "hardware/acquisition.h"
#include "hardware/board_service.h"
#include "logging_utils.h"
#include "quiet_board.h"
#include "state.h"

namespace corvane {
namespace {

// Reads the file in binary mode so CR LF endings survive for csv_lines to check; a file that
// cannot be opened reads as an empty string.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The file's lines without their CR LF; fails the test on a line that does not end in CR LF.
std::vector<std::string> csv_lines(const std::string& path) {
  // The loop moves start just past each CR LF, so after it start marks where the last complete
  // line ended: for "a\r\nb" it yields {"a"} with start 3 of 4 and reports the torn "b". An empty
  // file gives no lines and passes.
  const std::string text = read_file(path);
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(text.substr(start, end - start));
  EXPECT_EQ(start, text.size()) << "the file ends in a torn row: " << text.substr(start);
  return lines;
}

// Two channels at 250 Hz; sample j of a block reads j and -j, so a row shows where it came from.
RowMatrix block_of(int samples, int first = 0) {
  // Row 0 holds first+j and row 1 holds -(first+j)-0.5, so block_of(10, 240) starts with 240 and
  // -240.5; the half keeps the two channels apart and checks that the decimal is written.
  RowMatrix block(2, samples);
  for (int j = 0; j < samples; ++j) {
    block(0, j) = first + j;
    block(1, j) = -(first + j) - 0.5;
  }
  return block;
}

// Each test gets a fresh temporary folder as its working directory, a QuietBoard marked prepared
// and streaming at 250 Hz with two channels, and a save dialog that answers "run" without asking
// anyone.
class Recording : public test_support::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    // mkdtemp fills in the XXXXXX in place, so the template must be a writable array rather than a
    // string literal.
    char dir[] = "/tmp/corvane-rec-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    old_cwd_ = std::filesystem::current_path();
    // The recorder's default folder is relative ("./DataLog/..."), so changing directory keeps it
    // inside the temporary folder that TearDown removes.
    std::filesystem::current_path(dir_);

    State& s = state();
    s.board = std::make_shared<test_support::QuietBoard>();
    s.board_prepared = true;
    s.streaming = true;
    s.FS = 250;
    s.BOARD_MODE = "cyton8";
    s.selected_channels = {"EEG ch01", "EEG ch03"};
    s.last_recording_folder.clear();
    s.last_recording_format = "csv";
    s.start_logging_button->setEnabled(true);
    // The answer has no ending; the recorder adds ".csv", which is why the tests read run.csv.
    answer_save_dialog(dir_ + "/run");
    // Console output is held back so tests can look for the "Logging started" and "Logging
    // stopped" lines; TearDown prints it only when the test failed.
    testing::internal::CaptureStdout();
  }

  void TearDown() override {
    console = testing::internal::GetCapturedStdout();
    if (HasFailure()) std::cout << console;
    State& s = state();
    // A recording left open is stopped first, so its file is closed before the folder holding it
    // is removed.
    if (s.logging_active) stop_logging();
    s.streaming = false;
    s.board_prepared = false;
    s.board.reset();
    s.selected_channels.clear();
    s.close_button->setEnabled(true);
    // The handler set by answer_save_dialog captures this, which dies with the fixture, so it is
    // cleared before the next test.
    set_save_file_handler({});
    // The old working directory is restored before remove_all, so the process is not left inside a
    // deleted folder.
    std::filesystem::current_path(old_cwd_);
    std::filesystem::remove_all(dir_);
    AppTest::TearDown();
  }

  // Records the caption and starting directory the recorder offers, so tests can check what the
  // person would have seen, and answers with path.
  void answer_save_dialog(const std::string& path) {
    set_save_file_handler([this, path](const QString& caption, const QString& directory) {
      dialog_caption = caption;
      dialog_directory = directory;
      return QString::fromStdString(path);
    });
  }

  std::string dir_;
  std::filesystem::path old_cwd_;
  QString dialog_caption;
  QString dialog_directory;
  std::string console;
};

TEST_F(Recording, RefusedWithoutBoardOrChannelChangesNothing) {
  struct Case {
    bool board;
    std::vector<QString> channels;
    QString title;
    QString text;
  };
  // Each case leaves out one precondition: no prepared board, or an empty channel list. Each must
  // give exactly one warning.
  const std::vector<Case> cases = {
      {false, {"EEG ch01"}, "Board not connected", "Connect to the OpenBCI dongle first."},
      {true, {}, "No channel selected", "Select at least one EEG channel before logging."},
  };
  for (const Case& c : cases) {
    messages.clear();
    state().board_prepared = c.board;
    state().selected_channels = c.channels;
    bool asked = false;
    // The handler only records whether it was called, since a refusal has to come before the save
    // dialog is shown.
    set_save_file_handler([&asked](const QString&, const QString&) {
      asked = true;
      return QString();
    });
    start_logging();
    ASSERT_EQ(messages.size(), 1u) << c.title.toStdString();
    EXPECT_EQ(messages[0].kind, MessageKind::Warning);
    EXPECT_EQ(messages[0].title, c.title);
    EXPECT_EQ(messages[0].text, c.text);
    EXPECT_FALSE(asked);
    EXPECT_FALSE(state().logging_active);
    EXPECT_TRUE(state().header_recording_badge->isHidden());
  }
}

TEST_F(Recording, CancelledDialogLeavesTheStreamWithoutAFile) {
  // An empty answer is how a cancelled dialog looks to the recorder.
  set_save_file_handler([](const QString&, const QString&) { return QString(); });
  start_logging();
  EXPECT_TRUE(messages.empty());
  EXPECT_FALSE(state().logging_active);
  EXPECT_FALSE(state().file_handle.has_value());
  EXPECT_TRUE(state().streaming);
  // The default folder exists even though no file was chosen, so it is created before the dialog
  // is shown.
  EXPECT_TRUE(std::filesystem::is_directory(dir_ + "/DataLog")) << "default folder created";
}

// The counts follow the flush rule at 250 Hz: 3+237=240 samples leave only the header; 10 more
// reach 250 and flush 250 rows (251 lines); 249 more make 499 and no flush; 2 more pass 500 and
// flush 501 rows; 7 more wait until stop writes them, making 509 lines.
TEST_F(Recording, WritesEveryBlockFlushesOncePerSecondOfSamplesAndStops) {
  State& s = state();
  start_logging();
  ASSERT_TRUE(messages.empty()) << messages[0].text.toStdString();
  ASSERT_TRUE(s.logging_active);
  const std::string path = dir_ + "/run.csv";
  EXPECT_EQ(dialog_caption, "Start EEG logging");
  // The suggested name is built from BOARD_MODE in capitals and the start time, inside ./DataLog.
  EXPECT_TRUE(QRegularExpression(R"(^\./DataLog/EEG_CYTON8_\d{4}_\d\d_\d\d_\d\d_\d\d_\d\d\.csv$)")
                  .match(dialog_directory)
                  .hasMatch())
      << dialog_directory.toStdString();
  EXPECT_FALSE(s.start_logging_button->isEnabled());
  EXPECT_TRUE(s.stop_logging_button->isEnabled());
  EXPECT_FALSE(s.channel_selector->isEnabled());
  EXPECT_FALSE(s.header_recording_badge->isHidden());
  EXPECT_EQ(s.logging_time_label->text(), "Rec: 00:00");
  EXPECT_EQ(s.stop_logging_button->objectName(), "recordingButton");
  // The header is on disk as soon as the recording starts, before any block is written.
  EXPECT_EQ(read_file(path), "SampleIndex,TimeSec,EEG ch01,EEG ch03\r\n") << "header at start";

  write_log_block(block_of(3));
  write_log_block(block_of(237, 3));
  EXPECT_EQ(csv_lines(path).size(), 1u) << "240 samples: not yet flushed";
  write_log_block(block_of(10, 240));
  std::vector<std::string> lines = csv_lines(path);
  ASSERT_EQ(lines.size(), 251u) << "flushed at 250 samples";
  // TimeSec is the sample index divided by FS: row 1 is 1/250 = 0.004000, and row 249 is 0.996000.
  EXPECT_EQ(lines[1], "0,0.000000,0.0,-0.5");
  EXPECT_EQ(lines[2], "1,0.004000,1.0,-1.5");
  EXPECT_EQ(lines[3], "2,0.008000,2.0,-2.5");
  EXPECT_EQ(lines[250], "249,0.996000,249.0,-249.5");
  // The clock follows the samples written, not the wall clock: 250 samples at 250 Hz read 00:01
  // even though the test runs in far less time.
  EXPECT_EQ(s.logging_time_label->text(), "Rec: 00:01");
  // The file's name, time, size and rows, in the status bar and the session info alike.
  const QString progress = s.status_recording_label->text();
  EXPECT_TRUE(progress.startsWith("Recording run.csv \u00b7 00:01 \u00b7 "))
      << progress.toStdString();
  EXPECT_TRUE(progress.endsWith(" kB \u00b7 250 rows")) << progress.toStdString();
  EXPECT_EQ(s.session_recording_label->text(), progress);
  EXPECT_TRUE(s.status_open_folder_button->isHidden());

  write_log_block(block_of(249, 250));
  // Here 499 samples are written but the last flush was at 250, so the file still shows 251 lines.
  EXPECT_EQ(csv_lines(path).size(), 251u) << "499 samples: the next flush is not due yet";
  write_log_block(block_of(2, 499));
  EXPECT_EQ(csv_lines(path).size(), 502u);
  write_log_block(block_of(7, 501));

  stop_logging();
  lines = csv_lines(path);
  // The 7 samples waiting since the flush at 501 are written at stop: 508 rows plus the header,
  // the last at 507/250 = 2.028000 s.
  ASSERT_EQ(lines.size(), 509u) << "the rows waiting at stop reach the file";
  EXPECT_EQ(lines.back(), "507,2.028000,507.0,-507.5");
  EXPECT_FALSE(s.logging_active);
  EXPECT_FALSE(s.file_handle.has_value());
  EXPECT_TRUE(s.start_logging_button->isEnabled());
  EXPECT_FALSE(s.stop_logging_button->isEnabled());
  // The channel selector stays disabled after the recording stops because the stream is still
  // running.
  EXPECT_FALSE(s.channel_selector->isEnabled()) << "locked while the stream runs";
  EXPECT_TRUE(s.header_recording_badge->isHidden());
  // The clock keeps the final time; the saved line stays, with a way to its folder.
  EXPECT_EQ(s.logging_time_label->text(), "Rec: 00:02");
  const QString saved = s.status_recording_label->text();
  EXPECT_TRUE(saved.startsWith("Saved run.csv \u00b7 00:02 \u00b7 ")) << saved.toStdString();
  EXPECT_TRUE(saved.endsWith(" kB")) << saved.toStdString();
  EXPECT_FALSE(s.status_open_folder_button->isHidden());
  QString opened;
  // The handler captures the local opened, so it is cleared right after the click.
  set_open_folder_handler([&opened](const QString& folder) { opened = folder; });
  s.status_open_folder_button->click();
  set_open_folder_handler({});
  EXPECT_EQ(std::filesystem::path(opened.toStdString()), std::filesystem::absolute(dir_));
  EXPECT_EQ(s.stop_button->objectName(), "primaryButton");

  // After stop, write_log_block must not touch the file, even though the stream would go on
  // sending blocks.
  write_log_block(block_of(5));
  EXPECT_EQ(csv_lines(path).size(), 509u) << "nothing is written after stop";
  // The capture is collected here to check the console and then started again, so TearDown has a
  // running capture to collect.
  console = testing::internal::GetCapturedStdout();
  EXPECT_NE(console.find("Logging started: " + path + "\n"), std::string::npos) << console;
  EXPECT_NE(console.find("Logging stopped\n"), std::string::npos);
  testing::internal::CaptureStdout();
}

TEST_F(Recording, FileThatCannotBeOpenedGivesLoggingErrorAndNothingOpen) {
  // plain-file is a regular file, so a path through it as a folder cannot be created.
  std::ofstream(dir_ + "/plain-file") << "x";
  // The chosen name keeps its .csv ending, so the always-full device is reached through a link.
  std::filesystem::create_symlink("/dev/full", dir_ + "/full.csv");
  std::filesystem::create_symlink("/dev/full", dir_ + "/full.bdf");
  struct Case {
    std::string chosen;
    QString text;
  };
  // The not-a-directory cases name the folder that could not be made (plain-file/sub), not the
  // file under it.
  const std::vector<Case> cases = {
      {dir_ + "/full.csv", QString::fromStdString("Cannot open CSV file:\n" + dir_ +
                                                  "/full.csv: No space left on device")},
      {dir_ + "/plain-file/sub/run.csv",
       QString::fromStdString("Cannot open CSV file:\n" + dir_ +
                              "/plain-file/sub: Not a directory")},
      {dir_ + "/full.bdf", QString::fromStdString("Cannot open BDF file:\n" + dir_ +
                                                  "/full.bdf: No space left on device")},
      {dir_ + "/plain-file/sub/run.bdf",
       QString::fromStdString("Cannot open BDF file:\n" + dir_ +
                              "/plain-file/sub: Not a directory")},
  };
  for (const Case& c : cases) {
    messages.clear();
    answer_save_dialog(c.chosen);
    start_logging();
    ASSERT_EQ(messages.size(), 1u) << c.chosen;
    EXPECT_EQ(messages[0].kind, MessageKind::Critical);
    EXPECT_EQ(messages[0].title, "Logging error");
    EXPECT_EQ(messages[0].text, c.text);
    EXPECT_FALSE(state().logging_active);
    EXPECT_FALSE(state().file_handle.has_value());
    // Neither the CSV handle nor the BDF writer may stay set after a failed open.
    EXPECT_FALSE(state().bdf_file.has_value());
    EXPECT_TRUE(state().streaming);
    EXPECT_TRUE(state().header_recording_badge->isHidden());
  }
}

// A file system that fills up during the recording, and a file-size limit that needs no
// privileges: both stop the recording with a box naming the file, and keep every whole row.
enum class Limit { SmallFileSystem, FileSizeLimit };
// Reuses the Recording setup, run once per kind of limit.
class RecordingFillsUp : public Recording, public testing::WithParamInterface<Limit> {};

// Both limits stop the same loop: a 24 kB tmpfs gives ENOSPC, and a 20000-byte RLIMIT_FSIZE gives
// EFBIG without privileges.
TEST_P(RecordingFillsUp, StopsTheRecordingKeepsWholeRowsAndTheStream) {
  const Limit limit = GetParam();
  const std::string folder = dir_ + "/limited";
  std::filesystem::create_directory(folder);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  if (limit == Limit::SmallFileSystem) {
    // Mounting needs privileges; the skip comes before the rlimit or signal is changed, so nothing
    // needs restoring.
    if (mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=24k") != 0)
      GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  } else {
    rlimit small = saved;
    small.rlim_cur = 20000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  }
  // By default, a write past RLIMIT_FSIZE raises SIGXFSZ and ends the process; ignoring the signal
  // makes the write fail with EFBIG instead ("File too large").
  const auto old_handler = signal(SIGXFSZ, SIG_IGN);
  const std::string path = folder + "/run.csv";
  answer_save_dialog(path);
  start_logging();
  const bool started = state().logging_active;
  int first = 0;
  // At most 2000 blocks of 10 samples, 20000 in all; the loop ends as soon as the recorder turns
  // itself off.
  for (int block = 0; block < 2000 && state().logging_active; ++block, first += 10)
    write_log_block(block_of(10, first));
  const bool stopped = !state().logging_active;
  // The file is read before the tmpfs is unmounted, since the unmount makes its files unreachable.
  const std::vector<std::string> lines = csv_lines(path);
  // The limit, the signal and the mount are undone before any ASSERT, because a failed ASSERT
  // returns early and would leave them for later tests.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, old_handler);
  if (limit == Limit::SmallFileSystem) umount2(folder.c_str(), MNT_DETACH);

  ASSERT_TRUE(started);
  ASSERT_TRUE(stopped) << "20000 samples fitted";
  EXPECT_TRUE(state().streaming);
  EXPECT_FALSE(state().file_handle.has_value());
  EXPECT_TRUE(state().header_recording_badge->isHidden());
  EXPECT_TRUE(state().start_logging_button->isEnabled());
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].kind, MessageKind::Critical);
  EXPECT_EQ(messages[0].title, "Logging error");
  const std::string error =
      limit == Limit::SmallFileSystem ? "No space left on device" : "File too large";
  // Rows kept are the lines minus the header, and the message must give this same count.
  const long long kept = static_cast<long long>(lines.size()) - 1;
  EXPECT_EQ(messages[0].text.toStdString(), "Cannot write CSV file:\n" + path + ": " + error +
                                                "\nRecording stopped; the " + std::to_string(kept) +
                                                " rows written before the failure are kept.");
  // More than 250 rows means at least one flush succeeded before the failure.
  ASSERT_GT(kept, 250);
  EXPECT_EQ(lines[0], "SampleIndex,TimeSec,EEG ch01,EEG ch03");
  // Each kept row starts with its own index in order, so no row was lost or repeated before the
  // cut.
  for (long long i = 0; i < kept; ++i) {
    ASSERT_EQ(lines[i + 1].substr(0, lines[i + 1].find(',')), std::to_string(i));
  }
  const std::string& last = lines.back();
  // The last field of the last row must match the app's own text for that sample's second channel,
  // so the final row is whole, not cut off inside a value.
  EXPECT_EQ(last.substr(last.rfind(',') + 1), sample_value_text(-(kept - 1) - 0.5));
}

// The name function gives each parameter a readable test name instead of an index.
INSTANTIATE_TEST_SUITE_P(Limits, RecordingFillsUp,
                         testing::Values(Limit::SmallFileSystem, Limit::FileSizeLimit),
                         [](const testing::TestParamInfo<Limit>& info) {
                           return info.param == Limit::SmallFileSystem ? "SmallFileSystem"
                                                                       : "FileSizeLimit";
                         });

// The 100 samples written are below the 250-sample flush, so before stop the file holds only the
// header.
TEST_F(Recording, RowsThatCannotBeWrittenAtStopAreReportedNotOnlyPrinted) {
  const std::string path = dir_ + "/run.csv";
  start_logging();
  ASSERT_TRUE(state().logging_active);
  write_log_block(block_of(100));
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  const auto old_handler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // The limit is set to the current file size, so the first row written at stop fails with EFBIG.
  small.rlim_cur = read_file(path).size();
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  stop_logging();
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, old_handler);

  EXPECT_FALSE(state().file_handle.has_value());
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].title, "Logging error");
  // The message reports 0 rows kept because none of the 100 rows reached the file.
  EXPECT_EQ(messages[0].text.toStdString(),
            "Cannot write CSV file:\n" + path +
                ": File too large\nRecording stopped; the 0 rows written before the failure are "
                "kept.");
  // A header-only result also shows that no torn partial row was left, since csv_lines fails on
  // one.
  EXPECT_EQ(csv_lines(path).size(), 1u);
}

// A folder removed under a running recording once left it counting rows written into nothing.
TEST_F(Recording, AFolderRemovedWhileRecordingStopsItWithTheWriteFailureMessage) {
  // The same removal is tried for both formats; the message names the format from the file's
  // ending.
  for (const char* name : {"run.csv", "run.bdf"}) {
    SCOPED_TRACE(name);
    messages.clear();
    const std::string folder = dir_ + "/session";
    const std::string path = folder + "/" + name;
    answer_save_dialog(path);
    start_logging();
    ASSERT_TRUE(state().logging_active);
    write_log_block(block_of(100));
    // On POSIX, an open file whose folder is removed still takes writes, so the recording has to
    // notice the deletion some other way.
    std::filesystem::remove_all(folder);
    // Up to four more blocks give the recorder the chance to notice and stop.
    for (int k = 0; k < 4 && state().logging_active; ++k) write_log_block(block_of(100));
    EXPECT_FALSE(state().logging_active);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].title, "Logging error");
    const std::string kind = std::string(name).find(".csv") != std::string::npos ? "CSV" : "BDF";
    // rfind with position 0 is a starts-with check; the text after the first line is not compared.
    EXPECT_EQ(messages[0].text.toStdString().rfind(
                  "Cannot write " + kind + " file:\n" + path + ": the file has been deleted\n", 0),
              0u)
        << messages[0].text.toStdString();
    EXPECT_TRUE(state().streaming);
  }
}

// The save dialog asks before the file it names is replaced; any other file the recording would
// replace (the name the dialog was given gets an ending, or an events file stands alone) is
// replaced only when the person says so, and the events file follows its recording.
TEST_F(Recording, AFileIsReplacedOnlyWhereAPersonConfirmedIt) {
  const auto write = [](const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  };
  const std::string header = "SampleIndex,TimeSec,EEG ch01,EEG ch03";
  struct Case {
    std::string chosen;
    std::vector<std::string> existing;
    bool accept;
    bool asked;
    bool recorded;
  };
  // a.csv was named in the dialog, which already asked, so it and its events file are replaced
  // without a question; b and c get .csv added and so are asked about (declined, then accepted);
  // d.csv's lone events file is asked about and declined.
  const std::vector<Case> cases = {
      {"a.csv", {"a.csv", "a_events.tsv"}, false, false, true},
      {"b", {"b.csv"}, false, true, false},
      {"c", {"c.csv"}, true, true, true},
      {"d.csv", {"d_events.tsv"}, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen);
    questions.clear();
    for (const std::string& file : c.existing) write(dir_ + "/" + file, "kept\n");
    // accept_questions sets the answer to any question the recorder asks.
    accept_questions = c.accept;
    answer_save_dialog(dir_ + "/" + c.chosen);
    start_logging();
    EXPECT_EQ(questions.size(), c.asked ? 1u : 0u);
    ASSERT_EQ(state().logging_active, c.recorded);
    if (c.recorded) stop_logging();
    for (const std::string& file : c.existing) {
      const std::string text = read_file(dir_ + "/" + file);
      if (!c.recorded) {
        EXPECT_EQ(text, "kept\n") << file;
      } else if (file.find("_events") != std::string::npos) {
        // A replaced events file starts with the "onset" tab header.
        EXPECT_EQ(text.rfind("onset\t", 0), 0u) << file;
      } else {
        // A replaced recording holds only its header, since no block was written before stop.
        EXPECT_EQ(csv_lines(dir_ + "/" + file), std::vector<std::string>{header}) << file;
      }
    }
  }
  // Reset so later tests do not have their questions answered yes.
  accept_questions = false;
}

TEST_F(Recording, DisconnectOrExitWhileRecordingClosesTheFileWithItsLastRowComplete) {
  for (const bool exit : {false, true}) {
    SCOPED_TRACE(exit ? "exit" : "disconnect");
    State& s = state();
    // The board and streaming state are set again each time, because the previous disconnect or
    // close cleared them.
    s.board = std::make_shared<test_support::QuietBoard>();
    s.board_prepared = true;
    s.streaming = true;
    s.selected_channels = {"EEG ch01", "EEG ch03"};
    const std::string path = dir_ + (exit ? "/exit.csv" : "/disconnect.csv");
    answer_save_dialog(path);
    start_logging();
    ASSERT_TRUE(s.logging_active);
    write_log_block(block_of(100));
    write_log_block(block_of(13, 100));
    if (exit) {
      close_app();
    } else {
      disconnect_board();
    }
    EXPECT_FALSE(s.logging_active);
    EXPECT_FALSE(s.file_handle.has_value());
    const std::vector<std::string> lines = csv_lines(path);
    // 100 + 13 = 113 samples are below the 250-sample flush, so they reach the file only because
    // closing writes them: 113 rows plus the header, the last at 112/250 = 0.448000 s.
    ASSERT_EQ(lines.size(), 114u);
    EXPECT_EQ(lines.back(), "112,0.448000,112.0,-112.5");
    // Start stays disabled because no board is connected any more.
    EXPECT_FALSE(s.start_logging_button->isEnabled());
    EXPECT_TRUE(messages.empty());
  }
}

// Exit and the window's close ended a running recording at once. A person is asked first, and
// declining leaves the recording and the stream running; a termination signal (which calls
// close_app() as it is) and a --record run nobody watches end it without asking.
TEST_F(Recording, ExitWhileRecordingAsksFirstUnlessNobodyIsAtTheWindow) {
  State& s = state();
  const std::string path = dir_ + "/asked.csv";
  answer_save_dialog(path);
  start_logging();
  ASSERT_TRUE(s.logging_active);
  // 500 samples at 250 Hz are the "00:02" in the question; the kB figure is the file's size as
  // reported.
  write_log_block(block_of(500));

  QCloseEvent close_event;
  // The close event is left unaccepted, so the window stays open while the question is declined.
  _fast_close_event(&close_event);
  EXPECT_FALSE(close_event.isAccepted());
  s.close_button->click();
  // Two questions, one from the close event and one from the close button, and both were declined,
  // as the running recording shows.
  ASSERT_EQ(questions.size(), 2u);
  EXPECT_EQ(questions[0], "Stop recording?");
  EXPECT_EQ(question_texts[0].toStdString(),
            "A recording is running (00:02, 13.2 kB). Stop it and quit?");
  EXPECT_TRUE(s.logging_active);
  EXPECT_TRUE(s.streaming);
  EXPECT_TRUE(s.close_button->isEnabled());

  accept_questions = true;
  s.close_button->click();
  // With yes as the answer, the third question stops the recording and the file holds 500 rows
  // plus the header.
  EXPECT_EQ(questions.size(), 3u);
  EXPECT_FALSE(s.logging_active);
  EXPECT_FALSE(s.file_handle.has_value());
  EXPECT_EQ(csv_lines(path).size(), 501u);

  // Neither ending may ask: the count of questions stays at 3. The unattended case is set up by
  // echoing messages to the console as well.
  for (const bool signal : {true, false}) {
    SCOPED_TRACE(signal ? "termination signal" : "unattended run");
    // Each pass sets the board, buttons and channels up again, since the previous close tore them
    // down.
    s.board = std::make_shared<test_support::QuietBoard>();
    s.board_prepared = true;
    s.streaming = true;
    s.close_button->setEnabled(true);
    s.start_logging_button->setEnabled(true);
    s.selected_channels = {"EEG ch01", "EEG ch03"};
    answer_save_dialog(dir_ + (signal ? "/signal.csv" : "/unattended.csv"));
    start_logging();
    ASSERT_TRUE(s.logging_active);
    write_log_block(block_of(10));
    if (signal) {
      // close_app returns true here, meaning the close went ahead without a question.
      EXPECT_TRUE(close_app());
    } else {
      set_message_echo(MessageEcho::console_too);
      s.close_button->click();
      set_message_echo(MessageEcho::none);
    }
    EXPECT_FALSE(s.logging_active);
    EXPECT_EQ(questions.size(), 3u);
  }
}

// Samples already received when a recording is stopped, still queued for the next refresh, reach
// the file whichever way the recording is stopped.
TEST_F(Recording, SamplesReceivedBeforeTheStopReachTheFile) {
  State& s = state();
  // way is copied into a std::string so it can build the file name and be compared with ==.
  for (const std::string way : {"button", "stream stop", "exit"}) {
    SCOPED_TRACE(way);
    s.board = std::make_shared<test_support::QuietBoard>();
    s.board_prepared = true;
    s.streaming = true;
    s.selected_channels = {"EEG ch01", "EEG ch03"};
    const std::string path = dir_ + "/" + way + ".csv";
    answer_save_dialog(path);
    start_logging();
    ASSERT_TRUE(s.logging_active);
    write_log_block(block_of(100));
    // These 25 samples wait in the acquisition queue rather than being written; each way of
    // stopping must drain them into the file first.
    s.acq_queue.put(block_of(20, 100));
    s.acq_queue.put(block_of(5, 120));
    if (way == "button") {
      ASSERT_TRUE(s.stop_logging_button->isEnabled());
      s.stop_logging_button->click();
    } else if (way == "stream stop") {
      stop_acquisition();
    } else {
      close_app();
    }
    EXPECT_FALSE(s.logging_active);
    const std::vector<std::string> lines = csv_lines(path);
    // 100 written + 25 queued = 125 rows plus the header; the last is index 124 at 124/250 =
    // 0.496000 s.
    ASSERT_EQ(lines.size(), 126u);
    EXPECT_EQ(lines.back(), "124,0.496000,124.0,-124.5");
  }
}

// The header and sample count of a BDF+ file as EDFlib's reader sees it; closes the file again.
struct BdfReadBack {
  // True only when EDFlib opened the file; when false, header and samples are left empty.
  bool ok = false;
  edf_hdr_struct header{};
  // One vector per signal, holding every sample in the file as a physical value.
  std::vector<std::vector<double>> samples;
};

BdfReadBack read_bdf(const std::string& path) {
  BdfReadBack out;
  // Opening also checks the format, so a CSV file leaves ok false.
  out.ok = edfopen_file_readonly(path.c_str(), &out.header, EDFLIB_READ_ALL_ANNOTATIONS) == 0;
  if (!out.ok) return out;
  for (int i = 0; i < out.header.edfsignals; ++i) {
    std::vector<double> values(static_cast<std::size_t>(out.header.signalparam[i].smp_in_file));
    edfread_physical_samples(out.header.handle, i, static_cast<int>(values.size()), values.data());
    out.samples.push_back(values);
  }
  // The handle is closed so the same file can be opened again, for example by a later read_bdf.
  edfclose_file(out.header.handle);
  return out;
}

std::string trimmed(const char* field) {
  std::string text = field;
  // EDF header fields are padded with trailing spaces. A field of spaces only gives npos, and npos
  // + 1 wraps to 0, so the whole text is erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

TEST_F(Recording, SaveDialogOffersBdfPlusAndTheNameOrThePickedTypeChoosesTheFormat) {
  struct Case {
    std::string chosen;
    QString picked;
    std::string file;
    bool bdf;
  };
  const QString csv = "CSV Files (*.csv)";
  const QString bdf = "BDF+ Files (*.bdf)";
  // An ending of .csv or .bdf in the name wins over the picked type, in either case (e.BDF); a
  // name without one takes the picked type's ending, and .edf is not one, so f.edf becomes
  // f.edf.bdf.
  const std::vector<Case> cases = {
      {"a", csv, "a.csv", false},    {"b.bdf", csv, "b.bdf", true},
      {"c", bdf, "c.bdf", true},     {"d.csv", bdf, "d.csv", false},
      {"e.BDF", csv, "e.BDF", true}, {"f.edf", bdf, "f.edf.bdf", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen + " with " + c.picked.toStdString());
    QString offered;
    set_save_file_type_handler(
        [&](const QString&, const QString&, const QString& filter, QString* selected) {
          offered = filter;
          if (selected) *selected = c.picked;
          return QString::fromStdString(dir_ + "/" + c.chosen);
        });
    start_logging();
    // Cleared right away, because the handler captures locals of this loop pass.
    set_save_file_type_handler({});
    EXPECT_EQ(offered, "CSV Files (*.csv);;BDF+ Files (*.bdf);;All Files (*)");
    ASSERT_TRUE(state().logging_active);
    EXPECT_EQ(state().bdf_file.has_value(), c.bdf);
    EXPECT_EQ(state().file_handle.has_value(), !c.bdf);
    stop_logging();
    EXPECT_TRUE(std::filesystem::is_regular_file(dir_ + "/" + c.file));
    // read_bdf succeeds only on the BDF files, so this also shows that the CSV files are not BDF.
    EXPECT_EQ(read_bdf(dir_ + "/" + c.file).ok, c.bdf);
  }
  EXPECT_TRUE(messages.empty());
}

TEST_F(Recording, NextRecordingOffersTheLastFolderAndFileType) {
  const QString bdf = "BDF+ Files (*.bdf)";
  // The first recording goes into a lab folder that does not exist yet, with BDF+ picked and no
  // ending in the name.
  set_save_file_type_handler([&](const QString&, const QString&, const QString&, QString* type) {
    *type = bdf;
    return QString::fromStdString(dir_ + "/lab/session-1");
  });
  start_logging();
  ASSERT_TRUE(state().bdf_file.has_value());
  stop_logging();

  QString directory;
  QString offered_type;
  set_save_file_type_handler(
      [&](const QString&, const QString& dir, const QString&, QString* type) {
        directory = dir;
        offered_type = *type;
        return QString();
      });
  start_logging();
  set_save_file_type_handler({});
  // The offered path is the last folder plus a fresh default name, with the ending of the last
  // type.
  EXPECT_TRUE(QRegularExpression("^" + QRegularExpression::escape(QString::fromStdString(dir_)) +
                                 R"(/lab/EEG_CYTON8_[\d_]+\.bdf$)")
                  .match(directory)
                  .hasMatch())
      << directory.toStdString();
  EXPECT_EQ(offered_type, bdf);
  EXPECT_FALSE(state().logging_active);
}

TEST_F(Recording, BdfFileHasOneSignalPerSelectedChannelAtItsGainAndEndsWhereTheSamplesEnd) {
  State& s = state();
  // Gain codes "6" and "0" are read from channel_config_state for the chosen logical channels.
  s.selected_logical_indices = {0, 2};
  s.channel_config_state[0].gain = "6";  // 24x
  s.channel_config_state[2].gain = "0";  // 1x
  const std::string path = dir_ + "/run.bdf";
  answer_save_dialog(path);
  start_logging();
  ASSERT_TRUE(s.logging_active);
  EXPECT_FALSE(s.header_recording_badge->isHidden());
  write_log_block(block_of(3));
  write_log_block(block_of(300, 3));
  EXPECT_EQ(s.logging_time_label->text(), "Rec: 00:01");
  // One record is 250 samples × 2 channels × 3 bytes = 1500 bytes of data, so a larger file shows
  // the first full record was written before stop.
  EXPECT_GT(std::filesystem::file_size(path), 250u * 2 * 3) << "the first record is in the file";
  stop_logging();
  // Restores the channel settings that later tests share.
  s.channel_config_state[2].gain = "6";
  s.selected_logical_indices.clear();
  EXPECT_FALSE(s.bdf_file.has_value());
  EXPECT_TRUE(s.header_recording_badge->isHidden());
  EXPECT_TRUE(messages.empty());

  const BdfReadBack back = read_bdf(path);
  ASSERT_TRUE(back.ok);
  EXPECT_EQ(back.header.filetype, EDFLIB_FILETYPE_BDFPLUS);
  ASSERT_EQ(back.header.edfsignals, 2);
  EXPECT_STREQ(back.header.equipment, "8ch Cyton only");
  // 303 samples make one full record and a second record of 53 samples, which is padded to 250 at
  // stop, giving 2 records.
  EXPECT_EQ(back.header.datarecords_in_file, 2);
  EXPECT_EQ(trimmed(back.header.signalparam[0].label), "EEG ch01");
  EXPECT_EQ(trimmed(back.header.signalparam[1].label), "EEG ch03");
  EXPECT_EQ(back.header.signalparam[0].phys_max, 187500.0);
  // The physical range is inversely proportional to the gain: 4500000 at 1x divided by 24 gives
  // the 187500 of the 24x channel.
  EXPECT_EQ(back.header.signalparam[1].phys_max, 4500000.0);
  EXPECT_EQ(back.header.signalparam[1].phys_min, -4500000.0);
  EXPECT_EQ(back.header.signalparam[0].smp_in_datarecord, 250);
  EXPECT_EQ(back.header.annotations_in_file, 1);
  EXPECT_NEAR(back.samples[0][302], 302.0, 0.03);
  // The 1x channel's range is 24 times wider, so its quantisation step is coarser; this is why its
  // tolerance is 0.6 where the 24x channel's is 0.03.
  EXPECT_NEAR(back.samples[1][302], -302.5, 0.6);
  // Index 499 is the last padded sample of the second record; it repeats 302, the last real value.
  EXPECT_NEAR(back.samples[0][499], 302.0, 0.03) << "padding holds the last value";
}

class BdfRecordingFillsUp : public Recording, public testing::WithParamInterface<Limit> {};

// The same fill-up test as for CSV, with a 14000-byte limit; BDF keeps only whole 250-sample
// records.
TEST_P(BdfRecordingFillsUp, StopsTheRecordingKeepsWholeRecordsAndTheStream) {
  const Limit limit = GetParam();
  const std::string folder = dir_ + "/limited";
  std::filesystem::create_directory(folder);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  if (limit == Limit::SmallFileSystem) {
    if (mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=24k") != 0)
      GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  } else {
    rlimit small = saved;
    small.rlim_cur = 14000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  }
  const auto old_handler = signal(SIGXFSZ, SIG_IGN);
  const std::string path = folder + "/run.bdf";
  answer_save_dialog(path);
  start_logging();
  const bool started = state().logging_active;
  int first = 0;
  for (int block = 0; block < 2000 && state().logging_active; ++block, first += 10)
    write_log_block(block_of(10, first));
  const bool stopped = !state().logging_active;
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, old_handler);
  // The file is read after the limit is restored and before the unmount, while it is still
  // reachable.
  const BdfReadBack back = read_bdf(path);
  if (limit == Limit::SmallFileSystem) umount2(folder.c_str(), MNT_DETACH);

  ASSERT_TRUE(started);
  ASSERT_TRUE(stopped) << "20000 samples fitted";
  EXPECT_TRUE(state().streaming);
  EXPECT_FALSE(state().bdf_file.has_value());
  EXPECT_TRUE(state().header_recording_badge->isHidden());
  EXPECT_TRUE(state().start_logging_button->isEnabled());
  ASSERT_TRUE(back.ok) << "what was written is a readable recording";
  // Only whole records count: each data record holds 250 samples per channel, and the message must
  // give the same number.
  const long long kept = back.header.datarecords_in_file * 250;
  ASSERT_GT(kept, 0);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].kind, MessageKind::Critical);
  EXPECT_EQ(messages[0].title, "Logging error");
  const std::string error =
      limit == Limit::SmallFileSystem ? "No space left on device" : "File too large";
  EXPECT_EQ(messages[0].text.toStdString(),
            "Cannot write BDF file:\n" + path + ": " + error + "\nRecording stopped; the " +
                std::to_string(kept) + " samples per channel written before the failure are kept.");
  ASSERT_EQ(back.samples[0].size(), static_cast<std::size_t>(kept));
  // Every kept sample matches its written value, so no padded or partly written record was left at
  // the end.
  for (long long j = 0; j < kept; ++j) {
    ASSERT_NEAR(back.samples[0][j], static_cast<double>(j), 0.03) << j;
    ASSERT_NEAR(back.samples[1][j], -static_cast<double>(j) - 0.5, 0.03) << j;
  }
}

// Runs the BDF fill-up test with the same two limits and readable names as the CSV one.
INSTANTIATE_TEST_SUITE_P(Limits, BdfRecordingFillsUp,
                         testing::Values(Limit::SmallFileSystem, Limit::FileSizeLimit),
                         [](const testing::TestParamInfo<Limit>& info) {
                           return info.param == Limit::SmallFileSystem ? "SmallFileSystem"
                                                                       : "FileSizeLimit";
                         });

}  // namespace
}  // namespace corvane
