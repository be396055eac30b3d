#pragma once

// A recorded performance as the ".zelset" file holds it: the commands the
// engine applied and the MIDI it received, stamped with audio frames since the
// recording began. Files live in the user's documents folder under ZEL/sets,
// one per recording. Main thread.

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zel {

struct SetReplayCommand {
  int64_t frame = 0;
  int64_t command = 0;  // a zel::CommandType number; 1 is a load
  int64_t deck = -1;    // -1: all decks, or none given
  double value = 0;
  int64_t trackId = 0;  // a load's library track, 0 for a file
  QString path;         // a load's file; empty otherwise
  bool operator==(const SetReplayCommand&) const = default;
};

struct SetReplayMidi {
  int64_t frame = 0;
  int64_t port = -1;
  int64_t status = 0;
  int64_t data1 = 0;
  int64_t data2 = 0;
  bool operator==(const SetReplayMidi&) const = default;
};

using SetReplayEvent = std::variant<SetReplayCommand, SetReplayMidi>;

int64_t replayEventFrame(const SetReplayEvent& event);
// The event as one JSON object, keys sorted, as the replay file holds it.
void appendReplayEventJson(std::string& out, const SetReplayEvent& event);
// None when the object must be skipped.
std::optional<SetReplayEvent> replayEventFromJson(const QJsonObject& object);

struct SavedSetReplay {
  QString name;
  int64_t createdAtMillis = 0;
  double sampleRate = 48000;           // at least 1
  std::vector<SetReplayEvent> events;  // by frame, ties in recording order
  int64_t droppedEvents = 0;

  bool operator==(const SavedSetReplay&) const = default;

  int64_t lastFrame() const;
  int64_t midiCount() const;

  // Compact JSON, keys sorted, every "/" written as "\/".
  QByteArray jsonData() const;
  // Writes the file into the sets folder under a fresh name, atomically;
  // `location` gets its path. On failure no file is left behind.
  bool save(QString& location, QString& error) const;

  // None when the bytes are not a replay.
  static std::optional<SavedSetReplay> fromJsonData(const QByteArray& data);
  static std::optional<SavedSetReplay> read(const QString& path);
};

// Documents/ZEL/sets, or none when the user has no documents folder.
std::optional<QString> setReplaysDirectory();
// The readable replay of the sets folder modified last, or none.
std::optional<SavedSetReplay> latestSavedSetReplay();

// Milliseconds since 1970 in local time, with a pattern such as "yyyyMMdd".
QString localTimeText(int64_t millis, const QString& pattern);

}  // namespace zel
