// The impedance dialog on the real window: channel list, result rows and colours, refusals and
// the channels a test is started with. The board is a fake behind the board interface; the
// worker's own board steps are covered by the unit and integration tests.
#include <gtest/gtest.h>

#include <unistd.h>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QThread>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "gui/dialogs.h"
#include "gui/headplot_panel.h"
#include "gui/impedance_panel.h"
#include "gui/theme.h"
#include "hardware/acquisition.h"
#include "hardware/board_service.h"
#include "hardware/impedance_service.h"
#include "logging_utils.h"
#include "state.h"

namespace corvane {
namespace {

// Stands for a value the worker could not measure; the result cases below expect it to print as an
// empty cell.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Answers every command and records the calls made from the GUI thread.
class QuietBoard : public BoardInterface {
 public:
  // Only calls made on the thread that owns the application object land here, so a test can
  // require that the GUI thread never reached the board, while calls from the worker thread go
  // unrecorded.
  std::vector<std::string> gui_thread_calls;
  void prepare_session() override {}
  // Every command gets the same reply and is accepted; a call from the GUI thread is recorded as
  // "config " followed by the command.
  std::string config_board(const std::string& config) override {
    note("config " + config);
    return "Success$$$";
  }
  void start_stream(int) override { note("start_stream"); }
  // Any read returns an empty block: nine rows and no sample columns.
  RowMatrix get_board_data() override { return RowMatrix(9, 0); }
  void stop_stream() override {}
  void release_session() override {}
  bool is_prepared() override { return true; }
  int board_id() const override { return CYTON_BOARD; }

 private:
  // Compares the calling thread with the application's thread and drops the call from the record
  // on any other thread.
  void note(const std::string& call) {
    if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
      gui_thread_calls.push_back(call);
    }
  }
};

class ImpedancePanel : public test_support::AppTest {
 protected:
  // Waits for a running test first, so the board is not dropped while a test is still running. It
  // then resets every shared State field these tests touch and rebuilds the channel list and
  // table, so the next test starts with an idle, empty panel.
  void TearDown() override {
    wait_for_impedance_test_to_end(5000);
    State& s = state();
    s.board.reset();
    s.board_prepared = false;
    s.streaming = false;
    s.selected_channels.clear();
    refresh_impedance_channels();
    set_impedance_ui_running(false);
    reset_impedance_table();
    AppTest::TearDown();
  }

  // Installs a fresh fake as the shared board, marks it prepared and numbers the EEG channels 1 to
  // channels (8 gives {1,...,8}). It does not refresh the panel itself; callers call
  // refresh_impedance_channels where the combo must follow. The board is returned so a test can
  // read its recorded calls.
  static std::shared_ptr<QuietBoard> fake_connection(int channels) {
    State& s = state();
    auto board = std::make_shared<QuietBoard>();
    s.board = board;
    s.board_prepared = true;
    s.EEG_CHANNEL_COUNT = channels;
    s.eeg_channels.clear();
    for (int c = 1; c <= channels; ++c) s.eeg_channels.push_back(c);
    return board;
  }

