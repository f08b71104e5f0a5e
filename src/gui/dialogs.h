// The one road of every message box and of the save- and open-file dialogs, so that tests can
// answer them without a person. GUI thread only.
#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace corvane {

enum class MessageKind { Information, Warning, Critical };

// Where a message goes besides its box: nowhere else (a person is at the window), also to the
// console (a run that nobody watches: "{title}: {text}"), or only to the console (the display is
// gone and the process is ending: no box can be shown).
enum class MessageEcho { none, console_too, console_only };
void set_message_echo(MessageEcho echo);
MessageEcho message_echo_setting();

// Shows a modal message box with a fixed title and text.
void show_message(MessageKind kind, const QString& title, const QString& text,
                  QWidget* parent = nullptr);

// Shows the same box without waiting for it: the caller, and the refresh cycle that may have
// called, go on while it is open. A box of the same title still open is replaced.
void show_message_without_waiting(MessageKind kind, const QString& title, const QString& text,
                                  QWidget* parent = nullptr);
// Every box and file dialog gives the main window the focus back when it closes: without a
// window manager nothing else does, and keys pressed next would reach no window.
//
// Asks a yes-or-no question in a modal box whose accepting button reads `accept_caption`;
// true when the user accepts.
bool ask_question(const QString& title, const QString& text, const QString& accept_caption,
                  QWidget* parent = nullptr);

// Asks for a file name to save to; empty when the user cancels. `filter` lists the file types
// ("CSV Files (*.csv);;All Files (*)"); the one the user picked is put in `selected_filter`.
QString ask_save_file_name(QWidget* parent, const QString& caption, const QString& directory,
                           const QString& filter, QString* selected_filter = nullptr);

// Asks for an existing file to open; empty when the user cancels.
QString ask_open_file_name(QWidget* parent, const QString& caption, const QString& directory,
                           const QString& filter);

// Replaces the real dialogs (tests); an empty function restores them.
using MessageHandler =
    std::function<void(MessageKind kind, const QString& title, const QString& text)>;
using SaveFileHandler = std::function<QString(const QString& caption, const QString& directory)>;
void set_message_handler(MessageHandler handler);
using QuestionHandler = std::function<bool(const QString& title, const QString& text)>;
void set_question_handler(QuestionHandler handler);
void set_save_file_handler(SaveFileHandler handler);
using OpenFileHandler = std::function<QString(const QString& caption, const QString& directory)>;
void set_open_file_handler(OpenFileHandler handler);
// The same for a test that checks the offered file types or picks one; it wins over the plain
// handler.
using SaveFileTypeHandler = std::function<QString(const QString& caption, const QString& directory,
                                                  const QString& filter, QString* selected_filter)>;
void set_save_file_type_handler(SaveFileTypeHandler handler);

}  // namespace corvane
