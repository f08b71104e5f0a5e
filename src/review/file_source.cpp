// The file source's step and loop (worker thread) and its transport setters (GUI thread).
#include "review/file_source.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace corvane {

long long samples_due(double elapsed, int fs, double speed, double& fraction) {
  // Zero or negative elapsed time returns before the carried fraction is touched.
  if (elapsed <= 0.0 || fs <= 0 || speed <= 0.0) return 0;
  // At 250 Hz, speed 1 and 10 ms steps, each step is due 2.5: the first yields 2 and carries 0.5,
  // the next 2.5 + 0.5 = 3.0 yields 3.
  const double due = elapsed * fs * speed + fraction;
  // Clock differences such as 1.14 - 1.1 fall a hair short of the whole sample they mean.
  const double whole = std::floor(due + 1e-9);
  fraction = due - whole;
  return static_cast<long long>(whole);
}

FileSourceThread::FileSourceThread(std::shared_ptr<RecordingReader> reader, SampleQueue* queue,
                                   int poll_interval_ms)
    : reader_(std::move(reader)), queue_(queue), poll_interval_ms_(poll_interval_ms) {}

FileSourceThread::~FileSourceThread() {
  stop();
  wait();
}

void FileSourceThread::set_playing(bool playing) {
  std::lock_guard<std::mutex> guard(transport_mutex_);
  // Resuming forgets the last step's time, so the first step after it only records the clock and
  // the paused time is never counted as elapsed.
  if (playing && !playing_.load()) last_step_.reset();
  playing_.store(playing);
}

void FileSourceThread::seek(long long sample, long long count) {
  std::lock_guard<std::mutex> guard(transport_mutex_);
  // step puts blocks while holding this same mutex, so no block read at the old position can reach
  // the queue after this clear.
  queue_->clear();
  position_.store(std::max(0LL, sample));
  last_step_.reset();
  fraction_ = 0.0;
  delivered_ = count;
  runs_.assign(1, Run{count, position_.load()});
}

std::vector<FileSourceThread::Run> FileSourceThread::runs() const {
  std::lock_guard<std::mutex> guard(transport_mutex_);
  return runs_;
}

bool FileSourceThread::step(double now) {
  std::lock_guard<std::mutex> guard(transport_mutex_);
  if (!playing_.load()) return true;
  const double elapsed = last_step_ ? now - *last_step_ : 0.0;
  last_step_ = now;
  // A long pause of this thread (a suspended machine) does not turn into a burst of minutes.
  long long due = samples_due(std::min(elapsed, 1.0), reader_->info().fs, speed_.load(), fraction_);
  const long long position = position_.load();
  long long available = 0;
  bool complete = false;
  {
    std::lock_guard<std::mutex> reading(reader_->lock());
    available = reader_->available_samples();
    complete = reader_->complete();
  }
  // A CSV still being indexed can have fewer rows than are due; only rows already read are
  // delivered.
  due = std::min(due, std::max(0LL, available - position));
  if (due > 0) {
    try {
      RowMatrix block;
      {
        std::lock_guard<std::mutex> reading(reader_->lock());
        block = reader_->read(position, due);
      }
      queue_->put(SampleBlock{std::move(block), {}});
      position_.store(position + due);
      delivered_ += due;
    } catch (const std::exception& error) {
      playing_.store(false);
      emit error_signal(QString::fromStdString(error.what()));
      return false;
    }
  }
  if (complete && position_.load() >= available) {
    if (loop_.load() && available > 0) {
      position_.store(0);
      // The new run starts at the display's count delivered_ and maps it to file sample 0; beyond
      // MAX_RUNS the oldest run is dropped.
      runs_.push_back(Run{delivered_, 0});
      if (runs_.size() > MAX_RUNS) runs_.erase(runs_.begin());
      emit looped_signal();
    } else {
      playing_.store(false);
      emit end_signal();
    }
  }
  return true;
}

void FileSourceThread::run() {
  while (running_.load()) {
    // A false return is not acted on here: step has already stopped playing, so later steps return
    // early until play is set again.
    step(monotonic_seconds());
    std::this_thread::sleep_for(std::chrono::milliseconds(poll_interval_ms_));
  }
}

}  // namespace corvane
