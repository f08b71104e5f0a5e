// Test helper: a prepared board that streams nothing by itself and answers every command with an
// empty reply; tests hand blocks to the queue, the recorder or the outlet themselves.
#pragma once

#include <string>

#include "hardware/brainflow.h"

namespace corvane::test_support {

class QuietBoard : public BoardInterface {
 public:
  void prepare_session() override {}
  std::string config_board(const std::string&) override { return ""; }
  void start_stream(int) override {}
  RowMatrix get_board_data() override { return RowMatrix(24, 0); }
  void stop_stream() override {}
  void release_session() override {}
  bool is_prepared() override { return true; }
  int board_id() const override { return 0; }
};

}  // namespace corvane::test_support
