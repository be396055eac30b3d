#pragma once

// A track split into stems as a sample source: the deck mixes the four stems
// with per-stem gains that glide across each block. Immutable once built, so
// the audio thread reads it without a lock.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/source/SampleSource.h"
#include "engine/stems/StemBuffers.h"

namespace zel {

class StemSource final : public SampleSource {
 public:
  // Loader worker. Takes the stems and label over; the length is the shortest stem.
  explicit StemSource(StemBuffers&& buffers);

  int64_t frameCount() const override { return frames_; }
  double sampleRate() const override { return sampleRate_; }
  // Audio thread; real-time safe. Every stem at gain 1: the separated mix.
  int32_t read(int64_t start, float* out, int32_t frames) const override;
  int32_t stemCount() const override { return kStemCount; }
  // Audio thread; real-time safe. Gains ramp from gainsFrom to gainsTo so the
  // last requested frame has gainsTo; a stem at 0 throughout is skipped.
  int32_t readStems(int64_t start, float* out, int32_t frames, const float* gainsFrom,
                    const float* gainsTo) const override;
  const int16_t* int16Data() const override { return nullptr; }

  // Any thread. Bytes held by the four stems, for the loader's memory budget.
  std::size_t residentBytes() const;
  uint8_t quality() const { return quality_; }
  const std::string& label() const { return label_; }

 private:
  std::array<std::vector<int16_t>, kStemCount> stems_;
  int64_t frames_ = 0;
  double sampleRate_;
  uint8_t quality_;
  std::string label_;
};

}  // namespace zel
