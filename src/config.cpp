// Values of the static tables declared in config.h.
#include "config.h"

namespace corvane::config {

// A category is on when its flag is true; the list order is kept as written.
const std::vector<std::pair<std::string, bool>> DEBUG_CATEGORIES = {
    {"board", true},   {"stream", true},   {"queue", false},    {"plot", false},
    {"fft", false},    {"headplot", true}, {"assign", true},    {"logging", true},
    {"filter", false}, {"error", true},    {"impedance", true}, {"config", true},
};

// The token of channel n sits at index n - 1: channel 1 is "1", channel 9 is "Q", channel 16 is
// "I". static_configuration_report expects exactly 16 entries.
const std::vector<std::string> CHANNEL_CMD_CHARS = {"1", "2", "3", "4", "5", "6", "7", "8",
                                                    "Q", "W", "E", "R", "T", "Y", "U", "I"};

// The codes here are the same as those GAIN_CODE_TO_VALUE turns into multipliers, so for example
// "12x" stores "5" and "5" maps to 12.0; the two tables must list the same codes.
const std::vector<Option> GAIN_OPTIONS = {
    {"1x", "0"}, {"2x", "1"}, {"4x", "2"}, {"6x", "3"}, {"8x", "4"}, {"12x", "5"}, {"24x", "6"},
};

const std::vector<std::pair<std::string, double>> GAIN_CODE_TO_VALUE = {
    {"0", 1.0}, {"1", 2.0}, {"2", 4.0}, {"3", 6.0}, {"4", 8.0}, {"5", 12.0}, {"6", 24.0},
};

const std::vector<Option> INPUT_TYPE_OPTIONS = {
    {"NORMAL", "0"}, {"SHORTED", "1"}, {"BIAS_MEAS", "2"}, {"MVDD", "3"},
    {"TEMP", "4"},   {"TESTSIG", "5"}, {"BIAS_DRP", "6"},  {"BIAS_DRN", "7"},
};

const std::vector<BoolOption> ON_OFF_OPTIONS = {{"ON", true}, {"OFF", false}};
const std::vector<Option> INCLUDE_OPTIONS = {{"include", "1"}, {"remove", "0"}};
const std::vector<Option> CONNECT_OPTIONS = {{"connect", "1"}, {"disconnect", "0"}};

// static_configuration_report expects exactly four strictly increasing values; these four pass.
const std::vector<double> IMPEDANCE_RAW_CALIBRATION_POINTS_UV = {0.0, 235.25, 455.46, 697.39};

// The keys are the node numbers that DEFAULT_HEAD_CHANNEL_TO_NODE and the head assignments refer
// to.
const std::map<int, Electrode> ELECTRODE_POSITIONS = {
    {1, {"Fp1", -0.28, 0.82}},  {2, {"Fpz", 0.0, 0.86}},    {3, {"Fp2", 0.28, 0.82}},
    {4, {"F7", -0.72, 0.55}},   {5, {"F3", -0.36, 0.46}},   {6, {"Fz", 0.0, 0.5}},
    {7, {"F4", 0.36, 0.46}},    {8, {"F8", 0.72, 0.55}},    {9, {"T3", -0.82, 0.02}},
    {10, {"C3", -0.42, 0.02}},  {11, {"Cz", 0.0, 0.02}},    {12, {"C4", 0.42, 0.02}},
    {13, {"T4", 0.82, 0.02}},   {14, {"T5", -0.68, -0.52}}, {15, {"P3", -0.34, -0.44}},
    {16, {"Pz", 0.0, -0.5}},    {17, {"P4", 0.34, -0.44}},  {18, {"T6", 0.68, -0.52}},
    {19, {"O1", -0.26, -0.82}}, {20, {"Oz", 0.0, -0.86}},   {21, {"O2", 0.26, -0.82}},
};

// Entry i holds the node of channel i + 1: channel 1 goes to node 19 ("O1"), and channel 16 goes
// to node 3 ("Fp2"). The 16 nodes are distinct, and each one is a key of ELECTRODE_POSITIONS.
const std::vector<int> DEFAULT_HEAD_CHANNEL_TO_NODE = {19, 20, 21, 15, 16, 17, 10, 12,
                                                       11, 9,  13, 5,  6,  7,  1,  3};

// There are five RGB stops, taken in order from the low end of the scale to the high end.
const std::array<std::array<double, 3>, 5> HEATMAP_COLOR_STOPS = {{
    {0, 0, 128},
    {0, 160, 255},
    {0, 210, 120},
    {255, 230, 0},
    {220, 0, 0},
}};

// low and high are in Hz, and static_configuration_report flags any band whose high is not above
// its low.
const std::vector<Band> BAND_POWER_BANDS = {
    {"DELTA", "0.5\u20134Hz", 0.5, 4.0},     {"THETA", "4\u20138Hz", 4.0, 8.0},
    {"ALPHA", "8\u201313Hz", 8.0, 13.0},     {"BETA", "13\u201332Hz", 13.0, 32.0},
    {"GAMMA", "32\u2013100Hz", 32.0, 100.0},
};

// There is one RGBA colour per band, in the same order as BAND_POWER_BANDS, and every one has
// alpha 210.
const std::array<std::array<int, 4>, 5> BAND_POWER_COLORS = {{
    {235, 86, 77, 210},
    {232, 196, 55, 210},
    {91, 145, 124, 210},
    {96, 124, 177, 210},
    {151, 109, 165, 210},
}};

}  // namespace corvane::config
