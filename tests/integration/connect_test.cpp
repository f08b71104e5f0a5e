// Connect and disconnect through the real window, the real BrainFlow library and the board
// emulator on a pseudo-terminal: what goes over the wire, what the user sees, and the state left
// behind. Every non-streaming board command costs BrainFlow about 1 s, so each case shares one
// connection between its checks.
#include <unistd.h>

#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QCursor>
#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "emulator_fixture.h"
#include "gui/app.h"
#include "gui/board_config_panel.h"
#include "gui/dialogs.h"
#include "hardware/board_service.h"
#include "hardware/brainflow.h"
#include "hardware/port_lock.h"
#include "state.h"

namespace corvane {
namespace {

using test_support::CytonEmulator;
using test_support::EmulatorOptions;
using Commands = std::vector<std::string>;

using test_support::Message;

bool busy_cursor_shown() {
  const QCursor* cursor = QGuiApplication::overrideCursor();
  return cursor && cursor->shape() == Qt::WaitCursor;
}

// Each new text of the connection status pill, seen whenever the GUI thread processes events (a
// zero-interval timer fires at every processing), with whether the busy cursor was up.
class PillRecorder {
 public:
  struct Seen {
    QString text;
    bool busy;
  };
  PillRecorder() {
    timer_.setInterval(0);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const QString text = state().connection_status_label->text();
      if (seen.empty() || seen.back().text != text) seen.push_back({text, busy_cursor_shown()});
    });
    timer_.start();
  }
  std::vector<Seen> seen;

 private:
  QTimer timer_;
};

std::vector<QString> texts(const std::vector<PillRecorder::Seen>& seen) {
  std::vector<QString> out;
  for (const PillRecorder::Seen& s : seen) out.push_back(s.text);
  return out;
}

bool all_busy(const std::vector<PillRecorder::Seen>& seen) {
  for (const PillRecorder::Seen& s : seen) {
    if (!s.busy) return false;
  }
  return !seen.empty();
}

class Connect : public test_support::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    // Also notes whether a message box would have come up under the busy cursor.
    set_message_handler([this](MessageKind kind, const QString& title, const QString& text) {
      messages.push_back({kind, title, text});
      busy_at_message.push_back(busy_cursor_shown());
    });
    ASSERT_FALSE(state().board_prepared);
    reset_board_channel_defaults();
  }

  void TearDown() override {
    if (state().board_prepared) disconnect_board(false, true);
    state().demo_port.clear();
    set_message_handler({});
  }

  // Offers the port the way the demo mode does: first in the chooser, and current.
  static void offer_port(const std::string& port) {
    state().demo_port = QString::fromStdString(port);
    state().port_combo->clear();
    refresh_serial_ports();
    ASSERT_EQ(selected_port_text().toStdString(), port);
  }

  static void choose_mode(const char* mode) {
    QComboBox* combo = state().board_mode_combo;
    combo->setCurrentIndex(combo->findData(QString(mode)));
    ASSERT_EQ(combo->currentData().toString(), mode);
  }

  // Whether BrainFlow still holds the session that connecting to this port opens.
  static bool session_open(int board_id, const std::string& port) {
    BrainFlowInputParams params;
    params.serial_port = port;
    return BoardShim(board_id, params).is_prepared();
  }

  // The process holding the port's lock; no value while nobody holds it.
  static std::optional<long> port_lock_holder(const std::string& port) {
    const PortLockAttempt attempt = lock_serial_port(port);
    if (!attempt.in_use) return std::nullopt;
    return attempt.holder_pid.value_or(-1);
  }

  static QString pill() { return state().connection_status_label->text(); }
  static QString pill_detail() { return state().connection_status_detail_label->text(); }

  std::vector<bool> busy_at_message;
};

