// The markers' widgets and their wiring (GUI thread).
#include "markers/marker_controls.h"

#include <QCheckBox>
#include <QDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QThread>
#include <QVBoxLayout>
#include <QWidgetAction>
#include <cmath>
#include <memory>

#include "config.h"
#include "gui/plot_widgets.h"
#include "gui/shortcuts.h"
#include "gui/theme.h"
#include "markers/events_file.h"
#include "markers/lsl_markers.h"
#include "markers/marker_session.h"
#include "review/review_session.h"
#include "state.h"

namespace corvane {

namespace {

// Pixels between two drawn marker lines, at least.
constexpr int MARKER_LINE_MIN_GAP_PX = 4;
// Pixels between two labels at the top of the lines, at least.
constexpr int MARKER_LABEL_MIN_GAP_PX = 60;
// Characters of a label drawn at the top of its line.
constexpr int MARKER_LINE_LABEL_CHARS = 24;
// Seconds the "Markers…" dialog looks for streams on the network.
constexpr double MARKER_STREAM_LOOK_SEC = 2.0;

// "Marker: 1" or "Marker: 1 Go": what the button will add.
void show_marker_choice() {
  // Returns until all three widgets exist; add_marker_controls calls it once they do. With value 3
  // and label "Go" the tooltip starts "Add marker 3 "Go"", and a blank or all-space label adds no
  // quoted part.
  State& s = state();
  if (!s.marker_button || !s.marker_value_spin || !s.marker_label_edit) return;
  s.marker_button->setToolTip(
      QStringLiteral("Add marker %1%2 at the next sample (keys 1-9 add \"Key 1\" to \"Key 9\")")
          .arg(s.marker_value_spin->value())
          .arg(s.marker_label_edit->text().trimmed().isEmpty()
                   ? QString()
                   : QStringLiteral(" \"") + s.marker_label_edit->text().trimmed() +
                         QStringLiteral("\"")));
}

// Fills the list with the streams found, ticking those subscribed to.
void fill_stream_list(QListWidget* list, QLabel* status, const std::vector<LslStreamInfo>& found,
                      const QString& error) {
  // Rebuilt from scratch on every look, so each row matches the same index of `found`.
  list->clear();
  for (const LslStreamInfo& stream : found) {
    auto* item = new QListWidgetItem(
        QStringLiteral("%1  (%2 channel%3, %4, on %5)")
            .arg(QString::fromStdString(stream.name))
            .arg(stream.channel_count)
            .arg(stream.channel_count == 1 ? QString() : QStringLiteral("s"))
            .arg(stream.numeric ? QStringLiteral("numbers") : QStringLiteral("text"))
            .arg(QString::fromStdString(stream.hostname)));
    // Tickable but not selectable, so a click only toggles the tick.
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    // The tick shows the current subscription by same_stream identity, so a stream subscribed
    // earlier is ticked again on a new look.
    item->setCheckState(marker_stream_subscribed(stream) ? Qt::Checked : Qt::Unchecked);
    item->setData(Qt::UserRole, QVariant::fromValue(static_cast<int>(list->count())));
    list->addItem(item);
  }
  // An error from the look is shown in place of the count.
  if (!error.isEmpty()) {
    status->setText(error);
  } else if (found.empty()) {
    status->setText(QStringLiteral("No marker stream found."));
  } else {
    status->setText(QStringLiteral("%1 marker stream%2 found.")
                        .arg(found.size())
                        .arg(found.size() == 1 ? QString() : QStringLiteral("s")));
  }
}

}  // namespace

void show_marker_streams_dialog() {
  State& s = state();
  // At most one dialog: the QPointer clears itself when WA_DeleteOnClose deletes the dialog, so
  // the next call builds a new one.
  static QPointer<QDialog> open;
  if (open) {
    open->raise();
    open->activateWindow();
    return;
  }
  // Parented to the main window and deleted when closed; its children go with it.
  auto* dialog = new QDialog(s.win);
  open = dialog;
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setObjectName(QStringLiteral("markerStreamsDialog"));
  dialog->setWindowTitle(QStringLiteral("Marker streams"));
  dialog->setStyleSheet(theme::GLOBAL_QSS);
  auto* layout = new QVBoxLayout(dialog);
  auto* note = new QLabel(
      QStringLiteral("Lab Streaming Layer streams of type \"Markers\" on the network. A ticked "
                     "stream's markers are placed at the samples of their time stamps."));
  note->setWordWrap(true);
  auto* list = new QListWidget();
  list->setObjectName(QStringLiteral("markerStreamList"));
  list->setToolTip(QStringLiteral("Tick a stream to receive its markers"));
  auto* status = new QLabel();
  status->setObjectName(QStringLiteral("markerStreamStatus"));
  auto* again = new QPushButton(QStringLiteral("Look again"));
  again->setObjectName(QStringLiteral("markerStreamLookAgain"));
  again->setToolTip(QStringLiteral("Look for marker streams on the network again"));
  auto* close = new QPushButton(QStringLiteral("Close"));
  close->setToolTip(QStringLiteral("Close this window; the ticked streams stay subscribed"));
  auto* buttons = new QHBoxLayout();
  buttons->addWidget(status, 1);
  buttons->addWidget(again);
  buttons->addWidget(close);
  layout->addWidget(note);
  layout->addWidget(list, 1);
  layout->addLayout(buttons);
  dialog->resize(560, 320);
  // The streams of the last look, by row.
  auto found = std::make_shared<std::vector<LslStreamInfo>>();
  QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::close);
  // Finds the stream by row in the last look's list; filling happens under a QSignalBlocker, so
  // only a tick by the user subscribes or unsubscribes.
  QObject::connect(list, &QListWidget::itemChanged, dialog, [found, list](QListWidgetItem* item) {
    const int row = list->row(item);
    // Guards a row that the last look's list does not hold.
    if (row < 0 || row >= static_cast<int>(found->size())) return;
    const LslStreamInfo& stream = (*found)[static_cast<std::size_t>(row)];
    if (item->checkState() == Qt::Checked) {
      subscribe_marker_stream(stream);
    } else {
      unsubscribe_marker_stream(stream);
    }
  });
  auto look = [dialog, list, status, again, found] {
    // One look at a time: the button waits for the last one's answer.
    again->setEnabled(false);
    status->setText(QStringLiteral("Looking for marker streams\u2026"));
    QPointer<QDialog> alive(dialog);
    // The search blocks up to MARKER_STREAM_LOOK_SEC, so it runs on its own thread to keep the GUI
    // responsive.
    QThread* finder = QThread::create([alive, list, status, again, found] {
      std::vector<LslStreamInfo> streams;
      QString error;
      try {
        streams = lsl_find_streams("Markers", MARKER_STREAM_LOOK_SEC);
      } catch (const std::exception& e) {
        error = QString::fromStdString(e.what());
      }
      // Queued to the application object, so the widgets are touched only on the GUI thread.
      QMetaObject::invokeMethod(
          qApp,
          [alive, list, status, again, found, streams = std::move(streams), error] {
            // The list, status and button are the dialog's children, so a closed dialog means all
            // of them are gone and the answer is dropped.
            if (!alive) return;
            *found = streams;
            const QSignalBlocker blocker(list);
            fill_stream_list(list, status, streams, error);
            again->setEnabled(true);
          },
          Qt::QueuedConnection);
    });
    // The thread deletes itself once the search and the queued call are handed off.
    QObject::connect(finder, &QThread::finished, finder, &QObject::deleteLater);
    finder->start();
  };
  QObject::connect(again, &QPushButton::clicked, dialog, look);
  dialog->show();
  // The dialog looks once as it opens.
  look();
}

