#pragma once

// Finished stems kept on disk so a track is separated once: one ".zelstem"
// file per separation in one folder, named by the SHA-256 of a key text,
// written through ".part" and a rename, trimmed least recently used first.
// The settings are process-wide under one mutex; file work runs outside it on
// the loader's worker thread.

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>

#include "engine/stems/StemBuffers.h"

namespace zel {

constexpr size_t kStemCacheHeaderBytes = 48;
constexpr uint32_t kStemCacheMaxLabelBytes = 4096;
// The cache is trimmed to these unless set otherwise (0 means no limit).
constexpr uint64_t kStemCacheDefaultMaxBytes = uint64_t{8} << 30;
constexpr int32_t kStemCacheDefaultMaxFiles = 128;

struct StemCacheHeader {
  uint32_t version = 0;
  uint32_t quality = 0;
  uint32_t channels = 0;
  int64_t frames = 0;
  double sampleRate = 0.0;
  uint32_t labelBytes = 0;
};

// Any thread. The folder; empty means no cache.
void setStemCacheDirectory(const std::string& folder);
std::string stemCacheDirectory();
// Any thread. maxBytes 0 and maxFiles <= 0 mean no limit.
void setStemCacheLimits(uint64_t maxBytes, int32_t maxFiles);

// Empty without a folder, with an empty key or frames <= 0.
std::string stemCachePath(const std::string& sourceKey, int64_t frames, uint8_t quality,
                          const std::string& label, double sampleRate);
// The text whose SHA-256 names the file.
std::string stemCacheKeyText(const std::string& sourceKey, int64_t frames, uint8_t quality,
                             const std::string& label, double sampleRate);

// Writes complete stems only; trims the cache after a successful write.
bool writeStemCache(const std::string& path, const StemBuffers& stems);
// Fills `out`, rebuilding "other" from `mix` (frames x 2 samples). The file
// must match frames and sample rate exactly. Refreshes the file's time.
bool readStemCache(const std::string& path, const int16_t* mix, int64_t frames, StemBuffers& out,
                   double sampleRate);
// The same read over a stream positioned at the start of a file's bytes.
bool readStemCacheFrom(std::istream& in, const int16_t* mix, int64_t frames, StemBuffers& out,
                       double sampleRate);
bool readStemCacheHeader(const std::string& path, StemCacheHeader& header);
// Checks the fixed 48 header bytes.
bool parseStemCacheHeader(const uint8_t* bytes, size_t size, StemCacheHeader& header);
bool probeStemCache(const std::string& path, int64_t frames, double sampleRate);

void evictStemCache();
void clearStemCache();

}  // namespace zel
