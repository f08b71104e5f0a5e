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
  // Two labels give two channels in the same order, and the rate is taken as passed.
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
  // cyton8 is described as the Cyton alone.
  EXPECT_EQ(eeg_stream_description({"EEG ch01"}, 250, "cyton8", "/dev/ttyUSB0").model, "Cyton");
}

TEST(LslStreamDescription, SourceIdChangesExactlyWhenAResumingConsumerWouldGetAnotherLayout) {
  // The rate follows the mode, 250 for cyton8 and 125 otherwise, so a mode change also changes the
  // rate.
  const auto id = [](std::vector<QString> channels, const char* mode, const char* port) {
    return eeg_stream_description(channels, mode == std::string("cyton8") ? 250 : 125, mode, port)
        .source_id;
  };
  const std::string base = id({"EEG ch01", "EEG ch02"}, "cyton8", "/dev/ttyUSB0");
  EXPECT_EQ(id({"EEG ch01", "EEG ch02"}, "cyton8", "/dev/ttyUSB0"), base);
  // Swapping a channel, dropping one, changing mode or changing port each yields a new id;
  // identical inputs yield the same id.
  EXPECT_NE(id({"EEG ch01", "EEG ch03"}, "cyton8", "/dev/ttyUSB0"), base);
  EXPECT_NE(id({"EEG ch01"}, "cyton8", "/dev/ttyUSB0"), base);
  EXPECT_NE(id({"EEG ch01", "EEG ch02"}, "daisy16", "/dev/ttyUSB0"), base);
  EXPECT_NE(id({"EEG ch01", "EEG ch02"}, "cyton8", "/dev/ttyUSB1"), base);
}

TEST(LslLoading, TheShippedLibraryLoadsAndAMissingOneSaysWhatToRun) {
  // Preset so the test can see lsl_library_available clear it to empty on success.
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
    // A missing file's message names its path; a library without liblsl's symbols gets one naming
    // lsl_create_streaminfo; both point to scripts/setup.
    const std::string message = detail::lsl_load_error(path);
    EXPECT_NE(message.find("Lab Streaming Layer library could not be loaded"), std::string::npos)
        << message;
    EXPECT_NE(message.find(detail), std::string::npos) << message;
    EXPECT_NE(message.find("scripts/setup"), std::string::npos) << message;
  }
}

}  // namespace
}  // namespace corvane