void add_marker_controls(QHBoxLayout* bar) {
  State& s = state();
  s.marker_button = new QPushButton(QStringLiteral("Marker"));
  // The value and the label sit in the menu of the arrow beside the button, out of the way.
  auto* choose = new QPushButton(QStringLiteral("\u25be"));
  choose->setToolTip(QStringLiteral("Value and label of the Marker button"));
  choose->setStyleSheet(QStringLiteral("QPushButton { min-width: 0px; padding: 0px %1px; } "
                                       "QPushButton::menu-indicator { image: none; width: 0px; }")
                            .arg(theme::SPACE_XS));
  auto* menu = new QMenu(choose);
  // Without the Settings menu's colours beside it, the light text sat on a light menu.
  if (s.settings_button && s.settings_button->menu()) {
    menu->setStyleSheet(s.settings_button->menu()->styleSheet());
  }
  auto* form_widget = new QWidget(menu);
  // A menu is a window of its own: its fields kept the platform's white base under light text.
  form_widget->setStyleSheet(
      QStringLiteral("QSpinBox, QLineEdit { background-color: %1; color: %2; "
                     "border: 1px solid %3; padding: 2px 4px; }")
          .arg(theme::BG_CONTENT, theme::TEXT_PRIMARY, theme::BORDER_SOFT));
  auto* form = new QFormLayout(form_widget);
  form->setContentsMargins(theme::SPACE_MD, theme::SPACE_MD, theme::SPACE_MD, theme::SPACE_MD);
  s.marker_value_spin = new QSpinBox(form_widget);
  // The button's values run from 1 to MarkerLabels::BUTTON_MAX_VALUE.
  s.marker_value_spin->setRange(1, MarkerLabels::BUTTON_MAX_VALUE);
  s.marker_value_spin->setValue(1);
  s.marker_label_edit = new QLineEdit(form_widget);
  s.marker_label_edit->setPlaceholderText(QStringLiteral("optional"));
  s.marker_value_spin->setToolTip(QStringLiteral("The value the Marker button adds"));
  s.marker_label_edit->setToolTip(
      QStringLiteral("The label the Marker button adds; empty for \"Marker <value>\""));
  form->addRow(QStringLiteral("Value:"), s.marker_value_spin);
  form->addRow(QStringLiteral("Label:"), s.marker_label_edit);
  auto* action = new QWidgetAction(menu);
  action->setDefaultWidget(form_widget);
  menu->addAction(action);
  menu->addSeparator();
  QObject::connect(menu->addAction(QStringLiteral("Markers\u2026")), &QAction::triggered,
                   [] { show_marker_streams_dialog(); });
  choose->setMenu(menu);
  bar->addWidget(s.marker_button);
  bar->addWidget(choose);
  // Sets the first tooltip; the value and label signals keep it current afterward.
  show_marker_choice();
  QObject::connect(s.marker_button, &QPushButton::clicked, [] { insert_button_marker(); });
  QObject::connect(s.marker_value_spin, qOverload<int>(&QSpinBox::valueChanged),
                   [](int) { show_marker_choice(); });
  QObject::connect(s.marker_label_edit, &QLineEdit::textChanged,
                   [](const QString&) { show_marker_choice(); });
  // Return in the label closes the menu without adding a marker.
  QObject::connect(s.marker_label_edit, &QLineEdit::returnPressed, [menu] { menu->hide(); });
}

