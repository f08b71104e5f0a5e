// The file source: plays a recording into the acquisition hand-off queue at the recording's rate
// times the chosen speed, in the acquisition worker's place. The worker thread runs run/step
// only; the transport (play, pause, speed, loop, seek) is set from the GUI thread.
#pragma once

#include <QThread>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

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
  // The next sample to deliver. A seek moves it and drops nothing already queued: the caller
  // empties the queue under `transport_lock()` so that no block of the old position follows.
  long long position() const { return position_.load(); }
  void seek(long long sample);
  std::mutex& transport_lock() { return transport_mutex_; }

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
  std::mutex transport_mutex_;
  std::optional<double> last_step_;
  double fraction_ = 0.0;
};

}  // namespace corvane
