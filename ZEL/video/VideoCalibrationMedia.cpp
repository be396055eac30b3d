/*
 * Builds and checks a cached pair of calibration files, a video that flashes and a sound that
 * clicks at the same moments. prepare() hands the folder to the shared Generator, which lets one
 * job per folder run buildOrValidate. That job returns the cache if it still validates; otherwise
 * it writes both files and a manifest into a staging folder, validates them there and renames the
 * folder into place. The manifest goes last, since it records the sizes and digests of the
 * finished files. makeCalibrationDocument() then sets the two files side by side in a playable
 * set.
 */
#include "ZEL/video/VideoCalibrationMedia.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QUuid>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <numbers>
#include <string_view>
#include <vector>

#include "ZEL/files/AtomicFileWrite.h"
#include "ZEL/set/CancellableUtilityTask.h"
#include "engine/stems/Sha256.h"
#include "platform/files/PartFiles.h"
#include "platform/folders/UserFolders.h"
#include "platform/media/H264FileWriter.h"
#include "platform/media/MediaTrackReader.h"

namespace zel {
namespace {

using Media = VideoCalibrationMedia;
using Clock = std::chrono::steady_clock;

constexpr int kSampleRate = 48000;
constexpr int kSeconds = 30;
constexpr int kFps = 30;
constexpr int64_t kClickFrames = int64_t{kSampleRate} * kSeconds;  // 1,440,000
constexpr int kBlockFrames = 4096;
// 96,000 audio frames, or two seconds. It must stay equal in time to kFlashPeriodFrames, 60 video
// frames at 30 per second, or clicks and flashes part ways.
constexpr int kClickPeriodFrames = 2 * kSampleRate;
// At 48,000 Hz this is 4 ms, exactly eight cycles of the 2,000 Hz tone, so the burst ends on a
// whole cycle and not with a jump.
constexpr int kBurstFrames = 192;
constexpr double kBurstHz = 2000;
// Fraction of full scale: the peak sample is 0.18 * 32767, rounded to 5898.
constexpr double kBurstLevel = 0.18;
constexpr int kHeaderBytes = 44;
constexpr int64_t kMaxVideoBytes = 67108864;
constexpr qint64 kDigestReadBytes = 65536;
constexpr auto kEncodeDeadline = std::chrono::seconds(120);
constexpr auto kFinishDeadline = std::chrono::seconds(30);
constexpr double kTimeSlack = 0.000001;
constexpr double kRateSlack = 0.001;
constexpr int kFlashPeriodFrames = 60;

const char* const kValidFolder = "v1";
const char* const kStagingPrefix = ".building-";
const char* const kFont = "DejaVu Sans Mono";  // Debian's stand-in for Menlo Bold

// Counts jobs started by the Generator; callers who wait for a running job add nothing.
std::atomic<int> jobs = 0;

TaskError calibrationError(const char* message) {
  return TaskError::failure(QString::fromUtf8(message));
}

TaskError systemError(int error) {
  return TaskError::failure(QString::fromLocal8Bit(std::strerror(error)));
}

// Appends the lowest `bytes` bytes, least significant first, as WAV needs: 48000 in four bytes
// becomes 80 BB 00 00 in hex.
void putLE(QByteArray& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.append(static_cast<char>((value >> (8 * i)) & 0xff));
}

// One tone cycle is 24 frames, so frame 6 is at the first peak and gives 5898. Frame 192 and those
// after it are silent until frame 96,000 starts the next burst.
int16_t clickSample(int64_t frame) {
  const int64_t n = frame % kClickPeriodFrames;
  if (n >= kBurstFrames) return 0;
  const double value =
      std::sin(static_cast<double>(n) * 2 * std::numbers::pi * kBurstHz / kSampleRate);
  return static_cast<int16_t>(std::lround(value * kBurstLevel * 32767));
}

// The file's size as the file system reports it; none when it cannot.
std::optional<int64_t> fileSize(const QString& path) {
  struct stat info {};
  if (::stat(QFile::encodeName(path).constData(), &info) != 0) return std::nullopt;
  return static_cast<int64_t>(info.st_size);
}

// Opens the file for real and requires exactly one video track, no audio, the expected picture
// size, a start at zero, 30 seconds of length and 30 frames a second. The small tolerances only
// absorb rounding in the time values.
std::optional<TaskError> checkVideo(const QString& path) {
  platform::MediaTrackReader reader;
  const bool readable = reader.open(QFile::encodeName(path).toStdString()).ok();
  if (!readable || reader.trackCount(platform::MediaKind::video) != 1 ||
      reader.trackCount(platform::MediaKind::audio) != 0 ||
      !reader.selectTrack(platform::MediaKind::video)) {
    return calibrationError("The calibration video does not have a readable video-only track.");
  }
  const platform::MediaTrackInfo& info = reader.info();
  const bool complete = info.width == Media::kWidth && info.height == Media::kHeight &&
                        std::abs(info.startSeconds) <= kTimeSlack &&
                        std::abs(info.endSeconds - info.startSeconds - kSeconds) <= kTimeSlack &&
                        std::abs(info.frameRate - kFps) <= kRateSlack;
  if (!complete) return calibrationError("The calibration video is not a complete 30-second clip.");
  return std::nullopt;
}

// Compares the header byte for byte with the one writeClick puts down; the samples behind it are
// covered by the digest in checkFiles.
std::optional<TaskError> checkAudioHeader(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly) || file.read(kHeaderBytes) != Media::wavHeader()) {
    return calibrationError("Invalid calibration audio header.");
  }
  return std::nullopt;
}

