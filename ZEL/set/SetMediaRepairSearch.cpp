// The folder search for moved sources.

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QHash>
#include <QSet>
#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <vector>

#include "ZEL/set/CountText.h"
#include "ZEL/set/SetMediaRepair.h"

namespace zel::SetMediaRepair {
namespace {

namespace fs = std::filesystem;

// Gives names that `sameText` treats as equal the same hash key, which the set and hash lookups
// need. Letter case still matters.
QString nameKey(const QString& name) {
  return name.normalized(QString::NormalizationForm_C);
}

// The last component of a stored path, as a file URL made from it would name it.
QString sourceName(const QString& path) {
  // Cleaning first removes dot segments and a trailing slash, so "/a/b/../clip.mov/" gives
  // "clip.mov" rather than an empty last section.
  return QDir::cleanPath(path).section(QLatin1Char('/'), -1);
}

bool searchable(const fs::path& folder) {
  // Read permission lets the walk list the names, and execute permission lets it reach the entries
  // behind them; a folder with only one of the two is no use here.
  return ::access(folder.c_str(), R_OK | X_OK) == 0;
}

// State carried through the whole walk. `wanted` must be filled before it starts, and `visited`
// runs on across folders, so the entry limit applies to the tree and not to each folder.
struct Walk {
  QSet<QString> wanted;
  QHash<QString, QList<QString>> matches;  // by name key, in the order met
  int64_t unreadableFolders = 0;
  int64_t visited = 0;
};

enum class WalkEnd { walked, limitReached, cancelled };

// Looks at one entry; returns the folder to descend into, if any.
std::optional<fs::path> visit(const fs::directory_entry& entry, Walk& walk) {
  std::error_code error;
  // Asks about the entry itself, not a link's target. Following links could lead outside the
  // folder or round in a loop.
  const fs::file_status status = entry.symlink_status(error);
  if (error) {
    // The entry's type is unknown and it might have been a folder, so it counts as unreadable and
    // keeps the result from being called complete.
    ++walk.unreadableFolders;
    return std::nullopt;
  }
  if (fs::is_symlink(status)) return std::nullopt;  // links are never followed nor matched
  if (fs::is_directory(status)) {
    // Tested before queueing, so a folder without permission is counted here and never opened.
    if (searchable(entry.path())) return entry.path();
    ++walk.unreadableFolders;
    return std::nullopt;
  }
  if (!fs::is_regular_file(status)) return std::nullopt;
  const QString key = nameKey(QString::fromStdString(entry.path().filename().string()));
  if (walk.wanted.contains(key))
    walk.matches[key].append(QString::fromStdString(entry.path().string()));
  return std::nullopt;
}

// Every entry of one folder; the folders inside it join the queue. An
// unreadable folder (lost+found on any ext4 drive) is counted and skipped.
WalkEnd walkOneFolder(const fs::path& folder, int64_t entryLimit, Walk& walk,
                      std::deque<fs::path>& queue, const std::stop_token& stop) {
  std::error_code error;
  // With an error code the constructor reports failure instead of throwing, which lets one bad
  // folder be skipped.
  fs::directory_iterator at(folder, error);
  if (error) {
    ++walk.unreadableFolders;
    return WalkEnd::walked;
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops and the error
  // is picked up after it. A range-based for would throw instead.
  for (; at != fs::directory_iterator(); at.increment(error)) {
    if (stop.stop_requested()) return WalkEnd::cancelled;
    // Tested before an entry is looked at, so a tree of exactly `entryLimit` entries finishes as
    // walked; one more entry makes it `limitReached`.
    if (walk.visited >= entryLimit) return WalkEnd::limitReached;
    if (std::optional<fs::path> inside = visit(*at, walk)) queue.push_back(std::move(*inside));
    // Links, folders and files with other names count too, which bounds the work and not just the
    // matches.
    ++walk.visited;
  }
  if (error) ++walk.unreadableFolders;
  return WalkEnd::walked;
}

// Breadth first: the folder's own entries, then its subfolders' and so on, so
// a walk cut by the entry limit has searched the nearest folders.
WalkEnd walkFolder(const fs::path& folder, int64_t entryLimit, Walk& walk,
                   const std::stop_token& stop) {
  std::deque<fs::path> queue{folder};
  while (!queue.empty()) {
    // Moved out before the pop destroys the element. New folders go to the back: with a and b in
    // the root and x inside a, the order is root, a, b, x.
    const fs::path next = std::move(queue.front());
    queue.pop_front();
    if (const WalkEnd end = walkOneFolder(next, entryLimit, walk, queue, stop);
        end != WalkEnd::walked)
      return end;
  }
  return WalkEnd::walked;
}

std::optional<TaskError> unusableFolder(const QUrl& folder, int64_t entryLimit) {
  // A limit of zero or less is refused with the same sentence, as such a walk could not look at a
  // single entry.
  if (!folder.isLocalFile() || entryLimit <= 0) {
    return TaskError::failure(QStringLiteral("Choose a local folder to search."));
  }
  const QByteArray path = folder.toLocalFile().toUtf8();
  struct stat info {};
  // lstat describes a link rather than its target, so a link to a folder fails the directory test
  // below.
  if (::lstat(path.constData(), &info) != 0)
    return TaskError::failure(QString::fromLocal8Bit(std::strerror(errno)));
  if (!S_ISDIR(info.st_mode) || !searchable(path.constData())) {
    return TaskError::failure(
        QStringLiteral("Choose a readable folder, not a package or symbolic link."));
  }
  std::error_code error;
  // Permission bits alone don't prove that a folder opens. Trying it here turns a failure of the
  // chosen folder into an error, where the walk would merely count it as unreadable.
  if (fs::directory_iterator(path.constData(), error); error) {
    return TaskError::failure(QStringLiteral("The selected folder could not be searched."));
  }
  return std::nullopt;
}

QString noMatch(const QString& name, std::optional<int64_t> entryLimit) {
  if (!entryLimit) return QStringLiteral("No exact filename match for ") + name + ".";
  return QStringLiteral("No exact filename match for ") + name +
         QStringLiteral(" before the search reached its ") + groupedCount(*entryLimit) +
         QStringLiteral("-entry limit. Choose a smaller folder.");
}

// The issue, or the replacement, of one unavailable source after the walk;
// `entryLimit` when the walk stopped at it.
std::optional<TaskError> match(const UnavailableMedia& item, const SetDocumentModel& document,
                               const Walk& walk, std::optional<int64_t> entryLimit,
                               ScanResult& result, const std::stop_token& stop) {
  const QString name = sourceName(item.path);
  // `value` returns an empty list for a name that was never met. Sources sharing a file name look
  // up the same list.
  const QList<QString> candidates = walk.matches.value(nameKey(name));
  if (candidates.isEmpty()) {
    result.issues.append({item.mediaID, item.title, noMatch(name, entryLimit)});
    return std::nullopt;
  }
  // Several files of one name are left to the user without probing any of them, since the name
  // can't tell which is right.
  if (candidates.size() > 1) {
    result.issues.append({item.mediaID, item.title,
                          QString::number(candidates.size()) + QStringLiteral(" files are named ") +
                              name + QStringLiteral(". Choose the correct source manually.")});
    return std::nullopt;
  }
  // The unavailable entry carries no kind, so the full media item is looked up again by id for the
  // probe.
  for (const SetDocumentModel::Media& media : document.media) {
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

Outcome<ScanResult> searchFolder(const SetDocumentModel& document, const QUrl& folder,
                                 int64_t entryLimit, const std::stop_token& stop) {
  Outcome<QList<UnavailableMedia>> listed = unavailableMedia(document, stop);
  if (!listed.ok()) return listed.error();
  const QList<UnavailableMedia>& unavailable = listed.value();
  // Nothing to find is a complete, empty result. This comes before the folder check, so even an
  // unusable folder gives no error then.
  if (unavailable.isEmpty()) return ScanResult{};
  if (std::optional<TaskError> unusable = unusableFolder(folder, entryLimit)) return *unusable;

  Walk walk;
  for (const UnavailableMedia& item : unavailable)
    walk.wanted.insert(nameKey(sourceName(item.path)));
  // The walk finishes before any matching, because a second file of the same name may turn up late
  // and make the first match ambiguous.
  const WalkEnd end = walkFolder(folder.toLocalFile().toStdString(), entryLimit, walk, stop);
  if (end == WalkEnd::cancelled || stop.stop_requested()) return TaskError::cancellation();
  const bool limited = end == WalkEnd::limitReached;
  ScanResult result;
  for (const UnavailableMedia& item : unavailable) {
    if (stop.stop_requested()) return TaskError::cancellation();
    // Passed on only when the walk was cut, so that the "no match" sentence blames the limit just
    // in that case.
    const std::optional<int64_t> limit = limited ? std::optional(entryLimit) : std::nullopt;
    if (std::optional<TaskError> failed = match(item, document, walk, limit, result, stop))
      return *failed;
  }
  if (stop.stop_requested()) return TaskError::cancellation();
  result.scannedEntries = walk.visited;
  result.limitReached = limited;
  result.unreadableFolders = walk.unreadableFolders;
  // An unreadable folder may hide a match, so one such folder makes the result incomplete even
  // when the limit was not reached.
  result.complete = !limited && walk.unreadableFolders == 0;
  return result;
}

}  // namespace zel::SetMediaRepair
