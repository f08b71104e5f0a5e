// The pure rules of the LSL outlet (the stream's description, BrainFlow's sample times moved onto
// LSL's clock) and the loading of liblsl.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "hardware/lsl_outlet.h"

namespace corvane {
namespace {

TEST(LslStreamDescription, OneEegChannelPerSelectedChannelInMicrovoltsAtTheBoardRate) {
  const LslStreamDescription d =
      eeg_stream_description({"EEG ch02", "EEG ch11"}, 125, "daisy16", "/dev/ttyUSB0");
  EXPECT_EQ(d.name, "Corvane EEG");
  EXPECT_EQ(d.type, "EEG");
  EXPECT_EQ(d.nominal_rate, 125.0);
  ASSERT_EQ(d.channels.size(), 2u);
  EXPECT_EQ(d.channels[0].label, "EEG ch02");
  EXPECT_EQ(d.channels[1].label, "EEG ch11");
  for (const LslChannel& c : d.channels) {
    EXPECT_EQ(c.unit, "microvolts");
    EXPECT_EQ(c.type, "EEG");
  }
  EXPECT_EQ(d.manufacturer, "OpenBCI");
  EXPECT_EQ(d.model, "Cyton + Daisy");
  EXPECT_EQ(eeg_stream_description({"EEG ch01"}, 250, "cyton8", "/dev/ttyUSB0").model, "Cyton");
}

TEST(LslStreamDescription, SourceIdChangesExactlyWhenAResumingConsumerWouldGetAnotherLayout) {
  const auto id = [](std::vector<QString> channels, const char* mode, const char* port) {
    return eeg_stream_description(channels, mode == std::string("cyton8") ? 250 : 125, mode, port)
        .source_id;
  };
  const std::string base = id({"EEG ch01", "EEG ch02"}, "cyton8", "/dev/ttyUSB0");
  EXPECT_EQ(id({"EEG ch01", "EEG ch02"}, "cyton8", "/dev/ttyUSB0"), base);
  EXPECT_NE(id({"EEG ch01", "EEG ch03"}, "cyton8", "/dev/ttyUSB0"), base);
  EXPECT_NE(id({"EEG ch01"}, "cyton8", "/dev/ttyUSB0"), base);
  EXPECT_NE(id({"EEG ch01", "EEG ch02"}, "daisy16", "/dev/ttyUSB0"), base);
  EXPECT_NE(id({"EEG ch01", "EEG ch02"}, "cyton8", "/dev/ttyUSB1"), base);
}

TEST(LslBlockTimestamps, BoardTimesMoveByTheClockOffsetElseTheBlockEndsNow) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Unix now 1700000010.0 and LSL now 500.0: the offset is -1699999510.
  struct Case {
    const char* what;
    std::vector<double> board;
    long long samples;
    std::vector<double> expected;
  };
  const std::vector<Case> cases = {
      {"stamped samples keep their spacing and jitter",
       {1700000009.992, 1700000009.996, 1700000010.0},
       3,
       {499.992, 499.996, 500.0}},
      {"a late block keeps its board times", {1700000009.5, 1700000009.504}, 2, {499.5, 499.504}},
      {"no stamps: the last sample arrived now, 1/250 s apart", {}, 3, {499.992, 499.996, 500.0}},
      {"fewer stamps than samples", {1700000009.996, 1700000010.0}, 3, {499.992, 499.996, 500.0}},
      {"a stamp that is not a number", {1700000009.996, nan}, 2, {499.996, 500.0}},
      {"an empty timestamp row (zeros)", {0.0, 0.0}, 2, {499.996, 500.0}},
      {"no samples", {}, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<double> got =
        lsl_block_timestamps(c.board, c.samples, 250, 1700000010.0, 500.0);
    ASSERT_EQ(got.size(), c.expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.expected[i], 1e-6) << i;
  }
}

TEST(LslLoading, TheShippedLibraryLoadsAndAMissingOneSaysWhatToRun) {
  std::string why = "unchanged";
  ASSERT_TRUE(lsl_library_available(&why)) << why;
  EXPECT_EQ(why, "");
  EXPECT_GE(lsl_library_version_number(), 114);
  // libm is on every system and has none of liblsl's symbols.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/nonexistent/liblsl.so", "/nonexistent/liblsl.so"},
      {"libm.so.6", "lsl_create_streaminfo"},
  };
  for (const auto& [path, detail] : cases) {
    const std::string message = detail::lsl_load_error(path);
    EXPECT_NE(message.find("Lab Streaming Layer library could not be loaded"), std::string::npos)
        << message;
    EXPECT_NE(message.find(detail), std::string::npos) << message;
    EXPECT_NE(message.find("scripts/setup"), std::string::npos) << message;
  }
}

}  // namespace
}  // namespace corvane
