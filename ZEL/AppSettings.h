#pragma once

// The user's settings: an INI file at $XDG_CONFIG_HOME/ZEL/ZEL.ini (default
// ~/.config/ZEL/ZEL.ini), keys exactly the "zel." keys. A stored value of the
// wrong type reads as empty. Main thread only.

#include <QSettings>
#include <QString>
#include <memory>
#include <optional>

namespace zel {

// The settings file of this user.
std::unique_ptr<QSettings> openUserSettings();

// A Bool: a stored true or false (an INI file holds them as "true" and
// "false"); anything else is empty.
std::optional<bool> settingBool(const QSettings& settings, const QString& key);
// A single text; a list or a missing key is empty.
std::optional<QString> settingString(const QSettings& settings, const QString& key);

}  // namespace zel