// Sizes and digests as the manifest states them.
std::optional<TaskError> checkFiles(const QString& folder, const Media::Manifest& manifest) {
  const QString video = folder + "/flash.mp4";
  const QString audio = folder + "/click.wav";
  // Sizes come first because they are cheap, and a mismatch saves hashing both files. A missing
  // file has no size and so counts as unequal.
  if (fileSize(video) != manifest.videoBytes || fileSize(audio) != Media::kAudioBytes) {
    return calibrationError("Incomplete calibration cache.");
  }
  const Outcome<QString> videoDigest = Media::sha256Hex(video);
  if (!videoDigest.ok()) return videoDigest.error();
  const Outcome<QString> audioDigest = Media::sha256Hex(audio);
  if (!audioDigest.ok()) return audioDigest.error();
  if (videoDigest.value() != manifest.videoSHA256 || audioDigest.value() != manifest.audioSHA256) {
    return calibrationError("Incomplete calibration cache.");
  }
  return std::nullopt;
}

Outcome<Media::Manifest> readManifest(const QString& folder) {
  const QString path = folder + "/manifest.json";
  const std::optional<int64_t> size = fileSize(path);
  // errno still belongs to the failed stat; a call placed in between could overwrite it.
  if (!size) return systemError(errno);
  if (*size > Media::kMaxManifestBytes)
    return calibrationError("Invalid calibration cache manifest.");
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return TaskError::failure(file.errorString());
  std::optional<Media::Manifest> manifest =
      Media::Manifest::read(file.read(Media::kMaxManifestBytes + 1));
  if (!manifest)
    return calibrationError("The calibration cache manifest is not in the correct format.");
  const Media::Manifest& m = *manifest;
  // Any difference from the current constants makes the cache invalid, so changing a constant such
  // as kSeconds leads to a rebuild of existing caches.
  if (m.version != 1 || m.seconds != kSeconds || m.fps != kFps || m.sampleRate != kSampleRate ||
      m.width != Media::kWidth || m.height != Media::kHeight || m.videoBytes < 1 ||
      m.videoBytes > kMaxVideoBytes || m.audioBytes != Media::kAudioBytes) {
    return calibrationError("Incomplete calibration cache.");
  }
  return *manifest;
}

// Needs both media files complete on disk, because it measures and hashes them as they are. The
// fields not set here keep their defaults, which readManifest later compares with the constants.
std::optional<TaskError> writeManifest(const QString& folder) {
  Media::Manifest manifest;
  manifest.videoBytes = fileSize(folder + "/flash.mp4").value_or(0);
  manifest.audioBytes = fileSize(folder + "/click.wav").value_or(0);
  for (auto [file, digest] :
       {std::pair{"/flash.mp4", &manifest.videoSHA256}, {"/click.wav", &manifest.audioSHA256}}) {
    const Outcome<QString> hashed = Media::sha256Hex(folder + file);
    if (!hashed.ok()) return hashed.error();
    *digest = hashed.value();
  }
  if (std::optional<QString> failed =
          writeFileAtomically(folder + "/manifest.json", manifest.write())) {
    return TaskError::failure(*failed);
  }
  return std::nullopt;
}