void add_trigger_inputs_setting(QGridLayout* grid, int row) {
  State& s = state();
  s.trigger_inputs_check = new QCheckBox(QStringLiteral("Trigger inputs"));
  s.trigger_inputs_check->setChecked(s.TRIGGER_INPUTS);
  s.trigger_inputs_check->setToolTip(
      QStringLiteral("Read the board's D11, D12 and PROG (D17) pins as markers. The board's "
                     "accelerometer is off while this is on. Takes effect at the next connect."));
  grid->addWidget(s.trigger_inputs_check, row, 1, 1, 3);
  // Only the state's setting changes here; the tooltip says it takes effect at the next connect.
  QObject::connect(s.trigger_inputs_check, &QCheckBox::toggled,
                   [](bool on) { state().TRIGGER_INPUTS = on; });
}

void add_marker_info(QHBoxLayout* panel) {
  State& s = state();
  // Starts as if no marker has been added yet.
  s.marker_info_label = new QLabel(QString::fromStdString(marker_info_text(0, std::nullopt, s.FS)));
  s.marker_info_label->setStyleSheet(theme::label(false, theme::TEXT_SECONDARY, {}, true));
  panel->addSpacing(theme::SPACE_LG);
  panel->addWidget(s.marker_info_label);
}

void register_marker_keys() {
  // A field that takes typing (the label, a number box) keeps its digits: Qt gives a shortcut
  // only the keys the focused widget does not claim for text.
  for (int digit = 1; digit <= 9; ++digit) {
    QShortcut* shortcut =
        register_shortcut(QString::number(digit),
                          QStringLiteral("Add marker \"Key %1\" (while streaming)").arg(digit),
                          [digit] { insert_key_marker(digit); });
    // One marker per press: a held key repeats 25 times a second after the repeat delay.
    if (shortcut) shortcut->setAutoRepeat(false);
  }
}

