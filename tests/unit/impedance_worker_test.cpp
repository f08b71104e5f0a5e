// The impedance worker's board steps against a fake board, run on the test's own thread with the
// pauses recorded instead of slept: command order, lead-off never left on, stop requests, retries.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "hardware/brainflow.h"
#include "hardware/impedance_service.h"

namespace corvane {
namespace {

using Calls = std::vector<std::string>;

// Answers commands like the firmware and hands out one recording per stream start.
class FakeBoard : public BoardInterface {
 public:
  // Every command is answered with the firmware's success text unless a test swaps in another
  // reply, or one that throws to act as a failed write.
  std::function<std::string(const std::string&)> reply = [](const std::string&) {
    return std::string("Success: Lead off set$$$");
  };
  // Handed out by exactly one get_board_data after each start_stream; every other read, including
  // reads made while not streaming, gets an empty matrix.
  RowMatrix recording;
  // Every board call in order, as "config <command>", "start_stream <size>", "get" or
  // "stop_stream", so tests can compare whole sequences.
  Calls calls;
  // Public so a pause hook can tell the measuring wait, made while streaming, from the other
  // pauses.
  bool streaming = false;

  void prepare_session() override {}
  std::string config_board(const std::string& config) override {
    calls.push_back("config " + config);
    return reply(config);
  }
  void start_stream(int buffer_size) override {
    calls.push_back("start_stream " + std::to_string(buffer_size));
    streaming = true;
    // Arms a single delivery of the recording for this stream.
    fresh_data_ = true;
  }
  RowMatrix get_board_data() override {
    calls.push_back("get");
    if (streaming && fresh_data_) {
      fresh_data_ = false;
      return recording;
    }
    // Nine rows and no columns: the row count of a Cyton read with no samples in it.
    return RowMatrix(9, 0);
  }
  void stop_stream() override {
    calls.push_back("stop_stream");
    streaming = false;
  }
  void release_session() override {}
  bool is_prepared() override { return true; }
  int board_id() const override { return CYTON_BOARD; }

 private:
  bool fresh_data_ = false;
};

// 9 rows like a Cyton's data (row c is channel c); the given rows carry a 31.25 Hz tone.
RowMatrix recording_with_tones(int samples, const std::vector<std::pair<int, double>>& tones) {
  // Rows not listed in tones stay all zero, row 0 included.
  RowMatrix data = RowMatrix::Zero(9, samples);
  for (const auto& [row, amplitude] : tones) {
    // The phase moves π/4 per sample, a period of 8 samples, which at 250 Hz is 31.25 Hz; the
    // constant 5000 on every sample checks that the offset is kept out of the estimate.
    for (int j = 0; j < samples; ++j) data(row, j) = 5000.0 + amplitude * std::sin(M_PI * j / 4.0);
  }
  return data;
}

// Empty when lead-off was on for at most one channel at a time and is off at the end.
std::string lead_off_problem(const Calls& calls) {
  std::set<char> on;
  for (const std::string& call : calls) {
    // Only lead-off commands count; stream calls and reads are skipped.
    if (call.rfind("config z", 0) != 0) continue;
    // Drops the 7-character "config " prefix, so "config z301Z" gives "z301Z": index 1 is the
    // channel token, indexes 2 and 3 the two flags.
    const std::string cmd = call.substr(7);
    // Either flag at 1 means lead-off is on; switching on while any channel is still on, even the
    // same one, is reported at once.
    if (cmd[2] == '1' || cmd[3] == '1') {
      if (!on.empty()) return "switched on while another is on: " + cmd;
      on.insert(cmd[1]);
    } else {
      // Both flags 0 switch that channel off; erasing a channel that is not on does nothing.
      on.erase(cmd[1]);
    }
  }
  return on.empty() ? "" : "left on at the end";
}

class Worker : public ::testing::Test {
 protected:
  std::unique_ptr<ImpedanceTestThread> make(std::vector<int> channels,
                                            std::vector<int> rows = {1, 2, 3, 4, 5, 6, 7, 8}) {
    // The 0, 1 pair shows up as the two flag digits of each command (z301Z), and 250 Hz with 1 s
    // gives the stream buffer of 1000 expected below.
    auto worker = std::make_unique<ImpedanceTestThread>(board, rows, channels, 250, 0, 1,
                                                        /*duration_sec=*/1.0,
                                                        /*zero_threshold_uv=*/20.0);
    // Pauses are recorded instead of slept, so a run finishes at once and a test can act at a
    // chosen pause through on_pause.
    worker->set_pause_function([this](double seconds) {
      pauses.push_back(seconds);
      if (on_pause) on_pause(seconds);
    });
    // A functor connection with no context object is direct, so every signal reaches these vectors
    // during run() on this thread, in the order emitted.
    QObject::connect(worker.get(), &ImpedanceTestThread::result_signal,
                     [this](int channel, double vrms, double kohm, const QString& status) {
                       results.push_back({channel, vrms, kohm, status.toStdString()});
                       events.push_back("result");
                     });
    QObject::connect(worker.get(), &ImpedanceTestThread::status_signal,
                     [this](const QString& message) {
                       statuses.push_back(message.toStdString());
                       events.push_back("status");
                     });
    QObject::connect(worker.get(), &ImpedanceTestThread::finished_signal,
                     [this] { events.push_back("finished"); });
    return worker;
  }