// Writes both files and the manifest into the staging folder and validates it.
std::optional<TaskError> fillStaging(const QString& staging) {
  if (std::optional<TaskError> failed = Media::writeClick(staging + "/click.wav")) return failed;
  if (std::optional<TaskError> failed = Media::encodeFlash(staging + "/flash.mp4")) return failed;
  if (std::optional<TaskError> failed = writeManifest(staging)) return failed;
  // The new files pass through the same checks as a cache found on disk, so a build that wouldn't
  // be accepted next time fails now.
  const Outcome<Media> valid = Media::validatedMedia(staging);
  if (!valid.ok()) return valid.error();
  return std::nullopt;
}

Media mediaIn(const QString& folder) {
  return Media{folder + "/flash.mp4", folder + "/click.wav"};
}

bool isStagingName(std::string_view name) {
  return name.starts_with(kStagingPrefix);
}

// The result is either the paths of a validated "v1" folder or an error. A failed build removes
// its own staging folder, and an existing "v1" is left alone until a replacement has validated.
Outcome<Media> buildOrValidate(const QString& folder) {
  std::error_code error;
  std::filesystem::create_directories(QFile::encodeName(folder).toStdString(), error);
  if (error) return TaskError::failure(QString::fromStdString(error.message()));
  const QString valid = folder + "/" + kValidFolder;
  if (Outcome<Media> media = Media::validatedMedia(valid); media.ok()) return media;
  // A build that was killed left its staging folder; one that runs holds its lock.
  platform::sweepLeftovers(QFile::encodeName(folder).toStdString(), isStagingName);
  // Staging lies beside "v1" in the same folder, so the final step can be a rename instead of a
  // copy, and the random name keeps concurrent builds apart.
  const QString staging = folder + "/" + QLatin1String(kStagingPrefix) +
                          QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
  std::filesystem::create_directory(QFile::encodeName(staging).toStdString(), error);
  if (error) return TaskError::failure(QString::fromStdString(error.message()));
  // Held until the function returns, so that another process's sweep can tell this folder is in
  // use.
  const platform::FolderLock building(QFile::encodeName(staging).toStdString());
  std::optional<TaskError> failed = fillStaging(staging);
  if (!failed) {
    // The old cache goes only now that the new one has validated.
    const std::string target = QFile::encodeName(valid).toStdString();
    std::filesystem::remove_all(target, error);
    // Runs only if the removal succeeded.
    if (!error) std::filesystem::rename(QFile::encodeName(staging).toStdString(), target, error);
    if (error) failed = TaskError::failure(QString::fromStdString(error.message()));
  }
  if (failed) {
    QDir(staging).removeRecursively();
    return *failed;
  }
  return mediaIn(valid);
}

// One job per folder at a time; later callers for the folder wait for it.
class Generator {
 public:
  static Generator& shared() {
    static Generator generator;
    return generator;
  }

  // The first caller for a folder publishes a future under the mutex, then does the work with the
  // mutex released, so other folders aren't held up. Callers that find the future block on it and
  // receive the same result, success or error.
  Outcome<Media> media(const QString& folder) {
    std::unique_lock lock(mutex_);
    if (const auto running = pending_.find(folder); running != pending_.end()) {
      // Copied before unlocking, because the map entry may be erased as soon as the mutex is free.
      std::shared_future<Outcome<Media>> job = running->second;
      lock.unlock();
      return job.get();
    }
    std::promise<Outcome<Media>> result;
    pending_.emplace(folder, result.get_future().share());
    ++jobs;
    lock.unlock();
    // The stop token is empty, so no caller can cancel a job that others may be waiting for.
    Outcome<Media> made = runCancellableUtilityTask(
        std::stop_token{}, [&](std::stop_token) { return buildOrValidate(folder); });
    // Set before the entry is erased: a caller arriving in between finds a finished result. Once
    // erased, the next call validates again, which also gives a failed build another try.
    result.set_value(made);
    lock.lock();
    pending_.erase(folder);
    return made;
  }

 private:
  std::mutex mutex_;
  std::map<QString, std::shared_future<Outcome<Media>>> pending_;
};

// Centres the text across the picture. The baseline is measured up from the bottom edge, while
// QPainter counts down from the top, hence the subtraction.
void drawLine(QPainter& painter, const QString& text, int pixelSize, int baselineFromBottom) {
  QFont font(QString::fromLatin1(kFont));
  font.setBold(true);
  font.setPixelSize(pixelSize);
  painter.setFont(font);
  const double width = QFontMetricsF(font).horizontalAdvance(text);
  painter.drawText(QPointF((Media::kWidth - width) * 0.5, Media::kHeight - baselineFromBottom),
                   text);
}

}  // namespace

