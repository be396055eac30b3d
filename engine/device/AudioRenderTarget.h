#pragma once

// What the audio device drives: the engine's render entry points, its idle
// test for routing changes and what the routing check reads. The desktop
// session's engine is one; a tool or test may bind another.

#include <cstdint>

#include "engine/EngineSnapshot.h"
#include "engine/device/TimecodeStage.h"

namespace zel {

class AudioRenderTarget {
 public:
  virtual ~AudioRenderTarget() = default;

  // Main thread, device stopped. May allocate.
  virtual void prepare(double sampleRate, int maxFrames) = 0;

  // Audio thread, real-time safe. `master` is interleaved stereo; `channels`
  // is `channelCount` wide and interleaved, deck d on channels 2d and 2d+1.
  virtual void renderStereo(float* master, int frames) = 0;
  virtual void renderChannels(float* master, float* channels, int channelCount, int frames) = 0;
  // Nothing audible would jump if the output routing changed now.
  virtual bool isIdleForRouting() const = 0;

  // Audio thread, real-time safe: the timecode deck driven by control vinyl.
  // Its audible position in seconds (0 without a source or rate).
  virtual double deckAudibleSeconds(int deck) const = 0;
  // Moves the deck's jog input directly (no command).
  virtual void timecodeJog(int deck, const TimecodeMotion& motion) = 0;
  virtual void releaseJog(int deck) = 0;

  // Any thread: commands posted and not yet applied.
  virtual int pendingCommands() const = 0;
  // Any thread: the published snapshot; false when no read succeeded.
  virtual bool readSnapshot(EngineSnapshot& out) const = 0;
};

}  // namespace zel
