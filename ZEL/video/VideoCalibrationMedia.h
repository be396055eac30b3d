#pragma once

// The generated media of the audio/video sync test: "click.wav" (a 4 ms 2 kHz
// burst every two seconds for 30 s) and "flash.mp4" (1280 x 720 H.264 at 30
// fps with a white flash frame at the same instants), kept in a versioned
// cache folder with a manifest of sizes and SHA-256 digests, validated before
// every use and rebuilt when anything is wrong. Builds run on a utility
// worker; callers for one folder share one job. Any thread but the main one
// for `prepare`; the pure parts on any thread.

#include <QByteArray>
#include <QImage>
#include <QString>
#include <optional>

#include "ZEL/set/SetDocumentModel.h"
#include "ZEL/set/TaskOutcome.h"

namespace zel {

struct VideoCalibrationMedia {
  QString videoPath;  // ".../v1/flash.mp4"
  QString audioPath;  // ".../v1/click.wav"

  struct Manifest {
    int64_t version = 1;
    int64_t seconds = 30;
    int64_t fps = 30;
    int64_t sampleRate = 48000;
    int64_t width = 1280;
    int64_t height = 720;
    int64_t videoBytes = 0;
    int64_t audioBytes = 0;
    QString videoSHA256;
    QString audioSHA256;
    friend bool operator==(const Manifest&, const Manifest&) = default;

    // Every key required with a value of its type; nothing when not.
    static std::optional<Manifest> read(const QByteArray& json);
    QByteArray write() const;
  };

  static constexpr int kWidth = 1280;
  static constexpr int kHeight = 720;
  static constexpr int kFrames = 900;
  static constexpr int64_t kAudioBytes = 5760044;
  static constexpr int64_t kMaxManifestBytes = 4096;

  // The valid media in `folder` (default: the caches folder's
  // "VideoCalibration"), built first when missing or damaged.
  static Outcome<VideoCalibrationMedia> prepare(
      const std::optional<QString>& folder = std::nullopt);
  // The media of folder F when F holds a valid cache.
  static Outcome<VideoCalibrationMedia> validatedMedia(const QString& folder);
  // The automatic test set: a click lane and a flash lane, 0 to 30 s, fresh ids.
  SetDocumentModel makeCalibrationDocument() const;

  // The building blocks, exposed for their tests.
  static QByteArray wavHeader();
  static std::optional<TaskError> writeClick(const QString& path);
  static std::optional<TaskError> encodeFlash(const QString& path);
  // Frame `index` of the flash video into a 1280 x 720 RGB32 image.
  static void drawFlashFrame(int index, QImage& image);
  // 64 lower-case hex digits, or the read error.
  static Outcome<QString> sha256Hex(const QString& path);
  // Build-or-validate jobs started since the process started (tests count
  // shared jobs).
  static int jobCount();
};

}  // namespace zel