// A given folder is used as it is; without one, the cache goes into "VideoCalibration" under the
// user's caches.
Outcome<Media> Media::prepare(const std::optional<QString>& folder) {
  QString chosen = folder.value_or(QString());
  if (!folder) {
    const std::string caches = platform::userFolders().caches;
    if (caches.empty()) return calibrationError("The caches folder is unknown.");
    chosen = QString::fromStdString(caches) + "/VideoCalibration";
  }
  // The cleaned path is also the Generator's key, so "a/b" and "a/b/" share one job.
  return Generator::shared().media(QDir::cleanPath(chosen));
}

// Runs the checks in order and stops at the first failure. The manifest must come first, since it
// supplies the sizes and digests that the files are compared with.
Outcome<Media> Media::validatedMedia(const QString& folder) {
  const Outcome<Manifest> manifest = readManifest(folder);
  if (!manifest.ok()) return manifest.error();
  if (std::optional<TaskError> failed = checkFiles(folder, manifest.value())) return *failed;
  if (std::optional<TaskError> failed = checkVideo(folder + "/flash.mp4")) return *failed;
  if (std::optional<TaskError> failed = checkAudioHeader(folder + "/click.wav")) return *failed;
  return mediaIn(folder);
}

QByteArray Media::wavHeader() {
  QByteArray header;
  header.append("RIFF");
  // A RIFF size leaves out the first eight bytes, the tag and the size field itself.
  putLE(header, static_cast<uint32_t>(kAudioBytes - 8), 4);
  header.append("WAVEfmt ");
  // The format block has 16 bytes: PCM, two channels, 48,000 frames a second, 192,000 bytes a
  // second, 4 bytes per frame and 16 bits per sample.
  putLE(header, 16, 4);
  putLE(header, 1, 2);
  putLE(header, 2, 2);
  putLE(header, kSampleRate, 4);
  putLE(header, kSampleRate * 4, 4);
  putLE(header, 4, 2);
  putLE(header, 16, 2);
  header.append("data");
  // 1,440,000 frames of 4 bytes make 5,760,000 bytes of samples.
  putLE(header, static_cast<uint32_t>(kClickFrames * 4), 4);
  return header;
}

std::optional<TaskError> Media::writeClick(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
    return calibrationError("Could not create calibration audio.");
  if (file.write(wavHeader()) != kHeaderBytes) return TaskError::failure(file.errorString());
  std::vector<int16_t> block(2 * kBlockFrames);
  for (int64_t first = 0; first < kClickFrames; first += kBlockFrames) {
    // The total isn't a multiple of the block: after 351 full blocks the last one holds 2,304
    // frames.
    const int64_t frames = std::min<int64_t>(kBlockFrames, kClickFrames - first);
    for (int64_t i = 0; i < frames; ++i) {
      const int16_t sample = clickSample(first + i);
      const auto bits = static_cast<uint16_t>(sample);
      // Bytes are placed by hand so the file is little-endian on any host; both channels get the
      // same sample.
      const uint8_t le[2] = {static_cast<uint8_t>(bits & 0xff), static_cast<uint8_t>(bits >> 8)};
      std::memcpy(&block[2 * i], le, 2);
      std::memcpy(&block[2 * i + 1], le, 2);
    }
    const qint64 bytes = frames * 4;
    if (file.write(reinterpret_cast<const char*>(block.data()), bytes) != bytes) {
      return TaskError::failure(file.errorString());
    }
  }
  return std::nullopt;
}

std::optional<TaskError> Media::encodeFlash(const QString& path) {
  platform::H264FileWriter writer;
  const platform::H264Settings settings{kWidth, kHeight, kFps, 2000000, kFps};
  if (const platform::MediaStatus opened =
          writer.open(QFile::encodeName(path).toStdString(), settings);
      !opened.ok()) {
    // Tells a missing encoder apart from other failures by the name of the call that failed, so
    // the text has to match the one the writer reports.
    if (opened.call == std::string_view("avcodec_find_encoder_by_name")) {
      return calibrationError("The video encoder cannot accept calibration frames.");
    }
    return TaskError::failure(QString::fromStdString(platform::mediaStatusMessage(opened.code)));
  }
  const auto deadline = Clock::now() + kEncodeDeadline;
  QImage image(kWidth, kHeight, QImage::Format_RGB32);
  for (int i = 0; i < kFrames; ++i) {
    // Checked between frames, so it limits the whole run but doesn't interrupt a single slow
    // write.
    if (Clock::now() > deadline)
      return calibrationError("The calibration video encoder timed out.");
    drawFlashFrame(i, image);
    const platform::MediaStatus written =
        writer.writeFrame(image.constBits(), static_cast<int>(image.bytesPerLine()));
    if (written.ok()) continue;
    if (written.call == std::string_view("av_frame_get_buffer")) {
      return TaskError::failure(
          QStringLiteral("Could not allocate a calibration video frame (%1).").arg(written.code));
    }
    return TaskError::failure(QString::fromStdString(platform::mediaStatusMessage(written.code)));
  }
  const auto finishing = Clock::now();
  const platform::MediaStatus finished = writer.finish();
  // The time is compared after finish() has returned, so a finish that took over 30 seconds counts
  // as failed even if it reports success.
  if (!finished.ok() || Clock::now() - finishing > kFinishDeadline) {
    return calibrationError("Could not finish the calibration video.");
  }
  return std::nullopt;
}

