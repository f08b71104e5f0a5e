// The device setup dialog, the connection status pill and the connected/disconnected controls,
// on the real window built by build_app (offscreen). No board is involved: every case here runs
// disconnected, or with only the `board_prepared` flag raised to show the read-only dialog.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTableWidgetItem>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "gui/app.h"
#include "gui/board_config_panel.h"
#include "gui/dialogs.h"
#include "gui/theme.h"
#include "hardware/board_service.h"
#include "state.h"

namespace corvane {
namespace {

using test_support::Message;

// Reads the settings preview under the channel table; the expected strings in these tests change
// only in the token of the channel that was edited.
QString preview() {
  return state().config_preview_label->text();
}

// Picks the item whose data equals `data`, so a test names values rather than positions. A missing
// value fails the ASSERT, which returns from this helper only, so the calling test keeps running
// with the failure recorded. setCurrentIndex emits the same change signal a user's pick would, so
// the panel's handlers run.
void choose(QComboBox* combo, const QVariant& data) {
  const int index = combo->findData(data);
  ASSERT_GE(index, 0) << data.toString().toStdString();
  combo->setCurrentIndex(index);
}

// The window is built once per process and shared, so every test starts from a state put back by
// hand.
class BoardConfigPanel : public test_support::AppTest {
 protected:
  // Each test starts disconnected, idle and not logging, in 8-channel mode, with default channel
  // records and the dialog closed, whatever the previous test left.
  void SetUp() override {
    AppTest::SetUp();
    State& s = state();
    s.board_prepared = false;
    s.impedance_testing = false;
    s.logging_active = false;
    choose(s.board_mode_combo, "cyton8");
    reset_board_channel_defaults();
    s.board_config_dialog->hide();
  }

