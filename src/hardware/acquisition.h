// Hand-off of sample blocks from the acquisition worker to the GUI thread.
#pragma once

#include <deque>
#include <mutex>
#include <optional>

#include "matrix.h"

namespace corvane {

// Unbounded FIFO of sample blocks for one producer thread and one consumer thread.
class SampleQueue {
 public:
  void put(RowMatrix block) {
    std::lock_guard<std::mutex> lock(mutex_);
    blocks_.push_back(std::move(block));
  }
  // Takes every block present now, oldest first, without waiting.
  std::deque<RowMatrix> take_all() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::deque<RowMatrix> out;
    out.swap(blocks_);
    return out;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    blocks_.clear();
  }
  bool empty() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return blocks_.empty();
  }

 private:
  mutable std::mutex mutex_;
  std::deque<RowMatrix> blocks_;
};

}  // namespace corvane
