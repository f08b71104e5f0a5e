// Remembered settings on the real window (offscreen): every setting goes through the controls,
// the per-user store (in a temporary folder) and the settings file, and a bad file changes
// nothing. No board is involved; the connected case only raises `board_prepared`.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "gui/dialogs.h"
#include "gui/headplot_panel.h"
#include "settings/settings_operations.h"
#include "settings_fixture.h"
#include "state.h"

namespace corvane {
namespace {

// The record as read back; the window and splitters (a window never shown) are taken from the
// expected one.
SettingsRecord read_back(const SettingsRecord& expected) {
  // Only these three fields are overwritten, so every other field, channels included, must still
  // match for the record's == to hold.
  SettingsRecord r = read_app_settings();
  r.window = expected.window;
  r.main_splitter = expected.main_splitter;
  r.right_splitter = expected.right_splitter;
  return r;
}

// Each test starts from a disconnected, non-streaming window with the default record and the
// default 8-channel head assignments, whatever an earlier test left behind.
class RememberedSettings : public test_support::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    ASSERT_TRUE(dir.isValid());
    // Cleared before the defaults are applied, so no test inherits a connected or streaming window
    // from the one before.
    state().board_prepared = false;
    state().streaming = false;
    apply_app_settings(SettingsRecord{});
    // Emptied so each mode's head assignment is rebuilt from the defaults instead of carried over
    // from an earlier test.
    state().electrode_assignments_by_mode.clear();
    apply_default_headplot_assignments(8, true);
  }

  // The store path and the dialog handlers are reset so a later test neither writes to this test's
  // store nor gets its file-dialog answers; WindowsBuiltByTestsReadNoUserStore relies on the empty
  // store path.
  void TearDown() override {
    state().board_prepared = false;
    set_user_settings_file({});
    set_open_file_handler({});
    set_save_file_handler({});
    AppTest::TearDown();
  }

  // EXPECT rather than ASSERT: a failed open records a failure but still hands back the path. The
  // QFile closes when it leaves scope, so the bytes are on disk before the path is loaded.
  QString write_file(const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
  }

  // Messages are cleared first so each check counts only this load's messages. The handler answers
  // every open dialog with the path, and triggering the action runs the same route as the menu.
  void load(const QString& path) {
    messages.clear();
    set_open_file_handler([path](const QString&, const QString&) { return path; });
    state().load_settings_action->trigger();
  }

  // Removed with its contents when the fixture is destroyed, so stores, pipes and files made here
  // do not outlive the test.
  QTemporaryDir dir;
};

TEST_F(RememberedSettings, EverySettingRoundTripsThroughTheWindowAndTheStore) {
  State& s = state();
  const SettingsRecord wanted = test_support::unusual_settings_record();
  apply_app_settings(wanted);
  EXPECT_TRUE(read_back(wanted) == wanted);
  // The controls' own handlers ran: the spectrum window, the mode's head assignment, the view.
  EXPECT_EQ(s.FFT_WINDOW_SEC, 8.0);
  EXPECT_EQ(s.config_board_mode_combo->currentData().toString(), "daisy16");
  EXPECT_EQ(s.electrode_channel_assignments, (std::map<int, int>{{5, 9}, {11, 16}, {20, 3}}));
  EXPECT_FALSE(s.right_splitter->isVisibleTo(s.win));
  EXPECT_EQ(s.time_notch_freq_combo->currentText(), "50 Hz");
  EXPECT_EQ(s.time_window_combo->currentText(), "20 s");
  EXPECT_EQ(s.time_scale_combo->currentText(), QString::fromUtf8("\u00b1200 \u00b5V"));
  EXPECT_EQ(s.time_sweep_combo->currentText(), "Sweep");
  EXPECT_EQ(s.fft_ymax_combo->currentText(), "40 dB");
  EXPECT_TRUE(s.trigger_inputs_check->isChecked());

  // The store lives in the temporary folder, so the user's own store is never touched.
  set_user_settings_file(dir.filePath("store.conf"));
  save_user_settings();
  apply_app_settings(SettingsRecord{});
  // Guards the round trip: if the defaults already equalled the wanted record, the restore below
  // would prove nothing.
  ASSERT_FALSE(read_back(wanted) == wanted);
  restore_user_settings();
  EXPECT_TRUE(read_back(wanted) == wanted);
  EXPECT_TRUE(messages.empty());
}

