#pragma once

// The folder file dialogs open in: the last one a file or folder was chosen
// from, kept in the user's settings; the home folder until then.

#include <QFileDialog>
#include <QSettings>
#include <QString>
#include <QStringList>

namespace zel {

inline constexpr const char* kLastFolderKey = "zel.files.lastFolder";

// The remembered folder while it still exists, else the home folder.
QString lastFolder(const QSettings& settings);
// Keeps the folder of the first chosen path; a chosen folder is kept itself.
void rememberFolder(QSettings& settings, const QStringList& chosen);
// Opens `dialog` in the last folder and remembers where its choice was made.
// `settings` outlives the dialog.
void openInLastFolder(QFileDialog& dialog, QSettings& settings);

}  // namespace zel
