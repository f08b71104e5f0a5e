// Message boxes and the save- and open-file dialogs.
#include "gui/dialogs.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <map>

#include "logging_utils.h"
#include "state.h"

namespace corvane {

namespace {
// Each handler is a function-local static, built on first use and shared by every call below; it
// stays empty until a setter installs one.
MessageHandler& message_handler() {
  static MessageHandler handler;
  return handler;
}
QuestionHandler& question_handler() {
  static QuestionHandler handler;
  return handler;
}
SaveFileHandler& save_file_handler() {
  static SaveFileHandler handler;
  return handler;
}
SaveFileTypeHandler& save_file_type_handler() {
  static SaveFileTypeHandler handler;
  return handler;
}
OpenFileHandler& open_file_handler() {
  static OpenFileHandler handler;
  return handler;
}
MessageEcho& message_echo() {
  static MessageEcho echo = MessageEcho::none;
  return echo;
}

// True when the box is to be shown as well.
bool echo_message(const QString& title, const QString& text) {
  // With no echo, nothing reaches the console and the box is shown.
  if (message_echo() == MessageEcho::none) return true;
  QString line = title + QStringLiteral(": ") + text;
  // Newlines become spaces so that a message takes a single console line.
  line.replace(QLatin1Char('\n'), QLatin1Char(' '));
  console_line(line.toStdString());
  // console_only answers false, so the callers return before any handler or box.
  return message_echo() == MessageEcho::console_too;
}
void give_focus_back() {
  QWidget* win = state().win;
  // An absent or hidden main window is left alone.
  if (!win || !win->isVisible()) return;
  win->activateWindow();
  win->setFocus(Qt::ActiveWindowFocusReason);
}

// Gives the focus back when the dialog of its scope closes, whichever way the scope ends.
struct FocusBack {
  ~FocusBack() { give_focus_back(); }
};
}  // namespace

void set_message_echo(MessageEcho echo) {
  message_echo() = echo;
}
MessageEcho message_echo_setting() {
  return message_echo();
}

void show_message(MessageKind kind, const QString& title, const QString& text, QWidget* parent) {
  // The echo check comes before the test handler, so console_only silences the handler too.
  if (!echo_message(title, text)) return;
  if (message_handler()) {
    message_handler()(kind, title, text);
    return;
  }
  // Declared before the box so that its destructor runs only after the modal call has returned.
  const FocusBack focus_back;
  switch (kind) {
    case MessageKind::Information:
      QMessageBox::information(parent, title, text);
      break;
    case MessageKind::Warning:
      QMessageBox::warning(parent, title, text);
      break;
    case MessageKind::Critical:
      QMessageBox::critical(parent, title, text);
      break;
  }
}

void show_message_without_waiting(MessageKind kind, const QString& title, const QString& text,
                                  QWidget* parent) {
  if (!echo_message(title, text)) return;
  if (message_handler()) {
    message_handler()(kind, title, text);
    return;
  }
  // Keyed by title. The QPointer turns null when a box deletes itself on close, so a stale entry
  // is skipped rather than closed twice.
  static std::map<QString, QPointer<QMessageBox>> open_boxes;
  QPointer<QMessageBox>& box = open_boxes[title];
  if (box) box->close();
  const QMessageBox::Icon icon = kind == MessageKind::Information ? QMessageBox::Information
                                 : kind == MessageKind::Warning   ? QMessageBox::Warning
                                                                  : QMessageBox::Critical;
  box = new QMessageBox(icon, title, text, QMessageBox::Ok, parent);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::NonModal);
  // The box is non-modal, so this function returns while it is open; the focus is given back on
  // finished instead of by FocusBack.
  QObject::connect(box, &QMessageBox::finished, [] { give_focus_back(); });
  box->show();
}

bool ask_question(const QString& title, const QString& text, const QString& accept_caption,
                  QWidget* parent) {
  // A question handler is never shown the accept caption.
  if (question_handler()) return question_handler()(title, text);
  const FocusBack focus_back;
  QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
  QPushButton* accept = box.addButton(accept_caption, QMessageBox::AcceptRole);
  box.addButton(QMessageBox::Cancel);
  box.setDefaultButton(accept);
  box.exec();
  // Cancel, Escape or closing the window leave clickedButton other than accept, so each answers
  // false.
  return box.clickedButton() == accept;
}

QString ask_save_file_name(QWidget* parent, const QString& caption, const QString& directory,
                           const QString& filter, QString* selected_filter) {
  // The typed handler is asked first, so it wins when both handlers are set.
  if (save_file_type_handler())
    return save_file_type_handler()(caption, directory, filter, selected_filter);
  if (save_file_handler()) {
    // A plain answer picks a name only: the file type is the default one.
    if (selected_filter) selected_filter->clear();
    return save_file_handler()(caption, directory);
  }
  const FocusBack focus_back;
  return QFileDialog::getSaveFileName(parent, caption, directory, filter, selected_filter);
}

QString ask_open_file_name(QWidget* parent, const QString& caption, const QString& directory,
                           const QString& filter) {
  // The test handler is not given the filter.
  if (open_file_handler()) return open_file_handler()(caption, directory);
  const FocusBack focus_back;
  return QFileDialog::getOpenFileName(parent, caption, directory, filter);
}

void set_message_handler(MessageHandler handler) {
  message_handler() = std::move(handler);
}
void set_question_handler(QuestionHandler handler) {
  question_handler() = std::move(handler);
}
void set_save_file_handler(SaveFileHandler handler) {
  save_file_handler() = std::move(handler);
}
void set_open_file_handler(OpenFileHandler handler) {
  open_file_handler() = std::move(handler);
}
void set_save_file_type_handler(SaveFileTypeHandler handler) {
  save_file_type_handler() = std::move(handler);
}

}  // namespace corvane
