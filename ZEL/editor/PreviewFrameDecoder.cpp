/*
 * Turns a clip's source time into one upright, scaled picture, or into an error text or a
 * cancellation. decode checks the trim before any file is touched; extractFrame then opens the
 * file through StillReader, reads the frame shown at that time, retries slightly later if that
 * frame begins before the in-point, and converts the result. The helpers that can fail return an
 * empty optional for success and a finished PreviewDecode otherwise, which the caller passes on
 * unchanged. The stop token is checked between steps and for every frame read.
 */
#include "ZEL/editor/PreviewFrameDecoder.h"

#include <QTransform>
#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <vector>

#include "ZEL/video/FfmpegVideoGeometry.h"
#include "platform/media/VideoFileReader.h"

namespace zel {
namespace {

constexpr double kTimescale = 60000.0;
constexpr double kTrimEndSlackSeconds = 0.000001;
constexpr double kLongestRetrySeconds = 0.1;

const char* const kInvalidTrim = "The clip's source trim is invalid.";
const char* const kNoVideoTrack = "No readable video track.";
const char* const kInvalidTrack = "The video track has invalid timing or dimensions.";
const char* const kTrimExceedsTrack =
    "The clip's trim exceeds the video track. Shorten its source trim or relink it.";
const char* const kNoFrameInTrim = "No frame is available inside this clip's trim.";

using Candidate = SetDocumentModel::VideoPreviewCandidate;

PreviewDecode failure(const QString& text) {
  return {std::nullopt, text, false};
}

PreviewDecode cancellation() {
  return {std::nullopt, QString(), true};
}

// Moves a time to the nearest 1/60000 second: 1.00001 becomes 60001/60000, about 1.0000167.
double atTimescale(double seconds) {
  return std::round(seconds * kTimescale) / kTimescale;
}

bool soundTrim(const Candidate& c) {
  // The in-point belongs to the trim and the out-point does not: with a trim from 2 to 5, time 2
  // is accepted and 5 is refused. The finite checks keep NaN and infinities out of the seek
  // arithmetic.
  return std::isfinite(c.sourceInSeconds) && std::isfinite(c.sourceSeconds) &&
         std::isfinite(c.sourceOutSeconds) && c.sourceInSeconds >= 0 &&
         c.sourceInSeconds <= c.sourceSeconds && c.sourceSeconds < c.sourceOutSeconds;
}

bool usableTrack(const platform::VideoStreamInfo& info) {
  const auto& t = info.transform;
  return std::isfinite(info.lengthSeconds) && info.lengthSeconds > 0 && info.width > 0 &&
         info.height > 0 &&
         std::all_of(t.begin(), t.end(), [](double v) { return std::isfinite(v); });
}

// Clip time starts with the track, as the reader counts it.
bool trimInsideTrack(const Candidate& c, const platform::VideoStreamInfo& info) {
  // The slack forgives rounding in the stored out-point. For a 10 second track 10.0000005 passes
  // and 10.001 fails. The wanted time itself gets no slack.
  return c.sourceOutSeconds <= info.lengthSeconds + kTrimEndSlackSeconds &&
         c.sourceSeconds < info.lengthSeconds;
}

// One opened file, read to the frames that are shown at given times.
class StillReader {
 public:
  explicit StillReader(std::stop_token stop) : stop_(std::move(stop)) {}

  // The order matters: info() is judged only after a video stream was found, and the decoder is
  // opened last, once track and trim are known to fit.
  std::optional<PreviewDecode> open(const Candidate& c) {
    if (const auto status = reader_.open(c.path.toStdString(), stop_); !status.ok()) {
      return failed(status);
    }
    if (!reader_.findVideoStream()) return failure(kNoVideoTrack);
    if (!usableTrack(reader_.info())) return failure(kInvalidTrack);
    if (!trimInsideTrack(c, reader_.info())) return failure(kTrimExceedsTrack);
    if (stop_.stop_requested()) return cancellation();
    if (const auto status = reader_.openDecoder(); !status.ok()) return failed(status);
    return std::nullopt;
  }

  // The frame whose [time, next frame's time) holds `seconds`; the first
  // frame after the seek point when `seconds` lies before it.
  std::optional<PreviewDecode> frameAt(double seconds, platform::VideoFrame& shown) {
    // An empty frame means that nothing has been read since this seek, and the loop below relies
    // on it. A frame left from an earlier try would be taken for a hit.
    shown = platform::VideoFrame();
    if (const auto status = reader_.seek(seconds); !status.ok()) return failed(status);
    // Reads one frame ahead to learn where the current one ends. With frames at 0, 0.04 and 0.08
    // and a wanted time of 0.05, reading 0.08 proves that 0.04 is the one shown.
    for (;;) {
      if (stop_.stop_requested()) return cancellation();
      platform::VideoFrame next;
      const auto status = reader_.readFrame(next);
      // The last frame has no successor, so the end of the stream confirms it. An end before any
      // frame falls through to the error.
      if (status.atEnd() && !shown.empty()) return std::nullopt;
      if (!status.ok()) return failed(status);
      if (next.ptsSeconds > seconds && !shown.empty()) return std::nullopt;
      shown = std::move(next);
      if (shown.ptsSeconds > seconds) return std::nullopt;
    }
  }

