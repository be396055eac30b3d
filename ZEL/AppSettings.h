#pragma once

// The user's settings: an INI file at $XDG_CONFIG_HOME/ZEL/ZEL.ini (default
// ~/.config/ZEL/ZEL.ini), keys exactly the "zel." keys. A stored value of the
// wrong type reads as empty. Main thread only.

#include <QSettings>
#include <QString>
#include <memory>
#include <optional>

namespace zel {

// The settings file of this user, with the keys an earlier build wrote
// under older names taken over.
std::unique_ptr<QSettings> openUserSettings();

// Copies each key an earlier build wrote under an older name to its present
// name when that is missing, so an old settings file keeps working. The old
// key stays, for an earlier build on the same machine.
void takeOverRenamedSettings(QSettings& settings);

// A Bool: a stored true or false (an INI file holds them as "true" and
// "false"); anything else is empty.
std::optional<bool> settingBool(const QSettings& settings, const QString& key);
// A single text; a list or a missing key is empty.
std::optional<QString> settingString(const QSettings& settings, const QString& key);

}  // namespace zel