  // Lowers board_prepared so a test that raised it does not leave the next one facing a read-only
  // dialog.
  void TearDown() override {
    state().board_prepared = false;
    set_message_handler({});
  }
};

// Opening the dialog also puts it on the Connection tab (index 0) and parents it to the main
// window.
TEST_F(BoardConfigPanel, EightChannelDialogGreysOutRowsNineToSixteen) {
  State& s = state();
  show_system_control_panel();

  EXPECT_TRUE(s.board_config_dialog->isVisible());
  EXPECT_EQ(s.board_config_dialog->parentWidget(), s.win);
  EXPECT_EQ(s.hardware_setup_tabs->currentIndex(), 0);
  // The control bar's connection widgets live in the Connection tab.
  for (QWidget* widget :
       {static_cast<QWidget*>(s.port_combo), static_cast<QWidget*>(s.board_mode_combo),
        static_cast<QWidget*>(s.refresh_ports_button)}) {
    EXPECT_TRUE(s.connection_group->isAncestorOf(widget));
  }
  EXPECT_EQ(s.config_board_mode_combo->currentData().toString(), "cyton8");

  // The table always has 16 rows. In 8-channel mode rows 9 to 16 stay visible but are renamed,
  // greyed and have every combo disabled.
  ASSERT_EQ(s.config_channel_table->rowCount(), 16);
  for (int row = 0; row < 16; ++row) {
    const bool active = row < 8;
    const QTableWidgetItem* name = s.config_channel_table->item(row, 0);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text(), active ? QString("Ch%1").arg(row + 1)
                                   : QString("Ch%1 (inactive in 8ch)").arg(row + 1));
    if (!active) EXPECT_EQ(name->foreground().color(), QColor(theme::TEXT_DISABLED));
    EXPECT_FALSE(s.config_channel_table->isRowHidden(row));
    for (int col = 1; col <= 6; ++col) {
      QComboBox* combo = config_cell_combo(row, col);
      ASSERT_NE(combo, nullptr) << row << "," << col;
      EXPECT_EQ(combo->isEnabled(), active) << row << "," << col;
    }
  }
  // Column 0 holds a plain name item rather than a combo, so the lookup gives null there.
  EXPECT_EQ(config_cell_combo(0, 0), nullptr);
  EXPECT_EQ(preview(), "SDK preview: x1060110X  x2060110X  x3060110X  x4060110X  ...");
}

// An edit in the table is written to channel_config_state at once, without Apply. Closing the
// dialog neither discards it nor resets it.
TEST_F(BoardConfigPanel, TableEditChangesTheRecordAtOnceAndSurvivesClose) {
  State& s = state();
  show_system_control_panel();

  // Column 1 carries a bool (on/off); the other setting columns carry string codes.
  choose(config_cell_combo(1, 1), false);  // Ch2 OFF
  EXPECT_FALSE(s.channel_config_state[1].enabled);
  EXPECT_EQ(preview(), "SDK preview: x1060110X  x2160000X  x3060110X  x4060110X  ...");

  choose(config_cell_combo(2, 2), "0");  // Ch3 gain 1x
  EXPECT_EQ(s.channel_config_state[2].gain, "0");
  EXPECT_EQ(preview(), "SDK preview: x1060110X  x2160000X  x3000110X  x4060110X  ...");

  s.config_close_button->click();
  EXPECT_FALSE(s.board_config_dialog->isVisible());
  EXPECT_FALSE(s.channel_config_state[1].enabled);

  // Reopening shows the stored records, not the defaults.
  show_system_control_panel();
  // The combos are rebuilt from channel_config_state when the dialog opens, not from defaults.
  EXPECT_EQ(config_cell_combo(1, 1)->currentData().toBool(), false);
  EXPECT_EQ(config_cell_combo(2, 2)->currentData().toString(), "0");
}

// While disconnected, the mode combo in the control bar and the one in the dialog mirror each
// other both ways, and the table follows whichever was changed.
TEST_F(BoardConfigPanel, ModeCombosMoveTogetherWhileDisconnected) {
  State& s = state();
  show_system_control_panel();

  choose(s.config_board_mode_combo, "daisy16");
  EXPECT_EQ(s.board_mode_combo->currentData().toString(), "daisy16");
  EXPECT_EQ(s.config_channel_table->item(8, 0)->text(), "Ch9");
  EXPECT_TRUE(config_cell_combo(15, 6)->isEnabled());
  EXPECT_EQ(active_config_channel_count(), 16);

  choose(s.board_mode_combo, "cyton8");
  EXPECT_EQ(s.config_board_mode_combo->currentData().toString(), "cyton8");
  EXPECT_EQ(s.config_channel_table->item(8, 0)->text(), "Ch9 (inactive in 8ch)");
  EXPECT_FALSE(config_cell_combo(8, 1)->isEnabled());
}

// With board_prepared raised, every control that could change the connection or the channel setup
// is off; only Disconnect stays usable.
TEST_F(BoardConfigPanel, WhileConnectedTheDialogIsReadOnlyAndTheConnectionComboIgnored) {
  State& s = state();
  s.board_prepared = true;
  show_system_control_panel();

  for (QWidget* widget :
       std::vector<QWidget*>{s.config_board_mode_combo, s.config_reset_button,
                             s.config_apply_button, s.board_mode_combo, s.port_combo,
                             s.refresh_ports_button, s.connect_button, s.dialog_connect_button}) {
    EXPECT_FALSE(widget->isEnabled()) << widget->metaObject()->className();
  }
  EXPECT_TRUE(s.disconnect_button->isEnabled());
  EXPECT_FALSE(config_cell_combo(0, 1)->isEnabled());

  // Programmatic changes stand in for a user: the handlers must keep the combos apart.
  choose(s.board_mode_combo, "daisy16");
  EXPECT_EQ(s.config_board_mode_combo->currentData().toString(), "cyton8");
  // The dialog's combo still rebuilds the table labels, but rows stay disabled and the change does
  // not reach the connection combo.
  choose(s.config_board_mode_combo, "daisy16");
  EXPECT_EQ(s.config_channel_table->item(8, 0)->text(), "Ch9");  // the table was rebuilt
  EXPECT_FALSE(config_cell_combo(8, 1)->isEnabled());
  EXPECT_EQ(s.board_mode_combo->currentData().toString(), "daisy16");  // untouched since above

  // Lowered first, so this choice syncs both combos back to cyton8 for the next test.
  s.board_prepared = false;
  choose(s.board_mode_combo, "cyton8");
}

// Reset restores all 16 records, including rows the current mode leaves inactive, and refreshes
// both the table and the preview.
TEST_F(BoardConfigPanel, ResetRestoresAllSixteenRecords) {
  State& s = state();
  show_system_control_panel();
  choose(config_cell_combo(0, 1), false);
  // Written straight into the record, bypassing the table, to show that Reset also covers rows it
  // cannot edit.
  s.channel_config_state[12].srb1 = "1";  // an inactive row, edited in 16-channel mode earlier

  s.config_reset_button->click();

  EXPECT_EQ(s.channel_config_state, make_default_channel_configs());
  EXPECT_EQ(config_cell_combo(0, 1)->currentData().toBool(), true);
  EXPECT_EQ(config_cell_combo(12, 6)->currentData().toString(), "0");
  EXPECT_EQ(preview(), "SDK preview: x1060110X  x2060110X  x3060110X  x4060110X  ...");
}

// Apply stores the table, returns to the Connection tab from wherever it was, and shows one
// information message. It does not connect: board stays null.
TEST_F(BoardConfigPanel, ApplyStoresTheTableSwitchesTabAndInforms) {
  State& s = state();
  show_system_control_panel();
  s.hardware_setup_tabs->setCurrentIndex(1);
  choose(config_cell_combo(3, 4), "0");  // Ch4 bias removed

  s.config_apply_button->click();

  EXPECT_EQ(s.channel_config_state[3].bias, "0");
  EXPECT_EQ(s.hardware_setup_tabs->currentIndex(), 0);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].kind, MessageKind::Information);
  EXPECT_EQ(messages[0].title, "Channel configuration applied");
  EXPECT_EQ(messages[0].text,
            "Channel configuration has been applied. Open the Connection tab and press Connect.");
  EXPECT_EQ(s.board, nullptr);
}

