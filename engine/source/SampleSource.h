#pragma once

// The audio a deck plays, behind one interface: whole decoded tracks, stems and
// test tones alike. Sources never change after construction, so the audio
// thread reads them without a lock while loader threads read int16Data().

#include <cstdint>

namespace zel {

constexpr int32_t kStemCount = 4;  // drums, bass, vocals, other

class SampleSource {
 public:
  virtual ~SampleSource() = default;

  // Any thread. Frames in the source and their rate.
  virtual int64_t frameCount() const = 0;
  virtual double sampleRate() const = 0;

  // Audio thread; real-time safe (no allocation, lock or blocking call).
  // Writes `frames` interleaved stereo frames to `out`, source frame `start`
  // first; frames before 0 or past the end are silent. Returns the frames of
  // source audio written, not counting leading silence.
  virtual int32_t read(int64_t start, float* out, int32_t frames) const = 0;

  // Any thread. 0 for a plain source, kStemCount for a stem source.
  virtual int32_t stemCount() const = 0;

  // Audio thread; real-time safe. As read(), with per-stem gains ramped from
  // gainsFrom to gainsTo across the block (both optional, kStemCount each).
  virtual int32_t readStems(int64_t start, float* out, int32_t frames, const float* gainsFrom,
                            const float* gainsTo) const = 0;

  // Any thread. The interleaved stereo 16-bit samples, or null without such a block.
  virtual const int16_t* int16Data() const = 0;
};

// Where a read lands: `frames` source frames from `sourceStart` go to output
// frame `outputOffset`.
struct SourceSpan {
  int64_t sourceStart = 0;
  int32_t outputOffset = 0;
  int32_t frames = 0;
};

// The common first half of every read: clears the `frames` output frames
// (unless there is nothing to write to) and clips the request to the source.
SourceSpan clearAndClipRead(int64_t start, float* out, int32_t frames, int64_t frameCount);

}  // namespace zel