  // make hands the worker whatever board holds at that moment, so loops that replace board must do
  // so before calling make.
  std::shared_ptr<FakeBoard> board = std::make_shared<FakeBoard>();
  std::vector<double> pauses;
  // Optional hook called after each pause is recorded; tests use it to stop the worker or take the
  // port away mid-measurement.
  std::function<void(double)> on_pause;
  std::vector<ImpedanceResult> results;
  std::vector<std::string> statuses;
  // "result", "status" and "finished" markers in emission order, to check that finished comes once
  // and last.
  std::vector<std::string> events;
};

TEST_F(Worker, MeasuresChannelsInTheOrderAskedAndSwitchesEachOffBeforeTheNext) {
  // 1000 µV peak on channel 3 (707.1 µV RMS), 100 µV on channel 1 (70.71 µV RMS).
  board->recording = recording_with_tones(275, {{3, 1000.0}, {1, 100.0}});
  make({3, 1})->run();

  // Lead-off on, a read while not streaming, stream start, the one read that returns the
  // recording, stream stop, another read, lead-off off.
  const Calls one_channel_3 = {"config z301Z", "get", "start_stream 1000", "get",
                               "stop_stream",  "get", "config z300Z"};
  Calls expected = one_channel_3;
  for (const std::string& call : one_channel_3) {
    std::string c = call;
    // Index 8 is the channel token just after "config z", turning channel 3's sequence into
    // channel 1's.
    if (c.rfind("config z3", 0) == 0) c[8] = '1';
    expected.push_back(c);
  }
  EXPECT_EQ(board->calls, expected);
  EXPECT_EQ(lead_off_problem(board->calls), "");

  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].channel, 3);
  EXPECT_NEAR(results[0].vrms_uv, 707.11, 3.0);
  // 707.11 µV falls between the calibration points 697.39 → 200 kΩ and 939.32 → 300 kΩ: 200 +
  // (707.11 − 697.39) / 241.93 × 100 ≈ 204.0, over 100 and at most 250, so "High".
  EXPECT_NEAR(results[0].impedance_kohm, 204.0, 1.5);
  EXPECT_EQ(results[0].status, "High");
  EXPECT_EQ(results[1].channel, 1);
  EXPECT_NEAR(results[1].vrms_uv, 70.71, 0.3);
  // (70.71 − 20) / 215.25 × 50 ≈ 11.78 kΩ, at most 50, so "Good".
  EXPECT_NEAR(results[1].impedance_kohm, 11.78, 0.1);
  EXPECT_EQ(results[1].status, "Good");

  EXPECT_EQ(statuses,
            (std::vector<std::string>{"Testing Ch3 impedance ...", "Testing Ch1 impedance ...",
                                      "Impedance test finished."}));
  EXPECT_EQ(events.back(), "finished");
  EXPECT_EQ(std::count(events.begin(), events.end(), "finished"), 1);
  // Per channel: 0.3 s before the command, 0.2 s after each of the two commands, 0.1 s after
  // the stream start, 1 s measuring, 0.3 s after the stream stop, 0.12 s between channels.
  EXPECT_NEAR(std::accumulate(pauses.begin(), pauses.end(), 0.0), 2 * 2.22, 1e-9);
}

