// The folder search for moved sources.

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QHash>
#include <QLocale>
#include <QSet>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "ZEL/set/MacSetMediaRepair.h"

namespace zel::MacSetMediaRepair {
namespace {

namespace fs = std::filesystem;

// Puts names in composed form, so "é" stored as one character and "é" stored as "e" plus an accent
// give the same key. Case is kept: "Kick.wav" and "kick.wav" stay different names.
QString nameKey(const QString& name) {
  return name.normalized(QString::NormalizationForm_C);
}

// The last component of a stored path, as a file URL made from it would name it.
QString sourceName(const QString& path) {
  // Cleaning first drops a trailing slash and resolves "." and ".." pieces; without it "a/b/"
  // would yield an empty name instead of "b".
  return QDir::cleanPath(path).section(QLatin1Char('/'), -1);
}

// Listing a folder needs read permission and reaching its entries needs search permission, so one
// without the other is not enough.
bool searchable(const fs::path& folder) {
  return ::access(folder.c_str(), R_OK | X_OK) == 0;
}

struct Walk {
  QSet<QString> wanted;
  // Holds wanted names only. A list with more than one path means the name alone cannot decide
  // which file is right.
  QHash<QString, QList<QString>> matches;  // by name key, in the order met
  // One unread folder or entry spoils the whole search, because a second file of the same name
  // could be inside it.
  bool unreadable = false;
  int64_t visited = 0;
};

enum class WalkEnd { walked, limitReached, cancelled };

// Looks at one entry; returns the folder to descend into, if any.
std::optional<fs::path> visit(const fs::directory_entry& entry, Walk& walk) {
  // Reads the entry itself rather than what it points to; a status that followed links would make
  // the link test below useless.
  std::error_code error;
  const fs::file_status status = entry.symlink_status(error);
  if (error) {
    walk.unreadable = true;
    return std::nullopt;
  }
  if (fs::is_symlink(status)) return std::nullopt;  // links are never followed nor matched
  if (fs::is_directory(status)) {
    if (searchable(entry.path())) return entry.path();
    walk.unreadable = true;
    return std::nullopt;
  }
  if (!fs::is_regular_file(status)) return std::nullopt;
  const QString key = nameKey(QString::fromStdString(entry.path().filename().string()));
  if (walk.wanted.contains(key)) walk.matches[key].append(QString::fromStdString(entry.path().string()));
  return std::nullopt;
}

// Depth first, every entry before the ones inside it, as a directory enumerator walks.
WalkEnd walkFolder(const fs::path& folder, int64_t entryLimit, Walk& walk, const std::stop_token& stop) {
  // A stack of open folders replaces recursion; the last element is the folder being read, and its
  // parents wait below it at their next entry.
  std::vector<fs::directory_iterator> open;
  std::error_code error;
  open.emplace_back(folder, error);
  if (error) return WalkEnd::walked;  // reported by the caller before the walk
  while (!open.empty()) {
    fs::directory_iterator& at = open.back();
    if (at == fs::directory_iterator()) {
      open.pop_back();
      continue;
    }
    // The entry is copied because the increment overwrites it. The advance must come before
    // descending, since push_back below can move the vector's elements and leave `at` dangling.
    const fs::directory_entry entry = *at;
    at.increment(error);
    // The folder cannot be read further, but the entry already copied is still looked at.
    if (error) {
      walk.unreadable = true;
      open.pop_back();
    }
    if (stop.stop_requested()) return WalkEnd::cancelled;
    // Tested before the entry is counted, so a tree of exactly `entryLimit` entries is walked to
    // its end and only one more entry trips the limit.
    if (walk.visited >= entryLimit) return WalkEnd::limitReached;
    if (std::optional<fs::path> inside = visit(entry, walk)) {
      fs::directory_iterator children(*inside, error);
      if (error) {
        walk.unreadable = true;
      } else {
        open.push_back(std::move(children));
      }
    }
    ++walk.visited;
  }
  return WalkEnd::walked;
}

// Used when the walk was partial: a name met once might occur again in the part not seen, so every
// source gets the same issue and no replacement is offered.
ScanResult nothingSelected(const QList<UnavailableMedia>& unavailable, const QString& message, int64_t scanned) {
  ScanResult result;
  for (const UnavailableMedia& item : unavailable) result.issues.append({item.mediaID, item.title, message});
  result.scannedEntries = scanned;
  result.complete = false;
  return result;
}

std::optional<TaskError> unusableFolder(const QUrl& folder, int64_t entryLimit) {
  if (!folder.isLocalFile() || entryLimit <= 0) {
    return TaskError::failure(QStringLiteral("Choose a local folder to search."));
  }
  const QByteArray path = folder.toLocalFile().toUtf8();
  struct stat info {};
  // lstat describes a link rather than its target, so a link chosen as the search root fails the
  // folder test below.
  if (::lstat(path.constData(), &info) != 0) return TaskError::failure(QString::fromLocal8Bit(std::strerror(errno)));
  if (!S_ISDIR(info.st_mode) || !searchable(path.constData())) {
    return TaskError::failure(QStringLiteral("Choose a readable folder, not a package or symbolic link."));
  }
  std::error_code error;
  // Opening the folder for real catches failures that the permission test does not show.
  if (fs::directory_iterator(path.constData(), error); error) {
    return TaskError::failure(QStringLiteral("The selected folder could not be searched."));
  }
  return std::nullopt;
}

// The issue, or the replacement, of one unavailable source after the walk.
std::optional<TaskError> match(const UnavailableMedia& item, const MacSetDocument& document, const Walk& walk,
                               ScanResult& result, const std::stop_token& stop) {
  const QString name = sourceName(item.path);
  const QList<QString> candidates = walk.matches.value(nameKey(name));
  if (candidates.isEmpty()) {
    result.issues.append({item.mediaID, item.title, QStringLiteral("No exact filename match for ") + name + "."});
    return std::nullopt;
  }
  if (candidates.size() > 1) {
    result.issues.append({item.mediaID, item.title,
                          QString::number(candidates.size()) + QStringLiteral(" files are named ") + name +
                              QStringLiteral(". Choose the correct source manually.")});
    return std::nullopt;
  }
  for (const MacSetDocument::Media& media : document.media) {
    if (!sameText(media.id, item.mediaID)) continue;
    Outcome<Replacement> verified =
        verifiedReplacement(media, document.clips, QUrl::fromLocalFile(candidates.front()), stop);
    if (verified.ok()) {
      result.replacements.append(verified.value());
    } else if (stop.stop_requested() || verified.cancelled()) {
      return TaskError::cancellation();
    } else {
      result.issues.append({item.mediaID, item.title, verified.error().errorDescription()});
    }
    break;
  }
  return std::nullopt;
}

}  // namespace

Outcome<ScanResult> searchFolder(const MacSetDocument& document, const QUrl& folder, int64_t entryLimit,
                                 const std::stop_token& stop) {
  Outcome<QList<UnavailableMedia>> listed = unavailableMedia(document, stop);
  if (!listed.ok()) return listed.error();
  const QList<UnavailableMedia>& unavailable = listed.value();
  // Returned before the folder is examined, so an unusable folder is no error when no source is
  // missing.
  if (unavailable.isEmpty()) return ScanResult{};
  if (std::optional<TaskError> unusable = unusableFolder(folder, entryLimit)) return *unusable;

  Walk walk;
  // Sources that share a filename share one key, and each is later matched against the same
  // candidates.
  for (const UnavailableMedia& item : unavailable) walk.wanted.insert(nameKey(sourceName(item.path)));
  const WalkEnd end = walkFolder(folder.toLocalFile().toStdString(), entryLimit, walk, stop);
  if (end == WalkEnd::cancelled || stop.stop_requested()) return TaskError::cancellation();
  // Both partial outcomes are settled before any matching, so `match` only sees a walk that
  // covered the whole tree.
  if (end == WalkEnd::limitReached) {
    return nothingSelected(unavailable,
                           QStringLiteral("Search reached its ") + QLocale().toString(qlonglong(entryLimit)) +
                               QStringLiteral("-entry limit. Choose a smaller folder; no matches were selected."),
                           entryLimit);
  }
  if (walk.unreadable) {
    return nothingSelected(
        unavailable,
        QStringLiteral("Some folders could not be read. Choose a readable, smaller folder; no matches were selected."),
        walk.visited);
  }
  ScanResult result;
  for (const UnavailableMedia& item : unavailable) {
    if (stop.stop_requested()) return TaskError::cancellation();
    if (std::optional<TaskError> failed = match(item, document, walk, result, stop)) return *failed;
  }
  if (stop.stop_requested()) return TaskError::cancellation();
  result.scannedEntries = walk.visited;
  return result;
}

}  // namespace zel::MacSetMediaRepair
