/*
 * Reads recorded sets from JSON files and writes them back, with Qt parsing the input but the
 * output being assembled by hand in one string. Loading checks the format and version, fills gaps
 * with defaults and sorts the events by frame; saving builds the text, picks an unused file name
 * and hands both to an atomic write. Strings are normalised while loading, so that what is held in
 * memory is what a later save can write. The key names in the writer and in the reader are
 * separate literals and have to be changed together.
 */
#include "ZEL/engine/SavedSetReplay.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QVariant>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "ZEL/files/AtomicFileWrite.h"
#include "sets/JsonWriter.h"

namespace zel {
namespace {

const char* const kFormat = "zel-set-replay";
const char* const kExtension = "zelset";
constexpr double kDefaultSampleRate = 48000;

// A number of the file as a double: true and false count 1 and 0; anything
// else, or a number that is not finite, is none.
std::optional<double> numberOf(const QJsonValue& value) {
  // JSON booleans are a type of their own in Qt, so without this line they would end as none at
  // the next test.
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
    // The variant shows whether Qt holds the number as a 64-bit integer. If so it is returned
    // exactly, without the rounding that a double brings above 2^53.
    const QVariant exact = value.toVariant();
    if (exact.typeId() == QMetaType::LongLong) return exact.toLongLong();
  }
  const std::optional<double> number = numberOf(value);
  if (!number) return std::nullopt;
  // Rounds towards zero: 2.9 gives 2 and -2.9 gives -2.
  const double whole = std::trunc(*number);
  // 2^63 itself is excluded because the largest int64_t is 2^63 - 1, while -2^63 is a valid value.
  if (!(whole >= -0x1p63 && whole < 0x1p63)) return std::nullopt;
  return static_cast<int64_t>(whole);
}

// A string of the file as it will be written again: UTF-8 cannot carry a
// lone surrogate from a "\\u" escape.
QString textOf(const QJsonValue& value) {
  const QString text = value.toString();
  // The trip through UTF-8 puts a replacement character where a lone surrogate stood. A value that
  // is not a string arrives here as an empty text.
  return text.isEmpty() ? text : QString::fromUtf8(text.toUtf8());
}

int64_t integerOr(const QJsonObject& object, const char* key, int64_t fallback) {
  return integerOf(object.value(QLatin1String(key))).value_or(fallback);
}

// A command or MIDI event without a usable frame cannot be placed in time, so an empty result
// makes the caller drop it.
std::optional<int64_t> frameOf(const QJsonObject& object) {
  const std::optional<int64_t> frame = integerOf(object.value(QLatin1String("frame")));
  if (!frame || *frame < 0) return std::nullopt;
  return frame;
}

std::optional<SetReplayEvent> commandFromJson(const QJsonObject& object, int64_t frame) {
  const std::optional<int64_t> command = integerOf(object.value(QLatin1String("command")));
  // An event without a command number is dropped, whereas the fields below only fall back to
  // defaults.
  if (!command) return std::nullopt;
  SetReplayCommand event;
  event.frame = frame;
  event.command = *command;
  event.deck = integerOr(object, "deck", -1);
  event.value = numberOf(object.value(QLatin1String("value"))).value_or(0);
  event.trackId = integerOr(object, "trackId", 0);
  event.path = textOf(object.value(QLatin1String("path")));
  return event;
}

SetReplayEvent midiFromJson(const QJsonObject& object, int64_t frame) {
  SetReplayMidi event;
  event.frame = frame;
  event.port = integerOr(object, "port", -1);
  event.status = integerOr(object, "status", 0);
  event.data1 = integerOr(object, "data1", 0);
  event.data2 = integerOr(object, "data2", 0);
  return event;
}

// Every element must be an object; otherwise the replay has no events.
std::vector<SetReplayEvent> eventsFromJson(const QJsonValue& value) {
  std::vector<SetReplayEvent> events;
  if (!value.isArray()) return events;
  const QJsonArray array = value.toArray();
  events.reserve(array.size());
  for (const QJsonValue& element : array) {
    // One element that is no object empties the whole list, even after good events; an object with
    // an unknown kind or a bad frame costs only itself.
    if (!element.isObject()) return {};
    if (auto event = replayEventFromJson(element.toObject())) events.push_back(std::move(*event));
  }
  // Events on one frame must keep the order in which the file lists them, hence the stable sort.
  // Frames 5, 3, 5 come out as 3, then the first 5, then the second.
  std::stable_sort(events.begin(), events.end(),
                   [](const SetReplayEvent& a, const SetReplayEvent& b) {
                     return replayEventFrame(a) < replayEventFrame(b);
                   });
  return events;
}

void appendInteger(std::string& out, int64_t value) {
  // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot run out
  // of room.
  char buffer[24];
  out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

// The shortest text that reads back to the same double; JSON has no
// infinities or NaN, so those are written as null.
void appendShortest(std::string& out, double value) {
  // On loading, null is not a number, so a sample rate written this way comes back as 48000 and a
  // command's value as 0.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buffer[32];
  // No terminator is written, so the end pointer marks the length. 48000.0 becomes "48000" and 0.1
  // becomes "0.1".
  out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

// Ends with a comma, so it suits only a field that another one follows. The key is copied without
// escaping and must be plain text.
void appendField(std::string& out, const char* key, int64_t value) {
  out += '"';
  out += key;
  out += "\":";
  appendInteger(out, value);
  out += ',';
}

}  // namespace

// Appends to the caller's string instead of returning a new one, which saves a temporary for each
// event. Keys go out in alphabetical order, so a new field has to be put in its sorted place.
void appendReplayEventJson(std::string& out, const SetReplayEvent& event) {
  if (const auto* command = std::get_if<SetReplayCommand>(&event)) {
    out += '{';
    appendField(out, "command", command->command);
    appendField(out, "deck", command->deck);
    appendField(out, "frame", command->frame);
    out += "\"kind\":\"command\",\"path\":";
    out += jsonQuote(command->path.toStdString());
    out += ',';
    appendField(out, "trackId", command->trackId);
    // The last field is written without appendField, whose trailing comma would make the object
    // invalid JSON.
    out += "\"value\":";
    appendShortest(out, command->value);
    out += '}';
    return;
  }
  const auto& midi = std::get<SetReplayMidi>(event);
  out += '{';
  appendField(out, "data1", midi.data1);
  appendField(out, "data2", midi.data2);
  appendField(out, "frame", midi.frame);
  out += "\"kind\":\"midi\",";
  appendField(out, "port", midi.port);
  // Written out for the same reason as the value above: nothing follows it but the closing brace.
  out += "\"status\":";
  appendInteger(out, midi.status);
  out += '}';
}

namespace {

QString freeFileName(const QDir& folder, const QString& stem) {
  QString candidate = stem + QStringLiteral(".zelset");
  // Tries the plain name first and then counts up from 2, so "a" leads to "a.zelset", "a-2.zelset"
  // and so on until a name is free.
  for (int n = 2; folder.exists(candidate); ++n) {
    candidate = QStringLiteral("%1-%2.zelset").arg(stem).arg(n);
  }
  return folder.filePath(candidate);
}

}  // namespace

int64_t replayEventFrame(const SetReplayEvent& event) {
  // Works for both event types because each has its own frame field; the variant decides which one
  // is read.
  return std::visit([](const auto& value) { return value.frame; }, event);
}

std::optional<SetReplayEvent> replayEventFromJson(const QJsonObject& object) {
  const QJsonValue kind = object.value(QLatin1String("kind"));
  // The kind selects the reader below, and the frame is checked first since both readers take it
  // as already valid.
  const bool command = kind == QLatin1String("command");
  if (!command && kind != QLatin1String("midi")) return std::nullopt;
  const std::optional<int64_t> frame = frameOf(object);
  if (!frame) return std::nullopt;
  if (command) return commandFromJson(object, *frame);
  return midiFromJson(object, *frame);
}

int64_t SavedSetReplay::lastFrame() const {
  // Relies on ascending frames, which loading ensures; code that fills the events itself must keep
  // that order. Without events the result is 0.
  return events.empty() ? 0 : replayEventFrame(events.back());
}

int64_t SavedSetReplay::midiCount() const {
  return std::count_if(events.begin(), events.end(), [](const SetReplayEvent& event) {
    return std::holds_alternative<SetReplayMidi>(event);
  });
}

// Written by hand, keys in sorted order: a two-hour set has 100,000 events.
// A "/" can only stand inside a string, so escaping every one keeps the JSON.
QByteArray SavedSetReplay::jsonData() const {
  std::string out;
  // An estimate to avoid repeated copying, not a limit: 1,000 events reserve 100,256 bytes, and
  // longer text still grows the string.
  out.reserve(events.size() * 100 + 256);
  out += "{\"createdAtMillis\":";
  appendInteger(out, createdAtMillis);
  out += ",\"droppedEvents\":";
  appendInteger(out, droppedEvents);
  out += ",\"events\":[";
  for (size_t index = 0; index < events.size(); ++index) {
    // The comma goes before every event but the first, so an empty set gives "[]" and no comma
    // trails.
    if (index > 0) out += ',';
    appendReplayEventJson(out, events[index]);
  }
  out += "],\"format\":\"";
  out += kFormat;
  out += "\",\"name\":";
  out += jsonQuote(name.toStdString());
  out += ",\"sampleRate\":";
  appendShortest(out, sampleRate);
  // Must match the version that fromJsonData accepts, or saved files could not be read again.
  out += ",\"version\":1}";
  return QByteArray::fromStdString(out).replace("/", "\\/");
}

bool SavedSetReplay::save(QString& location, QString& error) const {
  const std::optional<QString> folderPath = setReplaysDirectory();
  if (!folderPath) {
    error = QStringLiteral("There is no documents folder to save the set in.");
    return false;
  }
  const QDir folder(*folderPath);
  // The folder may not exist before the first save, and the file name search and the write below
  // both need its path.
  if (!folder.mkpath(QStringLiteral("."))) {
    error = QStringLiteral("Could not create the folder %1.").arg(*folderPath);
    return false;
  }
  const QString path =
      freeFileName(folder, localTimeText(createdAtMillis, QStringLiteral("yyyyMMdd-HHmmss")));
  // A returned text is the reason for the failure and an empty optional means success. The
  // location is set only after that, so on failure the caller's value stays as it was.
  if (const std::optional<QString> failed = writeFileAtomically(path, jsonData())) {
    error = QStringLiteral("Could not write %1: %2").arg(path, *failed);
    return false;
  }
  location = path;
  return true;
}

std::optional<SavedSetReplay> SavedSetReplay::fromJsonData(const QByteArray& data) {
  QJsonParseError parseError;
  const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
  // Valid JSON with an array at the top is refused as well, since the fields are looked up in an
  // object.
  if (parseError.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
  const QJsonObject top = document.object();
  if (top.value(QLatin1String("format")) != QLatin1String(kFormat)) return std::nullopt;
  // A missing version gives an empty optional, which never equals 1.
  if (integerOf(top.value(QLatin1String("version"))) != 1) return std::nullopt;
  SavedSetReplay replay;
  replay.createdAtMillis = integerOr(top, "createdAtMillis", 0);
  replay.name = textOf(top.value(QLatin1String("name")));
  // Covers a missing name, one that is not a string, and an empty one. The title uses the creation
  // time, which therefore has to be read first.
  if (replay.name.isEmpty()) {
    replay.name = QStringLiteral("Saved set ") +
                  localTimeText(replay.createdAtMillis, QStringLiteral("yyyy-MM-dd HH:mm"));
  }
  replay.sampleRate =
      std::max(1.0, numberOf(top.value(QLatin1String("sampleRate"))).value_or(kDefaultSampleRate));
  // A negative count is raised to 0, and so is a field that is missing or not a number.
  replay.droppedEvents = std::max<int64_t>(0, integerOr(top, "droppedEvents", 0));
  replay.events = eventsFromJson(top.value(QLatin1String("events")));
  return replay;
}

std::optional<SavedSetReplay> SavedSetReplay::read(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  // An empty file fails to parse, so it gives no replay, just like one that cannot be opened.
  return fromJsonData(file.readAll());
}

std::optional<QString> setReplaysDirectory() {
  const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  // An empty path means the platform reports no documents folder. Both callers check for this
  // before they build a path.
  if (documents.isEmpty()) return std::nullopt;
  return QDir(documents).filePath(QStringLiteral("ZEL/sets"));
}

std::optional<SavedSetReplay> latestSavedSetReplay() {
  const std::optional<QString> folder = setReplaysDirectory();
  if (!folder) return std::nullopt;
  QFileInfoList entries = QDir(*folder).entryInfoList(QDir::Files);
  entries.removeIf([](const QFileInfo& entry) { return entry.suffix() != kExtension; });
  // An unreadable date is invalid, which orders before every real one.
  std::stable_sort(entries.begin(), entries.end(), [](const QFileInfo& a, const QFileInfo& b) {
    // The arguments are compared with "greater than", which puts the most recently changed file
    // first.
    return a.lastModified() > b.lastModified();
  });
  for (const QFileInfo& entry : entries) {
    // Files are read only until the first one that loads, so older sets are not parsed at all.
    if (auto replay = SavedSetReplay::read(entry.filePath())) return replay;
  }
  return std::nullopt;
}

// Qt formats dates in the C locale, the same as the POSIX English one.
QString localTimeText(int64_t millis, const QString& pattern) {
  // Gives local time, which is why a set made at the same instant is named differently in another
  // time zone.
  return QDateTime::fromMSecsSinceEpoch(millis).toString(pattern);
}

}  // namespace zel
