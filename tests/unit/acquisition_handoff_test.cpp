// The worker's hand-off with BrainFlow's time stamps: the queue carries exactly the selected EEG
// rows plus each sample's stamp, and draining joins both in arrival order.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "hardware/acquisition.h"
#include "hardware/brainflow.h"

namespace corvane {
namespace {

// Hands out one batch of 24 rows x 3 samples where row r, sample j reads 100 r + j, then nothing.
class OneBatchBoard : public BoardInterface {
 public:
  void prepare_session() override {}
  std::string config_board(const std::string&) override { return ""; }
  void start_stream(int) override {}
  RowMatrix get_board_data() override {
    RowMatrix batch(24, given_ ? 0 : 3);
    for (Eigen::Index r = 0; r < batch.rows(); ++r)
      for (Eigen::Index j = 0; j < batch.cols(); ++j) batch(r, j) = 100.0 * r + j;
    given_ = true;
    return batch;
  }
  void stop_stream() override {}
  void release_session() override {}
  bool is_prepared() override { return true; }
  int board_id() const override { return 0; }

 private:
  bool given_ = false;
};

TEST(AcquisitionHandOff, WorkerPutsTheSelectedRowsAndTheStampRowSeparately) {
  SampleQueue queue;
  // No package row: this board's stamps are a second apart, which its numbers would not explain.
  AcquisitionThread worker(std::make_shared<OneBatchBoard>(), {1, 3}, &queue, 5, -1, 1, 22);
  ASSERT_TRUE(worker.poll_once());
  const DrainResult drained = join_blocks(queue.take_all());
  ASSERT_TRUE(drained.block);
  RowMatrix expected(2, 3);
  expected << 100, 101, 102, 300, 301, 302;
  EXPECT_EQ(*drained.block, expected) << "only the EEG rows reach the recorder and display";
  EXPECT_EQ(drained.timestamps, (std::vector<double>{2200, 2201, 2202}));

  // A stamp row the batch does not have hands over no stamps rather than failing the poll.
  AcquisitionThread short_rows(std::make_shared<OneBatchBoard>(), {1}, &queue, 5, 0, 1, 30);
  ASSERT_TRUE(short_rows.poll_once());
  EXPECT_TRUE(join_blocks(queue.take_all()).timestamps.empty());
}

TEST(AcquisitionHandOff, DrainJoinsStampsInArrivalOrderOrDropsThemWhenAnyBlockHasNone) {
  const auto block = [](double first, int n, bool stamped) {
    SampleBlock b{RowMatrix(1, n), {}};
    for (int j = 0; j < n; ++j) {
      b.data(0, j) = first + j;
      if (stamped) b.timestamps.push_back(1000 + first + j);
    }
    return b;
  };
  DrainResult joined = join_blocks({block(0, 2, true), block(2, 1, true), block(3, 2, true)});
  ASSERT_TRUE(joined.block);
  EXPECT_EQ(joined.samples, 5);
  EXPECT_EQ(joined.timestamps, (std::vector<double>{1000, 1001, 1002, 1003, 1004}));

  joined = join_blocks({block(0, 2, true), block(2, 2, false)});
  EXPECT_EQ(joined.samples, 4);
  EXPECT_TRUE(joined.timestamps.empty())
      << "stamps that cover only part of the block would be matched to the wrong samples";
}

}  // namespace
}  // namespace corvane
