// Keyboard shortcuts, the Help dialog and the About box. GUI thread only.
#include "gui/shortcuts.h"

#include <edflib.h>

#include <QDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTableWidget>
#include <QVBoxLayout>
#include <exception>
#include <initializer_list>

#include "gui/app.h"
#include "gui/board_config_panel.h"
#include "gui/dialogs.h"
#include "gui/theme.h"
#include "hardware/brainflow.h"
#include "hardware/lsl_outlet.h"
#include "state.h"

namespace corvane {

namespace {

// A function-local static, so the list exists on first use whatever the order of static
// initialisation. register_shortcut appends to it and the Help table reads it in that order, so
// keys are listed in the order they were added.
std::vector<ShortcutEntry>& registry() {
  static std::vector<ShortcutEntry> entries;
  return entries;
}

// Presses the first enabled button, so that a key does exactly what that button would do, and
// nothing while neither is usable.
void click_first_enabled(std::initializer_list<QPushButton*> buttons) {
  // Null entries are skipped, and a button hidden from the window counts as unusable even while it
  // is enabled. For F5 the start button comes first: it is pressed while it is usable, otherwise
  // the stop button is.
  for (QPushButton* button : buttons) {
    if (button && button->isEnabled() && button->isVisibleTo(state().win)) {
      button->click();
      return;
    }
  }
}

// Reads the number as major times 100 plus minor. 116 gives "1.16", and 105 gives "1.05" because
// the minor part is padded to two digits. Zero or less means the library gave no version.
QString version_number_text(int number) {
  if (number <= 0) return QStringLiteral("not found");
  return QStringLiteral("%1.%2").arg(number / 100).arg(number % 100, 2, 10, QLatin1Char('0'));
}

}  // namespace

// Without a window nothing is created or listed. Qt::WindowShortcut fires while focus is anywhere
// in the window, child widgets included. Connecting with s.win as the context drops the action
// when the window is destroyed. The listed key is the parsed sequence's portable text, not the
// string as passed.
QShortcut* register_shortcut(const QString& key, const QString& description,
                             std::function<void()> action) {
  State& s = state();
  if (!s.win) return nullptr;
  auto* shortcut = new QShortcut(QKeySequence(key), s.win);
  shortcut->setContext(Qt::WindowShortcut);
  shortcut->setAutoRepeat(false);
  QObject::connect(shortcut, &QShortcut::activated, s.win, std::move(action));
  registry().push_back({QKeySequence(key).toString(QKeySequence::PortableText), description});
  return shortcut;
}

const std::vector<ShortcutEntry>& registered_shortcuts() {
  return registry();
}

// Clearing first keeps a second call from listing the window's keys twice. Because these are
// registered first, they head the Help list, with keys that panels add later following them.
void register_window_shortcuts() {
  registry().clear();
  register_shortcut(QStringLiteral("F5"), QStringLiteral("Start or stop the stream"), [] {
    click_first_enabled({state().start_button, state().stop_button});
  });
  register_shortcut(QStringLiteral("Ctrl+R"), QStringLiteral("Start or stop recording"), [] {
    click_first_enabled({state().start_logging_button, state().stop_logging_button});
  });
  register_shortcut(QStringLiteral("Ctrl+1"),
                    QStringLiteral("Time series full view (again: all panels)"),
                    [] { click_first_enabled({state().time_full_button}); });
  register_shortcut(QStringLiteral("Ctrl+2"),
                    QStringLiteral("Spectrum full view (again: all panels)"),
                    [] { click_first_enabled({state().fft_full_button}); });
  register_shortcut(QStringLiteral("Ctrl+3"),
                    QStringLiteral("Head plot full view (again: all panels)"),
                    [] { click_first_enabled({state().heatmap_full_button}); });
  register_shortcut(QStringLiteral("Ctrl+0"), QStringLiteral("All panels"),
                    [] { apply_panel_view(QStringLiteral("normal")); });
  register_shortcut(QStringLiteral("F1"), QStringLiteral("Help: this list"),
                    [] { show_help_dialog(); });
  register_shortcut(QStringLiteral("Ctrl+Q"), QStringLiteral("Exit"),
                    [] { click_first_enabled({state().close_button}); });
}

// A QPointer becomes null when the dialog is destroyed, for instance with its parent window, so
// help_dialog() then returns null instead of a dangling pointer.
QPointer<QDialog>& help_dialog_pointer() {
  static QPointer<QDialog> dialog;
  return dialog;
}

QDialog* help_dialog() {
  return help_dialog_pointer().data();
}

void show_help_dialog() {
  State& s = state();
  // Rebuilt at each opening: panels may have added shortcuts since.
  if (help_dialog_pointer()) help_dialog_pointer()->deleteLater();
  // The window is the parent and owns the dialog. show() rather than exec() leaves the dialog
  // modeless.
  auto* dialog = new QDialog(s.win);
  help_dialog_pointer() = dialog;
  dialog->setWindowTitle(QStringLiteral("Corvane EEG - Help"));
  dialog->setStyleSheet(theme::GLOBAL_QSS);
  auto* layout = new QVBoxLayout(dialog);
  layout->setContentsMargins(theme::SPACE_LG, theme::SPACE_LG, theme::SPACE_LG, theme::SPACE_LG);
  layout->setSpacing(theme::SPACE_MD);
  auto* title = new QLabel(QStringLiteral("Keyboard shortcuts"));
  title->setStyleSheet(theme::label(true, theme::TEXT_PRIMARY, theme::TYPE_SECTION));
  layout->addWidget(title);
  const std::vector<ShortcutEntry>& entries = registered_shortcuts();
  auto* table = new QTableWidget(static_cast<int>(entries.size()), 2);
  table->setObjectName(QStringLiteral("shortcutTable"));
  table->setHorizontalHeaderLabels({QStringLiteral("Key"), QStringLiteral("Action")});
  table->verticalHeader()->setVisible(false);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setSelectionMode(QAbstractItemView::NoSelection);
  table->horizontalHeader()->setStretchLastSection(true);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const int row = static_cast<int>(i);
    table->setItem(row, 0, new QTableWidgetItem(entries[i].key));
    table->setItem(row, 1, new QTableWidgetItem(entries[i].description));
  }
  table->resizeColumnsToContents();
  table->resizeRowsToContents();
  layout->addWidget(table, 1);
  auto* footer = new QHBoxLayout;
  auto* about = new QPushButton(QStringLiteral("About Corvane EEG"));
  about->setObjectName(QStringLiteral("aboutButton"));
  about->setToolTip(QStringLiteral("Versions of the application and of its libraries"));
  auto* close = new QPushButton(QStringLiteral("Close"));
  close->setToolTip(QStringLiteral("Close this window"));
  theme::make_primary(close);
  footer->addWidget(about);
  footer->addStretch(1);
  footer->addWidget(close);
  layout->addLayout(footer);
  QObject::connect(about, &QPushButton::clicked, [] { show_about_box(); });
  // Close only hides the dialog, so help_dialog() still returns it until the next opening
  // schedules it for deletion and builds a new one.
  QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::hide);
  // Polishing applies the style sheet's fonts and padding now, so the row heights measured below
  // are the ones that will be shown.
  dialog->ensurePolished();
  for (QWidget* child : dialog->findChildren<QWidget*>()) child->ensurePolished();
  // The height the table needs to show every row without scrolling: the header, the frame at top
  // and bottom, and each row.
  int height = table->horizontalHeader()->sizeHint().height() + 2 * table->frameWidth();
  for (int r = 0; r < table->rowCount(); ++r) height += table->rowHeight(r);
  // Every row when the screen has room; on a short screen the list scrolls and the buttons stay
  // on it.
  if (QLayout* dialog_layout = dialog->layout()) dialog_layout->activate();
  // The dialog's size hint minus the table's hint is everything around the table (title, margins,
  // footer). Adding the full table height asks for room for every row, at a fixed width of 560.
  const QSize wanted(560, dialog->sizeHint().height() - table->sizeHint().height() + height);
  QRect available = s.available_geom;
  // The stored available geometry is used when valid; otherwise the window's current screen
  // supplies it.
  if (!available.isValid() && s.win->screen()) available = s.win->screen()->availableGeometry();
  dialog->setGeometry(setup_dialog_geometry(wanted, s.win->frameGeometry(), available));
  // Raising and activating bring the new dialog in front of the main window and give it focus.
  dialog->show();
  dialog->raise();
  dialog->activateWindow();
}