  // Rows are channel minus one, so Ch16 is row 15.
  static QTableWidgetItem* item(int row, int column) {
    return state().impedance_table->item(row, column);
  }
};

// With no board the combo and table fall back to 16 channels, and only the duration can be
// changed.
TEST_F(ImpedancePanel, BeforeConnectingListsSixteenChannelsAndOffersNoTest) {
  State& s = state();
  show_impedance_dialog();
  EXPECT_EQ(s.impedance_dialog->windowTitle(), "Corvane EEG - Impedance Test");
  EXPECT_FALSE(s.impedance_dialog->isModal());
  ASSERT_EQ(s.impedance_channel_combo->count(), 16);
  EXPECT_EQ(s.impedance_channel_combo->itemText(15), "Ch16");
  EXPECT_FALSE(s.impedance_test_one_button->isEnabled());
  EXPECT_FALSE(s.impedance_test_selected_button->isEnabled());
  EXPECT_FALSE(s.impedance_stop_button->isEnabled());
  EXPECT_TRUE(s.impedance_duration_spin->isEnabled());
  EXPECT_EQ(s.impedance_table->rowCount(), 16);
  EXPECT_EQ(item(15, 0)->text(), "Ch16");
  EXPECT_EQ(s.impedance_input_combo->currentText(), "N input");
  s.impedance_dialog->hide();
}

TEST_F(ImpedancePanel, RefreshKeepsTheChosenChannelWhileItIsStillListed) {
  State& s = state();
  // Set on the 16-entry list that is shown before any connection.
  s.impedance_channel_combo->setCurrentIndex(4);  // Ch5
  fake_connection(8);
  // Ch5 is still within 8 channels, so the refresh keeps it chosen.
  refresh_impedance_channels();
  EXPECT_EQ(s.impedance_channel_combo->count(), 8);
  EXPECT_EQ(s.impedance_channel_combo->currentText(), "Ch5");

  fake_connection(16);
  refresh_impedance_channels();
  s.impedance_channel_combo->setCurrentIndex(11);  // Ch12: gone in 8-channel mode
  fake_connection(8);
  refresh_impedance_channels();
  // Ch12 is past 8 channels, so the combo falls back to its first entry.
  EXPECT_EQ(s.impedance_channel_combo->currentText(), "Ch1");
}

// Vrms is shown with two decimals and kΩ with one: 110.866 gives "110.87" and 21.107 gives "21.1".
// NaN gives empty cells. The colour follows the status: "No data" takes the very-high colour, and
// a status the panel does not know ("Bad row") takes the unknown colour.
TEST_F(ImpedancePanel, ResultRowsShowValuesStatusColoursAndTheStatusLine) {
  struct Case {
    int channel;
    double vrms, kohm;
    QString status, vrms_text, kohm_text, colour, line;
  };
  for (const Case& c : {
           Case{1, 110.866, 21.107, "Good", "110.87", "21.1", theme::IMPEDANCE_GOOD,
                "Status: Ch1 = 21.1 kΩ (Good)"},
           Case{4, NaN, NaN, "No data", "", "", theme::IMPEDANCE_VERY_HIGH,
                "Status: Ch4 =  kΩ (No data)"},
           Case{16, NaN, NaN, "Bad row", "", "", theme::IMPEDANCE_UNKNOWN,
                "Status: Ch16 =  kΩ (Bad row)"},
       }) {
    on_impedance_result(c.channel, c.vrms, c.kohm, c.status);
    const int row = c.channel - 1;
    EXPECT_EQ(item(row, 0)->text(), QString("Ch%1").arg(c.channel));
    // The input column shows the chosen input, "N input" by default as the first test checks.
    EXPECT_EQ(item(row, 2)->text(), "N input");
    EXPECT_EQ(item(row, 3)->text(), c.vrms_text);
    EXPECT_EQ(item(row, 4)->text(), c.kohm_text);
    EXPECT_EQ(item(row, 5)->text(), c.status);
    EXPECT_EQ(item(row, 5)->foreground().color(), QColor(c.colour)) << c.status.toStdString();
    EXPECT_EQ(state().impedance_status_label->text(), c.line);
  }
  // A channel outside the table changes nothing.
  on_impedance_result(17, 1.0, 1.0, "Good");
  // The label still shows the Ch16 line, so channel 17 neither wrote a row nor changed the status
  // line.
  EXPECT_EQ(state().impedance_status_label->text(), "Status: Ch16 =  kΩ (Bad row)");

  reset_impedance_table();
  // Clearing keeps the channel names and blanks only the results.
  EXPECT_EQ(item(0, 0)->text(), "Ch1");
  EXPECT_EQ(item(0, 5)->text(), "");
  EXPECT_EQ(state().impedance_status_label->text(), "Status: table cleared");
}

// Opened while streaming, the dialog only refused; now one click stops the stream and tests.
TEST_F(ImpedancePanel, TestWhileStreamingOffersToStopTheStreamAndThenTests) {
  State& s = state();
  fake_connection(8);
  s.streaming = true;
  // The fixture then answers yes to each question and records its prompt in questions.
  accept_questions = true;
  start_impedance_test({2});
  EXPECT_EQ(questions, std::vector<QString>{"Stop the stream and test?"});
  // Accepting the prompt stopped the stream before the worker was started.
  EXPECT_FALSE(s.streaming);
  ASSERT_NE(s.impedance_thread, nullptr);
  EXPECT_EQ(s.impedance_thread->channels(), std::vector<int>{2});
  EXPECT_TRUE(messages.empty());
  // True means the worker ended within the bound.
  EXPECT_TRUE(wait_for_impedance_test_to_end(5000));
}

TEST_F(ImpedancePanel, TableNamesEachChannelsElectrodeAndFoldsTheCalibrationNotes) {
  State& s = state();
  // Maps the 8-channel layout, giving Ch1 O1 and Ch8 C4; channels past 8 get an em dash.
  apply_default_headplot_assignments(8, false);
  show_impedance_dialog();
  EXPECT_EQ(s.impedance_table->horizontalHeaderItem(1)->text(), "Electrode");
  EXPECT_EQ(item(0, 1)->text(), "O1");
  EXPECT_EQ(item(7, 1)->text(), "C4");
  EXPECT_EQ(item(8, 1)->text(), "\u2014");  // Ch9 feeds no electrode in 8-channel mode
  on_impedance_result(1, 110.0, 21.0, "Good");
  // A result leaves the electrode column alone.
  EXPECT_EQ(item(0, 1)->text(), "O1");

  // The notes keep their text, folded away behind a button that also shows them as its tip.
  EXPECT_FALSE(s.impedance_note_label->isVisible());
  EXPECT_TRUE(s.impedance_note_label->text().startsWith("General impedance calibration"));
  EXPECT_EQ(s.impedance_help_button->toolTip(), s.impedance_note_label->text());
  s.impedance_help_button->click();
  EXPECT_TRUE(s.impedance_note_label->isVisible());
  s.impedance_help_button->click();
  EXPECT_FALSE(s.impedance_note_label->isVisible());

  // Every button shows its whole caption ("Export CSV…" was cut to "xport CSV.").
  QCoreApplication::processEvents();
  for (QPushButton* button : s.impedance_dialog->findChildren<QPushButton*>()) {
    EXPECT_GE(button->width(), button->sizeHint().width()) << button->text().toStdString();
  }
  s.impedance_dialog->hide();
}

TEST_F(ImpedancePanel, StartChecksItsPreconditionsAndKeepsValidChannelsInOrder) {
  State& s = state();
  // No board yet, so this is refused as "Board not connected".
  start_impedance_test({1});
  fake_connection(8);
  s.streaming = true;
  // Declining the offer to stop the stream changes nothing.
  start_impedance_test({1});
  EXPECT_EQ(questions, std::vector<QString>{"Stop the stream and test?"});
  EXPECT_TRUE(s.streaming);
  s.streaming = false;
  // 20, 0 and -3 all lie outside 1 to 8, so no channel is left and the start is refused as "No
  // channels".
  start_impedance_test({20, 0, -3});
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].title, "Board not connected");
  EXPECT_EQ(messages[0].text, "Connect the OpenBCI board first.");
  EXPECT_EQ(messages[1].title, "No channels");
  EXPECT_EQ(messages[1].text, "No valid channels selected for impedance testing.");
  EXPECT_EQ(s.impedance_thread, nullptr);

  // The out-of-range 20 is dropped, while the duplicate 3 is kept and the order is kept, giving
  // {3, 3}.
  start_impedance_test({3, 20, 3});
  ASSERT_NE(s.impedance_thread, nullptr);
  EXPECT_EQ(s.impedance_thread->channels(), (std::vector<int>{3, 3}));
  EXPECT_TRUE(board_busy_with_impedance());
  EXPECT_EQ(s.impedance_status_label->text(),
            "Status: starting impedance test ... general calibration, zero=20.0 µV");
  // A second start while one runs is refused, not queued.
  start_impedance_test({1});
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[2].title, "Impedance test running");

  EXPECT_TRUE(wait_for_impedance_test_to_end(5000));
  // Once the worker has ended the board is free, the status reads finished and the buttons are
  // usable again.
  EXPECT_FALSE(board_busy_with_impedance());
  EXPECT_EQ(s.impedance_status_label->text(), "Status: finished");
  EXPECT_TRUE(s.impedance_test_one_button->isEnabled());
}

