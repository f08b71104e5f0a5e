// Review readers: CSV and BDF+ files written by the recorders read back exactly (CSV) or within
// one step of the 24-bit range (BDF+), across the row index's entries; the events beside a CSV and
// the annotations of a BDF+ become events; and the bad files each give a message naming the file
// and the line or record at fault.
#include <edflib.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>

#include "bdf_recording.h"
#include "logging_utils.h"
#include "review/recording_reader.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

class ReviewFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("review_test_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(path(name), std::ios::binary) << text;
  }
  // Channel c of sample k: distinct, with fractions that need all their digits.
  static double value(int c, long long k) { return (c + 1) * 1000.0 + k * 0.125 - 1.0 / 3.0; }
  std::string csv_text(int channels, long long samples, int fs) const {
    std::vector<std::string> names;
    for (int c = 0; c < channels; ++c) names.push_back("EEG ch0" + std::to_string(c + 1));
    std::string text = csv_header_row(names);
    RowMatrix block(channels, samples);
    for (int c = 0; c < channels; ++c)
      for (long long k = 0; k < samples; ++k) block(c, k) = value(c, k);
    block(1, 3) = std::numeric_limits<double>::quiet_NaN();
    append_csv_rows(text, block, 0, fs);
    return text;
  }
  static void wait_indexed(RecordingReader& reader) {
    for (int i = 0; i < 500 && !reader.complete(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(reader.complete());
  }
  fs::path dir_;
};

TEST_F(ReviewFiles, CsvReadsBackExactlyAcrossIndexEntriesWithItsEvents) {
  write("rec.csv", csv_text(3, 1000, 125));
  write("rec_events.tsv",
        "onset\tduration\tsample\tvalue\ttrial_type\tsource\n"
        "0.400000\t0\t50\t3\tKey 3\tkey\n"
        "6.000000\t0\t750\tn/a\tstim\tlsl:Stimuli\n");
  auto reader = open_recording(path("rec.csv"));
  wait_indexed(*reader);
  EXPECT_EQ(reader->info().format, "CSV");
  EXPECT_EQ(reader->info().fs, 125);
  EXPECT_EQ(reader->info().channels,
            (std::vector<std::string>{"EEG ch01", "EEG ch02", "EEG ch03"}));
  EXPECT_EQ(reader->available_samples(), 1000);
  EXPECT_TRUE(reader->late_error().empty());
  // From inside one index entry into the next two.
  const RowMatrix part = reader->read(250, 300);
  for (int c = 0; c < 3; ++c)
    for (long long k = 0; k < 300; ++k) ASSERT_EQ(part(c, k), value(c, 250 + k)) << c << "," << k;
  const RowMatrix start = reader->read(0, 5);
  EXPECT_TRUE(std::isnan(start(1, 3)));
  EXPECT_EQ(start(0, 3), value(0, 3));
  EXPECT_THROW(reader->read(990, 11), RecordingError);
  ASSERT_EQ(reader->events().size(), 2u);
  EXPECT_EQ(reader->events()[0].sample, 50);
  EXPECT_EQ(reader->events()[0].label, "Key 3");
  EXPECT_EQ(reader->events()[1].sample, 750);
  EXPECT_EQ(reader->events()[1].label, "stim");
  EXPECT_EQ(reader->events()[1].source, "lsl:Stimuli");
}

TEST_F(ReviewFiles, BdfReadsBackWithinOneStepAndEndsWhereTheSamplesEnd) {
  BdfHeader header = bdf_header_now({{"EEG ch01", 187500.0}, {"EEG ch02", 187500.0}}, 250, "test");
  BdfFile file = open_bdf_file(path("rec.bdf"), header);
  RowMatrix block(2, 620);
  for (int c = 0; c < 2; ++c)
    for (int k = 0; k < 620; ++k) block(c, k) = value(c, k);
  write_bdf_block(file, block);
  close_bdf_file(file);

  auto reader = open_recording(path("rec.bdf"));
  EXPECT_EQ(reader->info().format, "BDF+");
  EXPECT_EQ(reader->info().fs, 250);
  EXPECT_EQ(reader->info().channels, (std::vector<std::string>{"EEG ch01", "EEG ch02"}));
  // Three 1 s records were written; the last 130 samples pad the third.
  EXPECT_EQ(reader->available_samples(), 620);
  const double step = 2 * 187500.0 / 16777215.0;
  const RowMatrix back = reader->read(200, 420);
  for (int c = 0; c < 2; ++c)
    for (int k = 0; k < 420; ++k) ASSERT_NEAR(back(c, k), value(c, 200 + k), step);
  EXPECT_TRUE(reader->events().empty());
}

TEST_F(ReviewFiles, BdfAnnotationsBecomeEventsAndOtherRatesAreLeftOutByName) {
  const int handle = edfopen_file_writeonly(path("mixed.bdf").c_str(), EDFLIB_FILETYPE_BDFPLUS, 2);
  ASSERT_GE(handle, 0);
  const int rates[2] = {250, 50};
  const char* labels[2] = {"EEG Fz", "Resp"};
  for (int s = 0; s < 2; ++s) {
    edf_set_samplefrequency(handle, s, rates[s]);
    edf_set_physical_maximum(handle, s, 1000.0);
    edf_set_physical_minimum(handle, s, -1000.0);
    edf_set_digital_maximum(handle, s, 8388607);
    edf_set_digital_minimum(handle, s, -8388608);
    edf_set_label(handle, s, labels[s]);
  }
  for (int record = 0; record < 2; ++record) {
    std::vector<double> eeg(250, 10.0 * record), resp(50, 1.0);
    edfwrite_physical_samples(handle, eeg.data());
    edfwrite_physical_samples(handle, resp.data());
  }
  edfwrite_annotation_utf8(handle, 4000, 0, "Key 2");  // 0.4 s, in 100 us units
  edfclose_file(handle);

  auto reader = open_recording(path("mixed.bdf"));
  EXPECT_EQ(reader->info().channels, (std::vector<std::string>{"EEG Fz"}));
  ASSERT_EQ(reader->info().notes.size(), 1u);
  EXPECT_NE(reader->info().notes[0].find("Resp (50 Hz)"), std::string::npos);
  ASSERT_EQ(reader->events().size(), 1u);
  EXPECT_EQ(reader->events()[0].sample, 100);
  EXPECT_EQ(reader->events()[0].label, "Key 2");
  EXPECT_NEAR(reader->read(250, 1)(0, 0), 10.0, 1e-3);
}

// Files that cannot be opened: the message names the file and what is wrong with it.
TEST_F(ReviewFiles, BadFilesAreRefusedWithTheFileAndTheFault) {
  write("empty.csv", "");
  write("foreign.csv", "time,Fz,Cz\r\n0.0,1.0,2.0\r\n");
  write("notes.txt", "hello");
  fs::create_directories(path("folder.csv"));
  BdfFile file = open_bdf_file(path("short.bdf"), bdf_header_now({{"EEG ch01", 1000.0}}, 250, "t"));
  write_bdf_block(file, RowMatrix::Zero(1, 500));
  close_bdf_file(file);
  std::string fixed(256, '\0');
  std::ifstream(path("short.bdf"), std::ios::binary).read(fixed.data(), 256);
  const long long header_bytes = std::stoll(fixed.substr(184, 8));
  fs::copy_file(path("short.bdf"), path("counted0.bdf"));
  fs::copy_file(path("short.bdf"), path("uncounted.bdf"));
  fs::resize_file(path("short.bdf"), fs::file_size(path("short.bdf")) - 100);
  // What a recording stopped in its first second leaves: its header with no data record, counted
  // or not; or only the blanks kept for a header not yet written.
  for (const auto& [name, count] :
       {std::pair{"counted0.bdf", "0       "}, {"uncounted.bdf", "-1      "}}) {
    fs::resize_file(path(name), header_bytes);
    std::fstream header(path(name), std::ios::in | std::ios::out | std::ios::binary);
    header.seekp(236);
    header.write(count, 8);
  }
  write("blank.bdf", std::string(header_bytes, ' '));
  const struct {
    std::string name;
    std::string expected;
  } cases[] = {
      {"empty.csv", "empty.csv is empty"},
      {"missing.csv", "missing.csv: No such file"},
      {"folder.csv", "folder.csv is a folder"},
      {"foreign.csv", "foreign.csv, line 1: not a recording"},
      {"notes.txt", "only CSV recordings"},
      {"short.bdf", "data record 2 is cut short"},
      {"counted0.bdf", "counted0.bdf holds no data record"},
      {"uncounted.bdf", "uncounted.bdf holds no data record"},
      {"blank.bdf", "blank.bdf holds no data record"},
  };
  for (const auto& c : cases) {
    try {
      open_recording(path(c.name));
      ADD_FAILURE() << c.name << " opened";
    } catch (const RecordingError& error) {
      EXPECT_NE(std::string(error.what()).find(c.expected), std::string::npos)
          << c.name << ": " << error.what();
    }
  }
}

// Rows that go wrong after the first ones: the review keeps what comes before them and says
// which line stopped it; a last row cut short is what a file still being written looks like.
TEST_F(ReviewFiles, CsvStopsBeforeABadOrIncompleteRowAndNamesItsLine) {
  const std::string good = csv_text(2, 6, 250);
  const struct {
    std::string name;
    std::string tail;
    long long rows;
    std::string expected;
  } cases[] = {
      {"text.csv", "6,0.024000,1.0,abc\r\n7,0.028000,1.0,2.0\r\n", 6,
       "text.csv, line 8: the value 'abc' in column 4 is not a number"},
      {"inf.csv", "6,0.024000,inf,2.0\r\n", 6,
       "inf.csv, line 8: the value 'inf' in column 3 is not finite"},
      {"skip.csv", "7,0.028000,1.0,2.0\r\n", 6, "skip.csv, line 8: SampleIndex is 7 where 6"},
      {"short.csv", "6,0.024000,1.0\r\n", 6, "short.csv, line 8: the row has"},
      {"cut.csv", "6,0.024000,1.0,2.", 6, "cut.csv, line 8: the last line is incomplete"},
      {"whole.csv", "", 6, ""},
  };
  for (const auto& c : cases) {
    write(c.name, good + c.tail);
    auto reader = open_recording(path(c.name));
    wait_indexed(*reader);
    EXPECT_EQ(reader->available_samples(), c.rows) << c.name;
    if (c.expected.empty()) {
      EXPECT_EQ(reader->late_error(), "") << c.name;
    } else {
      EXPECT_NE(reader->late_error().find(c.expected), std::string::npos)
          << c.name << ": " << reader->late_error();
    }
    EXPECT_EQ(reader->read(5, 1)(0, 0), value(0, 5)) << c.name;
  }
}

// A file whose tail is one endless line (what a sparse file of NUL bytes after a few rows reads
// as): the index stops before it without reading it whole, so memory does not grow with it and
// the reader can be closed at once.
TEST_F(ReviewFiles, EndlessLastLineIsRefusedAsNotARowWithinBoundedMemory) {
  write("endless.csv", csv_text(16, 300, 250));
  fs::resize_file(path("endless.csv"), 4LL << 30);
  rusage before{};
  ::getrusage(RUSAGE_SELF, &before);
  auto reader = open_recording(path("endless.csv"));
  wait_indexed(*reader);
  EXPECT_EQ(reader->available_samples(), 300);
  EXPECT_NE(reader->late_error().find(
                "endless.csv, line 302: not a row (the line runs on for more than 64 kB). The "
                "review stops before it."),
            std::string::npos)
      << reader->late_error();
  EXPECT_EQ(reader->read(299, 1)(15, 0), value(15, 299));
  reader.reset();
  rusage after{};
  ::getrusage(RUSAGE_SELF, &after);
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 16 * 1024) << "kB of peak memory added";
}

