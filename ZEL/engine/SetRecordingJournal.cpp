/*
 * Writes a recording to a locked file line by line and turns files left behind into saved replays.
 * open creates the file and its header, append adds events, and discard removes the file;
 * destroying the object without discard leaves it for recoverLeftovers. The lock on the open
 * descriptor is the only sign that a journal is in use, so the descriptor stays open for as long
 * as the recording runs.
 */
#include "ZEL/engine/SetRecordingJournal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <charconv>
#include <string>

#include "ZEL/engine/ActiveSetRecording.h"
#include "platform/files/AtomicFile.h"
#include "platform/files/PartFiles.h"
#include "platform/files/RegularFile.h"

namespace zel {
namespace {

const char* const kJournalPrefix = ".recording-";
const char* const kJournalSuffix = ".zeljournal";
const char* const kJournalFormat = "zel-set-recording";
// How much of a recording a crash may lose: the device gets the lines this often.
constexpr auto kSyncInterval = std::chrono::seconds(2);

// to_chars writes the shortest text that reads back as the same double, whatever the locale:
// 48000.0 becomes 48000. The rate must be finite, as JSON has no form for infinity.
std::string headerLine(int64_t startedAtMillis, double sampleRate) {
  char rate[32];
  const char* end = std::to_chars(rate, rate + sizeof rate, sampleRate).ptr;
  return "{\"createdAtMillis\":" + std::to_string(startedAtMillis) + ",\"format\":\"" +
         kJournalFormat +
         "\",\"sampleRate\":" + std::string(rate, static_cast<size_t>(end - rate)) + "}\n";
}

// The journal's replay, or none when its header does not read; a line cut
// short by the crash is left out.
std::optional<SavedSetReplay> replayOfJournal(const QByteArray& bytes) {
  // Empty input still splits into one empty line, which fails the format test below. The empty
  // piece after the last newline is no JSON object and is skipped in the loop.
  const QList<QByteArray> lines = bytes.split('\n');
  const QJsonObject header = QJsonDocument::fromJson(lines.value(0)).object();
  if (header.value(QLatin1String("format")) != QLatin1String(kJournalFormat)) return std::nullopt;
  ActiveSetRecording recording;
  recording.startedAtMillis = header.value(QLatin1String("createdAtMillis")).toInteger();
  // A missing rate reads as 48000, and one below 1 is raised to 1, the least a replay may have.
  recording.sampleRate = std::max(1.0, header.value(QLatin1String("sampleRate")).toDouble(48000));
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QJsonDocument line = QJsonDocument::fromJson(lines[i]);
    if (!line.isObject()) continue;
    if (auto event = replayEventFromJson(line.object())) recording.append({std::move(*event)});
  }
  return recording.finish(0);
}

bool heldByARecording(const QString& path) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  // A file that cannot be opened, a symbolic link included because of O_NOFOLLOW, counts as held,
  // so recovery leaves it alone.
  if (fd < 0) return true;
  // flock locks belong to the open file description, so this also detects a recording in the same
  // process. LOCK_NB makes the test return at once; closing the descriptor drops a lock it gained.
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  ::close(fd);
  return held;
}

}  // namespace

std::unique_ptr<SetRecordingJournal> SetRecordingJournal::open(int64_t startedAtMillis,
                                                               double sampleRate, QString& error) {
  const std::optional<QString> folder = setReplaysDirectory();
  if (!folder || !QDir().mkpath(*folder)) {
    error = folder ? QStringLiteral("Could not create the folder %1.").arg(*folder)
                   : QStringLiteral("There is no documents folder to keep the recording in.");
    return nullptr;
  }
  std::string path;
  const int fd = platform::createLockedFile(
      QFile::encodeName(QDir(*folder).filePath(QLatin1String(kJournalPrefix))).toStdString(),
      kJournalSuffix, path);
  if (fd < 0) {
    error = QString::fromStdString(platform::systemErrorText(errno));
    return nullptr;
  }
  const std::string header = headerLine(startedAtMillis, sampleRate);
  const int failed =
      platform::writeAll(fd, reinterpret_cast<const uint8_t*>(header.data()), header.size());
  // Built before the write result is looked at, so that discard can both remove the file and close
  // the descriptor on failure.
  std::unique_ptr<SetRecordingJournal> journal(
      new SetRecordingJournal(fd, QFile::decodeName(path.c_str())));
  if (failed != 0) {
    error = QString::fromStdString(platform::systemErrorText(failed));
    journal->discard();
    return nullptr;
  }
  return journal;
}

SetRecordingJournal::~SetRecordingJournal() {
  if (fd_ >= 0) ::close(fd_);
}

// Joins the events into one buffer for a single write. After discard it returns false and leaves
// `error` untouched.
bool SetRecordingJournal::append(const std::vector<SetReplayEvent>& events, QString& error) {
  if (fd_ < 0) return false;
  std::string lines;
  for (const SetReplayEvent& event : events) {
    appendReplayEventJson(lines, event);
    lines += '\n';
  }
  int failed =
      platform::writeAll(fd_, reinterpret_cast<const uint8_t*>(lines.data()), lines.size());
  const auto now = std::chrono::steady_clock::now();
  // There is no timer: only an append can sync. With appends 0.5, 1.9 and 2.1 seconds after
  // opening, the third one syncs the lines of all three. lastSync_ moves even when the sync fails,
  // so the next attempt waits the full interval too.
  if (failed == 0 && now - lastSync_ >= kSyncInterval) {
    lastSync_ = now;
    if (::fdatasync(fd_) != 0) failed = errno;
  }
  if (failed == 0) return true;
  error = QString::fromStdString(platform::systemErrorText(failed));
  return false;
}

void SetRecordingJournal::discard() {
  // The name goes while the lock is still held, so recoverLeftovers cannot find this journal
  // unlocked. Setting fd_ to -1 afterwards keeps the destructor from closing the descriptor twice.
  QFile::remove(path_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::vector<SavedSetReplay> SetRecordingJournal::recoverLeftovers(QStringList& problems) {
  std::vector<SavedSetReplay> recovered;
  const std::optional<QString> folder = setReplaysDirectory();
  if (!folder) return recovered;
  const QDir sets(*folder);
  // The names start with a dot, so QDir::Hidden is needed to list them.
  const QStringList names = sets.entryList(
      {QLatin1String(kJournalPrefix) + QLatin1Char('*') + QLatin1String(kJournalSuffix)},
      QDir::Files | QDir::Hidden, QDir::Name);
  for (const QString& name : names) {
    const QString path = sets.filePath(name);
    if (heldByARecording(path)) continue;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) continue;
    const std::optional<SavedSetReplay> replay = replayOfJournal(file.readAll());
    file.close();
    if (!replay) {
      QFile::remove(path);  // not even its first line reached the disk
      continue;
    }
    QString location;
    QString error;
    if (replay->save(location, error)) {
      QFile::remove(path);
    } else {
      // The journal stays on disk, so the next recovery tries it again.
      problems << error;
    }
    recovered.push_back(*replay);
  }
  return recovered;
}

}  // namespace zel
