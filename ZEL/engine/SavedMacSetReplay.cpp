/*
 * Turns a recorded set of commands and MIDI events into JSON and back, and stores such sets as
 * files in a folder under the user's documents. Reading goes from the file's bytes through the
 * format and version check to the single events, which are then sorted by frame. A wrong header
 * rejects the whole file, whereas most missing or odd fields fall back to defaults. Saving picks a
 * free name from the creation time, and the latest set is found by the files' modification times,
 * not by that name.
 */
#include "ZEL/engine/SavedMacSetReplay.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStandardPaths>
#include <QVariant>
#include <algorithm>
#include <cmath>

namespace zel {
namespace {

const char* const kFormat = "zel-set-replay";
const char* const kExtension = "zelset";
constexpr double kDefaultSampleRate = 48000;

// A number of the file as a double: true and false count 1 and 0; anything
// else, or a number that is not finite, is none.
std::optional<double> numberOf(const QJsonValue& value) {
  // Must come before isDouble(), which is false for a JSON boolean.
  if (value.isBool()) return value.toBool() ? 1.0 : 0.0;
  if (!value.isDouble()) return std::nullopt;
  const double number = value.toDouble();
  if (!std::isfinite(number)) return std::nullopt;
  return number;
}

// The integer part of a number of the file; a number beyond 64 bits is none,
// as converting it would be undefined.
std::optional<int64_t> integerOf(const QJsonValue& value) {
  if (value.isDouble()) {
    const QVariant exact = value.toVariant();
    // Integers that Qt kept as 64-bit values are taken directly. Going through a double would lose
    // digits above 2^53: 9007199254740993 would become 9007199254740992.
    if (exact.typeId() == QMetaType::LongLong) return exact.toLongLong();
  }
  const std::optional<double> number = numberOf(value);
  if (!number) return std::nullopt;
  const double whole = std::trunc(*number);
  // The lower bound is included and the upper is not, since -2^63 fits in an int64_t but 2^63 is
  // one too many.
  if (!(whole >= -0x1p63 && whole < 0x1p63)) return std::nullopt;
  return static_cast<int64_t>(whole);
}

int64_t integerOr(const QJsonObject& object, const char* key, int64_t fallback) {
  return integerOf(object.value(QLatin1String(key))).value_or(fallback);
}

std::optional<int64_t> frameOf(const QJsonObject& object) {
  const std::optional<int64_t> frame = integerOf(object.value(QLatin1String("frame")));
  // The test comes after truncation, so a frame of -1 is refused while -0.5 becomes 0 and is kept.
  if (!frame || *frame < 0) return std::nullopt;
  return frame;
}

// Only the command number is required here. The other fields have defaults: -1 for the deck, 0 for
// the value and the track, and an empty path when it is missing or not a string.
std::optional<MacSetReplayEvent> commandFromJson(const QJsonObject& object, int64_t frame) {
  const std::optional<int64_t> command = integerOf(object.value(QLatin1String("command")));
  if (!command) return std::nullopt;
  MacSetReplayCommand event;
  event.frame = frame;
  event.command = *command;
  event.deck = integerOr(object, "deck", -1);
  event.value = numberOf(object.value(QLatin1String("value"))).value_or(0);
  event.trackId = integerOr(object, "trackId", 0);
  event.path = object.value(QLatin1String("path")).toString();
  return event;
}

// Cannot fail once the frame is known: each missing or unusable field takes its default, -1 for
// the port and 0 for the rest.
MacSetReplayEvent midiFromJson(const QJsonObject& object, int64_t frame) {
  MacSetReplayMidi event;
  event.frame = frame;
  event.port = integerOr(object, "port", -1);
  event.status = integerOr(object, "status", 0);
  event.data1 = integerOr(object, "data1", 0);
  event.data2 = integerOr(object, "data2", 0);
  return event;
}

// Every element must be an object; otherwise the replay has no events.
std::vector<MacSetReplayEvent> eventsFromJson(const QJsonValue& value) {
  std::vector<MacSetReplayEvent> events;
  if (!value.isArray()) return events;
  const QJsonArray array = value.toArray();
  events.reserve(array.size());
  for (const QJsonValue& element : array) {
    // Also throws away the events gathered so far, unlike an object that is no valid event, which
    // is skipped alone.
    if (!element.isObject()) return {};
    if (auto event = replayEventFromJson(element.toObject())) events.push_back(std::move(*event));
  }
  // The sort has to be stable so that events on the same frame keep their order in the file.
  // lastFrame() relies on the ascending order.
  std::stable_sort(events.begin(), events.end(),
                   [](const MacSetReplayEvent& a, const MacSetReplayEvent& b) {
                     return replayEventFrame(a) < replayEventFrame(b);
                   });
  return events;
}

QString freeFileName(const QDir& folder, const QString& stem) {
  QString candidate = stem + QStringLiteral(".zelset");
  // Numbering starts at 2: if "a.zelset" exists the next tries are "a-2.zelset" and "a-3.zelset",
  // so an earlier set made in the same second is not overwritten.
  for (int n = 2; folder.exists(candidate); ++n) {
    candidate = QStringLiteral("%1-%2.zelset").arg(stem).arg(n);
  }
  return folder.filePath(candidate);
}

}  // namespace

int64_t replayEventFrame(const MacSetReplayEvent& event) {
  // The lambda is generic, so each event type in the variant needs a frame member of the same
  // type.
  return std::visit([](const auto& value) { return value.frame; }, event);
}

// The "kind" value tells replayEventFromJson which fields to expect, so both functions must use
// the same words. The qint64 casts pick the integer form of QJsonValue, which keeps large numbers
// exact.
QJsonObject replayEventJson(const MacSetReplayEvent& event) {
  if (const auto* command = std::get_if<MacSetReplayCommand>(&event)) {
    return {{"kind", "command"},
            {"frame", qint64(command->frame)},
            {"command", qint64(command->command)},
            {"deck", qint64(command->deck)},
            {"value", command->value},
            {"trackId", qint64(command->trackId)},
            {"path", command->path}};
  }
  const auto& midi = std::get<MacSetReplayMidi>(event);
  return {{"kind", "midi"},
          {"frame", qint64(midi.frame)},
          {"port", qint64(midi.port)},
          {"status", qint64(midi.status)},
          {"data1", qint64(midi.data1)},
          {"data2", qint64(midi.data2)}};
}

std::optional<MacSetReplayEvent> replayEventFromJson(const QJsonObject& object) {
  const QJsonValue kind = object.value(QLatin1String("kind"));
  const bool command = kind == QLatin1String("command");
  // Anything but the two known words is refused, including a missing kind, which compares unequal
  // to both.
  if (!command && kind != QLatin1String("midi")) return std::nullopt;
  const std::optional<int64_t> frame = frameOf(object);
  if (!frame) return std::nullopt;
  if (command) return commandFromJson(object, *frame);
  return midiFromJson(object, *frame);
}

int64_t SavedMacSetReplay::lastFrame() const {
  // Takes the last element and does not search for the highest frame, so the events must be in
  // ascending order; an empty set gives 0.
  return events.empty() ? 0 : replayEventFrame(events.back());
}

int64_t SavedMacSetReplay::midiCount() const {
  return std::count_if(events.begin(), events.end(), [](const MacSetReplayEvent& event) {
    return std::holds_alternative<MacSetReplayMidi>(event);
  });
}

// Qt writes object keys sorted and doubles in their shortest exact form; a
// "/" can only stand inside a string, so escaping every one keeps the JSON.
QByteArray SavedMacSetReplay::jsonData() const {
  QJsonArray eventArray;
  for (const MacSetReplayEvent& event : events) eventArray.append(replayEventJson(event));
  const QJsonObject top{{"format", kFormat},
                        {"version", 1},
                        {"name", name},
                        {"createdAtMillis", qint64(createdAtMillis)},
                        {"sampleRate", sampleRate},
                        {"droppedEvents", qint64(droppedEvents)},
                        {"events", eventArray}};
  return QJsonDocument(top).toJson(QJsonDocument::Compact).replace("/", "\\/");
}

bool SavedMacSetReplay::save(QString& location, QString& error) const {
  const std::optional<QString> folderPath = setReplaysDirectory();
  if (!folderPath) {
    error = QStringLiteral("There is no documents folder to save the set in.");
    return false;
  }
  const QDir folder(*folderPath);
  // Creates the folder itself along with any missing parents, and also succeeds when it is already
  // there.
  if (!folder.mkpath(QStringLiteral("."))) {
    error = QStringLiteral("Could not create the folder %1.").arg(*folderPath);
    return false;
  }
  const QString path =
      freeFileName(folder, localTimeText(createdAtMillis, QStringLiteral("yyyyMMdd-HHmmss")));
  QSaveFile file(path);
  // QSaveFile writes to a temporary file and puts it in place only on commit(), so a failure
  // before that leaves no half-written set under the final name.
  if (!file.open(QIODevice::WriteOnly) || file.write(jsonData()) < 0 || !file.commit()) {
    error = QStringLiteral("Could not write %1: %2").arg(path, file.errorString());
    return false;
  }
  location = path;
  return true;
}

std::optional<SavedMacSetReplay> SavedMacSetReplay::fromJsonData(const QByteArray& data) {
  QJsonParseError parseError;
  const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
  if (parseError.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
  const QJsonObject top = document.object();
  if (top.value(QLatin1String("format")) != QLatin1String(kFormat)) return std::nullopt;
  // A missing or unusable version is an empty optional, which is unequal to 1 and so rejected too.
  if (integerOf(top.value(QLatin1String("version"))) != 1) return std::nullopt;
  SavedMacSetReplay replay;
  // Read before the name, because the substitute name below is made from it.
  replay.createdAtMillis = integerOr(top, "createdAtMillis", 0);
  replay.name = top.value(QLatin1String("name")).toString();
  if (replay.name.isEmpty()) {
    replay.name = QStringLiteral("Saved set ") +
                  localTimeText(replay.createdAtMillis, QStringLiteral("yyyy-MM-dd HH:mm"));
  }
  // A missing rate becomes 48000, while a rate of 0 or below is raised to 1, so the rate of a
  // loaded set is always positive.
  replay.sampleRate = std::max(
      1.0, numberOf(top.value(QLatin1String("sampleRate"))).value_or(kDefaultSampleRate));
  replay.droppedEvents = std::max<int64_t>(0, integerOr(top, "droppedEvents", 0));
  replay.events = eventsFromJson(top.value(QLatin1String("events")));
  return replay;
}

std::optional<SavedMacSetReplay> SavedMacSetReplay::read(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  // A failed read gives empty or cut-off data, which does not parse as an object, so it ends as no
  // replay.
  return fromJsonData(file.readAll());
}

std::optional<QString> setReplaysDirectory() {
  const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (documents.isEmpty()) return std::nullopt;
  // Only builds the path; save() is what creates the folder.
  return QDir(documents).filePath(QStringLiteral("ZEL/sets"));
}

std::optional<SavedMacSetReplay> latestSavedMacSetReplay() {
  const std::optional<QString> folder = setReplaysDirectory();
  if (!folder) return std::nullopt;
  QFileInfoList entries = QDir(*folder).entryInfoList(QDir::Files);
  // The comparison is case-sensitive, so "a.ZELSET" is left out.
  entries.removeIf([](const QFileInfo& entry) { return entry.suffix() != kExtension; });
  // An unreadable date is invalid, which orders before every real one.
  std::stable_sort(entries.begin(), entries.end(), [](const QFileInfo& a, const QFileInfo& b) {
    // Newest first; files with equal times stay in the order of the directory listing.
    return a.lastModified() > b.lastModified();
  });
  for (const QFileInfo& entry : entries) {
    // A file that cannot be opened or parsed is passed over, so one damaged newest file does not
    // hide the older sets.
    if (auto replay = SavedMacSetReplay::read(entry.filePath())) return replay;
  }
  return std::nullopt;
}

// Qt formats dates in the C locale, the same as the POSIX English one.
QString localTimeText(int64_t millis, const QString& pattern) {
  // Converts to the computer's local time zone, so the same milliseconds can give different file
  // names and titles on different machines.
  return QDateTime::fromMSecsSinceEpoch(millis).toString(pattern);
}

}  // namespace zel