// Frames 0, 60, 120 and so on are white with black text, and the others are nearly black with
// white text. These are the frames at 0, 2 and 4 seconds, where the click bursts start.
void Media::drawFlashFrame(int index, QImage& image) {
  const int c = index % kFlashPeriodFrames;
  const bool flash = c == 0;
  QPainter painter(&image);
  painter.setRenderHint(QPainter::TextAntialiasing);
  // Covers the whole picture, because encodeFlash reuses one image and the previous frame would
  // otherwise show through.
  painter.fillRect(0, 0, kWidth, kHeight,
                   flash ? QColor(Qt::white) : QColor::fromRgbF(0.04f, 0.04f, 0.04f));
  const QColor ink = flash ? QColor(Qt::black) : QColor(Qt::white);
  painter.setPen(ink);
  drawLine(painter, QStringLiteral("ZEL AUDIO + VIDEO SYNC"), 44, 570);
  if (flash) {
    drawLine(painter, QStringLiteral("FLASH + CLICK"), 72, 375);
  } else {
    drawLine(painter, QStringLiteral("FLASH + CLICK EVERY 2 SECONDS"), 38, 375);
  }
  // Qt formats numbers the same in every locale here.
  drawLine(painter, QString::asprintf("%05.2f s  |  FRAME %03d", index / 30.0, index), 40, 255);
  // A marker sweeps from x = 80 on the flash frame to 1160 on frame 59, then jumps back; frame 30
  // puts it at about 629.
  const double x = c / 59.0 * 1080 + 80;
  // The block is 60 high, with its lower edge 105 above the bottom of the picture.
  painter.fillRect(QRectF(x, kHeight - 105 - 60, 40, 60), ink);
}

// Reads in chunks of 64 KiB so that a large video never has to fit in memory. A count of zero is
// the end of the file, a negative one an error.
Outcome<QString> Media::sha256Hex(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return TaskError::failure(file.errorString());
  Sha256 digest;
  QByteArray chunk(kDigestReadBytes, Qt::Uninitialized);
  for (;;) {
    const qint64 got = file.read(chunk.data(), kDigestReadBytes);
    if (got < 0) return TaskError::failure(file.errorString());
    if (got == 0) break;
    digest.update(chunk.constData(), static_cast<size_t>(got));
  }
  return QString::fromStdString(digest.hexDigest());
}

int Media::jobCount() {
  return jobs.load();
}

// Puts click and flash on separate lanes with identical clip times, so they play together. At 120
// beats a minute, the two seconds between clicks are four beats.
SetDocumentModel Media::makeCalibrationDocument() const {
  SetDocumentModel doc;
  doc.name = QStringLiteral("Audio and video calibration");
  doc.baseBpm = 120;
  doc.durationSeconds = kSeconds;
  doc.playbackMode = SetDocumentModel::Mode::automatic;
  const SetDocumentModel::Media click(audioPath, QStringLiteral("Calibration click"), kSeconds, 120,
                                      SetDocumentModel::Kind::audio);
  const SetDocumentModel::Media flash(videoPath, QStringLiteral("Calibration flash"), kSeconds, 0,
                                      SetDocumentModel::Kind::video);
  const SetDocumentModel::Lane clicks(QStringLiteral("Clicks"), SetDocumentModel::Kind::audio);
  const SetDocumentModel::Lane flashes(QStringLiteral("Flashes"), SetDocumentModel::Kind::video);
  doc.media = {click, flash};
  doc.lanes = {clicks, flashes};
  // Clips refer to media and lanes by id, so those objects have to exist before this.
  doc.clips = {SetDocumentModel::Clip(click.id, clicks.id, 0, 0, kSeconds),
               SetDocumentModel::Clip(flash.id, flashes.id, 0, 0, kSeconds)};
  return doc;
}

}  // namespace zel