// Each library is queried on its own, so one that throws still leaves the others filled in. An
// empty BrainFlow string also reads "not found". An lsl value of 0 is printed as "not found" by
// version_number_text.
LibraryVersions library_versions() {
  LibraryVersions versions;
  versions.application = QStringLiteral(CORVANE_VERSION);
  try {
    versions.brainflow = QString::fromStdString(BoardShim::library_version());
  } catch (const std::exception&) {
    versions.brainflow = QStringLiteral("not found");
  }
  if (versions.brainflow.isEmpty()) versions.brainflow = QStringLiteral("not found");
  try {
    versions.lsl = lsl_library_version_number();
  } catch (const std::exception&) {
    versions.lsl = 0;
  }
  versions.edflib = edflib_version();
  versions.qt = QString::fromLatin1(qVersion());
  return versions;
}

// Gives the application line, a blank line, then one line per library, such as "liblsl 1.16" or
// "EDFlib not found".
QString about_text(const LibraryVersions& versions) {
  return QStringLiteral("Corvane EEG %1\n\nBrainFlow %2\nliblsl %3\nEDFlib %4\nQt %5")
      .arg(versions.application, versions.brainflow, version_number_text(versions.lsl),
           version_number_text(versions.edflib), versions.qt);
}

void show_about_box() {
  show_message(MessageKind::Information, QStringLiteral("About Corvane EEG"),
               about_text(library_versions()), state().win);
}

}  // namespace corvane
