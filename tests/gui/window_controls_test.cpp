// The window's everyday controls: tool tips, keyboard shortcuts with their Help listing, a held
// marker key, the About box, Device Setup's size and place, the toolbar's Connect without a chosen
// port, and the window's state around a disconnect.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QTabBar>
#include <QTableWidget>
#include <QTest>
#include <memory>
#include <vector>

#include "app_fixture.h"
#include "gui/board_config_panel.h"
#include "gui/display_controls.h"
#include "gui/impedance_panel.h"
#include "gui/shortcuts.h"
#include "hardware/board_service.h"
#include "quiet_board.h"
#include "state.h"

namespace corvane {
namespace {

class WindowControls : public test_support::AppTest {};

TEST_F(WindowControls, EveryControlOfTheWindowAndItsDialogsHasATooltip) {
  State& s = state();
  show_system_control_panel();  // builds the channel table's combo boxes
  for (QWidget* root : {s.win, static_cast<QWidget*>(s.board_config_dialog),
                        static_cast<QWidget*>(s.impedance_dialog)}) {
    QList<QWidget*> controls;
    for (auto* w : root->findChildren<QAbstractButton*>()) controls << w;
    for (auto* w : root->findChildren<QComboBox*>()) controls << w;
    for (auto* w : root->findChildren<QAbstractSpinBox*>()) controls << w;
    for (QWidget* control : controls) {
      // The scroll arrows of tab bars and the corner buttons of tables are Qt's own parts.
      if (qobject_cast<QTabBar*>(control->parentWidget()) ||
          qobject_cast<QAbstractItemView*>(control->parentWidget())) {
        continue;
      }
      EXPECT_FALSE(control->toolTip().isEmpty())
          << control->metaObject()->className() << " \""
          << control->property("text").toString().toStdString() << "\" in "
          << root->windowTitle().toStdString();
    }
  }
  s.board_config_dialog->hide();
}

QShortcut* shortcut_for(const QString& key) {
  for (QShortcut* shortcut : state().win->findChildren<QShortcut*>()) {
    if (shortcut->key() == QKeySequence(key)) return shortcut;
  }
  return nullptr;
}

TEST_F(WindowControls, ShortcutsRunTheirButtonsAndAreListedUnderHelp) {
  State& s = state();
  QStringList keys;
  for (const ShortcutEntry& entry : registered_shortcuts()) keys << entry.key;
  for (const char* key : {"F5", "Ctrl+R", "Ctrl+1", "Ctrl+2", "Ctrl+3", "Ctrl+0", "F1", "Ctrl+Q"}) {
    EXPECT_TRUE(keys.contains(key)) << key;
    EXPECT_NE(shortcut_for(key), nullptr) << key;
  }

  // A full view and back; the stream key does nothing while its buttons are disabled.
  emit shortcut_for("Ctrl+1")->activated();
  EXPECT_EQ(s.current_full_view, "time");
  emit shortcut_for("Ctrl+0")->activated();
  EXPECT_EQ(s.current_full_view, "normal");
  emit shortcut_for("F5")->activated();
  EXPECT_FALSE(s.streaming);
  EXPECT_TRUE(messages.empty());

  // A shortcut added later by a panel is listed too.
  int pressed = 0;
  register_shortcut("Ctrl+Shift+F", "Freeze the traces", [&pressed] { ++pressed; });
  emit shortcut_for("Ctrl+Shift+F")->activated();
  EXPECT_EQ(pressed, 1);

  s.help_button->click();
  QDialog* help = help_dialog();
  ASSERT_NE(help, nullptr);
  EXPECT_TRUE(help->isVisible());
  auto* table = help->findChild<QTableWidget*>("shortcutTable");
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->rowCount(), static_cast<int>(registered_shortcuts().size()));
  EXPECT_EQ(table->item(0, 0)->text(), "F5");
  EXPECT_EQ(table->item(0, 1)->text(), "Start or stop the stream");
  EXPECT_EQ(table->item(table->rowCount() - 1, 1)->text(), "Freeze the traces");

