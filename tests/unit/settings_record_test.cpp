// The settings record's file and store forms: every setting survives both, and a bad file or a
// bad key is refused without touching anything else.
#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>
#include <string>
#include <vector>

#include "settings/settings_record.h"
#include "settings_fixture.h"

namespace corvane {
namespace {

// Saves the record through QSettings in INI form and reads it back into settings_from_store_map
// over a default record, so every value in the result has to come from the store.
TEST(SettingsStore, EverySettingSurvivesTheUserStore) {
  const SettingsRecord saved = test_support::unusual_settings_record();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath("corvane.conf");
  {
    // This QSettings lives only in the inner scope; it is destroyed before the file is reopened,
    // which writes its values to disk so the second QSettings sees them.
    QSettings store(path, QSettings::IniFormat);
    const QVariantMap map = settings_to_store_map(saved);
    for (auto it = map.begin(); it != map.end(); ++it) store.setValue(it.key(), *it);
  }
  // Read back through a fresh QSettings, as the next run does: every value comes back as text.
  QSettings store(path, QSettings::IniFormat);
  QVariantMap map;
  for (const QString& key : store.allKeys()) map[key] = store.value(key);
  // Starting from a default SettingsRecord means a value the store lost would show up as a default
  // and break the equality below.
  const SettingsReadResult read = settings_from_store_map(map, SettingsRecord{});
  ASSERT_TRUE(read.ok) << read.error.toStdString();
  EXPECT_TRUE(read.refused.isEmpty()) << read.refused.join("\n").toStdString();
  EXPECT_TRUE(read.record == saved);
  // at() throws when the key is absent, so this also checks that the empty "cyton8" electrode map
  // survives as a key instead of being dropped.
  EXPECT_EQ(read.record.electrodes.at("cyton8").size(), 0u);
  EXPECT_EQ(read.channels_read, 16);
}

TEST(SettingsFile, EverySettingButTheMachinesOwnSurvivesTheFile) {
  const SettingsRecord saved = test_support::unusual_settings_record();
  // This record stands for the machine the file is opened on; the values the file does not carry
  // must come from it.
  SettingsRecord here;  // another machine: its port, mode and window stay
  here.port = "COM4";
  here.window = WindowPlacement{0, 0, 800, 600, true};
  const QByteArray json = settings_to_json(saved, 16);
  // The file form leaves out the saved port and any "window" key.
  EXPECT_FALSE(json.contains("ttyUSB3"));
  EXPECT_FALSE(json.contains("\"window\""));

  const SettingsReadResult read = settings_from_json(json, here);
  ASSERT_TRUE(read.ok) << read.error.toStdString();
  EXPECT_TRUE(read.refused.isEmpty()) << read.refused.join("\n").toStdString();
  SettingsRecord expected = saved;
  expected.port = "COM4";
  // The file carries no board mode either, so the mode comes from here; the test expects that
  // value to be "cyton8".
  expected.board_mode = "cyton8";
  expected.window = here.window;
  EXPECT_TRUE(read.record == expected);
}

// Each case must give ok false, an error containing its phrase, and the record passed in
// unchanged. A string version "1" counts as no valid version, the same as a missing one.
TEST(SettingsFile, UnusableFilesChangeNothing) {
  struct Case {
    const char* what;
    QByteArray bytes;
    const char* message_part;
  };
  const std::vector<Case> cases = {
      {"not JSON", "time_series=1\n", "damaged"},
      {"cut short", R"({"format": "corvane-eeg-settings", "version": 1, "spectrum": {)", "damaged"},
      {"a list", "[1, 2]", "damaged"},
      {"empty", "", "damaged"},
      {"no marker", R"({"version": 1, "time_series": {"notch": false}})", "not a Corvane"},
      {"another program's", R"({"format": "other-app", "version": 1})", "not a Corvane"},
      {"newer", R"({"format": "corvane-eeg-settings", "version": 2, "spectrum": {}})",
       "newer version"},
      {"no version", R"({"format": "corvane-eeg-settings"})", "no valid format version"},
      {"text version", R"({"format": "corvane-eeg-settings", "version": "1"})",
       "no valid format version"},
  };
  const SettingsRecord current = test_support::unusual_settings_record();
  for (const Case& c : cases) {
    const SettingsReadResult read = settings_from_json(c.bytes, current);
    EXPECT_FALSE(read.ok) << c.what;
    EXPECT_TRUE(read.error.contains(c.message_part)) << c.what << ": " << read.error.toStdString();
    // The "newer" case carries a spectrum group, and a cut-short file may already have parsed
    // keys; neither may leave any of them applied.
    EXPECT_TRUE(read.record == current) << c.what;
  }
}

// Wraps member text in a version-1 object with the Corvane marker. The text must be JSON members
// with no trailing comma.
QByteArray file_with(const QByteArray& groups) {
  return R"({"format": "corvane-eeg-settings", "version": 1, )" + groups + "}";
}

// Each case has exactly one bad key. The read still succeeds, the bad key yields exactly one
// refused line that starts with its dotted path and the reason, and the other keys apply.
TEST(SettingsFile, BadKeysAreRefusedByNameAndTheRestApplies) {
  struct Case {
    QByteArray groups;
    QString refused;  // the start of the one refused line
  };
  const std::vector<Case> cases = {
      {R"("time_series": {"bandpass_low_hz": 500, "notch": false})",
       "time_series.bandpass_low_hz: 500 is outside 0.1 to 60"},
      {R"("time_series": {"bandpass": "yes", "notch": false})", "time_series.bandpass:"},
      {R"("spectrum": {"window_sec": 3}, "time_series": {"notch": false})",
       "spectrum.window_sec: \"3\" is not one of 2, 4, 5, 8, 10"},
      {R"("spectrum": {"y_scale": 1}, "time_series": {"notch": false})", "spectrum.y_scale:"},
      {R"("time_series": {"scale_uv": 30, "notch": false})",
       "time_series.scale_uv: \"30\" is not one of 10, 25, 50, 100, 200, 500, 1000"},
      {R"("time_series": {"window_sec": "long", "notch": false})", "time_series.window_sec:"},
      {R"("time_series": {"notch_hz": 55, "notch": false})", "time_series.notch_hz:"},
      {R"("spectrum": {"y_max": "none"}, "time_series": {"notch": false})", "spectrum.y_max:"},
      {R"("head_plot": {"max_uv": -1}, "time_series": {"notch": false})", "head_plot.max_uv:"},
      {R"("layout": {"main_splitter": [10]}, "time_series": {"notch": false})",
       "layout.main_splitter:"},
      {R"("recording": {"folder": 7}, "time_series": {"notch": false})", "recording.folder:"},
      {R"("time_series": [1], "head_plot": {"contour": false}, "spectrum": {"filtered": false})",
       "time_series: not a group"},
      {R"("channels": [{}, {}, {}], "time_series": {"notch": false})",
       "channels: not a list of 8 or 16"},
      {R"("head_plot": {"electrodes": {"cyton8": {"O1": 1, "Oz": 1}}},
          "time_series": {"notch": false})",
       "head_plot.electrodes.cyton8: channel 1 is on two electrodes"},
      {R"("head_plot": {"electrodes": {"cyton8": {"O1": 9}}}, "time_series": {"notch": false})",
       "head_plot.electrodes.cyton8: O1:"},
      {R"("head_plot": {"electrodes": {"cyton8": {"X9": 1}}}, "time_series": {"notch": false})",
       "head_plot.electrodes.cyton8: \"X9\" is not an electrode"},
  };
  for (const Case& c : cases) {
    const SettingsReadResult read = settings_from_json(file_with(c.groups), SettingsRecord{});
    ASSERT_TRUE(read.ok) << c.groups.toStdString();
    ASSERT_EQ(read.refused.size(), 1) << read.refused.join("\n").toStdString();
    EXPECT_TRUE(read.refused.first().startsWith(c.refused))
        << read.refused.first().toStdString() << " / " << c.refused.toStdString();
    // The other keys of the file still apply, the refused one keeps its value.
    const SettingsRecord defaults;
    // Every case also sets "notch" or "head_plot.contour" to false, so this holds only if that
    // valid key was applied next to the refused one.
    EXPECT_TRUE(!read.record.notch_on || !read.record.head_contour);
    // The refused keys, such as bandpass_low_hz 500, leave the defaults in place, and the rejected
    // list and electrode map leave their containers empty.
    EXPECT_EQ(read.record.bandpass_low_hz, defaults.bandpass_low_hz);
    EXPECT_EQ(read.record.fft_window_sec, defaults.fft_window_sec);
    EXPECT_EQ(read.record.head_max_uv, defaults.head_max_uv);
    EXPECT_TRUE(read.record.main_splitter.empty());
    EXPECT_TRUE(read.record.electrodes.empty());
  }
}

// "colour_theme" and "smoothing" are unknown and dropped without being refused. Each of the eight
// channel entries applies only the keys it names, so gain "2" and enabled true change channels 1
// and 8 and nothing else.
TEST(SettingsFile, UnknownKeysAreIgnoredAndMissingKeysKeepTheCurrentValue) {
  const SettingsRecord current = test_support::unusual_settings_record();
  const SettingsReadResult read = settings_from_json(
      file_with(R"("colour_theme": "dark", "spectrum": {"max_hz": 30, "smoothing": 3},
                   "channels": [{"gain": "2"}, {}, {}, {}, {}, {}, {}, {"enabled": true}])"),
      current);
  ASSERT_TRUE(read.ok);
  EXPECT_TRUE(read.refused.isEmpty()) << read.refused.join("\n").toStdString();
  SettingsRecord expected = current;
  expected.fft_max_hz = 30.0;
  expected.channels[0].gain = "2";
  expected.channels[7].enabled = true;
  EXPECT_TRUE(read.record == expected);
  // An 8-channel file: the caller learns how many it held; channels 9 to 16 are untouched.
  EXPECT_EQ(read.channels_read, 8);
}

TEST(SettingsStore, NewerOrUnversionedStoreIsNotRead) {
  const SettingsRecord current = test_support::unusual_settings_record();
  // One map has version 2 and the other has no "version" key. Both must be rejected as a whole,
  // leaving the record untouched.
  QVariantMap newer = settings_to_store_map(SettingsRecord{});
  newer["version"] = 2;
  QVariantMap unversioned = settings_to_store_map(SettingsRecord{});
  unversioned.remove("version");
  for (const QVariantMap& map : {newer, unversioned}) {
    const SettingsReadResult read = settings_from_store_map(map, current);
    EXPECT_FALSE(read.ok);
    EXPECT_TRUE(read.record == current);
  }
  // Nothing stored yet (a first run): the current values, nothing refused.
  const SettingsReadResult empty = settings_from_store_map({}, current);
  EXPECT_TRUE(empty.ok);
  EXPECT_TRUE(empty.record == current);
}

}  // namespace
}  // namespace corvane
