// CSV recorder core: file name, header, rows and number texts, the clock text, and the file
// writes that keep whole rows when the file cannot take more.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "logging_utils.h"

namespace corvane {
namespace {

// The mode is upper-cased and each date and time part is zero-padded to its width.
TEST(RecordingFileName, ModeAndZeroPaddedLocalTime) {
  EXPECT_EQ(recording_file_name("cyton8", 2024, 3, 5, 14, 7, 9),
            "EEG_CYTON8_2024_03_05_14_07_09.csv");
  EXPECT_EQ(recording_file_name("daisy16", 2025, 12, 31, 0, 0, 0),
            "EEG_DAISY16_2025_12_31_00_00_00.csv");
}

TEST(RecordingFileName, CsvSuffixAppendedOnlyWhenMissing) {
  // The suffix test ignores case. ".txt" is not taken as a CSV suffix, and "/tmp/csv" has no dot,
  // so both still get ".csv".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/tmp/run1", "/tmp/run1.csv"},         {"/tmp/run1.csv", "/tmp/run1.csv"},
      {"/tmp/RUN1.CSV", "/tmp/RUN1.CSV"},     {"/tmp/run1.Csv", "/tmp/run1.Csv"},
      {"/tmp/run1.txt", "/tmp/run1.txt.csv"}, {"/tmp/csv", "/tmp/csv.csv"},
  };
  for (const auto& [chosen, used] : cases) EXPECT_EQ(with_csv_suffix(chosen), used) << chosen;
}

// Each header starts with SampleIndex and TimeSec and ends in CRLF. A name holding a comma, a
// quote or a line break is quoted with its inner quotes doubled; the line break stays raw inside
// the quotes.
TEST(RecordingHeader, NamesInOrderQuotedOnlyWhenNeeded) {
  EXPECT_EQ(csv_header_row({"EEG ch01", "EEG ch09", "EEG ch16"}),
            "SampleIndex,TimeSec,EEG ch01,EEG ch09,EEG ch16\r\n");
  EXPECT_EQ(csv_header_row({"a,b", "say \"hi\"", "two\nlines"}),
            "SampleIndex,TimeSec,\"a,b\",\"say \"\"hi\"\"\",\"two\nlines\"\r\n");
}

TEST(RecordingValueText, ShortestRoundTripWithWholeExponentAndNonFiniteRules) {
  // Whole values keep a ".0". The exponent form begins below 1e-4 and at 1e16, with a sign and at
  // least two exponent digits. NaN of either sign is "nan".
  const std::vector<std::pair<double, std::string>> cases = {
      {12.0, "12.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {187500.0, "187500.0"},
      {123456.789, "123456.789"},
      {0.30000000000000004, "0.30000000000000004"},
      {1.0 / 3.0, "0.3333333333333333"},
      {100.00000000000001, "100.00000000000001"},
      {0.0001, "0.0001"},
      {0.000123, "0.000123"},
      {9.99e-05, "9.99e-05"},
      {1e-05, "1e-05"},
      {-1e-05, "-1e-05"},
      {1.5e-07, "1.5e-07"},
      {5e-324, "5e-324"},
      {2.2250738585072014e-308, "2.2250738585072014e-308"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e+16"},
      {-1e16, "-1e+16"},
      {1.5e16, "1.5e+16"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
      {-std::numeric_limits<double>::quiet_NaN(), "nan"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(sample_value_text(value), text);
    // Only finite values are read back, because NaN never compares equal and the inf texts are not
    // checked through strtod.
    if (std::isfinite(value)) {
      EXPECT_EQ(std::strtod(text.c_str(), nullptr), value) << text << " does not read back";
    }
  }
}

TEST(RecordingRows, FirstBlockOfThreeSamplesAt250And125Hz) {
  // A block is channels by samples: 2 channels and 3 samples make three CSV rows of two values
  // each, one row per column.
  RowMatrix block(2, 3);
  block << 100.0, 100.5, -0.0,  //
      -200.0, 1e-05, std::numeric_limits<double>::quiet_NaN();
  std::string out;
  append_csv_rows(out, block, 0, 250);
  EXPECT_EQ(out,
            "0,0.000000,100.0,-200.0\r\n"
            "1,0.004000,100.5,1e-05\r\n"
            "2,0.008000,-0.0,nan\r\n");

  // Rows append to what is already there, and the index runs on from the one given.
  append_csv_rows(out, block.leftCols(1), 3, 250);
  // The index starts at 3, so the time is 3 / 250 = 0.012000.
  EXPECT_EQ(out.substr(out.rfind("3,")), "3,0.012000,100.0,-200.0\r\n");

  std::string daisy;
  // At 125 Hz, 123456789 / 125 = 987654.312, and each later row adds 0.008. The large index shows
  // the time is printed with six decimals without losing precision.
  append_csv_rows(daisy, RowMatrix::Constant(1, 3, 1600.0), 123456789, 125);
  EXPECT_EQ(daisy,
            "123456789,987654.312000,1600.0\r\n"
            "123456790,987654.320000,1600.0\r\n"
            "123456791,987654.328000,1600.0\r\n");
}

TEST(RecordingRows, EmptyBlockWritesNothing) {
  std::string out = "kept";
  // Zero columns means zero samples, so nothing is appended and the existing text stays.
  append_csv_rows(out, RowMatrix(3, 0), 7, 250);
  EXPECT_EQ(out, "kept");
}

TEST(RecordingClock, MinutesAndSecondsFromSamples) {
  const std::vector<std::tuple<long long, int, std::string>> cases = {
      {0, 250, "Rec: 00:00"},
      {249, 250, "Rec: 00:00"},
      {250, 250, "Rec: 00:01"},
      {59 * 125 + 124, 125, "Rec: 00:59"},
      {60 * 125, 125, "Rec: 01:00"},
      {(9 * 60 + 7) * 250, 250, "Rec: 09:07"},
      {6000LL * 250, 250, "Rec: 100:00"},
  };
  // Seconds are floored: 59 * 125 + 124 = 7499 samples is 59.992 s, shown as 00:59. Minutes do not
  // roll into hours, so 6000 s shows as "100:00".
  for (const auto& [samples, fs, text] : cases)
    EXPECT_EQ(recording_clock_text(samples, fs), text) << samples << " at " << fs;
}

TEST(RecordingFeedback, DurationSizeAndTheLinesOfTheStatusBar) {
  // Unlike the clock, the duration switches to h:mm:ss from one hour on: 3600 * 125 samples at 125
  // Hz gives "1:00:00".
  EXPECT_EQ(recording_duration_text(0, 250), "00:00");
  EXPECT_EQ(recording_duration_text(3599LL * 250 + 249, 250), "59:59");
  EXPECT_EQ(recording_duration_text(3600LL * 125, 125), "1:00:00");
  EXPECT_EQ(recording_duration_text((2 * 3600 + 5 * 60 + 9) * 250LL, 250), "2:05:09");
  // Units are decimal, 1000 bytes to the kB. kB and MB show one decimal (123456 gives 123.5 kB),
  // GB shows two (1.25 GB).
  const std::vector<std::pair<long long, std::string>> sizes = {
      {0, "0 B"},           {999, "999 B"},      {1000, "1.0 kB"},
      {123456, "123.5 kB"}, {4600000, "4.6 MB"}, {1250000000, "1.25 GB"},
  };
  for (const auto& [bytes, text] : sizes) EXPECT_EQ(file_size_text(bytes), text) << bytes;
  // 750 rows at 250 Hz is 3 s, shown as 00:03, and 23456 bytes is 23.5 kB. The saved line drops
  // the row count.
  EXPECT_EQ(recording_progress_text("EEG_CYTON8.csv", 750, 250, 23456),
            "Recording EEG_CYTON8.csv \u00b7 00:03 \u00b7 23.5 kB \u00b7 750 rows");
  EXPECT_EQ(recording_saved_text("EEG_CYTON8.csv", 750, 250, 23456),
            "Saved EEG_CYTON8.csv \u00b7 00:03 \u00b7 23.5 kB");
}

// The file is read in binary so that CRLF row ends come back unchanged.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class RecordingFileTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the X's in place, so the template has to be a writable array, not a string
    // literal.
    char dir[] = "/tmp/corvane-recording-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
  }
  // The whole temporary folder and anything a test left in it is removed through the shell.
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }
  std::string dir_;
};

TEST_F(RecordingFileTest, OpenFailureNamesTheFileAndTheError) {
  try {
    open_csv_file(dir_ + "/missing/run.csv");
    FAIL() << "opened a file in a folder that does not exist";
  } catch (const CsvFileError& e) {
    // The error text is the path, a colon, and the system's text for the failed open.
    EXPECT_EQ(std::string(e.what()), dir_ + "/missing/run.csv: No such file or directory");
  }
}

TEST_F(RecordingFileTest, DeviceAlwaysFullFailsTheFirstWriteAndKeepsNothing) {
  // A plain open creates exclusively and would refuse an existing node like /dev/full, so replace
  // is asked for.
  CsvFile file = open_csv_file("/dev/full", FileCreation::replace);
  std::string rows = csv_header_row({"EEG ch01"});
  try {
    write_csv_rows(file, rows);
    FAIL() << "a write to /dev/full succeeded";
  } catch (const CsvFileError& e) {
    EXPECT_EQ(std::string(e.what()), "/dev/full: No space left on device");
  }
  // After a failed write the buffer has been emptied and no row counts as committed, so a caller
  // cannot take the failed text as saved.
  EXPECT_TRUE(rows.empty());
  EXPECT_EQ(file.committed_rows, 0);
  close_csv_file(file);
  // Closing marks the file closed by setting fd to -1.
  EXPECT_EQ(file.fd, -1);
}

// A file-size limit makes the system take only part of a write, ending mid-row, and refuse the
// rest: the file must end on the last whole row, never on a torn one.
TEST_F(RecordingFileTest, WriteCutShortMidRowLeavesOnlyWholeRows) {
  const std::string path = dir_ + "/run.csv";
  CsvFile file = open_csv_file(path);
  std::string header = csv_header_row({"EEG ch01", "EEG ch02"});
  write_csv_rows(file, header);
  std::string rows;
  append_csv_rows(rows, RowMatrix::Constant(2, 10, 123.25), 0, 250);
  const std::string row0 = "0,0.000000,123.25,123.25\r\n";
  ASSERT_EQ(rows.substr(0, row0.size()), row0);
  const std::string header_text = "SampleIndex,TimeSec,EEG ch01,EEG ch02\r\n";
  // Room for the header, three rows and half of the fourth.
  const rlim_t limit = header_text.size() + 3 * row0.size() + row0.size() / 2;

  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Ignoring SIGXFSZ makes a write past the size limit fail with EFBIG ("File too large") instead
  // of ending the test process.
  const auto old_handler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = limit;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string error;
  try {
    write_csv_rows(file, rows);
  } catch (const CsvFileError& e) {
    error = e.what();
  }
  // The limit and the handler are restored before any check, so a failed expectation cannot leave
  // later writes limited.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, old_handler);

  EXPECT_EQ(error, path + ": File too large");
  // The header counts as a committed row, so the header plus three whole rows gives 4. The half
  // row that the system took is cut back off the file.
  EXPECT_EQ(file.committed_rows, 4);
  close_csv_file(file);
  EXPECT_EQ(read_file(path), header_text + row0 +
                                 "1,0.004000,123.25,123.25\r\n"
                                 "2,0.008000,123.25,123.25\r\n");
}

// Two recordings to one name once left a file of both with holes of NUL bytes: a recording file is
// created exclusively, and only a person's consent replaces one.
TEST_F(RecordingFileTest, AnExistingFileIsNeverOpenedForRecordingUnlessReplacingWasConfirmed) {
  const std::string path = dir_ + "/taken.csv";
  // The temporary stream writes and closes the file by the end of this statement, before the open
  // below is tried.
  std::ofstream(path) << "an earlier session\n";
  try {
    // The default creation is exclusive, so an existing file fails with "File exists" and its
    // contents stay as they were.
    open_csv_file(path);
    FAIL() << "opened an existing file";
  } catch (const CsvFileError& e) {
    EXPECT_EQ(std::string(e.what()), path + ": File exists");
  }
  EXPECT_EQ(read_file(path), "an earlier session\n");
  // Replacing truncates the existing file, so closing it at once leaves it empty.
  CsvFile replaced = open_csv_file(path, FileCreation::replace);
  close_csv_file(replaced);
  EXPECT_EQ(read_file(path), "");
}

// A recording whose file (or folder) is removed would otherwise count rows written into nothing.
TEST_F(RecordingFileTest, AFileDeletedWhileRecordingFailsItsNextWrite) {
  const std::string path = dir_ + "/sub/run.csv";
  std::filesystem::create_directories(dir_ + "/sub");
  CsvFile file = open_csv_file(path);
  std::string rows = csv_header_row({"EEG ch01"});
  write_csv_rows(file, rows);
  // The file is still open here. Its next write has to report the deletion with its own message,
  // since a write into a removed file would otherwise succeed.
  std::filesystem::remove_all(dir_ + "/sub");
  append_csv_rows(rows, RowMatrix::Constant(1, 3, 1.0), 0, 250);
  try {
    write_csv_rows(file, rows);
    FAIL() << "a write into a deleted file succeeded";
  } catch (const CsvFileError& e) {
    EXPECT_EQ(std::string(e.what()), path + ": the file has been deleted");
  }
  close_csv_file(file);
}

// Every %n takes the same number, the smallest from 1 for which neither the recording nor its
// events file exists. run_1.csv is taken and run_2_events.tsv blocks 2, so the result is 3. A name
// without %n, or with %n only in a folder part, comes back unchanged.
TEST(NumberedRecordingPath, TheFirstNumberWhoseRecordingAndEventsFileAreBothFree) {
  const std::set<std::string> taken = {"/d/run_1.csv", "/d/run_2_events.tsv", "/d/s3_4.bdf"};
  const auto exists = [&](const std::string& file) { return taken.count(file) > 0; };
  struct Case {
    const char* pattern;
    const char* expected;
  };
  for (const Case& c : {Case{"/d/run_%n.csv", "/d/run_3.csv"}, Case{"/d/run.csv", "/d/run.csv"},
                        Case{"/d/s%n_%n.bdf", "/d/s1_1.bdf"}, Case{"/d/%n/x.csv", "/d/%n/x.csv"},
                        Case{"/d/other_%n.csv", "/d/other_1.csv"}}) {
    EXPECT_EQ(numbered_recording_path(c.pattern, exists), c.expected) << c.pattern;
  }
}

}  // namespace
}  // namespace corvane