TEST_F(RememberedSettings, WindowsBuiltByTestsReadNoUserStore) {
  // Only the program names the user's store; a test's window starts from the defaults.
  EXPECT_TRUE(user_settings_file().isEmpty());
}

TEST_F(RememberedSettings, SavedFileLoadsBackAndCarriesTheModesChannels) {
  const SettingsRecord wanted = test_support::unusual_settings_record();
  apply_app_settings(wanted);
  // Named without an extension; the saved file gets ".json" added, as the open below shows.
  const QString path = dir.filePath("lab-setup");
  set_save_file_handler([path](const QString&, const QString&) { return path; });
  state().save_settings_action->trigger();

  QFile file(path + ".json");
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // Parsed apart from the window, on top of a default record; 16 channels are read because the
  // wanted record is in daisy16 mode.
  const SettingsReadResult read = settings_from_json(file.readAll(), SettingsRecord{});
  ASSERT_TRUE(read.ok);
  EXPECT_EQ(read.channels_read, 16);

  apply_app_settings(SettingsRecord{});
  load(path + ".json");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].kind, MessageKind::Information);
  EXPECT_EQ(messages[0].title, "Settings loaded");
  // A file leaves the port and board mode alone: the channels and the rest come back.
  SettingsRecord expected = wanted;
  expected.port.clear();
  expected.board_mode = "cyton8";
  EXPECT_TRUE(read_back(expected) == expected);
}

// Wraps the given groups in the format and version 1 header; groups come without braces, e.g.
// R"("time_series": {"notch": false})" gives {"format": "corvane-eeg-settings", "version": 1,
// "time_series": {"notch": false}}.
QByteArray settings_file(const QByteArray& groups) {
  return R"({"format": "corvane-eeg-settings", "version": 1, )" + groups + "}";
}

TEST_F(RememberedSettings, LoadingRefusesBadFilesAndKeysWithAClearMessage) {
  struct Case {
    const char* what;
    QByteArray bytes;
    MessageKind kind;
    QString title;
    QString text_part;
    bool changes;  // whether the file's good keys apply
  };
  // The first three are refused whole (truncated JSON, no format field, version 7). Out of range
  // applies notch=false but warns about the bad key; an unknown key is only informational.
  const std::vector<Case> cases = {
      {"corrupt", "{\"format\": \"corvane-eeg-settings\", ", MessageKind::Warning,
       "Settings not loaded", "damaged", false},
      {"foreign", R"({"name": "montage", "time_series": {"notch": false}})", MessageKind::Warning,
       "Settings not loaded", "not a Corvane EEG settings file", false},
      {"newer", R"({"format": "corvane-eeg-settings", "version": 7,
                    "time_series": {"notch": false}})",
       MessageKind::Warning, "Settings not loaded", "newer version", false},
      {"out of range", settings_file(R"("time_series": {"notch": false, "bandpass_high_hz": 900})"),
       MessageKind::Warning, "Settings loaded", "time_series.bandpass_high_hz: 900", true},
      {"unknown key", settings_file(R"("time_series": {"notch": false, "colour": "red"})"),
       MessageKind::Information, "Settings loaded", "Loaded the settings of", true},
  };
  State& s = state();
  // Each case starts from the defaults, where notch is checked and the band-pass high edge is 50.
  for (const Case& c : cases) {
    apply_app_settings(SettingsRecord{});
    const SettingsRecord before = read_app_settings();
    load(write_file("case.json", c.bytes));
    ASSERT_EQ(messages.size(), 1u) << c.what;
    EXPECT_EQ(messages[0].kind, c.kind) << c.what;
    EXPECT_EQ(messages[0].title, c.title) << c.what;
    EXPECT_TRUE(messages[0].text.contains(c.text_part))
        << c.what << ": " << messages[0].text.toStdString();
    // Notch flips only when the file's good keys apply; the high edge stays 50 in every case,
    // including the one that asks for 900.
    EXPECT_EQ(s.time_notch_button->isChecked(), !c.changes) << c.what;
    EXPECT_EQ(s.time_bp_high_spin->value(), 50.0) << c.what;
    if (!c.changes) {
      EXPECT_TRUE(messages[0].text.contains("No setting was changed")) << c.what;
      // A refused file must leave the whole record as it was, not just the notch.
      EXPECT_TRUE(read_app_settings() == before) << c.what;
    }
  }
}

