/*
 * Keeps one pair of video offset and PA delay per output identity, as a JSON object inside a
 * single settings text. outputIdentityKey turns a display and an audio route into the key; select
 * looks that key up and falls back to the two legacy values. save and useDefault then change the
 * entry of the selected key, so select has to come first for them to act on a profile. The current
 * values and the saved flag in memory follow each of these calls.
 */
#include "ZEL/video/VideoSyncProfiles.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace zel {
namespace {

const QString kProfilesKey = QStringLiteral("zel.videoOutput.syncProfiles.v1");
const QString kOffsetKey = QStringLiteral("zel.videoOutput.offsetMs");
const QString kPaDelayKey = QStringLiteral("zel.videoOutput.paDelayMs");
const QString kOffsetField = QStringLiteral("videoOffsetMs");
const QString kPaDelayField = QStringLiteral("paDelayMs");
constexpr double kMaxOffsetMs = 1000;
constexpr double kMaxPaDelayMs = 1000;
constexpr double kMaxRefreshHz = 10000;

// A whole text that reads as a finite number in the C locale.
std::optional<double> finiteNumber(const QString& text) {
  const std::string bytes = text.toStdString();
  double value = 0;
  const auto [end, error] = std::from_chars(bytes.data(), bytes.data() + bytes.size(), value);
  // from_chars stops at the first character it cannot use, so the end has to be compared: "12ms"
  // would otherwise pass as 12.
  if (error != std::errc() || end != bytes.data() + bytes.size() || bytes.empty()) return {};
  // from_chars also accepts "inf" and "nan".
  if (!std::isfinite(value)) return {};
  return value;
}

// JSON numbers only: a Boolean or a text does not count.
std::optional<double> finiteNumber(const QJsonValue& value) {
  if (!value.isDouble() || !std::isfinite(value.toDouble())) return {};
  return value.toDouble();
}

// A missing, non-text or malformed entry reads as an empty object, so the next save starts a new
// set of profiles.
QJsonObject storedProfiles(QSettings& defaults) {
  const QVariant stored = defaults.value(kProfilesKey);
  if (stored.typeId() != QMetaType::QString) return {};
  const QJsonDocument document = QJsonDocument::fromJson(stored.toString().toUtf8());
  return document.isObject() ? document.object() : QJsonObject();
}

void storeProfiles(QSettings& defaults, const QJsonObject& profiles) {
  defaults.setValue(kProfilesKey,
                    QString::fromUtf8(QJsonDocument(profiles).toJson(QJsonDocument::Compact)));
}

// A JSON string as the platform's writer gives it: a slash escaped too.
QString jsonString(const QString& text) {
  QString out = QStringLiteral("\"");
  for (const QChar c : text) {
    switch (c.unicode()) {
      case '"':
        out += QStringLiteral("\\\"");
        break;
      case '\\':
        out += QStringLiteral("\\\\");
        break;
      case '/':
        out += QStringLiteral("\\/");
        break;
      case '\b':
        out += QStringLiteral("\\b");
        break;
      case '\f':
        out += QStringLiteral("\\f");
        break;
      case '\n':
        out += QStringLiteral("\\n");
        break;
      case '\r':
        out += QStringLiteral("\\r");
        break;
      case '\t':
        out += QStringLiteral("\\t");
        break;
      default:
        if (c.unicode() < 0x20) {
          out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        } else {
          out += c;
        }
    }
  }
  return out + QLatin1Char('"');
}

// Rounding to three decimals keeps tiny differences in the reported rate from making a new key:
// 59.94006 gives "59.94" and 60 gives "60.0". A rate that is not finite, not positive or at least
// kMaxRefreshHz gives "0.0".
QString refreshText(double hz) {
  if (!std::isfinite(hz) || hz <= 0 || hz >= kMaxRefreshHz) return QStringLiteral("0.0");
  return decimalWithFraction(std::round(hz * 1000) / 1000);
}

QString pixelsText(int64_t pixels) {
  return QString::number(pixels < 1 ? 0 : pixels);
}

}  // namespace

double clampVideoOffsetMilliseconds(double value) {
  // NaN is tested first because std::clamp would hand it back unchanged.
  return std::isfinite(value) ? std::clamp(value, -kMaxOffsetMs, kMaxOffsetMs) : 0;
}

double clampPaDelayMilliseconds(double value) {
  return std::isfinite(value) ? std::clamp(value, 0.0, kMaxPaDelayMs) : 0;
}

QString decimalWithFraction(double value) {
  char text[64] = {};
  // Without a precision, to_chars writes the shortest text that reads back as the same double.
  const auto [end, error] = std::to_chars(text, text + sizeof text - 1, value);
  if (error != std::errc()) return QStringLiteral("0.0");
  QString out = QString::fromLatin1(text, int(end - text));
  // A whole number gets its fraction here: 48000 becomes "48000.0". Text with an exponent, and
  // "nan" or "inf", stays as it is.
  if (!out.contains(QLatin1Char('.')) && !out.contains(QLatin1Char('e')) &&
      !out.contains(QLatin1Char('n')) && !out.contains(QLatin1Char('i'))) {
    out += QStringLiteral(".0");
  }
  return out;
}