TEST_F(Worker, StopDuringTheMeasuringWaitReportsThatChannelAndBeginsNoOther) {
  board->recording = recording_with_tones(275, {{3, 1000.0}});
  int measuring_steps = 0;
  // Null until make returns; the hook only runs inside run(), by which time it is set.
  ImpedanceTestThread* running = nullptr;
  // Measuring is paced in 0.05 s steps while streaming, so the fifth such step lands inside
  // channel 3's one-second wait.
  on_pause = [&](double seconds) {
    if (board->streaming && seconds == 0.05 && ++measuring_steps == 5) running->stop();
  };
  auto worker = make({3, 1});
  running = worker.get();
  worker->run();

  EXPECT_EQ(measuring_steps, 5);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].channel, 3);
  // The cut-short channel still gets a full result, since the fake returns the whole recording at
  // its one read.
  EXPECT_EQ(results[0].status, "High");
  // After a stop the current channel's lead-off is still switched off last, and channel 1 is never
  // switched on.
  EXPECT_EQ(board->calls.back(), "config z300Z");
  EXPECT_EQ(std::count(board->calls.begin(), board->calls.end(), "config z101Z"), 0);
  EXPECT_EQ(lead_off_problem(board->calls), "");
  EXPECT_EQ(statuses.back(), "Impedance test finished.");
  EXPECT_EQ(events.back(), "finished");
}

TEST_F(Worker, RejectedOrFailingCommandsGiveAnErrorAfterThreeAttemptsAndTheTestGoesOn) {
  struct Case {
    std::function<std::string(const std::string&)> reply;
    std::string status;
    int pauses_of_200_ms;  // a replied attempt settles 0.2 s; attempts are 0.2 s apart
  };
  const std::vector<Case> cases = {
      {[](const std::string&) {
         return std::string("Failure: Communications timeout - Device failed to poll Host$$$");
       },
       "Error: Failure: Communications timeout - Device failed to poll Host", 2 * 2 * (3 + 2)},
      {[](const std::string&) -> std::string {
         throw BrainFlowError(17, "config_board failed: GENERAL_ERROR (17).");
       },
       "Error: config_board failed: GENERAL_ERROR (17).", 2 * 2 * 2},
  };
  for (const Case& c : cases) {
    // A fresh board per case so its call list starts empty; results and pauses are cleared for the
    // same reason.
    board = std::make_shared<FakeBoard>();
    board->reply = c.reply;
    results.clear();
    pauses.clear();
    // Row 9 is added so channel 9, sent with token Q, is a valid channel.
    make({2, 9}, {1, 2, 3, 4, 5, 6, 7, 8, 9})->run();

    // Three tries at switching on, a discard after each, then three tries at switching off.
    const Calls three_on = {"config z201Z", "get", "config z201Z", "get", "config z201Z", "get"};
    Calls expected = three_on;
    for (const std::string& call : three_on) {
      // Switching off is still tried three times although switching on never succeeded.
      expected.push_back(call == "get" ? call : "config z200Z");
    }
    // Compares only channel 2's stretch; min keeps the iterator inside calls when fewer were made.
    const Calls first(board->calls.begin(),
                      board->calls.begin() + std::min(board->calls.size(), expected.size()));
    EXPECT_EQ(first, expected) << c.status;
    EXPECT_EQ(std::count(board->calls.begin(), board->calls.end(), "config zQ01Z"), 3);
    EXPECT_EQ(std::count(board->calls.begin(), board->calls.end(), "config zQ00Z"), 3);
    EXPECT_EQ(std::count(board->calls.begin(), board->calls.end(), "start_stream 1000"), 0);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].status, c.status);
    EXPECT_EQ(results[1].channel, 9);
    EXPECT_EQ(results[1].status, c.status);
    EXPECT_TRUE(std::isnan(results[0].vrms_uv) && std::isnan(results[0].impedance_kohm));
    EXPECT_EQ(std::count(pauses.begin(), pauses.end(), 0.2), c.pauses_of_200_ms) << c.status;
  }
}