  // With the marker keys the list grew past 720 px: the Help window ran off a 1280 x 720 screen
  // and its buttons with it.
  const QRect saved = s.available_geom;
  s.available_geom = QRect(0, 0, 1280, 720);
  s.help_button->click();
  help = help_dialog();
  EXPECT_LE(help->height(), 720 - 48);
  EXPECT_GE(help->geometry().top(), 24);
  for (QPushButton* button : help->findChildren<QPushButton*>()) {
    EXPECT_TRUE(help->rect().contains(QRect(button->mapTo(help, QPoint(0, 0)), button->size())))
        << button->text().toStdString();
  }
  s.available_geom = saved;

  help->findChild<QPushButton*>("aboutButton")->click();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].title, "About Corvane EEG");
  EXPECT_TRUE(messages[0].text.startsWith("Corvane EEG 0.1.0\n\nBrainFlow "))
      << messages[0].text.toStdString();
  EXPECT_TRUE(messages[0].text.contains("\nQt 5.")) << messages[0].text.toStdString();
  help->hide();
  register_window_shortcuts();
}

class MarkerCountingBoard : public test_support::QuietBoard {
 public:
  void insert_marker(double value) override { values.push_back(value); }
  std::vector<double> values;
};

// A held digit key: after the repeat delay the window system sends the key again 25 times a
// second (109 "Key 1" markers for a 5 s press). A marker is added per press, not per repeat.
TEST_F(WindowControls, HeldMarkerKeyAddsOneMarkerPerPress) {
  State& s = state();
  auto board = std::make_shared<MarkerCountingBoard>();
  s.board = board;
  s.streaming = true;
  s.win->show();
  QApplication::setActiveWindow(s.win);
  ASSERT_TRUE(run_until([&] { return s.win->isActiveWindow(); }, std::chrono::seconds(2)));
  auto key = [&](bool press, bool repeat) {
    QTest::simulateEvent(s.win, press, Qt::Key_1, Qt::NoModifier, QStringLiteral("1"), repeat);
  };
  for (int press = 0; press < 2; ++press) {
    key(true, false);
    for (int repeat = 0; repeat < 10; ++repeat) key(true, true);
    key(false, false);
  }
  s.streaming = false;
  s.board.reset();
  EXPECT_EQ(board->values, (std::vector<double>{1.0, 1.0}));
  EXPECT_TRUE(messages.empty());
}

// A held toggle key (Freeze here; the stream's F5 and the recording's Ctrl+R alike) acts once, not
// once per auto-repeat.
TEST_F(WindowControls, HeldToggleKeyActsOnce) {
  State& s = state();
  s.win->show();
  QApplication::setActiveWindow(s.win);
  ASSERT_TRUE(run_until([&] { return s.win->isActiveWindow(); }, std::chrono::seconds(2)));
  const bool frozen_before = s.time_frozen;
  QTest::simulateEvent(s.win, true, Qt::Key_F, Qt::ControlModifier, QString(), false);
  for (int repeat = 0; repeat < 5; ++repeat)
    QTest::simulateEvent(s.win, true, Qt::Key_F, Qt::ControlModifier, QString(), true);
  QTest::simulateEvent(s.win, false, Qt::Key_F, Qt::ControlModifier, QString(), false);
  EXPECT_NE(s.time_frozen, frozen_before);
  if (s.time_frozen != frozen_before) set_time_frozen(frozen_before);
}

TEST(AboutText, VersionsOfTheApplicationAndItsLibraries) {
  EXPECT_EQ(about_text({"0.1.0", "5.24.0", 116, 127, "5.15.8"}),
            "Corvane EEG 0.1.0\n\nBrainFlow 5.24.0\nliblsl 1.16\nEDFlib 1.27\nQt 5.15.8");
  EXPECT_EQ(about_text({"0.1.0", "not found", 0, 105, "5.15.8"}),
            "Corvane EEG 0.1.0\n\nBrainFlow not found\nliblsl not found\nEDFlib 1.05\nQt 5.15.8");
}

