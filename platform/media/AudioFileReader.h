#pragma once

// Reads a local audio file through FFmpeg as interleaved stereo 16-bit at
// the file's own sample rate (a mono file is spread to both channels, more
// channels are mixed down). The file comes in through a MediaInput (regular
// files only, file protocol only). One reader per decode, used by one thread
// at a time.

#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/media/MediaStatus.h"

namespace zel::platform {

class AudioFileReader {
 public:
  AudioFileReader();
  ~AudioFileReader();
  AudioFileReader(const AudioFileReader&) = delete;
  AudioFileReader& operator=(const AudioFileReader&) = delete;

  // Opens the file and reads its container header.
  MediaStatus open(const std::string& path);
  // Finds the audio stream and opens its decoder; sets sampleRate and lengthFrames.
  MediaStatus readFormat();
  // Prepares the conversion to stereo 16-bit at sampleRate().
  MediaStatus setStereo16Output();

  double sampleRate() const;
  // The stream's length in frames as the container states it; 0 when unknown.
  int64_t lengthFrames() const;

  // Decodes on until some audio is made and converts it straight onto the end
  // of `out`; `framesAdded` is 0 at the end of the file. Damaged packets are
  // skipped. Within its capacity `out` grows in place; past it, by what is
  // needed plus `growFrames` or a quarter of its size, whichever is more, so a
  // track-sized buffer is never doubled.
  MediaStatus append(std::vector<int16_t>& out, int64_t growFrames, int64_t& framesAdded);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A file's audio as a deck decodes it: the frames the decoder makes once the
// encoder delay and padding the file states are dropped (an MP3's LAME
// header, AAC priming), which the container's duration may count.
struct DecodedLength {
  int64_t frames = 0;
  double sampleRate = 0.0;
  double seconds() const { return sampleRate > 0 ? double(frames) / sampleRate : 0.0; }
};

// Decodes the whole file to count its frames; `stop` ends the count early
// with AVERROR_EXIT. Any thread but the audio thread.
MediaStatus measureDecodedLength(const std::string& path, DecodedLength& length,
                                 std::stop_token stop = {});

}  // namespace zel::platform
