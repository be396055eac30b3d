#pragma once

// Reader of rekordbox ANLZ analysis files (".DAT" and ".EXT" beside every
// exported track): beat grid, cues and one waveform. Big-endian throughout.
// Every length in the file is checked against the bytes held before use.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/BeatGrid.h"
#include "engine/Waveform.h"

namespace zel {

struct AnlzCue {
  int32_t hotCueIndex = -1;  // 0 = first hot cue, -1 = memory cue
  double startSeconds = 0.0;
  double endSeconds = -1.0;  // -1 when no loop or its end is unset
  bool isLoop = false;
  bool extended = false;  // from a PCO2 list (with colour and comment)
};

inline constexpr const char* kRefusedGrid =
    "its beat grid runs backwards or has no tempo, so it was not used";

struct AnlzAnalysis {
  bool ok = false;  // at least one section was walked
  std::string error;
  std::string notice;  // what was refused in a file that was read, or empty
  BeatGrid beatGrid;
  std::vector<AnlzCue> cues;             // memory and hot cues, file order
  std::vector<WaveformColumn> waveform;  // from PWV5, else PWV3
  double columnsPerSecond = Waveform::kDefaultColumnsPerSecond;
  bool colourWaveform = false;
  uint32_t sectionCount = 0;
  std::vector<std::string> otherTags;  // tags of sections not decoded
};

// The largest file or section read into memory; larger ones come from a
// damaged stick and would otherwise be allocated on every load.
inline constexpr uint64_t kMaxAnlzBytes = 64ull * 1024 * 1024;

// All functions run on their caller's thread and keep no state.

// Whole-file walk of an image in memory (data may be null); decodes waveforms.
AnlzAnalysis parseAnlz(const uint8_t* data, size_t size);

// Rewinds the descriptor (not closed); whole-file reads it into memory and
// parses it, else walks it section by section.
AnlzAnalysis readAnlzDescriptor(int fd, bool wholeFile);

// Section-by-section walk that reads only the sections it decodes and never
// decodes a waveform.
AnlzAnalysis readAnlzStreamed(int fd);

AnlzAnalysis readAnlzFile(const std::string& path, bool wholeFile);

// The ".EXT" path that goes with a ".DAT" path (".ext" for ".dat"), or empty.
std::string anlzExtPath(const std::string& path);

// The file minus its waveform sections, its length field set to the result's
// size. False with an empty buffer when the file is unusable.
bool copyAnlzWithoutWaveforms(int fd, std::vector<uint8_t>& buffer);
bool copyAnlzWithoutWaveforms(const std::string& path, std::vector<uint8_t>& buffer);

// Decodes one section of totalLength bytes at `section` into the analysis.
void decodeAnlzSection(const uint8_t* section, uint32_t headerLength, uint32_t totalLength,
                       bool decodeWaveforms, AnlzAnalysis& analysis);
void decodeAnlzWaveform(const uint8_t* section, uint32_t headerLength, uint32_t totalLength,
                        bool colour, AnlzAnalysis& analysis);

// Reads exactly n bytes, retrying interrupted reads; false on error or end.
bool readFully(int fd, uint8_t* buffer, size_t n);
// Moves n bytes forward by seeking, else by reading and discarding.
bool skipForward(int fd, uint64_t n);
// "PWAV", "PWV2" ... "PWV7".
bool isWaveformTag(const uint8_t* tag);

}  // namespace zel