TEST_F(BoardConfigPanel, ConnectionStatusToneAndDetail) {
  State& s = state();
  struct Case {
    const char* headline;
    const char* detail;
    bool ok;
    bool warn;
    const char* tone;
  };
  // Tone rule shown by these cases: ok gives success even when warn is also set, warn alone gives
  // warn, and neither gives idle.
  const Case cases[] = {
      {"Connected", "8ch Cyton only \u00b7 COM3", true, false, "success"},
      {"Connected", "", true, true, "success"},  // ok wins over warn
      {"Daisy Not Detected", "Select 8ch mode or check the Daisy module.", false, true, "warn"},
      {"Connection Failed", "Port COM3", false, true, "warn"},
      {"Connecting...", "16ch Cyton + Daisy \u00b7 COM3", false, false, "idle"},
      {"Disconnected", "", false, false, "idle"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.headline);
    update_connection_status(c.headline, c.detail, c.ok, c.warn);
    // The headline always gets the dot prefix; the detail label is hidden exactly when the detail
    // is empty.
    EXPECT_EQ(s.connection_status_label->text(), QString("\u25cf ") + c.headline);
    EXPECT_TRUE(s.connection_status_label->styleSheet().contains(theme::status_tone_color(c.tone)));
    EXPECT_TRUE(
        s.connection_status_container->styleSheet().contains(theme::status_pill_container(c.tone)));
    EXPECT_EQ(s.connection_status_detail_label->text(), c.detail);
    EXPECT_EQ(s.connection_status_detail_label->isHidden(), QString(c.detail).isEmpty());
  }
}

// set_connected_ui switches the two groups in opposite directions: connection controls on only
// when disconnected, session controls on only when connected.
TEST_F(BoardConfigPanel, ConnectedUiEnablesTheRightControls) {
  State& s = state();
  const std::vector<QWidget*> connection_controls = {
      s.port_combo,          s.refresh_ports_button, s.board_mode_combo, s.config_board_mode_combo,
      s.config_reset_button, s.config_apply_button,  s.connect_button,   s.dialog_connect_button};
  const std::vector<QWidget*> session_controls = {s.disconnect_button, s.impedance_button,
                                                  s.start_button, s.start_logging_button,
                                                  s.channel_selector};
  for (const bool connected : {true, false}) {
    SCOPED_TRACE(connected);
    set_connected_ui(connected);
    for (QWidget* widget : connection_controls) EXPECT_EQ(widget->isEnabled(), !connected);
    for (QWidget* widget : session_controls) EXPECT_EQ(widget->isEnabled(), connected);
  }

  // With an impedance test and a recording running, the channel selector locks while Impedance and
  // Start stay enabled.
  s.impedance_testing = true;
  s.logging_active = true;
  set_connected_ui(true);
  // Open during a test too: the impedance dialog holds the test's only Stop.
  EXPECT_TRUE(s.impedance_button->isEnabled());
  EXPECT_FALSE(s.channel_selector->isEnabled());
  EXPECT_TRUE(s.start_button->isEnabled());
  // Flags and UI are put back because the window outlives this test.
  s.impedance_testing = false;
  s.logging_active = false;
  set_connected_ui(false);
}

// The demo port is offered first and preselected. Its item shows a descriptive suffix, while
// selected_port_text returns the bare port name.
TEST_F(BoardConfigPanel, PortChooserOffersTheDemoBoardAndReadsTypedNames) {
  State& s = state();
  s.demo_port = "/dev/pts/987";
  s.port_combo->clear();
  refresh_serial_ports();
  EXPECT_EQ(s.port_combo->itemText(0), "/dev/pts/987  |  Emulated Cyton board (demo)");
  EXPECT_EQ(s.port_combo->currentIndex(), 0);
  EXPECT_EQ(selected_port_text(), "/dev/pts/987");

  // Still on offer, and still current, after the next refresh.
  refresh_serial_ports();
  EXPECT_EQ(s.port_combo->currentIndex(), 0);
  // Counted by item data, so a refresh that re-added the demo entry would show up as a count of 2.
  int demo_entries = 0;
  for (int i = 0; i < s.port_combo->count(); ++i) {
    demo_entries += s.port_combo->itemData(i).toString() == "/dev/pts/987";
  }
  EXPECT_EQ(demo_entries, 1);

  // A name typed but not confirmed is the one meant.
  s.port_combo->setEditText("/dev/ttyACM7");
  EXPECT_EQ(selected_port_text(), "/dev/ttyACM7");
  // Not listed: a refresh keeps it, marked, rather than falling back to the demo board.
  refresh_serial_ports();
  EXPECT_EQ(s.port_combo->currentText(), "/dev/ttyACM7  |  not present");
  EXPECT_EQ(selected_port_text(), "/dev/ttyACM7");
  s.demo_port.clear();
}

