// The file source's step: samples due at the rate times the speed without drift, every sample of
// the file delivered once and in order, the end stopping or looping, and a seek moving on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "logging_utils.h"
#include "review/file_source.h"

namespace corvane {
namespace {

TEST(SamplesDue, RateTimesSpeedWithTheFractionCarried) {
  const struct {
    double elapsed;
    int fs;
    double speed;
    int steps;
    long long total;
  } cases[] = {
      {0.040, 250, 1.0, 25, 250},   // 10 samples a step
      {0.040, 125, 1.0, 25, 125},   // 5
      {0.005, 125, 1.0, 200, 125},  // 0.625 a step: the fractions add up
      {0.040, 125, 0.5, 50, 125},  {0.040, 250, 8.0, 25, 2000}, {-0.1, 250, 1.0, 3, 0},
  };
  for (const auto& c : cases) {
    double fraction = 0.0;
    long long total = 0;
    for (int k = 0; k < c.steps; ++k) total += samples_due(c.elapsed, c.fs, c.speed, fraction);
    EXPECT_EQ(total, c.total) << c.elapsed << " s x" << c.speed << " at " << c.fs;
  }
}

class FileSourceStep : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = (std::filesystem::temp_directory_path() /
             ("file_source_" + std::to_string(::getpid()) + ".csv"))
                .string();
    std::string text = csv_header_row({"EEG ch01", "EEG ch02"});
    RowMatrix block(2, 300);
    for (int k = 0; k < 300; ++k) {
      block(0, k) = k;
      block(1, k) = -k;
    }
    append_csv_rows(text, block, 0, 250);
    std::ofstream(path_, std::ios::binary) << text;
    reader_ = std::shared_ptr<RecordingReader>(open_recording(path_));
    for (int i = 0; i < 500 && !reader_->complete(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  void TearDown() override { std::filesystem::remove(path_); }
  // Every value of channel 1 in the queue, in order.
  std::vector<double> drained() {
    std::vector<double> out;
    for (const SampleBlock& block : queue_.take_all())
      for (Eigen::Index k = 0; k < block.data.cols(); ++k) out.push_back(block.data(0, k));
    return out;
  }
  std::string path_;
  std::shared_ptr<RecordingReader> reader_;
  SampleQueue queue_;
};

TEST_F(FileSourceStep, DeliversEverySampleOnceInOrderThenStopsAtTheEnd) {
  FileSourceThread source(reader_, &queue_);
  int ends = 0;
  QObject::connect(&source, &FileSourceThread::end_signal, [&] { ++ends; });
  source.step(0.0);
  EXPECT_TRUE(drained().empty());  // paused
  source.set_playing(true);
  double now = 10.0;
  std::vector<double> values;
  for (int k = 0; k < 40; ++k, now += 0.040) {
    source.step(now);
    for (double v : drained()) values.push_back(v);
  }
  ASSERT_EQ(values.size(), 300u);
  for (int k = 0; k < 300; ++k) ASSERT_EQ(values[static_cast<std::size_t>(k)], k);
  EXPECT_FALSE(source.playing());
  EXPECT_EQ(ends, 1);
}

TEST_F(FileSourceStep, LoopsToTheStartAndSeeksWithoutLosingTheRate) {
  FileSourceThread source(reader_, &queue_);
  source.set_loop(true);
  source.seek(290);
  source.set_playing(true);
  source.step(1.0);
  source.step(1.1);  // 25 samples due: 10 to the end, then the start again
  EXPECT_EQ(drained(), (std::vector<double>{290, 291, 292, 293, 294, 295, 296, 297, 298, 299}));
  EXPECT_EQ(source.position(), 0);
  source.step(1.14);
  EXPECT_EQ(drained().size(), 10u);
  // The runs say where the delivered samples came from: 290 on from the display's count 0,
  // and the start of the file from count 10.
  const auto runs = source.runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(std::make_pair(runs[0].first_count, runs[0].file_sample), std::make_pair(0LL, 290LL));
  EXPECT_EQ(std::make_pair(runs[1].first_count, runs[1].file_sample), std::make_pair(10LL, 0LL));
  // A seek empties the queue (no block of the old position follows it) and starts one run.
  source.step(1.16);
  ASSERT_FALSE(queue_.empty());
  source.seek(100, 500);
  EXPECT_TRUE(queue_.empty());
  ASSERT_EQ(source.runs().size(), 1u);
  EXPECT_EQ(source.runs()[0].first_count, 500);
  EXPECT_EQ(source.runs()[0].file_sample, 100);
  source.step(5.0);  // the first step after a seek only starts the clock
  source.step(5.02);
  EXPECT_EQ(drained(), (std::vector<double>{100, 101, 102, 103, 104}));
  EXPECT_TRUE(source.playing());
}

}  // namespace
}  // namespace corvane