TEST_F(ImpedancePanel, NothingOnTheGuiThreadReachesTheBoardWhileATestRuns) {
  State& s = state();
  const auto board = fake_connection(8);
  // A channel selection is set so the stream starts below have channels to use.
  s.selected_board_channels = {1};
  s.selected_channels = {"EEG ch01"};
  start_impedance_test({1});
  ASSERT_TRUE(board_busy_with_impedance());

  start_acquisition();
  start_logging();  // starts the stream first
  // As after a disconnect whose wait for the worker ran out.
  s.board_prepared = false;
  // Refused because the worker still holds the board, even though board_prepared reads false.
  connect_board();
  s.board_prepared = true;

  // One refusal each from the acquisition start, the logging start (through its stream start) and
  // the connect.
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].title, "Impedance test running");
  EXPECT_EQ(messages[0].text, "Stop the impedance test before starting the stream.");
  EXPECT_EQ(messages[1].text, "Stop the impedance test before starting the stream.");
  EXPECT_EQ(messages[2].text, "Wait for the impedance test to end before connecting.");
  EXPECT_FALSE(s.streaming);
  EXPECT_FALSE(s.logging_active);
  // No call reached the fake from the GUI thread.
  EXPECT_EQ(board->gui_thread_calls, std::vector<std::string>{});
  // The dialog holds the test's only Stop, so it can be reopened.
  EXPECT_TRUE(s.impedance_button->isEnabled());
  s.selected_board_channels.clear();
  s.selected_channels.clear();
}