TEST(SetupDialogGeometry, CentredOverTheWindowAndKeptOnTheScreen) {
  // Fits: its own size, centred over the window, below the top edge's frame room.
  EXPECT_EQ(setup_dialog_geometry({900, 700}, {0, 0, 1920, 1040}, {0, 0, 1920, 1080}),
            QRect(510, 170, 900, 700));
  // Too tall for 1280 x 720: as tall as the screen allows less room for a frame.
  EXPECT_EQ(setup_dialog_geometry({900, 1000}, {0, 0, 1280, 720}, {0, 0, 1280, 720}),
            QRect(190, 24, 900, 672));
  // A window moved half off the screen: the dialog stays on it.
  EXPECT_EQ(setup_dialog_geometry({800, 600}, {1500, 0, 1000, 800}, {0, 0, 1920, 1080}),
            QRect(1120, 100, 800, 600));
}

// Device Setup opened maximised, or (without a window manager) at 700 x 480 with one channel row.
TEST_F(WindowControls, DeviceSetupShowsEveryChannelRowOfTheModeAndThePreview) {
  State& s = state();
  const QRect saved = s.available_geom;
  s.available_geom = QRect(0, 0, 1920, 1080);
  for (const char* mode : {"cyton8", "daisy16"}) {
    s.board_mode_combo->setCurrentIndex(s.board_mode_combo->findData(mode));
    show_system_control_panel();
    s.hardware_setup_tabs->setCurrentWidget(s.channel_config_tab);
    QCoreApplication::processEvents();
    QDialog* dialog = s.board_config_dialog;
    EXPECT_FALSE(dialog->isMaximized());
    EXPECT_TRUE(s.available_geom.contains(dialog->geometry())) << mode;
    QTableWidget* table = s.config_channel_table;
    const int rows = std::string(mode) == "cyton8" ? 8 : 16;
    int needed = 0;
    for (int r = 0; r < rows; ++r) needed += table->rowHeight(r);
    EXPECT_GE(table->viewport()->height(), needed) << mode;
    const QPoint preview_bottom =
        s.config_preview_label->mapTo(dialog, QPoint(0, s.config_preview_label->height()));
    EXPECT_LE(preview_bottom.y(), dialog->height()) << mode;
    EXPECT_TRUE(s.config_preview_label->isVisible());
    dialog->hide();
  }
  s.board_mode_combo->setCurrentIndex(s.board_mode_combo->findData("cyton8"));
  s.available_geom = saved;
}

// With no port chosen, Connect tried the first port listed (often a built-in UART).
TEST_F(WindowControls, ConnectWithoutAUsbPortOpensDeviceSetup) {
  State& s = state();
  s.demo_port.clear();
  s.port_chosen_by_user = false;
  s.port_combo->clear();
  s.port_combo->addItem("/dev/ttyS0  |  ttyS0", "/dev/ttyS0");
  s.connect_button->click();
  EXPECT_TRUE(s.board_config_dialog->isVisible());
  EXPECT_FALSE(s.board_prepared);
  EXPECT_TRUE(messages.empty());
  s.board_config_dialog->hide();
}

// A board whose release looks at the window: the controls that use the board must not look
// usable while the disconnect runs.
class WatchingBoard : public test_support::QuietBoard {
 public:
  void release_session() override {
    const State& s = state();
    for (QPushButton* b : {s.start_button, s.stop_button, s.start_logging_button,
                           s.stop_logging_button, s.impedance_button, s.connect_button}) {
      if (b->isEnabled()) enabled_during_release << b->text();
    }
  }
  QStringList enabled_during_release;
};

TEST_F(WindowControls, DisconnectRestoresTheTitleAndDisablesTheBoardsControlsWhileItRuns) {
  State& s = state();
  auto board = std::make_shared<WatchingBoard>();
  s.board = board;
  s.board_prepared = true;
  set_connected_ui(true);
  s.win->setWindowTitle("Corvane EEG - 16ch Cyton + Daisy - FS = 125 Hz");
  disconnect_board();
  EXPECT_TRUE(board->enabled_during_release.isEmpty())
      << board->enabled_during_release.join(", ").toStdString();
  EXPECT_EQ(s.win->windowTitle(), "Corvane EEG - Time Series | Spectrum | Head Plot");
  EXPECT_EQ(s.status_board_label->text(), "Disconnected");
  EXPECT_TRUE(s.connect_button->isEnabled());
  EXPECT_FALSE(s.start_button->isEnabled());
}

}  // namespace
}  // namespace corvane
