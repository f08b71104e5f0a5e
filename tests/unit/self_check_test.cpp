// Start-up self-check of the static tables.
#include <gtest/gtest.h>

#include "gui/app.h"

namespace corvane {
namespace {

using Report = std::vector<std::string>;

// The untouched tables give a report of exactly one line, the OK message, with no warning lines
// after it.
TEST(SelfCheck, ShippedTablesAreOk) {
  EXPECT_EQ(static_configuration_report(shipped_configuration_tables()),
            Report{"Corvane final self-check: OK"});
}

TEST(SelfCheck, BrokenTablesReportEachFindingInOrder) {
  // Each case breaks one thing in the shipped tables and names the whole report it should give,
  // header line first, so missing, extra or reordered findings all fail.
  struct Case {
    const char* name;
    // The breakages are lambdas that capture nothing, so each converts to this plain function
    // pointer.
    void (*breakage)(ConfigurationTables&);
    Report expected;
  };
  const std::vector<Case> cases = {
      {"15 channel tokens",
       [](ConfigurationTables& t) { t.channel_cmd_chars.pop_back(); },
       {"Corvane final self-check warnings:", " - CHANNEL_CMD_CHARS length=15; expected 16"}},
      {"two channels on one node",
       [](ConfigurationTables& t) { t.default_head_channel_to_node[1] = 19; },
       {"Corvane final self-check warnings:",
        " - 8ch default head assignment has 7 nodes; expected 8",
        " - 16ch default head assignment has 15 nodes; expected 16",
        " - 16ch default head assignment has duplicate channels"}},
      {"node missing from the layout",
       [](ConfigurationTables& t) { t.default_head_channel_to_node[12] = 40; },
       {"Corvane final self-check warnings:",
        " - 16ch default head assignment has 15 nodes; expected 16",
        " - 16ch default head assignment has duplicate channels"}},
      {"band with high <= low",
       [](ConfigurationTables& t) {
         // THETA's low is 4.0, as its expected message shows, so a high equal to the low also
         // counts as invalid.
         t.bands[1].high = 4.0;
         t.bands[3].high = 2.5;
       },
       {"Corvane final self-check warnings:", " - band power range invalid for THETA: 4.0-4.0",
        " - band power range invalid for BETA: 13.0-2.5"}},
      {"calibration not increasing",
       [](ConfigurationTables& t) { t.impedance_raw_calibration_points_uv[2] = 100.0; },
       {"Corvane final self-check warnings:",
        " - impedance raw calibration points are not strictly increasing"}},
  };
  for (const auto& c : cases) {
    // A fresh copy each round keeps one case's breakage out of the next case's report.
    ConfigurationTables tables = shipped_configuration_tables();
    c.breakage(tables);
    EXPECT_EQ(static_configuration_report(tables), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace corvane
