// The calibration cache's manifest as JSON: every key required with a value
// of its type. Only Qt's JSON, so its fuzz target links nothing else.

#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>

#include "ZEL/video/VideoCalibrationMedia.h"

namespace zel {
namespace {

using Media = VideoCalibrationMedia;

// Accepts whole numbers up to 2^53 in size, the range in which a double holds every integer
// exactly, so 30 and 30.0 pass while 30.5 fails. A missing key arrives as an undefined value and
// fails the isDouble test. On failure `out` is left untouched.
bool integer(const QJsonValue& value, int64_t& out) {
  if (!value.isDouble()) return false;
  const double number = value.toDouble();
  if (number != std::floor(number) || std::abs(number) > 9007199254740992.0) return false;
  out = static_cast<int64_t>(number);
  return true;
}

}  // namespace

// Walks a table that pairs each key with the field it fills, and gives up at the first bad one.
// Unknown keys are ignored. Only types are checked here; whether the numbers suit the cache is for
// the caller to decide.
std::optional<Media::Manifest> Media::Manifest::read(const QByteArray& json) {
  const QJsonDocument document = QJsonDocument::fromJson(json);
  if (!document.isObject()) return std::nullopt;
  const QJsonObject object = document.object();
  Manifest m;
  const std::pair<const char*, int64_t*> numbers[] = {
      {"version", &m.version},       {"seconds", &m.seconds},      {"fps", &m.fps},
      {"sampleRate", &m.sampleRate}, {"width", &m.width},          {"height", &m.height},
      {"videoBytes", &m.videoBytes}, {"audioBytes", &m.audioBytes}};
  for (const auto& [key, field] : numbers) {
    if (!integer(object.value(QLatin1String(key)), *field)) return std::nullopt;
  }
  const QJsonValue video = object.value(QLatin1String("videoSHA256"));
  const QJsonValue audio = object.value(QLatin1String("audioSHA256"));
  if (!video.isString() || !audio.isString()) return std::nullopt;
  m.videoSHA256 = video.toString();
  m.audioSHA256 = audio.toString();
  return m;
}

// Uses the same keys as read(), so a new field has to be added in both places.
QByteArray Media::Manifest::write() const {
  QJsonObject object;
  // The cast picks QJsonValue's qint64 constructor; where int64_t is a plain long, the call would
  // be ambiguous without it.
  object["version"] = qint64(version);
  object["seconds"] = qint64(seconds);
  object["fps"] = qint64(fps);
  object["sampleRate"] = qint64(sampleRate);
  object["width"] = qint64(width);
  object["height"] = qint64(height);
  object["videoBytes"] = qint64(videoBytes);
  object["audioBytes"] = qint64(audioBytes);
  object["videoSHA256"] = videoSHA256;
  object["audioSHA256"] = audioSHA256;
  return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

}  // namespace zel