// The head plot's impedance view of a known set of results on the 8-channel layout (Ch1 O1,
// Ch2 Oz, Ch3 O2, Ch4 P3).
TEST_F(ImpedancePanel, HeadPlotColoursElectrodesByTheLastStatusWithTheirKohm) {
  State& s = state();
  apply_default_headplot_assignments(8, false);
  s.selected_electrode_node.reset();
  create_right_heatmap_layout();
  QComboBox* metric = s.heat_metric_combo;
  // The impedance metric appears only once a result exists.
  EXPECT_EQ(metric->findData("impedance"), -1);

  on_impedance_result(1, 110.866, 21.107, "Good");
  on_impedance_result(2, 720.0, 312.44, "Very high");
  on_impedance_result(3, NaN, NaN, "No data");
  // No electrode in this layout takes channel 12, so it colours no spot.
  on_impedance_result(12, 110.0, 20.0, "Good");  // on no electrode of this layout
  const int index = metric->findData("impedance");
  ASSERT_GE(index, 0);
  EXPECT_EQ(metric->itemText(index), "Impedance (kΩ)");
  metric->setCurrentIndex(index);
  // Impedance colours come from the status, so the range spin box is hidden.
  EXPECT_FALSE(s.heat_min_spin->isVisibleTo(s.heat_header));

  // While streaming the amplitude view would lay a map under the spots; this one never does.
  s.streaming = true;
  s.selected_channels = {"EEG ch01", "EEG ch02"};
  // Two rows of 500 samples, 5.0 and 50.0: amplitude data the amplitude view would map. Here no
  // contour image is made and the colour bar stays hidden.
  RowMatrix block = RowMatrix::Constant(2, 500, 5.0);
  block.row(1).setConstant(50.0);
  update_heatmap_display(block);
  EXPECT_EQ(s.heatmap_contour_img, nullptr);
  EXPECT_FALSE(s.heatmap_colorbar_scatter->visible());

  // Re-testing a channel recolours its electrode at once.
  on_impedance_result(1, 500.0, 150.0, "High");

  // The colour the test expects for electrodes with no result, both those assigned but untested
  // and those not assigned.
  const QColor grey(150, 155, 165, 140);
  struct Case {
    int node;
    QColor colour;
    QString caption;
  };
  // Maps each spot's "node" value to its brush colour; the layout has 21 spots.
  std::map<int, QColor> shown;
  for (const auto& spot : s.heatmap_scatter->spots()) {
    shown[spot.data.toMap().value("node").toInt()] = spot.brush.color();
  }
  EXPECT_EQ(shown.size(), 21u);
  // O1 shows its latest result (High, 150.0). Oz shows 312.44 as "312.4". O2's "No data" shares
  // the very-high colour and shows "--". P3 is assigned but untested, so it shows its channel. Fz
  // is unassigned, so it shows only its name.
  for (const Case& c : {
           Case{19, QColor(theme::IMPEDANCE_HIGH), "O1\n150.0 kΩ"},
           Case{20, QColor(theme::IMPEDANCE_VERY_HIGH), "Oz\n312.4 kΩ"},
           Case{21, QColor(theme::IMPEDANCE_VERY_HIGH), "O2\n-- kΩ"},
           Case{15, grey, "P3\nCh4"},  // assigned, not tested
           Case{6, grey, "Fz"},        // not assigned
       }) {
    QColor expected = c.colour;
    // Status colours are drawn at alpha 235, while the grey keeps its own alpha of 140.
    if (expected != grey) expected.setAlpha(235);
    EXPECT_EQ(shown[c.node], expected) << c.node;
    EXPECT_TRUE(s.heatmap_text_items[c.node]->visible()) << c.node;
    EXPECT_EQ(s.heatmap_text_items[c.node]->text(), c.caption) << c.node;
  }

  // Clearing the table takes the metric away and brings the amplitude view back.
  reset_impedance_table();
  EXPECT_EQ(metric->findData("impedance"), -1);
  // Clearing the table falls back to the "rms" metric.
  EXPECT_EQ(metric->currentData().toString(), "rms");
  EXPECT_TRUE(s.heatmap_colorbar_scatter->visible());
  EXPECT_TRUE(s.heat_min_spin->isVisibleTo(s.heat_header));
  s.streaming = false;
}

