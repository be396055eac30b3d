#pragma once

// Video offset and PA delay kept per output identity: a key built from the
// display (its id text, pixel size and refresh rate) and the audio route
// (device id, sample rate, buffer, channels and routing signature). Without a
// key, or without a profile for it, two legacy settings give the values and
// serve as the defaults. The profiles are one JSON text in the settings, so
// a number and a Boolean stay apart. Main thread.

#include <QSettings>
#include <QString>
#include <cstdint>
#include <optional>

namespace zel {

struct VideoSyncSettings {
  double videoOffsetMilliseconds = 0;
  double paDelayMilliseconds = 0;
  bool operator==(const VideoSyncSettings&) const = default;
};

struct VideoSyncAudioRoute {
  QString uid;
  double sampleRate = 0;
  int64_t bufferFrames = 0;
  int64_t outputChannels = 0;
  QString routingSignature;
  bool operator==(const VideoSyncAudioRoute&) const = default;
};

// What the key reads of a display; refresh 0 and size 0 x 0 without a mode.
struct VideoDisplayIdentity {
  QString uuid;
  int64_t pixelWidth = 0;
  int64_t pixelHeight = 0;
  double refreshHz = 0;
};

// -1000..1000 ms; not finite: 0.
double clampVideoOffsetMilliseconds(double value);
// 0..1000 ms; not finite: 0.
double clampPaDelayMilliseconds(double value);
// The shortest text that reads back as the same double, always with a fraction.
QString decimalWithFraction(double value);

// None without a display with a non-blank id or without a route.
std::optional<QString> outputIdentityKey(const std::optional<VideoDisplayIdentity>& display,
                                         const std::optional<VideoSyncAudioRoute>& route);

class VideoSyncProfiles {
 public:
  explicit VideoSyncProfiles(QSettings& defaults);

  static VideoSyncSettings legacyDefaults(QSettings& defaults);
  std::optional<VideoSyncSettings> profile(const std::optional<QString>& key) const;
  void select(const std::optional<QString>& key);
  void save(double videoOffsetMilliseconds, double paDelayMilliseconds);
  VideoSyncSettings useDefault();

  const std::optional<QString>& currentKey() const { return currentKey_; }
  const VideoSyncSettings& settings() const { return settings_; }
  bool isSaved() const { return isSaved_; }

 private:
  QSettings& defaults_;
  std::optional<QString> currentKey_;
  VideoSyncSettings settings_;
  bool isSaved_ = false;
};

}  // namespace zel