TEST_F(Connect, EightChannelsSendsOnlyTheChangedChannelsAndDisconnectSwitchesLeadOffOff) {
  CytonEmulator emulator(EmulatorOptions{{}, /*log_commands=*/true});
  State& s = state();
  offer_port(emulator.port());
  choose_mode("cyton8");
  s.channel_config_state[1].enabled = false;  // Ch2 OFF
  s.channel_config_state[4].srb1 = "1";       // Ch5 on SRB1
  s.channel_config_state[11].gain = "0";      // Ch12: not a channel of the 8-channel board
  rebuild_board_config_table();
  show_system_control_panel();  // connecting from the dialog, which closes on success

  auto pills = std::make_unique<PillRecorder>();
  s.dialog_connect_button->click();
  const std::vector<PillRecorder::Seen> connect_pills = pills->seen;

  ASSERT_TRUE(messages.empty()) << messages[0].text.toStdString();
  // Each step painted before its blocking call, all under the busy cursor, which is gone after.
  EXPECT_EQ(texts(connect_pills), (std::vector<QString>{
                                      "\u25cf Connecting...",
                                      "\u25cf Connecting... (opening session)",
                                      "\u25cf Connecting... (sending 8-channel Cyton mode)",
                                      "\u25cf Connecting... (sending default channel settings)",
                                      "\u25cf Connecting... (sending channel 1 of 2)",
                                      "\u25cf Connecting... (sending channel 2 of 2)",
                                  }));
  EXPECT_TRUE(all_busy(connect_pills));
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_FALSE(s.board_config_dialog->isVisible());
  // prepare_session sends v and d itself; then our mode, defaults and the two changed channels.
  EXPECT_EQ(emulator.command_texts(), (Commands{"v", "d", "c", "d", "x2160000X", "x5060111X"}));
  EXPECT_TRUE(s.board_prepared);
  EXPECT_NE(s.board, nullptr);
  EXPECT_TRUE(session_open(CYTON_BOARD, emulator.port()));
  EXPECT_EQ(port_lock_holder(emulator.port()), static_cast<long>(getpid()));
  EXPECT_FALSE(s.streaming);
  EXPECT_EQ(s.FS, 250);
  EXPECT_EQ(s.EEG_CHANNEL_COUNT, 8);
  EXPECT_EQ(s.eeg_channels, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
  const QString port = QString::fromStdString(emulator.port());
  EXPECT_EQ(pill(), "\u25cf Connected");
  EXPECT_EQ(pill_detail(), "8ch Cyton only \u00b7 " + port + " \u00b7 FS = 250 Hz \u00b7 8ch");
  EXPECT_EQ(s.stream_status_label->text(),
            "Stream: connected \u2022 8ch Cyton only \u2022 FS = 250 Hz");
  EXPECT_EQ(s.win->windowTitle(), "Corvane EEG - 8ch Cyton only - FS = 250 Hz");
  EXPECT_FALSE(s.connect_button->isEnabled());
  EXPECT_TRUE(s.disconnect_button->isEnabled());
  EXPECT_TRUE(s.start_button->isEnabled());

  // Connect while connected does nothing at all.
  update_connection_status("Connected", "unchanged", true);
  connect_board();
  EXPECT_EQ(emulator.command_texts().size(), 6u);
  EXPECT_EQ(pill_detail(), "unchanged");
  EXPECT_TRUE(messages.empty());

  pills = std::make_unique<PillRecorder>();
  testing::internal::CaptureStdout();
  disconnect_board();
  const std::string console = testing::internal::GetCapturedStdout();
  const std::vector<PillRecorder::Seen> disconnect_pills = pills->seen;
  pills.reset();

  std::vector<QString> expected_pills;
  for (int channel = 1; channel <= 8; ++channel) {
    expected_pills.push_back("\u25cf Disconnecting... (lead-off off, " + QString::number(channel) +
                             " of 8)");
  }
  expected_pills.push_back("\u25cf Disconnecting... (releasing session)");
  EXPECT_EQ(texts(disconnect_pills), expected_pills);
  EXPECT_TRUE(all_busy(disconnect_pills));
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

  // The lead-off resets go to the board without a console echo.
  EXPECT_EQ(console.find("z100Z"), std::string::npos) << console;
  const Commands sent = emulator.command_texts();
  const Commands lead_off_off(sent.begin() + 6, sent.end());
  EXPECT_EQ(lead_off_off,
            (Commands{"z100Z", "z200Z", "z300Z", "z400Z", "z500Z", "z600Z", "z700Z", "z800Z"}));
  EXPECT_EQ(s.board, nullptr);
  EXPECT_FALSE(session_open(CYTON_BOARD, emulator.port()));
  EXPECT_EQ(port_lock_holder(emulator.port()), std::nullopt);
  EXPECT_FALSE(s.board_prepared);
  EXPECT_EQ(pill(), "\u25cf Disconnected");
  EXPECT_TRUE(s.connection_status_detail_label->isHidden());
  EXPECT_EQ(s.stream_status_label->text(), "Stream: idle");
  EXPECT_TRUE(s.connect_button->isEnabled());
  EXPECT_FALSE(s.disconnect_button->isEnabled());
  // The last connection's facts stay for the next one.
  EXPECT_EQ(s.FS, 250);
  EXPECT_EQ(s.SERIAL_PORT, emulator.port());
}

TEST_F(Connect, SixteenChannelsWithDaisyVerifiesItAndQuickShutdownSkipsLeadOff) {
  CytonEmulator emulator(EmulatorOptions{{}, /*log_commands=*/true});
  State& s = state();
  offer_port(emulator.port());
  choose_mode("daisy16");

  connect_board();

  ASSERT_TRUE(messages.empty()) << messages[0].text.toStdString();
  // "C" with the Daisy already attached answers "16$$$", which does not say; "v" does.
  EXPECT_EQ(emulator.command_texts(), (Commands{"v", "d", "C", "v", "d"}));
  EXPECT_TRUE(s.board_prepared);
  EXPECT_EQ(s.FS, 125);
  EXPECT_EQ(s.EEG_CHANNEL_COUNT, 16);
  EXPECT_EQ(s.eeg_channels.size(), 16u);
  EXPECT_EQ(pill(), "\u25cf Connected");
  EXPECT_EQ(pill_detail(), "16ch Cyton + Daisy \u00b7 " + QString::fromStdString(emulator.port()) +
                               " \u00b7 FS = 125 Hz \u2022 Daisy detected \u00b7 16ch");

  disconnect_board(/*reset_impedance=*/false, /*fast=*/true);

  EXPECT_EQ(emulator.command_texts().size(), 5u);  // no lead-off commands on the quick path
  EXPECT_EQ(s.board, nullptr);
  EXPECT_FALSE(session_open(CYTON_DAISY_BOARD, emulator.port()));
  EXPECT_EQ(port_lock_holder(emulator.port()), std::nullopt);
  EXPECT_FALSE(s.board_prepared);
  EXPECT_EQ(s.FS, 125);
  EXPECT_EQ(s.EEG_CHANNEL_COUNT, 16);
  choose_mode("cyton8");
}

TEST_F(Connect, SixteenChannelsWithoutDaisyReleasesTheSessionAndSendsNoChannelCommand) {
  CytonEmulator emulator(EmulatorOptions{{"--no-daisy"}, /*log_commands=*/true});
  State& s = state();
  offer_port(emulator.port());
  choose_mode("daisy16");
  s.channel_config_state[0].enabled = false;  // would be sent if the connection went on
  rebuild_board_config_table();

  connect_board();

  EXPECT_EQ(emulator.command_texts(), (Commands{"v", "d", "C"}));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].kind, MessageKind::Warning);
  EXPECT_EQ(messages[0].title, "Daisy board not detected");
  EXPECT_EQ(messages[0].text,
            "16ch Cyton + Daisy mode was selected, but the Daisy board was not detected. Check the "
            "Daisy connection/orientation/power, or select 8ch Cyton only.");
  EXPECT_EQ(pill(), "\u25cf Daisy Not Detected");
  EXPECT_FALSE(busy_at_message[0]);
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(pill_detail(), "Select 8ch mode or check the Daisy module.");
  EXPECT_EQ(s.board, nullptr);
  EXPECT_FALSE(session_open(CYTON_DAISY_BOARD, emulator.port()));
  EXPECT_EQ(port_lock_holder(emulator.port()), std::nullopt);
  EXPECT_FALSE(s.board_prepared);
  EXPECT_FALSE(s.streaming);
  EXPECT_TRUE(s.connect_button->isEnabled());
  EXPECT_FALSE(s.disconnect_button->isEnabled());
  choose_mode("cyton8");
}

