/*
 * Builds, compares, reads and writes the document value. Reading parses the text into a JSON tree,
 * then walks it with nested ObjectReaders that share one failed key, and moves the finished
 * document to the caller at the very end. Writing sends the fields through a PrettyWriter into a
 * local string, which is handed over once all numbers have proved finite. The key names and the
 * words for kind and mode appear on both sides and must stay in step, or a saved set could not be
 * read back.
 */
#include "ZEL/set/SetDocumentModel.h"

#include <QUuid>
#include <algorithm>
#include <charconv>
#include <cmath>

#include "sets/JsonReader.h"
#include "sets/JsonWriter.h"

namespace zel {

SetDocumentModel::Media::Media(QString path, QString title, double durationSeconds, double bpm,
                               Kind kind, QString id)
    : id(std::move(id)),
      path(std::move(path)),
      title(std::move(title)),
      durationSeconds(durationSeconds),
      bpm(bpm),
      kind(kind) {}

SetDocumentModel::Lane::Lane(QString name, Kind kind, QString id)
    : id(std::move(id)), name(std::move(name)), kind(kind) {}

// Stores the values as given; the order of In and Out is not checked here.
SetDocumentModel::Clip::Clip(QString mediaId, QString laneId, double startBeat,
                             double sourceInSeconds, double sourceOutSeconds, QString id)
    : id(std::move(id)),
      mediaId(std::move(mediaId)),
      laneId(std::move(laneId)),
      startBeat(startBeat),
      sourceInSeconds(sourceInSeconds),
      sourceOutSeconds(sourceOutSeconds) {}

// A new document gets its own id and three lanes with fresh ids; the remaining fields come from
// their initializers. Reading replaces these starter lanes.
SetDocumentModel::SetDocumentModel()
    : id(newId()),
      lanes{Lane(QStringLiteral("Audio 1"), Kind::audio),
            Lane(QStringLiteral("Audio 2"), Kind::audio),
            Lane(QStringLiteral("Video 1"), Kind::video)} {}

QString SetDocumentModel::newId() {
  // QUuid writes its hex digits in lower case, hence the conversion.
  return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

namespace {

// Element by element even when both lists share their data, so a NaN inside
// keeps two copies unequal.
template <typename T>
bool sameItems(const QList<T>& a, const QList<T>& b) {
  // The sizes must be compared first: this form of std::equal takes no end for the second list and
  // would read past a shorter one.
  return a.size() == b.size() && std::equal(a.cbegin(), a.cend(), b.cbegin());
}

}  // namespace

bool operator==(const SetDocumentModel& a, const SetDocumentModel& b) {
  // The single fields come before the lists, so documents that differ there are told apart without
  // walking their items.
  return a.format == b.format && a.version == b.version && a.id == b.id && a.name == b.name &&
         a.baseBpm == b.baseBpm && a.durationSeconds == b.durationSeconds &&
         a.playbackMode == b.playbackMode && sameItems(a.media, b.media) &&
         sameItems(a.lanes, b.lanes) && sameItems(a.clips, b.clips);
}

// Reading --------------------------------------------------------------------

namespace {

// Reads the members of one object; the first missing or mistyped key is kept
// for the error sentence.
class ObjectReader {
 public:
  // Holds references, so the JSON tree and the key string must outlive the reader. Readers for
  // list items are given the same string.
  ObjectReader(const JsonValue& object, std::string& failedKey)
      : object_(object), failedKey_(failedKey) {}

  bool text(const char* key, QString& out) {
    const JsonValue* value = find(key, JsonValue::String);
    if (value) out = QString::fromStdString(value->text);
    // The pointer turns into the result: null, with the key already noted by find(), becomes
    // false. `out` keeps its value in that case.
    return value;
  }
  bool number(const char* key, double& out) {
    const JsonValue* value = find(key, JsonValue::Number);
    if (value) out = value->number;
    return value;
  }
  bool integer(const char* key, int64_t& out) {
    const JsonValue* value = find(key, JsonValue::Number);
    // A number that the parser did not mark as integral is refused, so a version of 1.5 is
    // reported as a wrong value instead of being cut to 1.
    if (value && !value->integral) return fail(key);
    if (value) out = value->integer;
    return value;
  }
  bool kind(const char* key, SetDocumentModel::Kind& out) {
    return choice(
        key, out,
        {{"audio", SetDocumentModel::Kind::audio}, {"video", SetDocumentModel::Kind::video}});
  }
  bool mode(const char* key, SetDocumentModel::Mode& out) {
    return choice(key, out,
                  {{"manual", SetDocumentModel::Mode::manual},
                   {"automatic", SetDocumentModel::Mode::automatic}});
  }
  template <typename T, typename ReadItem>
  bool list(const char* key, QList<T>& out, ReadItem readItem) {
    const JsonValue* value = find(key, JsonValue::Array);
    if (!value) return false;
    // Removes what the target held before, such as the three starter lanes of a new document.
    out.clear();
    out.reserve(static_cast<qsizetype>(value->items.size()));
    for (const JsonValue& item : value->items) {
      // An item that is no object is reported under the list's own key, since it has no key
      // itself.
      if (item.kind != JsonValue::Object) return fail(key);
      ObjectReader reader(item, failedKey_);
      // The item is added with its defaults and then filled in place. When it fails, the inner key
      // stays noted: a clip without "laneId" is reported as "laneId", not "clips". The half-filled
      // list is left behind for the caller to discard.
      if (!readItem(reader, out.emplace_back())) return false;
    }
    return true;
  }

 private:
  template <typename T>
  bool choice(const char* key, T& out,
              std::initializer_list<std::pair<std::string_view, T>> cases) {
    const JsonValue* value = find(key, JsonValue::String);
    if (!value) return false;
    for (const auto& [text, result] : cases) {
      // The match is exact and case-sensitive: "video" is accepted, "Video" ends in the failure
      // below.
      if (value->text == text) {
        out = result;
        return true;
      }
    }
    return fail(key);
  }
  const JsonValue* find(const char* key, JsonValue::Kind kind) {
    const JsonValue* value = object_.member(key, kind);
    if (!value) fail(key);
    return value;
  }
  // Returns false so that callers can note the key and leave in one statement.
  bool fail(const char* key) {
    failedKey_ = key;
    return false;
  }

  const JsonValue& object_;
  std::string& failedKey_;
};

bool readMedia(ObjectReader& in, SetDocumentModel::Media& media) {
  // The chain stops at the first failure, which keeps the noted key from being overwritten. The
  // order tried is the one written here, not the order in the text.
  return in.text("id", media.id) && in.text("path", media.path) && in.text("title", media.title) &&
         in.number("durationSeconds", media.durationSeconds) && in.number("bpm", media.bpm) &&
         in.kind("kind", media.kind);
}

bool readLane(ObjectReader& in, SetDocumentModel::Lane& lane) {
  return in.text("id", lane.id) && in.text("name", lane.name) && in.kind("kind", lane.kind);
}

bool readClip(ObjectReader& in, SetDocumentModel::Clip& clip) {
  return in.text("id", clip.id) && in.text("mediaId", clip.mediaId) &&
         in.text("laneId", clip.laneId) && in.number("startBeat", clip.startBeat) &&
         in.number("sourceInSeconds", clip.sourceInSeconds) &&
         in.number("sourceOutSeconds", clip.sourceOutSeconds);
}

bool readDocument(ObjectReader& in, SetDocumentModel& document) {
  // A local document with its default values is passed in; since each key is required, no default
  // survives a successful read.
  return in.text("format", document.format) && in.integer("version", document.version) &&
         in.text("id", document.id) && in.text("name", document.name) &&
         in.number("baseBpm", document.baseBpm) &&
         in.number("durationSeconds", document.durationSeconds) &&
         in.mode("playbackMode", document.playbackMode) &&
         in.list("media", document.media, readMedia) &&
         in.list("lanes", document.lanes, readLane) && in.list("clips", document.clips, readClip);
}

bool failRead(QString* error, const QString& sentence) {
  // Callers that do not want the sentence pass null.
  if (error) *error = sentence;
  return false;
}

}  // namespace

bool SetDocumentModel::readJson(std::string_view text, SetDocumentModel& out, QString* error) {
  JsonValue root;
  size_t fault = 0;
  const char* limit = nullptr;
  if (!parseJsonText(text, root, &fault, &limit)) {
    const QString where = QString::fromStdString(textPosition(text, fault));
    // A set `limit` means the parser named a limit that the text exceeds, which gets its own
    // sentence instead of the one for invalid JSON.
    if (limit != nullptr) {
      // Both values go into one arg() call, so a percent sign inside the first is not taken for a
      // placeholder.
      return failRead(error, QStringLiteral("The set document is damaged or no ZEL set: it %1 "
                                            "(at %2).")
                                 .arg(QString::fromUtf8(limit), where));
    }
    return failRead(
        error, QStringLiteral("The set document is not valid JSON at ") + where + QLatin1Char('.'));
  }
  if (root.kind != JsonValue::Object) {
    return failRead(error, QStringLiteral("The set document is not a JSON object."));
  }
  std::string failedKey;
  ObjectReader reader(root, failedKey);
  // Filled apart from `out`, so a failure halfway costs the caller nothing.
  SetDocumentModel document;
  if (!readDocument(reader, document)) {
    return failRead(
        error,
        QStringLiteral("The set document's \"%1\" is missing or has the wrong type or value.")
            .arg(QString::fromStdString(failedKey)));
  }
  out = std::move(document);
  // Clears a sentence left over from an earlier call.
  if (error) error->clear();
  return true;
}

// Writing --------------------------------------------------------------------

namespace {

// Pretty printed JSON with the keys given in sorted order by the caller.
class PrettyWriter {
 public:
  explicit PrettyWriter(std::string& out) : out_(out) {}

  bool finite() const { return finite_; }

  // The new level starts without items, so its first one gets no comma.
  void open(char bracket) {
    out_ += bracket;
    ++depth_;
    first_ = true;
  }
  // The depth drops first, which puts the bracket under the line that opened it. An empty list
  // gets no line break and is written as "[]". The closed block is itself an item of the level
  // around it, so `first_` becomes false and no stack of flags is needed.
  void close(char bracket) {
    --depth_;
    if (!first_) newline();
    out_ += bracket;
    first_ = false;
  }
  void key(std::string_view name) {
    item();
    out_ += jsonQuote(name);
    out_ += " : ";
  }
  // The comma belongs to the item that follows, so the last one of a level has none behind it.
  void item() {
    if (!first_) out_ += ',';
    newline();
    first_ = false;
  }
  void text(std::string_view name, const QString& value) {
    key(name);
    out_ += jsonQuote(value.toStdString());
  }
  void number(std::string_view name, double value) {
    key(name);
    // Stays false after the first NaN or infinity. Writing continues regardless, and writeJson()
    // discards the text at the end.
    finite_ = finite_ && std::isfinite(value);
    char buffer[64];
    // Without a format or precision, to_chars writes the shortest text that reads back as the same
    // double: 120.0 becomes "120" and 0.1 stays "0.1".
    out_.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
  }
  void integer(std::string_view name, int64_t value) {
    key(name);
    char buffer[32];
    out_.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
  }
  template <typename T, typename WriteItem>
  void list(std::string_view name, const QList<T>& items, WriteItem writeItem) {
    key(name);
    open('[');
    for (const T& value : items) {
      item();
      open('{');
      writeItem(*this, value);
      close('}');
    }
    close(']');
  }

 private:
  void newline() {
    out_ += '\n';
    out_.append(2 * static_cast<size_t>(depth_), ' ');
  }

  std::string& out_;
  int depth_ = 0;
  bool first_ = true;
  bool finite_ = true;
};

QString kindText(SetDocumentModel::Kind kind) {
  // These words must match the ones ObjectReader::kind() accepts.
  return kind == SetDocumentModel::Kind::video ? QStringLiteral("video") : QStringLiteral("audio");
}

void writeMedia(PrettyWriter& out, const SetDocumentModel::Media& media) {
  // The writer does not sort. A new field has to be placed by hand in alphabetical order, here and
  // in the functions below.
  out.number("bpm", media.bpm);
  out.number("durationSeconds", media.durationSeconds);
  out.text("id", media.id);
  out.text("kind", kindText(media.kind));
  out.text("path", media.path);
  out.text("title", media.title);
}

void writeLane(PrettyWriter& out, const SetDocumentModel::Lane& lane) {
  out.text("id", lane.id);
  out.text("kind", kindText(lane.kind));
  out.text("name", lane.name);
}

void writeClip(PrettyWriter& out, const SetDocumentModel::Clip& clip) {
  out.text("id", clip.id);
  out.text("laneId", clip.laneId);
  out.text("mediaId", clip.mediaId);
  out.number("sourceInSeconds", clip.sourceInSeconds);
  out.number("sourceOutSeconds", clip.sourceOutSeconds);
  out.number("startBeat", clip.startBeat);
}

}  // namespace

bool SetDocumentModel::writeJson(std::string& out, QString* error) const {
  std::string text;
  // An estimate that saves regrowing the string: 2 media, 3 lanes and 10 clips reserve 512 + 200 *
  // 15 = 3512 bytes. A longer text still fits by growing.
  text.reserve(512 + 200 * static_cast<size_t>(media.size() + lanes.size() + clips.size()));
  PrettyWriter writer(text);
  writer.open('{');
  writer.number("baseBpm", baseBpm);
  writer.list("clips", clips, writeClip);
  writer.number("durationSeconds", durationSeconds);
  writer.text("format", format);
  writer.text("id", id);
  writer.list("lanes", lanes, writeLane);
  writer.list("media", media, writeMedia);
  writer.text("name", name);
  writer.text("playbackMode", playbackMode == Mode::automatic ? QStringLiteral("automatic")
                                                              : QStringLiteral("manual"));
  writer.integer("version", version);
  writer.close('}');
  // Checked before `out` is touched, so a failed save leaves the caller's string as it was.
  if (!writer.finite()) {
    if (error)
      *error = QStringLiteral("The set holds a number that is not finite and cannot be saved.");
    return false;
  }
  out = std::move(text);
  if (error) error->clear();
  return true;
}

}  // namespace zel
