// Keyboard shortcuts and the Help button: a small registry of the window's actions, each with
// its key and a description, which the Help dialog lists; and the About box with the versions of
// the application and its libraries. GUI thread only.
#pragma once

#include <QString>
#include <functional>
#include <vector>

class QDialog;
class QShortcut;

namespace corvane {

struct ShortcutEntry {
  QString key;          // portable text of the key sequence, such as "Ctrl+R"
  QString description;  // what it does, as listed under Help
};

// Adds a window-wide shortcut that runs `action`, and lists it under Help. Panels add theirs the
// same way, at any time after the window is built. A held key acts once: a shortcut that toggles
// (the stream, a recording, a view) would otherwise flip back and forth while the key is down; one
// that steps a value turns auto-repeat on again. Returns the shortcut (none without a window).
QShortcut* register_shortcut(const QString& key, const QString& description,
                             std::function<void()> action);
const std::vector<ShortcutEntry>& registered_shortcuts();
// The window's own shortcuts: stream, recording, full views and exit.
void register_window_shortcuts();

// The Help dialog (modeless): the shortcut list and an "About" button. help_dialog() is the one
// last opened, if it still exists.
void show_help_dialog();
QDialog* help_dialog();

// Versions for the About box; a library that is not found reads "not found".
struct LibraryVersions {
  QString application;
  QString brainflow;
  int lsl = 0;     // liblsl's number, e.g. 116 for 1.16; 0 when not found
  int edflib = 0;  // EDFlib's number, e.g. 127 for 1.27; 0 when not found
  QString qt;
};
LibraryVersions library_versions();
QString about_text(const LibraryVersions& versions);
void show_about_box();

}  // namespace corvane