std::optional<QString> outputIdentityKey(const std::optional<VideoDisplayIdentity>& display,
                                         const std::optional<VideoSyncAudioRoute>& route) {
  if (!display || display->uuid.trimmed().isEmpty() || !route) return std::nullopt;
  // The order and the exact text of these parts are the identity: a change to either gives other
  // keys, and profiles stored under the old ones are no longer found.
  const QStringList parts = {QStringLiteral("v1"),
                             display->uuid,
                             pixelsText(display->pixelWidth),
                             pixelsText(display->pixelHeight),
                             refreshText(display->refreshHz),
                             route->uid,
                             decimalWithFraction(route->sampleRate),
                             QString::number(route->bufferFrames),
                             QString::number(route->outputChannels),
                             route->routingSignature};
  QStringList quoted;
  for (const QString& part : parts) quoted << jsonString(part);
  const QByteArray json =
      (QLatin1Char('[') + quoted.join(QLatin1Char(',')) + QLatin1Char(']')).toUtf8();
  // Base64 is plain ASCII, so the Latin-1 conversion loses nothing.
  return QString::fromLatin1(json.toBase64());
}

VideoSyncProfiles::VideoSyncProfiles(QSettings& defaults)
    : defaults_(defaults), settings_(legacyDefaults(defaults)) {}

VideoSyncSettings VideoSyncProfiles::legacyDefaults(QSettings& defaults) {
  const auto read = [&defaults](const QString& key) {
    const QVariant value = defaults.value(key);
    if (value.typeId() == QMetaType::Bool) return 0.0;
    // Going through text lets a number count whether the settings return it as a number or as a
    // string; text that is not a number gives 0.
    return finiteNumber(value.toString()).value_or(0.0);
  };
  return {clampVideoOffsetMilliseconds(read(kOffsetKey)),
          clampPaDelayMilliseconds(read(kPaDelayKey))};
}

// Both fields must be finite numbers, or the whole profile counts as absent. The limits are
// applied here, on reading, since save writes the values it is given.
std::optional<VideoSyncSettings> VideoSyncProfiles::profile(
    const std::optional<QString>& key) const {
  if (!key) return std::nullopt;
  const QJsonValue entry = storedProfiles(defaults_).value(*key);
  if (!entry.isObject()) return std::nullopt;
  const std::optional<double> offset = finiteNumber(entry.toObject().value(kOffsetField));
  if (!offset) return std::nullopt;
  const std::optional<double> paDelay = finiteNumber(entry.toObject().value(kPaDelayField));
  if (!paDelay) return std::nullopt;
  return VideoSyncSettings{clampVideoOffsetMilliseconds(*offset),
                           clampPaDelayMilliseconds(*paDelay)};
}

void VideoSyncProfiles::select(const std::optional<QString>& key) {
  // Selecting the current key again keeps the values in memory and does not read the settings.
  if (key == currentKey_) return;
  currentKey_ = key;
  const std::optional<VideoSyncSettings> stored = profile(key);
  settings_ = stored.value_or(legacyDefaults(defaults_));
  isSaved_ = stored.has_value();
}

// Changed values go to the profile of the current key, or to the legacy settings when there is no
// key. Unchanged values are written only when a key is selected but has no profile yet, which
// fixes the defaults in use as that output's own profile.
void VideoSyncProfiles::save(double offset, double paDelay) {
  // A value that is not a number differs from everything, itself included.
  const bool changed =
      !(offset == settings_.videoOffsetMilliseconds) || !(paDelay == settings_.paDelayMilliseconds);
  if (changed) {
    settings_ = {offset, paDelay};
    if (!currentKey_) {
      defaults_.setValue(kOffsetKey, offset);
      defaults_.setValue(kPaDelayKey, paDelay);
      isSaved_ = false;
      return;
    }
  } else {
    if (isSaved_ || !currentKey_) return;
    settings_ = {offset, paDelay};
  }
  // The whole object is read, changed and written back, so the profiles of other keys survive.
  QJsonObject profiles = storedProfiles(defaults_);
  profiles.insert(*currentKey_, QJsonObject{{kOffsetField, offset}, {kPaDelayField, paDelay}});
  storeProfiles(defaults_, profiles);
  isSaved_ = true;
}

VideoSyncSettings VideoSyncProfiles::useDefault() {
  if (currentKey_) {
    QJsonObject profiles = storedProfiles(defaults_);
    if (profiles.contains(*currentKey_)) {
      profiles.remove(*currentKey_);
      storeProfiles(defaults_, profiles);
    }
  }
  // With the entry gone this lookup finds nothing, so the legacy values come back and isSaved_
  // turns false. Without a key the legacy values are just read again.
  const std::optional<VideoSyncSettings> stored = profile(currentKey_);
  settings_ = stored.value_or(legacyDefaults(defaults_));
  isSaved_ = stored.has_value();
  return settings_;
}

}  // namespace zel
