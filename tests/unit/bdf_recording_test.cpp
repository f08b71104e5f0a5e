// BDF+ recorder core: microvolts to 24-bit counts at the edges of the range, and files written
// block by block read back through EDFlib's own reader: header, every sample, the padded last
// record and its end annotation.
#include <edflib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "bdf_recording.h"

namespace corvane {
namespace {

TEST(BdfDigitalValue, ReadsBackWithinHalfACountAndClampsAtTheRangeEdges) {
  struct Case {
    double uv;
    double full_scale;
    int count;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<Case> cases = {
      {187500.0, 187500.0, 8388607}, {-187500.0, 187500.0, -8388608}, {187600.0, 187500.0, 8388607},
      {-1e9, 187500.0, -8388608},    {inf, 187500.0, 8388607},        {-inf, 187500.0, -8388608},
      {100.0, 187500.0, 4473},       {-100.0, 187500.0, -4474},       {100.0, 4500000.0, 186},
      {std::nan(""), 187500.0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bdf_digital_value(c.uv, c.full_scale), c.count) << c.uv << " of " << c.full_scale;
  }
}

// A file read back with EDFlib: its header, the samples of each channel and its annotations.
struct ReadBack {
  edf_hdr_struct header{};
  std::vector<std::vector<double>> samples;
  std::vector<edf_annotation_struct> annotations;
};

ReadBack read_bdf(const std::string& path) {
  ReadBack out;
  if (edfopen_file_readonly(path.c_str(), &out.header, EDFLIB_READ_ALL_ANNOTATIONS) != 0) {
    ADD_FAILURE() << "EDFlib cannot read " << path << ": code " << out.header.filetype;
    return out;
  }
  for (int i = 0; i < out.header.edfsignals; ++i) {
    std::vector<double> values(static_cast<std::size_t>(out.header.signalparam[i].smp_in_file));
    edfread_physical_samples(out.header.handle, i, static_cast<int>(values.size()), values.data());
    out.samples.push_back(values);
  }
  for (long long i = 0; i < out.header.annotations_in_file; ++i) {
    edf_annotation_struct annotation{};
    edf_get_annotation(out.header.handle, static_cast<int>(i), &annotation);
    out.annotations.push_back(annotation);
  }
  edfclose_file(out.header.handle);
  return out;
}

// A header field as EDFlib reads it, without the spaces that fill it.
std::string trimmed(const char* field) {
  std::string text = field;
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

class BdfFileTest : public testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/corvane-bdf-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

// Channel 0 spans +/-187500 uV (24x), channel 1 +/-4500000 uV (1x); sample j of channel 0 reads
// 10 j - 100 uV, and channel 1 the negated value times 20, so each sample shows where it came from.
double value_at(int channel, long long j) {
  const double base = 10.0 * static_cast<double>(j) - 100.0;
  return channel == 0 ? base : -20.0 * base;
}

TEST_F(BdfFileTest, BlocksOfAnySizeReadBackAsWrittenWithTheLastRecordPaddedAndMarked) {
  struct Case {
    std::vector<int> blocks;  // samples per written block, at 10 Hz
    long long records;
    // Seconds at which the samples end, when the last record is padded.
    std::optional<double> end_mark;
  };
  const std::vector<Case> cases = {
      {{3, 10, 1, 13}, 3, 2.7},  // across record edges, the last record 7 of 10
      {{20}, 2, std::nullopt},   // whole records: nothing padded, nothing marked
      {{}, 1, 0.0},              // stopped before the first sample: one padded record
  };
  const double lsb[] = {375000.0 / 16777215.0, 9000000.0 / 16777215.0};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.blocks.size() << " blocks, " << c.records << " records");
    const std::string path = dir_ + "/run" + std::to_string(c.blocks.size()) + ".bdf";
    BdfHeader header;
    header.channels = {{"EEG ch01", 187500.0}, {"EEG ch03", 4500000.0}};
    header.fs = 10;
    header.equipment = "16ch Cyton + Daisy";
    header.year = 2024;
    header.month = 3;
    header.day = 5;
    header.hour = 14;
    header.minute = 7;
    header.second = 9;
    header.millisecond = 250;
    BdfFile file = open_bdf_file(path, header);
    long long written = 0;
    for (const int n : c.blocks) {
      RowMatrix block(2, n);
      for (int j = 0; j < n; ++j) {
        block(0, j) = value_at(0, written + j);
        block(1, j) = value_at(1, written + j);
      }
      write_bdf_block(file, block);
      written += n;
    }
    close_bdf_file(file);
    EXPECT_EQ(file.handle, -1);
    EXPECT_EQ(file.fd, -1);

    const ReadBack back = read_bdf(path);
    ASSERT_EQ(back.header.filetype, EDFLIB_FILETYPE_BDFPLUS);
    ASSERT_EQ(back.header.edfsignals, 2);
    EXPECT_EQ(back.header.datarecords_in_file, c.records);
    EXPECT_EQ(back.header.datarecord_duration, EDFLIB_TIME_DIMENSION);
    EXPECT_STREQ(back.header.equipment, "16ch Cyton + Daisy");
    EXPECT_EQ(back.header.startdate_year, 2024);
    EXPECT_EQ(back.header.startdate_month, 3);
    EXPECT_EQ(back.header.startdate_day, 5);
    EXPECT_EQ(back.header.starttime_hour, 14);
    EXPECT_EQ(back.header.starttime_minute, 7);
    EXPECT_EQ(back.header.starttime_second, 9);
    EXPECT_EQ(back.header.starttime_subsecond, 2500000);
    const char* labels[] = {"EEG ch01", "EEG ch03"};
    const double full_scale[] = {187500.0, 4500000.0};
    for (int ch = 0; ch < 2; ++ch) {
      const edf_param_struct& p = back.header.signalparam[ch];
      EXPECT_EQ(trimmed(p.label), labels[ch]);
      EXPECT_EQ(trimmed(p.physdimension), "uV");
      EXPECT_EQ(p.phys_max, full_scale[ch]);
      EXPECT_EQ(p.phys_min, -full_scale[ch]);
      EXPECT_EQ(p.dig_max, 8388607);
      EXPECT_EQ(p.dig_min, -8388608);
      EXPECT_EQ(p.smp_in_datarecord, 10);
      ASSERT_EQ(back.samples[ch].size(), static_cast<std::size_t>(10 * c.records));
      for (long long j = 0; j < 10 * c.records; ++j) {
        // Padding repeats the last sample; before any sample it reads zero.
        const double expected =
            j < written ? value_at(ch, j) : (written > 0 ? value_at(ch, written - 1) : 0.0);
        ASSERT_NEAR(back.samples[ch][j], expected, lsb[ch]) << "channel " << ch << " sample " << j;
      }
    }
    if (c.end_mark) {
      ASSERT_EQ(back.annotations.size(), 1u);
      EXPECT_STREQ(back.annotations[0].annotation, "Recording ends");
      EXPECT_EQ(back.annotations[0].onset,
                std::llround(*c.end_mark * static_cast<double>(EDFLIB_TIME_DIMENSION)));
    } else {
      EXPECT_TRUE(back.annotations.empty());
    }
  }
}

TEST_F(BdfFileTest, LostSamplesHoldTheLastValueAndAreAnnotatedWhereTheirRunBegins) {
  // At 10 Hz: sample 3 lost, 5 and 6 lost across a block edge, channel 1 of sample 8 lost (a
  // Daisy half), then more single losses than the file has data records.
  const std::vector<int> whole = {3, 5, 6, 12, 14, 16, 18, 20};
  const std::string path = dir_ + "/lossy.bdf";
  BdfHeader header;
  header.channels = {{"EEG ch01", 187500.0}, {"EEG ch03", 4500000.0}};
  header.fs = 10;
  BdfFile file = open_bdf_file(path, header);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto is_whole = [&](int j) { return std::find(whole.begin(), whole.end(), j) != whole.end(); };
  long long at = 0;
  for (const int n : {6, 19}) {
    RowMatrix block(2, n);
    for (int k = 0; k < n; ++k) {
      const int j = static_cast<int>(at) + k;
      block(0, k) = is_whole(j) ? nan : value_at(0, j);
      block(1, k) = is_whole(j) || j == 8 ? nan : value_at(1, j);
    }
    write_bdf_block(file, block);
    at += n;
  }
  close_bdf_file(file);
  EXPECT_EQ(file.samples_lost, 9) << "every sample with a value missing, counted once";

  const ReadBack back = read_bdf(path);
  ASSERT_EQ(back.samples.size(), 2u);
  const double lsb[] = {375000.0 / 16777215.0, 9000000.0 / 16777215.0};
  for (int ch = 0; ch < 2; ++ch) {
    int source = 0;  // the sample whose value a lost one holds
    for (int j = 0; j < 25; ++j) {
      if (!is_whole(j) && !(ch == 1 && j == 8)) source = j;
      ASSERT_NEAR(back.samples[ch][j], value_at(ch, source), lsb[ch])
          << "channel " << ch << " sample " << j;
    }
  }
  std::vector<std::pair<long long, std::string>> annotations;
  for (const edf_annotation_struct& a : back.annotations)
    annotations.emplace_back(a.onset / (EDFLIB_TIME_DIMENSION / 10), a.annotation);
  std::sort(annotations.begin(), annotations.end());
  const std::vector<std::pair<long long, std::string>> expected = {
      {3, "Samples lost: 1"},  {5, "Samples lost: 2"},  {8, "Samples lost: 1"},
      {12, "Samples lost: 1"}, {14, "Samples lost: 1"}, {16, "Samples lost: 1"},
      {18, "Samples lost: 1"}, {20, "Samples lost: 1"}, {25, "Recording ends"}};
  EXPECT_EQ(annotations, expected);

  // Nine runs in one record at 20 Hz: the record holds eight annotations, so the last three runs
  // are joined into one that spans them, and the end annotation still fits.
  header.fs = 20;
  const std::string crowded_path = dir_ + "/crowded.bdf";
  file = open_bdf_file(crowded_path, header);
  RowMatrix block = RowMatrix::Zero(2, 20);
  for (int j = 1; j < 20; j += 2) block.col(j).setConstant(nan);
  write_bdf_block(file, block.leftCols(19));
  close_bdf_file(file);
  EXPECT_EQ(file.samples_lost, 9);
  const ReadBack crowded = read_bdf(crowded_path);
  std::vector<std::tuple<long long, long long, std::string>> found;
  for (const edf_annotation_struct& a : crowded.annotations)
    found.emplace_back(a.onset / (EDFLIB_TIME_DIMENSION / 20),
                       a.duration_l < 0 ? -1 : a.duration_l / (EDFLIB_TIME_DIMENSION / 20),
                       a.annotation);
  std::sort(found.begin(), found.end());
  const std::vector<std::tuple<long long, long long, std::string>> joined = {
      {1, -1, "Samples lost: 1"}, {3, -1, "Samples lost: 1"}, {5, -1, "Samples lost: 1"},
      {7, -1, "Samples lost: 1"}, {9, -1, "Samples lost: 1"}, {11, -1, "Samples lost: 1"},
      {13, 5, "Samples lost: 3"}, {19, -1, "Recording ends"}};
  EXPECT_EQ(found, joined);
}

// Runs `record` in a child process that is then killed outright, as a crash or a power cut ends a
// recording: the file is never closed.
void record_then_get_killed(const std::function<void()>& record) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    record();
    kill(getpid(), SIGKILL);
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

// A process killed while recording (SIGKILL, a power cut) never closes its file; a reader must
// still find every record written before it died.
TEST_F(BdfFileTest, AFileWhoseProcessIsKilledReadsToItsLastWholeRecord) {
  const std::string path = dir_ + "/killed.bdf";
  record_then_get_killed([&] {
    BdfHeader header;
    header.channels = {{"EEG ch01", 187500.0}, {"EEG ch03", 4500000.0}};
    header.fs = 10;
    BdfFile file = open_bdf_file(path, header);
    // Three whole records and half of a fourth.
    for (long long start = 0; start < 35; start += 7) {
      RowMatrix block(2, 7);
      for (int j = 0; j < 7; ++j) {
        block(0, j) = value_at(0, start + j);
        block(1, j) = value_at(1, start + j);
      }
      write_bdf_block(file, block);
    }
  });
  const ReadBack back = read_bdf(path);
  ASSERT_EQ(back.header.filetype, EDFLIB_FILETYPE_BDFPLUS);
  EXPECT_EQ(back.header.datarecords_in_file, 3);
  const double lsb[] = {375000.0 / 16777215.0, 9000000.0 / 16777215.0};
  for (int ch = 0; ch < 2; ++ch) {
    ASSERT_EQ(back.samples[ch].size(), 30u);
    for (long long j = 0; j < 30; ++j)
      ASSERT_NEAR(back.samples[ch][j], value_at(ch, j), lsb[ch]) << "channel " << ch << " " << j;
  }
}

// A record's annotations are written with the record: a process killed while recording leaves
// the markers and loss annotations of every whole record, as it leaves their samples.
TEST_F(BdfFileTest, AFileWhoseProcessIsKilledKeepsTheAnnotationsOfItsWholeRecords) {
  const std::string path = dir_ + "/killed_marked.bdf";
  record_then_get_killed([&] {
    BdfHeader header;
    header.channels = {{"EEG ch01", 187500.0}};
    header.fs = 10;
    header.millisecond = 250;
    BdfFile file = open_bdf_file(path, header);
    RowMatrix block = RowMatrix::Zero(1, 5);
    for (long long start = 0; start < 35; start += 5) {
      if (start == 10) block(0, 2) = std::numeric_limits<double>::quiet_NaN();
      if (start == 15) block(0, 2) = 0.0;
      write_bdf_marker(file, start + 1, "m" + std::to_string(start + 1));
      write_bdf_block(file, block);
    }
    // Waits for a record that never comes.
    write_bdf_marker(file, 33, "after the last record");
  });
  const ReadBack back = read_bdf(path);
  ASSERT_EQ(back.header.filetype, EDFLIB_FILETYPE_BDFPLUS);
  EXPECT_EQ(back.header.datarecords_in_file, 3);
  EXPECT_EQ(back.header.starttime_subsecond, 2500000);
  std::vector<std::pair<long long, std::string>> found;
  for (const edf_annotation_struct& a : back.annotations) found.emplace_back(a.onset, a.annotation);
  std::sort(found.begin(), found.end());
  const std::vector<std::pair<long long, std::string>> expected = {
      {1000000, "m1"},   {6000000, "m6"},   {11000000, "m11"}, {12000000, "Samples lost: 1"},
      {16000000, "m16"}, {21000000, "m21"}, {26000000, "m26"}};
  EXPECT_EQ(found, expected);
}

TEST_F(BdfFileTest, AFileDeletedWhileRecordingFailsAtItsNextRecord) {
  const std::string path = dir_ + "/deleted.bdf";
  BdfHeader header;
  header.channels = {{"EEG ch01", 187500.0}};
  header.fs = 10;
  BdfFile file = open_bdf_file(path, header);
  write_bdf_block(file, RowMatrix::Zero(1, 10));
  std::filesystem::remove(path);
  try {
    write_bdf_block(file, RowMatrix::Zero(1, 10));
    FAIL() << "a record was written into a deleted file";
  } catch (const BdfFileError& e) {
    EXPECT_EQ(std::string(e.what()), path + ": the file has been deleted");
  }
  EXPECT_EQ(file.fd, -1);
}

// The annotation lists as the EDF+ standard writes them: a signed onset, a duration after 0x15,
// the text between 0x14 bytes, and a closing NUL; seconds with four decimals only when needed.
TEST(BdfAnnotationTal, OnsetDurationAndTextInTheStandardForm) {
  struct Case {
    long long onset, duration;
    const char* text;
    std::string expected;
  };
  using namespace std::string_literals;
  for (const Case& c : {
           Case{0, -1, "Recording ends", "+0\x14Recording ends\x14\0"s},
           Case{12345, -1, "Key 1", "+1.2345\x14Key 1\x14\0"s},
           Case{30000, 5000, "Samples lost: 3",
                "+3\x15"
                "0.5000\x14Samples lost: 3\x14\0"s},
           Case{864000000, -1, "", "+86400\x14\x14\0"s},
       }) {
    EXPECT_EQ(bdf_annotation_tal(c.onset, c.duration, c.text), c.expected) << c.text;
  }
}

// Onset in samples and text of every annotation of a file at `fs`, sorted.
std::vector<std::pair<long long, std::string>> annotations_at(const ReadBack& back, int fs) {
  std::vector<std::pair<long long, std::string>> out;
  for (const edf_annotation_struct& a : back.annotations)
    out.emplace_back(a.onset * fs / EDFLIB_TIME_DIMENSION, a.annotation);
  std::sort(out.begin(), out.end());
  return out;
}

// EDFlib fills its annotation places in the order it was handed annotations and drops the rest:
// a burst of markers must neither be dropped nor push out the loss annotations.
TEST_F(BdfFileTest, BurstOfTwentyMarkersAndEveryLossAnnotationFitInOneRecord) {
  const std::string path = dir_ + "/burst.bdf";
  BdfHeader header;
  header.channels = {{"EEG ch01", 187500.0}};
  header.fs = 250;
  BdfFile file = open_bdf_file(path, header);
  // Nine single lost samples: more runs than a record's loss places, so the last three join.
  RowMatrix block = RowMatrix::Zero(1, 200);
  for (int j = 10; j <= 90; j += 10) block(0, j) = std::numeric_limits<double>::quiet_NaN();
  // The markers come first, as a burst at the start of a recording does.
  for (int k = 0; k < 19; ++k) write_bdf_marker(file, 100 + k, "Key " + std::to_string(k));
  // The twentieth: 38 ASCII bytes, then a 3-byte character that would end past the 40-byte limit.
  write_bdf_marker(file, 150, std::string(38, 'x') + "\xE2\x86\x92");
  write_bdf_block(file, block);
  close_bdf_file(file);
  EXPECT_EQ(file.markers_lost, 0);

  const ReadBack back = read_bdf(path);
  ASSERT_EQ(back.header.datarecords_in_file, 1);
  std::vector<std::pair<long long, std::string>> expected;
  for (int j = 10; j <= 60; j += 10) expected.emplace_back(j, "Samples lost: 1");
  expected.emplace_back(70, "Samples lost: 3");
  for (int k = 0; k < 19; ++k) expected.emplace_back(100 + k, "Key " + std::to_string(k));
  expected.emplace_back(150, std::string(38, 'x'));
  expected.emplace_back(200, "Recording ends");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(annotations_at(back, 250), expected);
}

// Markers beyond the places of the records written so far wait for later records; what never
// finds a place is counted, and the losses still all read back, the one annotated at the close
// (a run that reaches the last record's end) included.
TEST_F(BdfFileTest, MarkersBeyondTheRoomWaitForLaterRecordsAndNeverPushOutALossAnnotation) {
  BdfHeader header;
  header.channels = {{"EEG ch01", 187500.0}};
  header.fs = 10;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  RowMatrix lossy = RowMatrix::Zero(1, 10);
  lossy(0, 4) = nan;
  lossy(0, 9) = nan;
  struct Case {
    int records;
    long long markers_kept;
    std::vector<long long> losses;
  };
  // One record has 28 places: two losses, 26 markers.
  for (const Case& c : {Case{1, 26, {4, 9}}, Case{2, 30, {4, 9, 14, 19}}}) {
    const std::string path = dir_ + "/many" + std::to_string(c.records) + ".bdf";
    BdfFile file = open_bdf_file(path, header);
    for (int k = 0; k < 30; ++k) write_bdf_marker(file, k % 10, "m" + std::to_string(k));
    for (int r = 0; r < c.records; ++r) write_bdf_block(file, lossy);
    close_bdf_file(file);
    EXPECT_EQ(file.markers_lost, 30 - c.markers_kept) << c.records;
    long long markers = 0;
    std::vector<long long> losses;
    for (const auto& [sample, text] : annotations_at(read_bdf(path), 10)) {
      if (text[0] == 'm') ++markers;
      if (text == "Samples lost: 1") losses.push_back(sample);
    }
    EXPECT_EQ(markers, c.markers_kept) << c.records;
    EXPECT_EQ(losses, c.losses) << c.records;
  }
}

}  // namespace
}  // namespace corvane