  const platform::VideoStreamInfo& info() const { return reader_.info(); }

 private:
  std::optional<PreviewDecode> failed(const platform::MediaStatus& status) const {
    // Checked first, because a stop can itself make the reader fail and must then count as a
    // cancellation, not as a media error.
    if (stop_.stop_requested()) return cancellation();
    if (status.atEnd()) return failure(kNoFrameInTrim);
    return failure(QString::fromStdString(platform::mediaStatusMessage(status.code)));
  }

  std::stop_token stop_;
  platform::VideoFileReader reader_;
};

// A first frame that lies before the in-point is tried again a frame and a
// tenth of a second later, never past the last time inside the trim.
std::vector<double> retryTimes(const Candidate& c, double minFrameDuration) {
  const bool usable = std::isfinite(minFrameDuration) && minFrameDuration > 0 &&
                      minFrameDuration < kLongestRetrySeconds;
  // A missing or implausible frame duration leaves only the try a tenth of a second later.
  const double step = usable ? minFrameDuration : kLongestRetrySeconds;
  std::vector<double> offsets = {kLongestRetrySeconds};
  if (step < kLongestRetrySeconds) offsets.insert(offsets.begin(), step);
  std::vector<double> times;
  for (double offset : offsets) {
    // With a frame duration of 0.04, a wanted time of 2.0 and an out-point of 2.05, the tries are
    // 2.04 and about 2.04998; the cap holds the second one inside the trim.
    const double target =
        std::min(c.sourceSeconds + offset, c.sourceOutSeconds - 1.0 / kTimescale);
    // Reached when the wanted time lies within 1/60000 second of the out-point. A larger offset
    // meets the same cap, so no later try could help.
    if (target <= c.sourceSeconds) break;
    times.push_back(target);
  }
  return times;
}

// The picture upright, fitted inside the largest still.
QImage stillImage(const platform::VideoFrame& frame, const platform::VideoStreamInfo& info) {
  const auto& t = info.transform;
  // Only the turning part of the matrix is used. The shift is dropped, as it would move the
  // picture without changing its content.
  const VideoAffine turn{t[0], t[1], t[2], t[3], 0, 0};
  const VideoRect shown =
      mappedBounds(VideoRect{0, 0, double(frame.width()), double(frame.height())}, turn);
  // The limits apply to the turned size, though the scaling is done before the turn. A 1920 x 1080
  // frame turned by 90 degrees measures 1080 x 1920, so the scale is 540 / 1920 = 0.28125; the
  // image is made 540 x 304 and ends up 304 x 540. The 1.0 prevents enlarging, and the inner
  // maxima prevent a division by zero.
  const double scale =
      std::min({1.0, PreviewFrameDecoder::kMaxWidth / std::max(shown.width, 1.0),
                PreviewFrameDecoder::kMaxHeight / std::max(shown.height, 1.0)});
  const int width = std::max(1, int(std::lround(frame.width() * scale)));
  const int height = std::max(1, int(std::lround(frame.height() * scale)));
  QImage image(width, height, QImage::Format_RGB32);
  if (image.isNull()) return {};
  platform::VideoFrameConverter converter;
  if (!converter.toRgb32(frame, image.bits(), int(image.bytesPerLine()), width, height)) {
    return {};
  }
  const QTransform matrix(turn.a, turn.b, turn.c, turn.d, 0, 0);
  return matrix.isIdentity() ? image : image.transformed(matrix);
}

PreviewDecode extractFrame(const Candidate& c, const std::stop_token& stop) {
  StillReader reader(stop);
  if (auto failed = reader.open(c)) return *failed;
  platform::VideoFrame shown;
  if (auto failed = reader.frameAt(atTimescale(c.sourceSeconds), shown)) return *failed;
  // The frame on screen at the wanted time may have begun before the trim. With an in-point and
  // wanted time of 2.0, a frame duration of 0.04 and frames at 1.99 and 2.03, the first read gives
  // 1.99 and the retry at 2.04 gives 2.03.
  if (shown.ptsSeconds < c.sourceInSeconds) {
    for (double target : retryTimes(c, reader.info().minFrameDurationSeconds)) {
      if (auto failed = reader.frameAt(atTimescale(target), shown)) return *failed;
      if (shown.ptsSeconds >= c.sourceInSeconds) break;
    }
  }
  const double at = shown.ptsSeconds;
  const auto& info = reader.info();
  // Judges the time of the frame really found, since the retries may run out before the in-point
  // is reached and frameAt may return a frame later than asked.
  if (!std::isfinite(at) || at < c.sourceInSeconds || at >= c.sourceOutSeconds || at < 0 ||
      at >= info.lengthSeconds) {
    return failure(kNoFrameInTrim);
  }
  QImage image = stillImage(shown, info);
  if (image.isNull()) return failure(kNoFrameInTrim);
  return {PreviewFrame{std::move(image), at}, QString(), false};
}

}  // namespace

PreviewDecode PreviewFrameDecoder::decode(const Candidate& candidate, std::stop_token stop) {
  if (!soundTrim(candidate)) return failure(kInvalidTrim);
  if (stop.stop_requested()) return cancellation();
  return extractFrame(candidate, stop);
}

}  // namespace zel
