// The file source: plays a recording into the acquisition hand-off queue at the recording's rate
// times the chosen speed, in the acquisition worker's place. The worker thread runs run/step
// only; the transport (play, pause, speed, loop, seek) is set from the GUI thread.
#pragma once

#include <QThread>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "hardware/acquisition.h"
#include "review/recording_reader.h"

namespace corvane {

// How many samples are due after `elapsed` seconds at `fs` x `speed`, carrying the fraction left
// over in `fraction` so that no sample is gained or lost over many steps.
long long samples_due(double elapsed, int fs, double speed, double& fraction);

class FileSourceThread : public QThread {
  Q_OBJECT
 public:
  FileSourceThread(std::shared_ptr<RecordingReader> reader, SampleQueue* queue,
                   int poll_interval_ms = 5);
  ~FileSourceThread() override;

  void stop() { running_.store(false); }
  // One pass without the sleep: the samples due at `now` (monotonic seconds) go into the queue.
  // False when reading failed (error_signal has been sent and playing stops).
  bool step(double now);

  void set_playing(bool playing);
  bool playing() const { return playing_.load(); }
  void set_speed(double speed) { speed_.store(speed); }
  double speed() const { return speed_.load(); }
  void set_loop(bool loop) { loop_.store(loop); }
  // The next sample to deliver.
  long long position() const { return position_.load(); }
  // Moves the position and empties the queue in one step, so that no block of the old position
  // follows the seek. `count` is the display's count of the samples it has taken from the queue:
  // the first sample delivered after the seek is that count (see runs()).
  void seek(long long sample, long long count = 0);

  // Where the delivered samples came from in the file, for placing the file's events on the
  // display, which counts the samples it takes from the queue. Each jump of the position (a
  // seek, a loop back to the start) begins a new run.
  struct Run {
    long long first_count = 0;  // the display's count of the run's first sample
    long long file_sample = 0;  // that sample's place in the file
  };
  // The runs in delivery order, at most MAX_RUNS of the newest.
  std::vector<Run> runs() const;
  static constexpr std::size_t MAX_RUNS = 64;

 signals:
  void error_signal(const QString& message);
  // Sent once when playing stops at the end of the file (not when it loops).
  void end_signal();
  // Sent when the position jumps back to the start to loop.
  void looped_signal();

 protected:
  void run() override;

 private:
  std::shared_ptr<RecordingReader> reader_;
  SampleQueue* queue_;
  int poll_interval_ms_;
  std::atomic<bool> running_{true};
  std::atomic<bool> playing_{false};
  std::atomic<bool> loop_{false};
  std::atomic<double> speed_{1.0};
  std::atomic<long long> position_{0};
  mutable std::mutex transport_mutex_;
  std::optional<double> last_step_;
  double fraction_ = 0.0;
  long long delivered_ = 0;  // samples put into the queue, on the display's count
  std::vector<Run> runs_{Run{}};
};

}  // namespace corvane
