// The marker hub and the texts of markers in the events file and elsewhere.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "markers/events_file.h"
#include "markers/marker.h"
#include "markers/marker_session.h"

namespace corvane {
namespace {

// A sink still subscribed sees every publish, in subscription order; once its id is passed to
// unsubscribe it sees no more. count and last follow the markers published, not the sinks, so
// count is 2 and last is the marker at sample 12. reset empties both.
TEST(MarkerHub, EverySinkSeesEachMarkerInOrderAndAnUnsubscribedSinkNoMore) {
  MarkerHub hub;
  std::vector<std::string> seen;
  const int first = hub.subscribe([&](const Marker& m) { seen.push_back("a:" + m.label); });
  hub.subscribe([&](const Marker& m) { seen.push_back("b:" + m.label); });
  hub.publish(Marker{10, 1.0, "Key 1"});
  hub.unsubscribe(first);
  hub.publish(Marker{12, 2.0, "Key 2"});
  EXPECT_EQ(seen, (std::vector<std::string>{"a:Key 1", "b:Key 1", "b:Key 2"}));
  EXPECT_EQ(hub.count(), 2);
  ASSERT_TRUE(hub.last());
  EXPECT_EQ(hub.last()->sample, 12);
  hub.reset();
  EXPECT_EQ(hub.count(), 0);
  EXPECT_FALSE(hub.last());
}

// The last extension is dropped whatever its case and "_events.tsv" is put in its place. A bare
// name with no directory keeps its extension: "a.dat" becomes "a.dat_events.tsv".
TEST(EventsFile, PathBesideTheRecording) {
  EXPECT_EQ(events_file_path("/d/EEG_1.csv"), "/d/EEG_1_events.tsv");
  EXPECT_EQ(events_file_path("/d/run.BDF"), "/d/run_events.tsv");
  EXPECT_EQ(events_file_path("a.dat"), "a.dat_events.tsv");
}

TEST(EventsFile, LabelsOfAnyBytesBecomeOneValidField) {
  struct Case {
    std::string label, expected;
  };
  // Each label maps to the one field text expected. Tabs, line feeds, CR, NUL and other control
  // bytes each become a space. The byte cases expect the replacement texts shown in place of
  // ill-formed sequences, so no label can split a TSV row or carry invalid text.
  const std::vector<Case> cases = {
      {"Key 3", "Key 3"},
      {"a\tb\nc\r\nd", "a b c  d"},
      {"\xC3\xA9t\xC3\xA9 \xE2\x86\x92 \xF0\x9F\x98\x80",
       "\xC3\xA9t\xC3\xA9 \xE2\x86\x92 \xF0\x9F\x98\x80"},
      {"bad\xFF"
       "end",
       "bad\xEF\xBF\xBD"
       "end"},
      {"cut\xE2\x86", "cut\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"overlong\xC0\xAF", "overlong\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"surrogate\xED\xA0\x80", "surrogate\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {std::string("nul\0x\x7F", 6) + "\xC2\x85", "nul x  "},
  };
  for (const Case& c : cases) EXPECT_EQ(safe_marker_text(c.label), c.expected) << c.label;
}

// With an empty label and a NaN value, "n/a" is shown in place of "nan". An embedded NUL becomes a
// space. An empty label with a value shows the value, 3.0 as "3".
TEST(EventsFile, EmptyLslTextIsNaInEverySinkNotNan) {
  struct Case {
    Marker marker;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{5, std::nan(""), "", MarkerSource::Lsl, "s"}, "n/a"},
      {{5, std::nan(""), std::string("W4 nul\0mid", 10), MarkerSource::Lsl, "s"}, "W4 nul mid"},
      {{5, 3.0, "", MarkerSource::Lsl, "s"}, "3"},
      {{5, 2.0, "Key 2", MarkerSource::Key, ""}, "Key 2"},
  };
  for (const Case& c : cases) EXPECT_EQ(marker_text(c.marker), c.text);
  std::string row;
  // With first sample 0 at 250 Hz, the onset is 5 / 250 = 0.020000. Duration is always 0, and an
  // LSL source is written as "lsl:" plus the stream name.
  append_events_row(row, cases[0].marker, 0, 250);
  EXPECT_EQ(row, "0.020000\t0\t5\tn/a\tn/a\tlsl:s\n");
  EXPECT_EQ(marker_info_text(1, cases[0].marker, 250), "Markers: 1 \u2022 last: n/a at 0.020 s");
}

TEST(EventsFile, RowsCountFromTheRecordingsFirstSample) {
  std::string out = EVENTS_TSV_HEADER;
  // Samples count from the recording's first sample 1250: (1750 - 1250) / 250 = 2.000000, then 1 /
  // 125 = 0.008000 and 7 / 250 = 0.028000. Values take their shortest text, so 0.5 and -2. The tab
  // in the label and the newline in the stream name become spaces.
  append_events_row(out, Marker{1250 + 500, 3.0, "Key 3", MarkerSource::Key, ""}, 1250, 250);
  append_events_row(out, Marker{1250 + 1, 0.5, "", MarkerSource::Pin, ""}, 1250, 125);
  append_events_row(out, Marker{1250 + 7, -2.0, "go\tnow", MarkerSource::Lsl, "Task\nA"}, 1250,
                    250);
  EXPECT_EQ(out,
            "onset\tduration\tsample\tvalue\ttrial_type\tsource\n"
            "2.000000\t0\t500\t3\tKey 3\tkey\n"
            "0.008000\t0\t1\t0.5\tn/a\tpin\n"
            "0.028000\t0\t7\t-2\tgo now\tlsl:Task A\n");
}

}  // namespace
}  // namespace corvane