TEST_F(Connect, BoardOffOrMissingPortFailsWithBrainFlowsError) {
  CytonEmulator board_off(EmulatorOptions{{"--board-off"}});
  struct Case {
    std::string port;
    const char* code_name;  // BrainFlow's name of the exit code, carried in the error text
    QString help;           // the serial-port help after the error, empty when none
    bool slow;              // BrainFlow takes over a second to give up on a board that is off
  };
  const Case cases[] = {
      // A device that exists and opens: nothing to add.
      {board_off.port(), "BOARD_NOT_READY_ERROR", "", true},
      {"/dev/corvane-no-such-port", "UNABLE_TO_OPEN_PORT_ERROR",
       "/dev/corvane-no-such-port does not exist", false},
  };
  State& s = state();
  choose_mode("cyton8");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    messages.clear();
    offer_port(c.port);

    // The window goes on painting while BrainFlow waits: a timer keeps firing. A blocked
    // window would count one tick at most; a loaded machine may delay a few of them.
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
    ticker.start(100);
    testing::internal::CaptureStdout();
    connect_board();
    const std::string console = testing::internal::GetCapturedStdout();
    ticker.stop();
    if (c.slow) EXPECT_GE(ticks, 5);

    // One diagnostics line, so that a user's log says why.
    const std::string error_line = "] [error] connect failed port=" + c.port + " error=";
    const auto at = console.find(error_line);
    ASSERT_NE(at, std::string::npos) << console;
    EXPECT_EQ(console.find(error_line, at + 1), std::string::npos) << console;
    const std::string line = console.substr(at, console.find('\n', at) - at);
    EXPECT_NE(line.find(c.code_name), std::string::npos) << line;
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].kind, MessageKind::Critical);
    EXPECT_EQ(messages[0].title, "Connection failed");
    EXPECT_TRUE(messages[0].text.startsWith("Cannot connect to OpenBCI board:\n"));
    const int help_at = messages[0].text.indexOf("\n\n");
    EXPECT_EQ(help_at < 0 ? QString() : messages[0].text.mid(help_at + 2, c.help.size()), c.help)
        << messages[0].text.toStdString();
    EXPECT_TRUE(messages[0].text.contains(c.code_name)) << messages[0].text.toStdString();
    // The message box comes up with the normal cursor, and nothing leaves the busy one behind.
    EXPECT_FALSE(busy_at_message.back());
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(pill(), "\u25cf Connection Failed");
    EXPECT_EQ(pill_detail(), "Port " + QString::fromStdString(c.port));
    EXPECT_EQ(s.board, nullptr);
    EXPECT_EQ(port_lock_holder(c.port), std::nullopt);
    EXPECT_FALSE(s.board_prepared);
    EXPECT_TRUE(s.connect_button->isEnabled());
  }
}