// What is not a settings file is refused before it is opened or read: a named pipe would wait for
// a writer (the window never appeared), and a store of many megabytes took minutes to parse.
class SettingsFileKinds : public RememberedSettings {
 protected:
  // mkfifo creates a named pipe readable and writable by the owner only; the name goes through the
  // filesystem encoding.
  QString pipe(const QString& name) {
    const QString path = dir.filePath(name);
    EXPECT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    return path;
  }
  // Starts as a store with a valid-looking first group, then resize pads it to 10,000,000 bytes,
  // which the notice gives as 10.0 MB (10,000,000 / 1,000,000).
  QString ten_megabytes(const QString& name) {
    const QString path = write_file(name, "[time_series]\nnotch=false\n");
    QFile(path).resize(10000000);
    return path;
  }
};

TEST_F(SettingsFileKinds, StoreThatIsAPipeOrTooLargeGivesTheDefaultsAndSaysSoInTheWindow) {
  State& s = state();
  const QString piped = pipe("piped.conf");
  const QString large = ten_megabytes("large.conf");
  const struct {
    QString path;
    QString notice;
    bool replaced_at_save;
  } cases[] = {
      {piped, piped + " is a named pipe, not a settings file; the defaults are used", false},
      {large, large + " is 10.0 MB, larger than a settings file can be; the defaults are used",
       true},
  };
  for (const auto& c : cases) {
    apply_app_settings(SettingsRecord{});
    set_user_settings_file(c.path);
    // The notice goes to standard output as well as the window, so stdout is captured around the
    // restore.
    testing::internal::CaptureStdout();
    restore_user_settings();
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_NE(console.find("Settings store warning: " + c.notice.toStdString()), std::string::npos)
        << console;
    // Still checked means nothing was read from the store: the default stands.
    EXPECT_TRUE(s.time_notch_button->isChecked()) << "a default";
    EXPECT_EQ(s.status_notice_label->text(), c.notice);
    EXPECT_EQ(s.session_notice_label->text(), c.notice);
    EXPECT_TRUE(s.status_notice_label->isVisibleTo(s.status_bar));
    EXPECT_TRUE(s.session_notice_label->isVisibleTo(s.session_info_panel));
    EXPECT_TRUE(messages.empty());

    // At exit: a pipe is left alone; a file too large to be a store is replaced by a good one.
    s.time_notch_button->setChecked(false);
    // Saving leaves the pipe a pipe (isFile stays false), but the oversized file becomes a regular
    // store; restoring it then gives back notch off.
    save_user_settings();
    EXPECT_EQ(QFileInfo(c.path).isFile(), c.replaced_at_save);
    if (c.replaced_at_save) {
      s.time_notch_button->setChecked(true);
      restore_user_settings();
      EXPECT_FALSE(s.time_notch_button->isChecked());
    }
  }
  // Loading a good file puts the user's settings in place of the defaults: the notice goes.
  load(write_file("good.json", settings_file(R"("time_series": {"notch": false})")));
  // Both notices hide once a good file has been loaded.
  EXPECT_TRUE(s.status_notice_label->isHidden());
  EXPECT_TRUE(s.session_notice_label->isHidden());
}

