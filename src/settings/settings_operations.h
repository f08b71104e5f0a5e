// The remembered settings in the running application: reading them from the controls, applying
// a record through the controls' own setters (so that everything that depends on them follows),
// the per-user store, and the "Save Settings…" and "Load Settings…" commands. GUI thread only.
#pragma once

#include <QString>
#include <QStringList>

#include "settings/settings_record.h"

namespace corvane {

// The per-user store's file. Empty (the default) means no store: nothing is read or written, so
// that tests and tools that build the window start from the defaults and leave no trace. The
// program sets it to `default_user_settings_file()` before the window is built.
void set_user_settings_file(const QString& path);
QString user_settings_file();
// "{user configuration folder}/Corvane/corvane-eeg.conf".
QString default_user_settings_file();

// The settings as the controls and the shared record hold them now.
SettingsRecord read_app_settings();

// What applying a record could not do, as lines for the user.
struct SettingsApplyNotes {
  QStringList lines;
};
// Applies a record through the controls. Board mode and port only apply while no board is
// connected; channel settings likewise (they are sent at connect); electrode assignments not
// while streaming. `channels` false leaves the channel settings alone.
SettingsApplyNotes apply_app_settings(const SettingsRecord& record, bool channels = true);

// Sets the splitters to the sizes the last applied record held, in the normal view; the window
// calls it once after its own first split.
void apply_remembered_splitter_sizes();

// Reads the store and applies it; run once while the window is built, before it is shown.
void restore_user_settings();
// Writes the current settings to the store (at exit, after a connect, after loading a file).
void save_user_settings();

// The commands of the settings menu: a JSON file through the file dialogs.
void save_settings_file();
void load_settings_file();
// Reads and applies a settings file as "Load Settings…" does, with its refusals and messages;
// false when nothing was applied.
bool load_settings_from_file(const QString& path);

}  // namespace corvane