// Qt events processed inside connect (the status paint) used to run a nested connect, whose
// failure on the outer session released it: "Connection failed" after a connect that worked.
TEST_F(Connect, NestedConnectOrExitDuringAConnectDoesNotBreakIt) {
  CytonEmulator emulator(EmulatorOptions{{}, /*log_commands=*/true});
  State& s = state();
  offer_port(emulator.port());
  choose_mode("cyton8");
  auto queue = [](void (*call)()) { QMetaObject::invokeMethod(qApp, call, Qt::QueuedConnection); };

  // A second click (or the dialog's Connect) arriving while the first connect runs.
  queue([] { connect_board(); });
  connect_board();

  ASSERT_TRUE(messages.empty()) << messages[0].text.toStdString();
  EXPECT_EQ(emulator.command_texts(), (Commands{"v", "d", "c", "d"}));
  EXPECT_TRUE(s.board_prepared);
  EXPECT_TRUE(session_open(CYTON_BOARD, emulator.port()));
  EXPECT_EQ(pill(), "\u25cf Connected");
  disconnect_board(false, true);

  // Exit during a connect, with another click queued behind it: the connect finishes, then the
  // quick disconnect takes it down.
  queue([] { disconnect_board(false, true); });
  queue([] { connect_board(); });
  connect_board();
  QCoreApplication::processEvents();  // the queued connect, if it was not taken inside

  EXPECT_TRUE(messages.empty()) << messages[0].text.toStdString();
  EXPECT_EQ(emulator.command_texts(), (Commands{"v", "d", "c", "d", "v", "d", "c", "d"}));
  EXPECT_FALSE(s.board_prepared);
  EXPECT_EQ(s.board, nullptr);
  EXPECT_FALSE(session_open(CYTON_BOARD, emulator.port()));
  EXPECT_EQ(pill(), "\u25cf Disconnected");
}

