#pragma once

// Reads the first audio or video track of a local media file through FFmpeg:
// its timing and picture geometry, then, when asked, every decoded frame from
// the first to the last. The file comes in through a MediaInput (regular
// files only, file protocol only); a stop token interrupts the reads. A
// picture attached to an audio file (cover art) is never a video track. Frames
// are left as the decoder makes them: PCM samples or picture planes. One
// thread at a time.

#include <array>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>

#include "platform/media/MediaStatus.h"

namespace zel::platform {

enum class MediaKind { audio, video };

struct MediaTrackInfo {
  double startSeconds = 0.0;  // 0 when the file states no start
  double endSeconds = 0.0;    // start + the track's duration; NaN when unknown
  double fileDurationSeconds = 0.0;  // the container's duration; NaN when unknown
  // FFmpeg guessed the durations from the bit rate (an MP3 without a header):
  // they are not the track's real end.
  bool durationEstimated = false;
  double frameRate = 0.0;  // video: the average frame rate; 0 when unknown
  // Audio: the codec's fixed frame (AAC 1024 samples, MP3 1152), the step in
  // which its decoded length can differ from the stated one; 0 when it has none.
  double audioFrameSeconds = 0.0;
  int width = 0;
  int height = 0;
  // The display transform a, b, c, d, tx, ty from the stream's display matrix;
  // the identity when it has none.
  std::array<double, 6> transform = {1, 0, 0, 1, 0, 0};
};

// One decoded frame as the decoder returned it.
struct DecodedFrame {
  bool empty = true;  // no samples or no picture data
  bool pcm = false;   // audio: samples at a known rate
  bool picture = false;  // video: planes of at least 1 x 1 pixels
  double presentationSeconds = 0.0;  // NaN when the frame has no time
  double statedDurationSeconds = 0.0;  // NaN when the file states none
  int sampleRate = 0;                  // audio: the decoded samples' rate
};

class MediaTrackReader {
 public:
  MediaTrackReader();
  ~MediaTrackReader();
  MediaTrackReader(const MediaTrackReader&) = delete;
  MediaTrackReader& operator=(const MediaTrackReader&) = delete;

  // Opens the file and reads its stream information.
  MediaStatus open(const std::string& path, std::stop_token stop = {});
  // The file's tracks of the kind (cover art is not counted as video).
  int trackCount(MediaKind kind) const;
  // Picks the first track of the kind; false when the file has none.
  bool selectTrack(MediaKind kind);
  const MediaTrackInfo& info() const;

  // Opens the selected track's decoder.
  MediaStatus startDecoding();
  // The next decoded frame; `ended` is true, with `frame` untouched, once the
  // track is decoded to its end. A failed read or decode returns its status.
  MediaStatus next(DecodedFrame& frame, bool& ended);
  // Where the track's decoded frames should end, once decoded to the end. For
  // audio FFmpeg trims the encoder's delay and padding that the file states
  // (an MP3's LAME header, AAC priming), and the stream's duration may count
  // them; the end is taken from the first packet's time and less the padding.
  double declaredEndSeconds() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace zel::platform
