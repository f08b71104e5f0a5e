// The impedance test's pure rules: lead-off command text, calibration, status and the tone
// estimate on synthetic recordings.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "gui/impedance_panel.h"
#include "gui/theme.h"
#include "hardware/impedance_service.h"

namespace corvane {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

TEST(ImpedanceCommand, DaisyChannelsUseLetterTokensNeverTwoDigitNumbers) {
  const std::vector<std::string> tokens = {"1", "2", "3", "4", "5", "6", "7", "8",
                                           "Q", "W", "E", "R", "T", "Y", "U", "I"};
  for (int channel = 1; channel <= 16; ++channel) {
    EXPECT_EQ(impedance_channel_token(channel), tokens[channel - 1]) << channel;
  }
  struct Case {
    int channel, p, n;
    const char* command;
  };
  for (const Case& c : {Case{1, 0, 1, "z101Z"}, Case{9, 0, 1, "zQ01Z"}, Case{12, 1, 1, "zR11Z"},
                        Case{9, 0, 0, "zQ00Z"}, Case{16, 1, 0, "zI10Z"}, Case{8, 0, 0, "z800Z"}}) {
    EXPECT_EQ(impedance_command(c.channel, c.p, c.n), c.command);
  }
  for (int channel : {0, -1, 17}) {
    EXPECT_THROW(impedance_channel_token(channel), std::out_of_range) << channel;
    EXPECT_THROW(impedance_command(channel, 0, 1), std::out_of_range) << channel;
  }
}

TEST(ImpedanceCalibration, FollowsTheCurveAboveTheClampedDeadband) {
  struct Case {
    double vrms, zero, kohm;
  };
  for (const Case& c :
       {Case{20.0, 20.0, 0.0}, Case{5.0, 20.0, 0.0}, Case{127.625, 20.0, 25.0},
        Case{235.25, 20.0, 50.0}, Case{455.46, 20.0, 100.0}, Case{697.39, 20.0, 200.0},
        Case{939.32, 20.0, 300.0},
        // Above 150 µV the deadband is used as 150: the first point moves, not past 235.25.
        Case{150.0, 200.0, 0.0}, Case{192.625, 200.0, 25.0}, Case{192.625, 240.0, 25.0},
        Case{235.25, 240.0, 50.0},
        // A negative deadband counts as none.
        Case{0.0, -5.0, 0.0}, Case{117.625, -5.0, 25.0}}) {
    EXPECT_NEAR(calculate_impedance_kohm(c.vrms, c.zero), c.kohm, 1e-9)
        << c.vrms << " µV, zero " << c.zero;
  }
  EXPECT_TRUE(std::isnan(calculate_impedance_kohm(NaN, 20.0)));
  EXPECT_TRUE(std::isnan(calculate_impedance_kohm(INFINITY, 20.0)));
}

TEST(ImpedanceStatus, LowToneWinsOverTheImpedanceFigure) {
  struct Case {
    double vrms, kohm;
    const char* status;
  };
  for (const Case& c :
       {Case{0.5, NaN, "No lead-off signal"}, Case{NaN, NaN, "No lead-off signal"},
        Case{25.0, 1.2, "Low tone: short/open"}, Case{30.0, 50.0, "Good"}, Case{300.0, 50.01, "OK"},
        Case{400.0, 100.0, "OK"}, Case{500.0, 100.01, "High"}, Case{800.0, 250.0, "High"},
        Case{900.0, 250.01, "Very high"}}) {
    EXPECT_EQ(impedance_status(c.vrms, c.kohm), c.status) << c.vrms << " " << c.kohm;
  }
}

TEST(ImpedanceStatus, ColoursMatchTheStatusFamilies) {
  struct Case {
    const char* status;
    QString colour;
  };
  for (const Case& c :
       {Case{"Good", theme::IMPEDANCE_GOOD}, Case{"OK", theme::IMPEDANCE_OK},
        Case{"High", theme::IMPEDANCE_HIGH}, Case{"Very high", theme::IMPEDANCE_VERY_HIGH},
        Case{"No lead-off signal", theme::IMPEDANCE_VERY_HIGH},
        Case{"Invalid channel", theme::IMPEDANCE_VERY_HIGH},
        Case{"No data", theme::IMPEDANCE_VERY_HIGH},
        Case{"Low tone: short/open", theme::IMPEDANCE_LOW_TONE},
        Case{"Error: board gone", theme::IMPEDANCE_VERY_HIGH},
        Case{"Bad row", theme::IMPEDANCE_UNKNOWN},
        // Only the exact words are quality levels.
        Case{"Good enough", theme::IMPEDANCE_UNKNOWN}}) {
    EXPECT_EQ(impedance_status_color(c.status), c.colour) << c.status;
  }
}

// A tone of `amplitude` µV peak at `hz` over `n` samples, plus an offset and Gaussian noise.
std::vector<double> tone(int n, int fs, double hz, double amplitude, double offset = 0.0,
                         double noise_rms = 0.0, unsigned random_start = 7) {
  std::mt19937 random(random_start);
  std::normal_distribution<double> noise(0.0, noise_rms > 0 ? noise_rms : 1.0);
  std::vector<double> out(n);
  for (int j = 0; j < n; ++j) {
    out[j] = offset + amplitude * std::sin(2 * M_PI * hz * j / fs + 0.3) +
             (noise_rms > 0 ? noise(random) : 0.0);
  }
  return out;
}

TEST(ImpedanceEstimate, ReadsTheToneThroughNoiseAndALargeOffset) {
  // 100 µV peak = 70.71 µV RMS; 4 s at 250 Hz, 40 mV of electrode offset, 5 µV of noise.
  const ImpedanceEstimate e =
      estimate_impedance_tone(tone(1025, 250, 31.25, 100.0, 40000.0, 5.0), 250, 4.0, 20.0);
  EXPECT_NEAR(e.vrms_uv, 70.71, 0.7);
  EXPECT_NEAR(e.peak_hz, 31.25, 1e-9);
  EXPECT_NEAR(e.impedance_kohm, (70.71 - 20.0) / 215.25 * 50.0, 0.2);
  EXPECT_EQ(e.status, "Good");

  // Off the nominal frequency, at 125 Hz: the search still finds it.
  const ImpedanceEstimate daisy =
      estimate_impedance_tone(tone(500, 125, 30.0, 800.0, -25000.0, 3.0), 125, 4.0, 20.0);
  EXPECT_NEAR(daisy.peak_hz, 30.0, 1e-9);
  EXPECT_NEAR(daisy.vrms_uv, 565.69, 5.0);
  EXPECT_EQ(daisy.status, "High");
}

TEST(ImpedanceEstimate, AnalysesOnlyTheSettledLastPartOfTheRecording) {
  // 1500 samples at 250 Hz, 4 s asked: the first 125 are settling and of the rest only the last
  // 1000 count. A stronger 33 Hz tone fills samples 0..499 and must not be seen.
  std::vector<double> signal = tone(1500, 250, 31.25, 100.0);
  const std::vector<double> early = tone(500, 250, 33.0, 3000.0);
  for (int j = 0; j < 500; ++j) signal[j] += early[j];
  const ImpedanceEstimate e = estimate_impedance_tone(signal, 250, 4.0, 20.0);
  EXPECT_NEAR(e.peak_hz, 31.25, 1e-9);
  EXPECT_NEAR(e.vrms_uv, 70.71, 0.7);

  // 1025 samples (a 4 s channel): only the settling goes, and a disturbance in it is not seen.
  std::vector<double> short_run = tone(1025, 250, 31.25, 100.0);
  for (int j = 0; j < 125; ++j) short_run[j] += early[j];
  EXPECT_NEAR(estimate_impedance_tone(short_run, 250, 4.0, 20.0).vrms_uv, 70.71, 0.7);
}

TEST(ImpedanceEstimate, TooLittleDataOrNoToneGivesNoValue) {
  struct Case {
    std::vector<double> signal;
    int fs;
    const char* status;
  };
  std::vector<double> with_gaps = tone(300, 250, 31.25, 100.0);
  for (int j = 0; j < 300; j += 5) with_gaps[j] = NaN;  // 240 finite samples left, below fs
  for (const Case& c :
       {Case{tone(249, 250, 31.25, 100.0), 250, "No data"},
        Case{tone(31, 16, 31.25, 100.0), 16, "No data"}, Case{with_gaps, 250, "No data"},
        Case{{}, 250, "No data"}, Case{tone(500, 250, 31.25, 0.5), 250, "No lead-off signal"},
        Case{std::vector<double>(500, 1234.0), 250, "No lead-off signal"}}) {
    const ImpedanceEstimate e = estimate_impedance_tone(c.signal, c.fs, 4.0, 20.0);
    EXPECT_EQ(e.status, c.status) << c.signal.size();
    EXPECT_TRUE(std::isnan(e.impedance_kohm));
  }
  // Enough finite samples around the gaps still give a value.
  std::vector<double> few_gaps = tone(300, 250, 31.25, 100.0);
  few_gaps[1] = NaN;  // near the ends, where the window hides the phase step of a dropped sample
  few_gaps[298] = INFINITY;
  EXPECT_NEAR(estimate_impedance_tone(few_gaps, 250, 1.0, 20.0).vrms_uv, 70.71, 1.5);
}

TEST(ImpedanceExport, StatesTheSettingsThenOneRowPerChannelWithEmptyCellsForNoValue) {
  const ImpedanceTestSettings settings{
      "2026-03-05 14:07:09", "daisy16", "/dev/ttyUSB0", "P + N", 4.0, 17.5};
  const std::vector<ImpedanceExportRow> rows = {
      {1, "Fz", 110.866, 21.107, "Good"},
      {9, "", NaN, NaN, "No data"},
      {12, "O2", 40.0, 0.0, "Low tone: short/open"},
      // An error text may hold a comma or a quote; it stays one field.
      {16, "Pz", 3.004, 250.06, "Error: board said \"no\", twice"},
  };
  EXPECT_EQ(impedance_csv_text(settings, rows),
            "Date and time,2026-03-05 14:07:09\r\n"
            "Board mode,daisy16\r\n"
            "Port,/dev/ttyUSB0\r\n"
            "Input,P + N\r\n"
            "Duration (s),4.0\r\n"
            "Deadband (\u00b5V),17.5\r\n"
            "Channel,Electrode,Vrms (\u00b5V),Impedance (k\u03a9),Status\r\n"
            "1,Fz,110.87,21.1,Good\r\n"
            "9,,,,No data\r\n"
            "12,O2,40.00,0.0,Low tone: short/open\r\n"
            "16,Pz,3.00,250.1,\"Error: board said \"\"no\"\", twice\"\r\n");
}

TEST(ImpedanceStream, BufferHoldsTheRecordingAndNeverLessThanFourSeconds) {
  EXPECT_EQ(impedance_stream_buffer_samples(250, 1.0), 1000);
  EXPECT_EQ(impedance_stream_buffer_samples(250, 4.0), 1250);
  EXPECT_EQ(impedance_stream_buffer_samples(125, 8.0), 1125);
}

}  // namespace
}  // namespace corvane