// The real board answers "v" after about 1 s, at BrainFlow's read timeout, and a 16-channel
// connect sends "v" to check the Daisy: the reply may come back in time, or late, ahead of the
// next reply. Either way the connect completes and later replies are read as their own.
TEST_F(Connect, SixteenChannelsAtTheRealBoardsResetTiming) {
  CytonEmulator emulator(EmulatorOptions{{"--reset-delay", "1000"}, /*log_commands=*/true});
  State& s = state();
  offer_port(emulator.port());
  choose_mode("daisy16");
  s.channel_config_state[1].enabled = false;
  rebuild_board_config_table();

  testing::internal::CaptureStdout();
  connect_board();
  const std::string reply = send_board_command("D", "", 0);
  const std::string console = testing::internal::GetCapturedStdout();

  ASSERT_TRUE(messages.empty()) << messages[0].text.toStdString();
  EXPECT_EQ(emulator.command_texts(), (Commands{"v", "d", "C", "v", "d", "x2160000X", "D"}));
  EXPECT_TRUE(s.board_prepared);
  EXPECT_EQ(pill(), "\u25cf Connected");
  const QString detail = pill_detail();
  EXPECT_TRUE(detail.contains("\u2022 Daisy detected") ||
              detail.contains("\u2022 Daisy not verified"))
      << detail.toStdString();
  EXPECT_FALSE(detail.contains("refused")) << detail.toStdString();
  EXPECT_EQ(console.find("Board refused"), std::string::npos) << console;
  EXPECT_EQ(reply, "060110$$$");
  choose_mode("cyton8");
}

// A channel setting the board answered with "Failure" used to count as applied, under a green
// "Connected".
TEST_F(Connect, RefusedChannelSettingIsNamedInThePillAndOnTheConsole) {
  CytonEmulator emulator(EmulatorOptions{{"--reject-commands"}, /*log_commands=*/true});
  State& s = state();
  offer_port(emulator.port());
  choose_mode("cyton8");
  s.channel_config_state[1].enabled = false;
  rebuild_board_config_table();

  testing::internal::CaptureStdout();
  connect_board();
  const std::string console = testing::internal::GetCapturedStdout();

  ASSERT_TRUE(messages.empty()) << messages[0].text.toStdString();
  EXPECT_TRUE(s.board_prepared);
  EXPECT_EQ(pill(), "\u25cf Connected");
  EXPECT_EQ(pill_detail(),
            "8ch Cyton only \u00b7 " + QString::fromStdString(emulator.port()) +
                " \u00b7 FS = 250 Hz \u00b7 8ch \u00b7 Channel settings refused: Ch2");
  const std::string warning = "Board refused channel setting 'x2160000X' (Ch2: OFF";
  const auto at = console.find(warning);
  ASSERT_NE(at, std::string::npos) << console;
  EXPECT_EQ(console.find("Board refused", at + 1), std::string::npos) << console;
}

}  // namespace
}  // namespace corvane