// The events file is read whole and before the review starts: a named pipe (which would wait for
// a writer) or a file far larger than any events file is left out with a note.
TEST_F(ReviewFiles, EventsFileThatIsAPipeOrTooLargeIsLeftOutWithANote) {
  write("piped.csv", csv_text(1, 4, 250));
  ASSERT_EQ(::mkfifo(path("piped_events.tsv").c_str(), 0600), 0);
  write("huge.csv", csv_text(1, 4, 250));
  write("huge_events.tsv", "onset\tsample\n");
  fs::resize_file(path("huge_events.tsv"), 100000000);
  const struct {
    std::string name;
    std::string note;
  } cases[] = {
      {"piped.csv", "piped_events.tsv is not a regular file; its events are left out."},
      {"huge.csv",
       "huge_events.tsv is 100.0 MB, larger than an events file can be; its events are left out."},
  };
  for (const auto& c : cases) {
    auto reader = open_recording(path(c.name));
    EXPECT_TRUE(reader->events().empty()) << c.name;
    ASSERT_EQ(reader->info().notes.size(), 1u) << c.name;
    EXPECT_NE(reader->info().notes[0].find(c.note), std::string::npos) << reader->info().notes[0];
  }
}

TEST_F(ReviewFiles, UnreadableFileIsRefusedWithTheSystemsReason) {
  if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not stop root";
  write("locked.csv", csv_text(1, 2, 250));
  ::chmod(path("locked.csv").c_str(), 0);
  EXPECT_THROW(
      {
        try {
          open_recording(path("locked.csv"));
        } catch (const RecordingError& error) {
          EXPECT_NE(std::string(error.what()).find("Permission denied"), std::string::npos);
          throw;
        }
      },
      RecordingError);
}

TEST(ReviewEvents, EventRowsAreReadByColumnNameAndBadRowsAreCountedInANote) {
  std::vector<std::string> notes;
  const auto events = csv_review::parse_events(
      "sample\tonset\ttrial_type\n"
      "\t1.5\tby onset\n"
      "10\t9.9\tsample wins\n"
      "x\ty\tbroken\n"
      "\n",
      250, notes, "e.tsv");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].sample, 10);
  EXPECT_EQ(events[0].label, "sample wins");
  EXPECT_EQ(events[1].sample, 375);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("e.tsv, line 4: 1 event row"), std::string::npos) << notes[0];
  EXPECT_EQ(csv_review::events_path_for("/d/EEG_X.CSV"), "/d/EEG_X_events.tsv");
}

}  // namespace
}  // namespace corvane