TEST_F(Worker, VanishedBoardEndsTheTestAtOnceWithoutAResultForTheCutOffChannel) {
  struct Case {
    const char* name;
    bool port_goes_while_measuring;  // else every write fails with BrainFlow's write error
    Calls calls;
    std::vector<std::string> statuses;  // of channels 2, 3 and 9
    std::string why;
  };
  const Case cases[] = {
      {"port gone while measuring",
       true,
       {"config z201Z", "get", "start_stream 1000", "get", "stop_stream", "get"},
       {"Board lost", "Not tested", "Not tested"},
       "has disappeared: is the dongle unplugged?"},
      {"write error at the first command",
       false,
       {"config z201Z"},
       {"Not tested", "Not tested", "Not tested"},
       "no longer takes what is written to it: is the dongle unplugged?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    board = std::make_shared<FakeBoard>();
    board->recording = recording_with_tones(275, {{2, 1000.0}});
    if (!c.port_goes_while_measuring) {
      board->reply = [](const std::string&) -> std::string {
        // Code 4, a write error, ends the whole test at the first command with no retry, unlike
        // code 17 above.
        throw BrainFlowError(4, "config_board failed: BOARD_WRITE_ERROR (4).");
      };
    }
    results.clear();
    statuses.clear();
    events.clear();
    bool present = true;
    int measuring_steps = 0;
    // Counts 0.05 s steps only while streaming; the port vanishes at the third, and the count
    // staying at 3 shows no further measuring step ran.
    on_pause = [&](double seconds) {
      if (c.port_goes_while_measuring && board->streaming && seconds == 0.05 &&
          ++measuring_steps == 3) {
        present = false;
      }
    };
    auto worker = make({2, 3, 9}, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    // The watch is asked about the port given here and answers whether it still exists.
    worker->set_board_watch("/dev/ttyUSB0", [&present](const std::string& port) {
      EXPECT_EQ(port, "/dev/ttyUSB0");
      return present;
    });
    worker->run();

    // No retry, no further channel, no lead-off command to a board that cannot take it.
    EXPECT_EQ(board->calls, c.calls);
    EXPECT_EQ(measuring_steps, c.port_goes_while_measuring ? 3 : 0) << "the wait ends at once";
    ASSERT_EQ(results.size(), 3u);
    for (std::size_t i = 0; i < results.size(); ++i) {
      EXPECT_EQ(results[i].channel, (std::vector<int>{2, 3, 9})[i]);
      // The interrupted channel is "Board lost" when the port went mid-measurement but "Not
      // tested" when its first write failed; later channels are always "Not tested".
      EXPECT_EQ(results[i].status, c.statuses[i]) << results[i].channel;
      EXPECT_TRUE(std::isnan(results[i].vrms_uv) && std::isnan(results[i].impedance_kohm));
    }
    // The same text appears in the status line and in board_lost().
    const std::string message = "The board's port /dev/ttyUSB0 " + c.why;
    EXPECT_EQ(statuses,
              (std::vector<std::string>{"Testing Ch2 impedance ...", "Board lost: " + message,
                                        "Impedance test stopped: the board is gone."}));
    EXPECT_EQ(worker->board_lost(), message);
    EXPECT_EQ(events.back(), "finished");
  }
}

TEST_F(Worker, ChannelsThatCannotBeMeasuredGetTheirOwnStatus) {
  struct Case {
    int channel;
    std::vector<int> rows;
    int samples;
    const char* status;
    bool sends_commands;
  };
  // Rows {1, 2, 3} make only channels 1 to 3 valid, so 0 and 4 are rejected before any command;
  // row 20 passes that check but lies outside the 9-row recording, so commands are sent and then
  // switched off.
  for (const Case& c :
       {Case{0, {1, 2, 3}, 275, "Invalid channel", false},
        Case{4, {1, 2, 3}, 275, "Invalid channel", false},
        Case{2, {1, 20, 3}, 275, "Bad row", true}, Case{2, {1, 2, 3}, 0, "No data", true},
        Case{2, {1, 2, 3}, 200, "No data", true}}) {
    board = std::make_shared<FakeBoard>();
    board->recording = recording_with_tones(c.samples, {{2, 100.0}});
    results.clear();
    make({c.channel}, c.rows)->run();
    ASSERT_EQ(results.size(), 1u) << c.status;
    EXPECT_EQ(results[0].channel, c.channel);
    EXPECT_EQ(results[0].status, c.status);
    EXPECT_TRUE(std::isnan(results[0].impedance_kohm));
    EXPECT_EQ(board->calls.empty(), !c.sends_commands) << c.status;
    EXPECT_EQ(lead_off_problem(board->calls), "") << c.status;
  }
}

}  // namespace
}  // namespace corvane