TEST_F(ImpedancePanel, ExportWritesTheResultsToTheChosenFileOrSaysWhyNot) {
  State& s = state();
  apply_default_headplot_assignments(8, false);
  // mkdtemp rewrites the trailing Xs in place, so dir then holds the path of the directory it
  // created.
  char dir[] = "/tmp/impedance_export_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  QString answer;
  int asked = 0;
  // Stands in for the save dialog: it counts each call and returns answer, where an empty answer
  // acts as a cancel.
  set_save_file_handler([&](const QString&, const QString&) {
    ++asked;
    return answer;
  });

  // With no results the export button is disabled.
  EXPECT_FALSE(s.impedance_export_button->isEnabled());
  on_impedance_result(3, NaN, NaN, "No data");
  on_impedance_result(1, 110.866, 21.107, "Good");
  on_impedance_result(12, 110.0, 20.0, "Good");
  EXPECT_TRUE(s.impedance_export_button->isEnabled());
  // These settings become the header rows of the file; duration 4.0 and deadband 20.0 are written
  // with one decimal.
  s.impedance_test_settings = {
      "2026-03-05 14:07:09", "cyton8", "/dev/ttyUSB0", "N input", 4.0, 20.0};

  answer = QString(dir) + "/results";  // the suffix is added
  s.impedance_export_button->click();
  QFile file(QString(dir) + "/results.csv");
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // Lines end in CRLF. Result rows are ordered by channel, not by arrival, since 3 arrived before
  // 1. NaN fields are empty, and channel 12 has an empty electrode.
  EXPECT_EQ(QString::fromUtf8(file.readAll()),
            "Date and time,2026-03-05 14:07:09\r\n"
            "Board mode,cyton8\r\n"
            "Port,/dev/ttyUSB0\r\n"
            "Input,N input\r\n"
            "Duration (s),4.0\r\n"
            "Deadband (µV),20.0\r\n"
            "Channel,Electrode,Vrms (µV),Impedance (kΩ),Status\r\n"
            "1,O1,110.87,21.1,Good\r\n"
            "3,O2,,,No data\r\n"
            "12,,110.00,20.0,Good\r\n");
  file.close();
  EXPECT_TRUE(messages.empty());

  answer.clear();  // cancelled
  export_impedance_csv();
  EXPECT_TRUE(messages.empty());

  // The parent directory does not exist, so opening the file fails and a critical box names the
  // path.
  answer = QString(dir) + "/missing/results.csv";
  export_impedance_csv();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].kind, MessageKind::Critical);
  EXPECT_EQ(messages[0].title, "Export failed");
  EXPECT_TRUE(messages[0].text.contains("missing/results.csv"));
  // Three exports, each asking once, the cancelled one included.
  EXPECT_EQ(asked, 3);

  reset_impedance_table();
  EXPECT_FALSE(s.impedance_export_button->isEnabled());
  // An empty handler restores the default save dialog.
  set_save_file_handler({});
  QFile::remove(QString(dir) + "/results.csv");
  rmdir(dir);
}

TEST_F(ImpedancePanel, TestAllTakesTheSelectedChannelsOrEveryChannel) {
  State& s = state();
  // No board means no channels.
  EXPECT_EQ(selected_impedance_channels(), std::vector<int>{});
  fake_connection(8);
  // With no selection every channel of the board is tested.
  EXPECT_EQ(selected_impedance_channels(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
  s.selected_channels = {"EEG ch12", "EEG ch03", "EEG ch03", "Accel"};
  // Names become channel numbers, in ascending order and without duplicates, and the non-EEG
  // "Accel" is ignored. 12 is kept even though the board has 8 channels.
  EXPECT_EQ(selected_impedance_channels(), (std::vector<int>{3, 12}));
}

}  // namespace
}  // namespace corvane
