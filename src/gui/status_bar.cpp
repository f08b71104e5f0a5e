// The status bar along the bottom of the main window and the recording feedback. GUI thread only.
#include "gui/status_bar.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVariant>
#include <filesystem>
#include <system_error>

#include "gui/bar_fitting.h"
#include "gui/theme.h"
#include "hardware/acquisition.h"
#include "logging_utils.h"
#include "markers/clock_model.h"
#include "state.h"

namespace corvane {

namespace {

// Empty until set_open_folder_handler is called. An empty std::function tests false, so
// open_folder then falls back to the desktop.
OpenFolderHandler& open_folder_handler() {
  static OpenFolderHandler handler;
  return handler;
}

QLabel* status_label(const QString& text) {
  auto* label = new QLabel(text);
  label->setStyleSheet(theme::label(false, theme::TEXT_SECONDARY, {}, true));
  return label;
}

// A null label is ignored. Unchanged text is not set again, so frequent updates cause no needless
// repaint or relayout.
void set_text(QLabel* label, const QString& text) {
  if (label && label->text() != text) label->setText(text);
}

// Errors, such as a file not yet created, give 0 instead of throwing.
long long file_bytes(const std::string& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  return error ? 0 : static_cast<long long>(size);
}

QString recording_name() {
  return QFileInfo(QString::fromStdString(state().recording_path)).fileName();
}

// The second of recording last shown. -1 means none, so the first progress call of a recording
// passes even at second 0.
long long last_progress_second = -1;

}  // namespace

QWidget* build_status_bar() {
  State& s = state();
  // The bar and its labels are stored in state() so that the setters below can reach them.
  s.status_bar = new QWidget();
  s.status_bar->setFixedHeight(28);
  theme::style_container(s.status_bar,
                         QStringLiteral("background-color: %1; color: %2; border: none; "
                                        "border-top: 1px solid %3;")
                             .arg(theme::BG_SYSTEM_BAR, theme::TEXT_PRIMARY, theme::DIVIDER));
  auto* layout = new QHBoxLayout(s.status_bar);
  layout->setContentsMargins(theme::SPACE_MD, 0, theme::SPACE_MD, 0);
  layout->setSpacing(theme::SPACE_LG);
  s.status_board_label = status_label(QStringLiteral("Disconnected"));
  s.status_board_label->setToolTip(QStringLiteral("Board mode and its nominal sample rate"));
  s.status_rate_label = status_label(QString());
  s.status_rate_label->setToolTip(
      QStringLiteral("The board's sample rate as measured against this computer's clock, and "
                     "its deviation from the nominal rate"));
  s.status_packets_label = status_label(QString());
  s.status_packets_label->setToolTip(
      QStringLiteral("Packets the board sent that never arrived, since the stream started"));
  s.status_recording_label = status_label(QStringLiteral("Not recording"));
  s.status_recording_label->setToolTip(QStringLiteral("The recording file"));
  s.status_open_folder_button = new QPushButton(QStringLiteral("Open folder"));
  theme::make_tertiary(s.status_open_folder_button);
  theme::compact_button(s.status_open_folder_button);
  s.status_open_folder_button->setToolTip(
      QStringLiteral("Open the folder of the saved recording in the file manager"));
  // Stays hidden until set_status_recording is given a non-empty folder.
  s.status_open_folder_button->setVisible(false);
  theme::add_container_rules(
      s.status_bar,
      QStringLiteral("QPushButton { min-height: 20px; padding: 0px %1px; font-size: %2; }")
          .arg(theme::SPACE_SM)
          .arg(theme::TYPE_CAPTION));
  s.status_notice_label = new ElidedLabel();
  s.status_notice_label->setStyleSheet(theme::label(false, theme::STATUS_WARN, {}, true));
  s.status_notice_label->setVisible(false);
  s.status_lsl_label = status_label(QStringLiteral("LSL off"));
  s.status_lsl_label->setToolTip(QStringLiteral("Lab Streaming Layer outlet of the EEG samples"));
  layout->addWidget(s.status_board_label);
  layout->addWidget(s.status_rate_label);
  layout->addWidget(s.status_packets_label);
  // The notice's stretch shares the free space with the stretch after it, so the notice grows and
  // is cut to fit while the recording and LSL fields stay on the right.
  layout->addWidget(s.status_notice_label, 1);
  layout->addStretch(1);
  layout->addWidget(s.status_recording_label);
  layout->addWidget(s.status_open_folder_button);
  layout->addSpacing(theme::SPACE_LG);
  layout->addWidget(s.status_lsl_label);
  // The folder is read at click time from the property set by set_status_recording, so it is
  // always the latest one given.
  QObject::connect(s.status_open_folder_button, &QPushButton::clicked, [] {
    open_folder(state().status_open_folder_button->property("folder").toString());
  });
  return s.status_bar;
}

void set_status_board(const QString& mode_label, std::optional<int> nominal_fs) {
  // With a rate, the mode is followed by it: "EEG" and 250 give "EEG · 250 Hz". Without one, the
  // label alone is shown, such as "Disconnected".
  set_text(state().status_board_label,
           nominal_fs ? mode_label + QStringLiteral(" \u00b7 %1 Hz").arg(*nominal_fs) : mode_label);
}

void set_status_sample_rate(std::optional<double> measured_hz, int nominal_fs) {
  QLabel* label = state().status_rate_label;
  if (!label) return;
  set_text(label, measured_hz
                      ? QStringLiteral("measured ") + measured_rate_text(*measured_hz, nominal_fs)
                      : QString());
  // A warning is only possible with a measurement; rate_deviation_warrants_warning decides whether
  // the deviation is large enough. The style is replaced only when it differs.
  const bool warn = measured_hz && rate_deviation_warrants_warning(*measured_hz, nominal_fs);
  const QString style =
      theme::label(false, warn ? theme::STATUS_WARN : theme::TEXT_SECONDARY, {}, true);
  if (label->styleSheet() != style) label->setStyleSheet(style);
}

void set_status_packets(long long lost, long long received) {
  set_text(state().status_packets_label, packet_loss_text(received, lost));
}

void set_status_lsl(bool on) {
  set_text(state().status_lsl_label, on ? QStringLiteral("LSL on") : QStringLiteral("LSL off"));
}

// The same text goes to the status bar and the session info. An empty folder clears the property
// and hides the button.
void set_status_recording(const QString& text, const QString& folder) {
  State& s = state();
  set_text(s.status_recording_label, text);
  set_text(s.session_recording_label, text);
  if (s.status_open_folder_button) {
    s.status_open_folder_button->setProperty("folder", folder);
    s.status_open_folder_button->setVisible(!folder.isEmpty());
  }
}

void set_status_notice(const QString& text) {
  State& s = state();
  // A label not built yet is skipped, so this can be called before the session panel exists.
  for (QLabel* label : {s.status_notice_label, s.session_notice_label}) {
    if (!label) continue;
    set_text(label, text);
    label->setVisible(!text.isEmpty());
  }
}

void add_session_notice(QHBoxLayout* panel) {
  State& s = state();
  s.session_notice_label = new QLabel();
  s.session_notice_label->setStyleSheet(theme::label(false, theme::STATUS_WARN, {}, true));
  s.session_notice_label->setWordWrap(true);
  s.session_notice_label->setVisible(false);
  // Its gap is a margin, not a spacing, so that nothing is left of it while it is hidden.
  s.session_notice_label->setContentsMargins(theme::SPACE_LG, 0, 0, 0);
  panel->addWidget(s.session_notice_label, 1);
}

void show_recording_progress(long long samples, int fs, bool force) {
  const State& s = state();
  // The size is read from the file system: once per second of recording is plenty.
  const long long second = fs > 0 ? samples / fs : 0;
  if (!force && second == last_progress_second) return;
  last_progress_second = second;
  set_status_recording(QString::fromStdString(recording_progress_text(
      recording_name().toStdString(), samples, fs, file_bytes(s.recording_path))));
}

void show_recording_saved(long long samples, int fs) {
  const State& s = state();
  // Resetting lets the next recording's first progress line through even when it falls on the same
  // second number.
  last_progress_second = -1;
  const QFileInfo file(QString::fromStdString(s.recording_path));
  // The file's absolute directory becomes the folder, so the "Open folder" button is shown next to
  // the saved line.
  set_status_recording(
      QString::fromStdString(recording_saved_text(file.fileName().toStdString(), samples, fs,
                                                  file_bytes(s.recording_path))),
      file.absolutePath());
}

void set_open_folder_handler(OpenFolderHandler handler) {
  open_folder_handler() = std::move(handler);
}

void open_folder(const QString& folder) {
  // An empty folder, such as an unset button property, does nothing.
  if (folder.isEmpty()) return;
  if (open_folder_handler()) {
    open_folder_handler()(folder);
    return;
  }
  // The folder is given to the desktop's default handler as a local file URL.
  QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

}  // namespace corvane