// Enter in the port chooser used to click the dialog's default button, Refresh, which threw the
// typed port away, so that Connect then opened the first listed port.
TEST_F(BoardConfigPanel, EnterInThePortChooserKeepsTheTypedPortAndClicksNoButton) {
  State& s = state();
  s.demo_port = "/dev/pts/987";
  s.port_combo->clear();
  show_system_control_panel();
  // Used as the context of each connection below, so the lambdas holding a reference to `clicks`
  // are disconnected when this local is destroyed at the end of the test.
  QObject watcher;
  int clicks = 0;
  // With no button default or autoDefault, Return inside the dialog has no button to trigger.
  for (QPushButton* button : s.board_config_dialog->findChildren<QPushButton*>()) {
    EXPECT_FALSE(button->isDefault()) << button->text().toStdString();
    EXPECT_FALSE(button->autoDefault()) << button->text().toStdString();
    QObject::connect(button, &QPushButton::clicked, &watcher, [&clicks] { ++clicks; });
  }

  s.port_combo->setFocus();
  s.port_combo->setEditText("/dev/ttyACM7");
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(s.port_combo, &enter);

  EXPECT_EQ(clicks, 0);
  EXPECT_TRUE(s.board_config_dialog->isVisible());
  EXPECT_EQ(selected_port_text(), "/dev/ttyACM7");
  EXPECT_EQ(s.port_combo->currentText(), "/dev/ttyACM7");
  s.board_config_dialog->hide();
  s.demo_port.clear();
}

// Reopening Device Setup while connected used to show the first listed port.
TEST_F(BoardConfigPanel, ReopenedWhileConnectedTheChooserShowsThePortInUse) {
  State& s = state();
  s.demo_port = "/dev/pts/987";
  s.port_combo->clear();
  s.SERIAL_PORT = "/dev/ttyACM5";
  s.board_prepared = true;
  show_system_control_panel();
  EXPECT_EQ(selected_port_text(), "/dev/ttyACM5");
  EXPECT_FALSE(s.port_combo->isEnabled());
  s.board_config_dialog->hide();
  // Undone in this order so the UI is reset to disconnected before the demo port goes.
  s.board_prepared = false;
  set_connected_ui(false);
  s.demo_port.clear();
}

// Text of only spaces counts as no port. connect_board then warns once and changes neither the
// status, the mode nor the connect button.
TEST_F(BoardConfigPanel, ConnectWithoutPortWarnsAndChangesNothing) {
  State& s = state();
  s.demo_port.clear();
  s.port_combo->clear();
  s.port_combo->setEditText("   ");
  // A known status is set first so the test can show connect_board left it untouched.
  update_connection_status("Disconnected", "hint");
  const std::string mode_before = s.BOARD_MODE;

  connect_board();

  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].kind, MessageKind::Warning);
  EXPECT_EQ(messages[0].title, "No COM port");
  EXPECT_EQ(messages[0].text, "Select or type the OpenBCI dongle COM port first.");
  EXPECT_EQ(s.connection_status_label->text(), "\u25cf Disconnected");
  EXPECT_EQ(s.connection_status_detail_label->text(), "hint");
  EXPECT_EQ(s.BOARD_MODE, mode_before);
  EXPECT_TRUE(s.connect_button->isEnabled());
  EXPECT_EQ(s.board, nullptr);
}

// Disconnecting with no board object still runs the whole reset: status to Disconnected with its
// detail hidden, stream idle, buttons swapped and channel selection cleared, all without any
// message.
TEST_F(BoardConfigPanel, DisconnectWithoutBoardLeavesTheDisconnectedState) {
  State& s = state();
  set_connected_ui(true);
  update_connection_status("Connected", "x", true);

  disconnect_board();

  EXPECT_EQ(s.board, nullptr);
  EXPECT_FALSE(s.board_prepared);
  EXPECT_EQ(s.connection_status_label->text(), "\u25cf Disconnected");
  EXPECT_TRUE(s.connection_status_detail_label->isHidden());
  EXPECT_EQ(s.stream_status_label->text(), "Stream: idle");
  EXPECT_TRUE(s.connect_button->isEnabled());
  EXPECT_FALSE(s.disconnect_button->isEnabled());
  EXPECT_TRUE(s.selected_channels.empty());
  EXPECT_TRUE(messages.empty());
}

}  // namespace
}  // namespace corvane
