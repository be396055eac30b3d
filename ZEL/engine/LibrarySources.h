#pragma once

// The library sources the user imported (rekordbox sticks, XML collections
// and music folders), remembered across runs as absolute paths under one
// settings key, oldest first. Main thread only.

#include <QSettings>
#include <QStringList>

namespace zel {

inline constexpr const char* kLibrarySourcesKey = "zel.librarySources.bookmarks";

// The stored paths; empty when the key is missing, not a list, or holds
// anything but non-empty texts (the list is taken whole or not at all).
QStringList storedLibrarySourceBookmarks(QSettings& settings);
// The stored folders and files that exist now. One that does not (an
// unplugged stick) stays stored, so it comes back when it is plugged in again.
QStringList resolveLibrarySources(QSettings& settings);
// Stores `source` last; an entry with the same path is replaced.
void addLibrarySource(QSettings& settings, const QString& source);
void clearLibrarySources(QSettings& settings);

}  // namespace zel