// Maps each marker's sample to a column and then to seconds. Example at 250 Hz with end 1000 and
// 500 valid samples: sample 900 is 99 back, column 400, x 1.6 s. In Sweep with cursor 300 and
// window 500, 99 back gives column 201 and 350 back gives -50, wrapped to 450.
std::vector<MarkerLinePlace> marker_line_places(const std::vector<Marker>& markers,
                                                const MarkerView& view, double min_gap_s) {
  std::vector<MarkerLinePlace> out;
  // A zero rate or window draws no lines.
  if (view.fs <= 0 || view.window <= 0) return out;
  // Before the window fills, only the valid samples count.
  const int count = std::min(view.count, view.window);
  // Tracks the last drawn x, so markers closer than min_gap_s to it are left out; the absolute
  // difference handles the jump back left at the sweep's wrap.
  double last_x = -1e300;
  for (const Marker& marker : markers) {
    // Samples back from the newest one shown.
    const long long back = view.end - 1 - marker.sample;
    if (back < 0 || back >= count) continue;
    int column = count - 1 - static_cast<int>(back);
    if (view.sweep) {
      // Markers in the gap behind the cursor, or any marker before the cursor exists, are not
      // drawn.
      if (back >= view.sweep->window - view.sweep->gap || view.sweep->cursor < 0) continue;
      column = view.sweep->cursor - static_cast<int>(back);
      if (column < 0) column += view.sweep->window;
    }
    const double x = static_cast<double>(column) / view.fs;
    // In Sweep the markers after the cursor's wrap lie left of those before it.
    if (std::abs(x - last_x) < min_gap_s) continue;
    last_x = x;
    out.push_back({x, marker_text(marker)});
  }
  return out;
}

void update_marker_display() {
  State& s = state();
  if (s.marker_info_label) {
    const QString text =
        QString::fromStdString(marker_info_text(s.marker_hub.count(), s.marker_hub.last(), s.FS));
    // The text is set only when it changes, sparing a relayout on each refresh.
    if (s.marker_info_label->text() != text) s.marker_info_label->setText(text);
  }
  // Frozen traces or none at all keep their lines; only the info label updates.
  if (s.time_plot_widgets.empty() || s.time_frozen) return;
  const MarkerSession& session = marker_session();
  MarkerView view;
  // The samples still waiting in the playback buffer are not drawn yet.
  const long long backlog = s.playback_buffer ? s.playback_buffer->cols() : 0;
  // Samples still in the playback buffer are not yet drawn, so the view ends before them.
  view.end = s.samples_received_total - backlog;
  view.count = s.raw_valid_count;
  view.window = s.DISPLAY_WINDOW_SAMPLES;
  view.fs = s.FS;
  if (s.time_sweep_mode) {
    view.sweep = sweep_layout(s.raw_samples_written, s.DISPLAY_WINDOW_SAMPLES,
                              sweep_gap_samples(s.DISPLAY_WINDOW_SAMPLES));
  }
  int width_px = 0;
  for (const auto& entry : s.time_plot_widgets)
    width_px = std::max(width_px, entry.second->width());
  const double seconds = static_cast<double>(view.window) / std::max(1, view.fs);
  // Four pixels in seconds: a 2 s window, 500 samples at 250 Hz, over 800 px gives 0.01 s.
  const double min_gap_s = width_px > 0 ? MARKER_LINE_MIN_GAP_PX * seconds / width_px : 0.0;
  // A recording under review shows the file's own events.
  const std::vector<Marker> recent = s.review_source
                                         ? review_markers(view.end - view.window, view.end)
                                         : session.shown.between(view.end - view.window, view.end);
  const std::vector<MarkerLinePlace> places = marker_line_places(recent, view, min_gap_s);
  // Labels go on the top row shown only, and only where the last label leaves room.
  const double label_gap_s = width_px > 0 ? MARKER_LABEL_MIN_GAP_PX * seconds / width_px : 0.0;
  std::vector<TracePlotWidget::MarkerLine> plain, labelled;
  double last_label = -1e300;
  for (const MarkerLinePlace& place : places) {
    plain.push_back({place.x, QString()});
    QString text;
    // A label is drawn only when it clears the last label drawn; a skipped label still gets its
    // line.
    if (std::abs(place.x - last_label) >= label_gap_s) {
      text = QString::fromStdString(place.label).left(MARKER_LINE_LABEL_CHARS);
      last_label = place.x;
    }
    labelled.push_back({place.x, text});
  }
  // The first selected channel that is not hidden gets the labels; every other channel gets lines
  // without text.
  bool top = true;
  for (const QString& name : s.selected_channels) {
    const auto found = s.time_plot_widgets.find(name);
    if (found == s.time_plot_widgets.end()) continue;
    const bool hidden = s.hidden_time_channels.count(name) > 0;
    found->second->set_marker_lines(top && !hidden ? labelled : plain);
    if (!hidden) top = false;
  }
}

}  // namespace corvane