// Unlike the store notice, which names the full path, these messages name only the file.
TEST_F(SettingsFileKinds, LoadingAPipeOrATooLargeFileIsRefusedByWhatItIs) {
  const struct {
    QString path;
    QString text;
  } cases[] = {
      {pipe("piped.json"),
       "piped.json is a named pipe, not a settings file.\nNo setting was changed."},
      {ten_megabytes("large.json"),
       "large.json is 10.0 MB, larger than a settings file can be.\nNo setting was changed."},
  };
  for (const auto& c : cases) {
    // Taken afresh each time, so each case is compared with the state just before its own load.
    const SettingsRecord before = read_app_settings();
    load(c.path);
    ASSERT_EQ(messages.size(), 1u) << c.path.toStdString();
    EXPECT_EQ(messages[0].kind, MessageKind::Warning);
    EXPECT_EQ(messages[0].title, "Settings not loaded");
    EXPECT_EQ(messages[0].text, c.text);
    EXPECT_TRUE(read_app_settings() == before);
  }
}

TEST_F(RememberedSettings, EightChannelFileInSixteenChannelModeAppliesToTheFirstEight) {
  State& s = state();
  // All 16 gains are set to "3" in daisy16 mode, so the file's eight "1" gains show exactly which
  // channels it reached.
  SettingsRecord sixteen;
  sixteen.board_mode = "daisy16";
  for (ChannelConfig& c : sixteen.channels) c.gain = "3";
  apply_app_settings(sixteen);

  QByteArray channels = R"("channels": [)";
  // Builds eight entries joined by commas, the first without one.
  for (int i = 0; i < 8; ++i) channels += QByteArray(i ? "," : "") + R"({"gain": "1"})";
  load(write_file("eight.json", settings_file(channels + "]")));

  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0].text.contains("applied to channels 1 to 8"))
      << messages[0].text.toStdString();
  // Channels 1 to 8 take the file's "1"; channels 9 to 16 keep "3".
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(s.channel_config_state[static_cast<std::size_t>(i)].gain, i < 8 ? "1" : "3") << i;
  }
}

TEST_F(RememberedSettings, ChannelSettingsFromAFileWaitWhileABoardIsConnected) {
  State& s = state();
  // Raised only around the load: channel settings are held back while a board is connected, but
  // the other groups still apply.
  s.board_prepared = true;
  load(write_file("gains.json",
                  settings_file(R"("channels": [{"gain": "0"}, {}, {}, {}, {}, {}, {}, {}],
                                   "time_series": {"notch": false})")));
  s.board_prepared = false;
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0].text.contains("Channel settings were not applied"));
  // The file's gain "0" did not apply: channel 1 keeps its gain "6" while the notch change went
  // through.
  EXPECT_EQ(s.channel_config_state[0].gain, "6");
  EXPECT_FALSE(s.time_notch_button->isChecked());
}

// Node 19 is O1; choosing channel 1 there and clicking assign takes the channel off the node, as
// the count of 0 confirms.
TEST_F(RememberedSettings, ConnectNoLongerReplacesTheUsersElectrodeAssignment) {
  State& s = state();
  // The user takes channel 1 off O1 in 8-channel mode.
  s.selected_electrode_node = 19;
  refresh_node_channel_choices();
  s.node_channel_combo->setCurrentIndex(s.node_channel_combo->findData(1));
  s.node_assign_button->click();
  ASSERT_EQ(s.electrode_channel_assignments.count(19), 0u);

  // Away to 16 channels (their own default) and back; then what a connect does.
  s.board_mode_combo->setCurrentIndex(s.board_mode_combo->findData("daisy16"));
  EXPECT_EQ(s.electrode_channel_assignments.size(), 16u);
  s.board_mode_combo->setCurrentIndex(s.board_mode_combo->findData("cyton8"));
  // The call a connect makes; passing false must keep the user's 8-channel assignment, 7 entries
  // with node 19 still absent.
  apply_default_headplot_assignments(8, false);
  EXPECT_EQ(s.electrode_channel_assignments.size(), 7u);
  EXPECT_EQ(s.electrode_channel_assignments.count(19), 0u);
  // Cleared so no later test starts with an electrode node selected.
  s.selected_electrode_node.reset();
}

}  // namespace
}  // namespace corvane
