// The main window as it stands before any board is connected: start-up state, action emphasis,
// session info toggle, sizes, panel views and the two ways out.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QDoubleSpinBox>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>

#include "gui/app.h"
#include "gui/bar_fitting.h"
#include "gui/board_config_panel.h"
#include "gui/dialogs.h"
#include "state.h"

namespace corvane {
namespace {

class MainWindowTest : public testing::Test {
 protected:
  // Any message box fails the test. Standard output is captured while build_app runs, so the
  // start-up text can be checked later. The window is built once for the whole suite, so each test
  // puts back what it changes.
  static void SetUpTestSuite() {
    set_message_handler([](MessageKind, const QString& title, const QString& text) {
      ADD_FAILURE() << "unexpected message box: " << title.toStdString() << ": "
                    << text.toStdString();
    });
    testing::internal::CaptureStdout();
    build_app();
    startup_output = new std::string(testing::internal::GetCapturedStdout());
  }
  // Allocated on the heap and kept for the life of the suite.
  static std::string* startup_output;
};
std::string* MainWindowTest::startup_output = nullptr;

// Keys typed right after a box or a file dialog closed reached no window: without a window
// manager nothing gave the main window its focus back.
TEST_F(MainWindowTest, MainWindowHasTheFocusBackWhenADialogCloses) {
  State& s = state();
  s.win->show();
  s.win->activateWindow();
  QApplication::processEvents();
  // Each timer polls every 20 ms for the active modal widget, then closes it and deletes itself.
  // It is started before the blocking call, so it fires inside the dialog's own event loop.
  const auto close_the_dialog_once_shown = [] {
    auto* timer = new QTimer();
    QObject::connect(timer, &QTimer::timeout, [timer] {
      if (QWidget* dialog = QApplication::activeModalWidget()) {
        dialog->close();
        timer->stop();
        timer->deleteLater();
      }
    });
    timer->start(20);
  };
  for (const char* dialog : {"question", "save", "open"}) {
    SCOPED_TRACE(dialog);
    close_the_dialog_once_shown();
    const std::string which = dialog;
    if (which == "question") {
      ask_question("Go on?", "Go on?", "Go on", s.win);
    } else if (which == "save") {
      ask_save_file_name(s.win, "Save", QDir::tempPath(), "All Files (*)");
    } else {
      ask_open_file_name(s.win, "Open", QDir::tempPath(), "All Files (*)");
    }
    QApplication::processEvents();
    EXPECT_EQ(QApplication::activeWindow(), s.win);
    QWidget* focus = QApplication::focusWidget();
    // Focus must be on the window itself or on one of its children.
    EXPECT_TRUE(focus == s.win || s.win->isAncestorOf(focus));
  }
}

TEST_F(MainWindowTest, StartsDisconnectedWithPlaceholders) {
  const State& s = state();
  EXPECT_EQ(*startup_output, "Corvane final self-check: OK\n");
  EXPECT_EQ(s.FS, 250);
  EXPECT_EQ(s.EEG_CHANNEL_COUNT, 8);
  EXPECT_EQ(s.BOARD_MODE, "cyton8");
  EXPECT_TRUE(s.selected_channels.empty());
  EXPECT_EQ(s.raw_ring.rows(), 0);
  // The rings hold 20 s; the rows show 5 s of them.
  EXPECT_EQ(s.raw_ring.cols(), 5000);
  EXPECT_EQ(s.time_bp_ring.cols(), 5000);
  // At 250 Hz, 5000 columns are 20 s and 1250 samples are 5 s.
  EXPECT_EQ(s.DISPLAY_WINDOW_SAMPLES, 1250);
  EXPECT_EQ(s.electrode_channel_assignments.size(), 8u);

  EXPECT_TRUE(s.connect_button->isEnabled());
  for (QPushButton* b : {s.disconnect_button, s.start_button, s.stop_button, s.start_logging_button,
                         s.stop_logging_button, s.impedance_button}) {
    EXPECT_FALSE(b->isEnabled()) << b->text().toStdString();
  }
  EXPECT_EQ(s.connect_button->objectName(), "primaryButton");
  EXPECT_EQ(s.disconnect_button->objectName(), "destructiveButton");
  EXPECT_EQ(s.start_logging_button->objectName(), "recordingButton");
  EXPECT_TRUE(s.session_info_panel->isHidden());
  EXPECT_TRUE(s.header_recording_badge->isHidden());
  EXPECT_TRUE(s.bottom_bar->isHidden());
  // The bar's parent layout does not hold it.
  EXPECT_EQ(s.bottom_bar->parentWidget()->layout()->indexOf(s.bottom_bar), -1)
      << "the bottom bar is never placed in the window";
  EXPECT_EQ(s.connection_status_label->text(), "\u25cf Disconnected");
  EXPECT_EQ(s.connection_status_detail_label->text(),
            "Select a COM port and board mode, then Connect.");
  EXPECT_EQ(s.stream_status_label->text(), "Stream: idle");

  ASSERT_EQ(s.time_scroll_layout->count(), 1);
  QWidget* placeholder = s.time_scroll_layout->itemAt(0)->widget();
  ASSERT_NE(placeholder, nullptr);
  auto* open_setup = placeholder->findChild<QPushButton*>();
  ASSERT_NE(open_setup, nullptr);
  EXPECT_EQ(open_setup->text(), "Open Device Setup");
  EXPECT_EQ(open_setup->objectName(), "primaryButton");
  EXPECT_EQ(placeholder->findChild<QLabel*>()->text(),
            "No EEG stream is currently active.\nStart streaming to display real-time channel "
            "signals.");
  open_setup->click();
  // The placeholder's button opens the device setup.
  EXPECT_TRUE(s.board_config_dialog->isVisible()) << "the placeholder opens the device setup";
  s.board_config_dialog->hide();
}

TEST_F(MainWindowTest, HeaderControlsHaveTheirStartCaptions) {
  const State& s = state();
  EXPECT_EQ(s.time_bp_button->text(), "\u2713 Band-pass Filter");
  EXPECT_TRUE(s.time_bp_button->isChecked());
  EXPECT_EQ(s.time_window_label->text(), "Window:");
  EXPECT_EQ(s.time_window_combo->currentText(), "5 s");
  EXPECT_EQ(s.time_scale_combo->currentText(), "Auto");
  EXPECT_EQ(s.time_sweep_combo->currentText(), "Scroll");
  EXPECT_EQ(s.time_notch_freq_combo->currentText(), "60 Hz");
  EXPECT_FALSE(s.time_freeze_button->isChecked());
  EXPECT_TRUE(s.time_hidden_button->isHidden()) << "shown only while a row is hidden";
  EXPECT_EQ(s.fft_ymax_combo->currentText(), "Auto");
  EXPECT_EQ(s.fft_filter_button->text(), "\u2713 Filtered");
  EXPECT_TRUE(s.target_freq_spin->isHidden()) << "only the target metric shows it";
  EXPECT_FALSE(s.heat_min_spin->isHidden());
}

TEST_F(MainWindowTest, EmphasisFollowsTheState) {
  State& s = state();
  struct Case {
    bool prepared, logging, streaming;
    QPushButton* emphasised;
    const char* role;
  };
  // With no board the connect button is emphasised whatever the other flags say. When prepared,
  // logging comes first, then streaming with Stop, then Start. Disconnect and start-logging keep
  // their roles in all cases.
  const std::vector<Case> cases = {
      {false, true, true, s.connect_button, "primaryButton"},
      {true, true, true, s.stop_logging_button, "recordingButton"},
      {true, false, true, s.stop_button, "primaryButton"},
      {true, false, false, s.start_button, "primaryButton"},
  };
  for (const auto& c : cases) {
    s.board_prepared = c.prepared;
    s.logging_active = c.logging;
    s.streaming = c.streaming;
    update_action_hierarchy();
    for (QPushButton* b :
         {s.connect_button, s.start_button, s.stop_button, s.stop_logging_button}) {
      EXPECT_EQ(b->objectName(), b == c.emphasised ? c.role : "") << b->text().toStdString();
    }
    EXPECT_EQ(s.disconnect_button->objectName(), "destructiveButton");
    EXPECT_EQ(s.start_logging_button->objectName(), "recordingButton");
    // The logging time gets its red tint only while logging.
    EXPECT_EQ(s.logging_time_label->styleSheet().contains("#ff8a80"), c.logging);
  }
  // Restores the disconnected state for the shared window.
  s.board_prepared = s.logging_active = s.streaming = false;
  update_action_hierarchy();
}

TEST_F(MainWindowTest, SessionInfoToggleShowsAndHidesTheStatusLine) {
  State& s = state();
  toggle_session_info();
  EXPECT_FALSE(s.session_info_panel->isHidden());
  EXPECT_EQ(s.session_info_toggle_button->text(), "Session Info \u25b4");
  toggle_session_info();
  EXPECT_TRUE(s.session_info_panel->isHidden());
  EXPECT_EQ(s.session_info_toggle_button->text(), "Session Info \u25be");
}

// Streaming 16 channels, the session info line ran to about 1500 px and, shown, made the window
// wider than a 1280 px screen: the right-hand buttons and panels went off the screen's edge.
TEST_F(MainWindowTest, SessionInfoWidenedTheWindowPast1280Pixels) {
  State& s = state();
  s.stream_status_label->setText(
      "Stream: /dev/pts/1 \u2022 selected 16/16ch \u2022 FS 125 Hz \u2022 display 5s \u2022 BP "
      "1-50 Hz + "
      "60 Hz notch active, mostly after BP cutoff \u2022 FFT (Filtered, Linear) + Head Plot "
      "\u2022 EEG ch01 4497.2\u20264626.5 \u00b5V");
  s.win->show();
  toggle_session_info();
  s.win->resize(1280, 720);
  QCoreApplication::processEvents();
  EXPECT_LE(s.win->minimumSizeHint().width(), 1280);
  EXPECT_EQ(s.win->width(), 1280);
  for (QLabel* label : s.session_info_panel->findChildren<QLabel*>()) {
    // Hidden labels are skipped.
    if (!label->isVisibleTo(s.win)) continue;
    EXPECT_TRUE(s.session_info_panel->rect().contains(label->geometry()))
        << label->text().toStdString();
    // heightForWidth gives the height the wrapped text needs at this width.
    EXPECT_GE(label->height(), label->heightForWidth(label->width()))
        << "wrapped lines shown whole: " << label->text().toStdString();
  }
  toggle_session_info();
  s.win->hide();
  s.stream_status_label->setText("Stream: idle");
}

// The Marker button's menu is a window of its own: its value and label fields kept a white base
// under the window's light text and could not be read.
TEST_F(MainWindowTest, MarkerMenuFieldsWereLightTextOnWhite) {
  State& s = state();
  for (QWidget* field :
       {static_cast<QWidget*>(s.marker_value_spin), static_cast<QWidget*>(s.marker_label_edit)}) {
    // Applies the style sheet before the grab; the pixel at the centre of row 3 must be dark, with
    // lightness under 80.
    field->ensurePolished();
    const QImage image = field->grab().toImage();
    EXPECT_LT(image.pixelColor(image.width() / 2, 3).lightness(), 80)
        << field->metaObject()->className();
  }
}

TEST_F(MainWindowTest, SizesAreTruncatedNotRounded) {
  // Each expectation pins a truncated result; at width 0 the second pane still gets 2.
  EXPECT_EQ(normal_window_size(QRect(0, 0, 990, 730)), QSize(970, 693));
  EXPECT_EQ(splitter_default_sizes(999), std::make_pair(479, 520));
  EXPECT_EQ(splitter_default_sizes(1000), std::make_pair(480, 520));
  EXPECT_EQ(splitter_default_sizes(0), std::make_pair(0, 2));
}

TEST_F(MainWindowTest, PanelViewVisibility) {
  State& s = state();
  struct Case {
    const char* mode;
    bool left, right, fft, heat;
  };
  const std::vector<Case> cases = {
      {"time", true, false, true, true},  {"normal", true, true, true, true},
      {"fft", false, true, true, false},  {"heatmap", false, true, false, true},
      {"normal", true, true, true, true},
  };
  for (const auto& c : cases) {
    apply_panel_view(c.mode);
    EXPECT_EQ(s.current_full_view, c.mode);
    EXPECT_EQ(!s.left_panel_widget->isHidden(), c.left) << c.mode;
    EXPECT_EQ(!s.right_splitter->isHidden(), c.right) << c.mode;
    EXPECT_EQ(!s.fft_panel_widget->isHidden(), c.fft) << c.mode;
    EXPECT_EQ(!s.heatmap_panel_widget->isHidden(), c.heat) << c.mode;
  }
  // A full-view toggle pressed twice comes back to the normal view.
  s.fft_full_button->click();
  EXPECT_EQ(s.current_full_view, "fft");
  s.fft_full_button->click();
  EXPECT_EQ(s.current_full_view, "normal");
}

// On 1280 to 1536 px screens the right-hand controls of the bars and headers were cut off: each
// control must lie inside its bar or header and get at least the width it needs.
TEST_F(MainWindowTest, HeaderControlsAreNotCutFrom1280PixelsUp) {
  State& s = state();
  // The window's minimum must fit in 1280 px, or the resize below could not take.
  EXPECT_LE(s.win->minimumSizeHint().width(), 1280);
  s.win->show();
  for (const QSize size : {QSize(1280, 720), QSize(1366, 768), QSize(1920, 1080)}) {
    s.win->resize(size);
    QCoreApplication::processEvents();
    // The splitter ratio is set after the resize, then events run again so the layout settles.
    set_main_splitter_default_ratio();
    QCoreApplication::processEvents();
    ASSERT_EQ(s.win->size(), size);
    for (QWidget* bar : {s.system_bar, s.control_bar, s.time_header, s.fft_header, s.heat_header}) {
      for (QWidget* w : bar->findChildren<QWidget*>()) {
        // Only buttons, labels, combos and spin boxes count as controls.
        const bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<QLabel*>(w) ||
                             qobject_cast<QComboBox*>(w) || qobject_cast<QAbstractSpinBox*>(w);
        if (!control || !w->isVisibleTo(s.win)) continue;
        const QString what =
            QString("%1x%2 %3 \"%4\"")
                .arg(size.width())
                .arg(size.height())
                .arg(w->metaObject()->className())
                .arg(qobject_cast<QAbstractButton*>(w) ? qobject_cast<QAbstractButton*>(w)->text()
                     : qobject_cast<QLabel*>(w)        ? qobject_cast<QLabel*>(w)->text()
                                                       : QString());
        const QRect in_bar(w->mapTo(bar, QPoint(0, 0)), w->size());
        EXPECT_TRUE(bar->rect().contains(in_bar)) << what.toStdString();
        // A maximum width set on purpose bounds the minimum, as layouts bound it.
        EXPECT_GE(w->width(), std::min(w->minimumSizeHint().width(), w->maximumWidth()))
            << what.toStdString();
        // The spin box's value must fit in its line edit beside the step buttons.
        if (auto* spin = qobject_cast<QAbstractSpinBox*>(w)) {
          const QLineEdit* edit = spin->findChild<QLineEdit*>();
          EXPECT_GE(edit->contentsRect().width(),
                    edit->fontMetrics().horizontalAdvance(spin->text()))
              << "value beside the step buttons: " << what.toStdString();
        }
        EXPECT_TRUE(s.win->rect().contains(QRect(w->mapTo(s.win, QPoint(0, 0)), w->size())))
            << what.toStdString();
      }
    }
  }
  EXPECT_GE(s.time_window_label->width(),
            s.time_window_label->fontMetrics().horizontalAdvance("Window:"))
      << "the caption is shown whole";
  s.win->hide();
}

// Connected to a Cyton with a Daisy and streaming, the status pill's long detail line took the
// room of the buttons beside it at 1280 px: "Device Setup" lost its end and the detail was cut
// mid-word at the pill's edge. The buttons keep their captions whole and apart; the pill's lines
// show whole or end in an ellipsis with the whole line as the tooltip.
TEST_F(MainWindowTest, LongStatusPillCutTheTopBarButtonsAt1280Pixels) {
  State& s = state();
  const QString daisy =
      "16ch Cyton + Daisy \u00b7 /dev/pts/0 \u00b7 FS = 125 Hz \u2022 Daisy detected \u00b7 16ch";
  const QString refused =
      daisy + " \u00b7 Channel settings refused: Ch1, Ch2, Ch3, Ch4, Ch5, Ch6, Ch7, Ch8";
  s.board_prepared = true;
  s.streaming = true;
  set_connected_ui(true);
  s.start_button->setEnabled(false);
  s.stop_button->setEnabled(true);
  update_action_hierarchy();
  s.win->show();
  for (const QString& detail : {daisy, refused}) {
    // Both details are checked at three widths; only the pill's lines may give way.
    update_connection_status("Connected", detail, detail == daisy, detail != daisy);
    EXPECT_LE(s.win->minimumSizeHint().width(), 1280) << "the pill does not widen the window";
    for (const int width : {1280, 1366, 1920}) {
      s.win->resize(width, 720);
      QCoreApplication::processEvents();
      ASSERT_EQ(s.win->width(), width);
      const std::string at = std::to_string(width) + " px, " + detail.toStdString();
      for (QHBoxLayout* bar : {s.system_bar_layout, s.control_bar_layout}) {
        QWidget* previous = nullptr;
        for (int i = 0; i < bar->count(); ++i) {
          QWidget* w = bar->itemAt(i)->widget();
          if (!w || !w->isVisibleTo(s.win)) continue;
          const auto* button = qobject_cast<QPushButton*>(w);
          const std::string what = (button ? button->text().toStdString() : "") + " at " + at;
          if (button) EXPECT_GE(w->width(), w->sizeHint().width()) << "caption cut: " << what;
          if (previous) {
            // Each visible widget must start right of where the previous one ends.
            EXPECT_LT(previous->geometry().right(), w->geometry().left()) << "overlap: " << what;
          }
          previous = w;
        }
        ASSERT_NE(previous, nullptr);
        // The last visible widget must end within the bar's parent.
        EXPECT_LE(previous->geometry().right(), bar->parentWidget()->width()) << at;
      }
      const std::pair<QLabel*, QString> lines[] = {{s.connection_status_label, "\u25cf Connected"},
                                                   {s.connection_status_detail_label, detail}};
      for (const auto& [label, whole] : lines) {
        const auto* elided = dynamic_cast<ElidedLabel*>(label);
        ASSERT_NE(elided, nullptr);
        EXPECT_EQ(label->text(), whole) << "the pill keeps its whole text";
        // shown_text is the painted text, while text() keeps the whole line.
        const QString shown = elided->shown_text();
        EXPECT_LE(label->fontMetrics().horizontalAdvance(shown), label->contentsRect().width())
            << shown.toStdString() << " at " << at;
        if (shown == whole) {
          EXPECT_EQ(label->toolTip(), "") << at;
        } else {
          EXPECT_TRUE(shown.endsWith("\u2026")) << shown.toStdString() << " at " << at;
          // Without its ellipsis, the shown text must be a prefix of the whole line.
          EXPECT_TRUE(whole.startsWith(shown.chopped(1))) << shown.toStdString() << " at " << at;
          EXPECT_EQ(label->toolTip(), whole) << at;
        }
      }
      if (detail == refused && width == 1280) {
        EXPECT_EQ(s.connection_status_detail_label->toolTip(), refused) << "too long to fit";
      }
      if (detail == daisy && width >= 1366) {
        EXPECT_EQ(s.connection_status_detail_label->toolTip(), "") << "room for it at " << at;
      }
    }
  }
  // Puts the shared window back in its disconnected state.
  s.win->hide();
  s.streaming = false;
  s.board_prepared = false;
  set_connected_ui(false);
  s.stop_button->setEnabled(false);
  update_action_hierarchy();
  update_connection_status("Disconnected", "Select a COM port and board mode, then Connect.");
}

TEST_F(MainWindowTest, ExitAndWindowCloseEndTheEventLoopWithZero) {
  State& s = state();
  s.win->show();
  // A zero-delay shot runs once exec has entered its loop; the close button ends the loop with 0
  // and disables itself.
  QTimer::singleShot(0, [] { state().close_button->click(); });
  EXPECT_EQ(s.app->exec(), 0);
  EXPECT_FALSE(s.close_button->isEnabled());

  // Re-enabled so the window closes again in the second case.
  s.close_button->setEnabled(true);
  s.win->show();
  QTimer::singleShot(0, [] { state().win->close(); });
  EXPECT_EQ(s.app->exec(), 0);
  // Closing the window ends the loop with 0 as well and leaves the window hidden.
  EXPECT_FALSE(s.win->isVisible());
}

}  // namespace
}  // namespace corvane
