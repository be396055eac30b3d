/*
 * Turns ANLZ analysis data into a beat grid, cues and a waveform, and makes copies of it without
 * the waveform sections. The container is a PMAI header followed by sections, each stating its
 * tag, header length and total length in big-endian; the total leads to the next section.
 * parseAnlz walks a file held in memory, waveforms included, while readAnlzStreamed holds one
 * section at a time and skips waveforms. Both pass sections to decodeAnlzSection, which gathers
 * results in one AnlzAnalysis, and both close a completed walk with finish.
 */
#include "library/rekordbox/AnlzAnalysis.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "library/rekordbox/ByteOrder.h"
#include "library/rekordbox/WholeFile.h"
#include "platform/files/RegularFile.h"

namespace zel {

namespace {

constexpr size_t kTagBytes = 4;
// Tag, header length and total length, four bytes each. The total counts these twelve bytes too,
// hence the subtraction before a body is read or skipped.
constexpr size_t kSectionHeadBytes = 12;
constexpr uint32_t kMinContainerHeader = 16;
constexpr size_t kDescriptorPieceBytes = 16384;
constexpr size_t kSkipPieceBytes = 4096;
constexpr size_t kReadStepBytes = 64 * 1024;
// Also the offset of the first beat, so subtracting it from the section's total leaves the bytes
// that hold beats.
constexpr uint32_t kMinBeatGridLength = 24;
constexpr uint32_t kBeatBytes = 8;
// The first entry starts at 24, and its head takes 12 bytes more.
constexpr uint32_t kMinMemoryCueListLength = 36;
// Covers a 12-byte entry head at 20, and with it the tag test at 24.
constexpr uint32_t kMinHotCueListLength = 32;
// Covers the column size at 12, the column count at 16 and the rate at 20.
constexpr uint32_t kMinWaveformHeader = 24;
constexpr uint32_t kMaxColumnsPerSecond = 4000;
constexpr uint8_t kLoopCueType = 2;
constexpr uint32_t kUnsetLoopEnd = 0xFFFFFFFF;

// Compares four bytes without knowing a length, so they must be known to be readable.
bool tagIs(const uint8_t* at, const char* tag) {
  return std::memcmp(at, tag, kTagBytes) == 0;
}

std::string tagText(const uint8_t* at) {
  return std::string(reinterpret_cast<const char*>(at), 4);
}

// Starts from a blank result, so nothing decoded before the failure reaches the caller.
AnlzAnalysis failed(const char* sentence) {
  AnlzAnalysis result;
  result.error = sentence;
  return result;
}

// Reached when the section walk ends, be it at the end of the data or at a section that cannot be
// followed; what was decoded up to there is kept. One counted section is enough for ok, even if
// none of its content was used.
AnlzAnalysis finish(AnlzAnalysis analysis) {
  if (analysis.sectionCount == 0) return failed("PMAI container held no sections");
  analysis.ok = true;
  return analysis;
}

// Where the fields of one cue entry lie; memory cues (PCPT) and hot cues
// (PCP2) differ only in these.
struct CueLayout {
  const char* tag;
  // Must reach past the last field read: loopEnd at 36 plus 4 bytes makes 40 for PCPT, 24 plus 4
  // makes 28 for PCP2. cueFromEntry does no length check of its own.
  uint32_t minLength;
  size_t hotCue;
  size_t type;
  size_t time;
  size_t loopEnd;
  bool extended;
};
constexpr CueLayout kMemoryCueEntry{"PCPT", 40, 12, 28, 32, 36, false};
constexpr CueLayout kHotCueEntry{"PCP2", 28, 12, 16, 20, 24, true};

AnlzCue cueFromEntry(const uint8_t* entry, const CueLayout& layout) {
  AnlzCue cue;
  // The stored number counts from 1: 1 becomes index 0, and 0 wraps round and becomes -1.
  cue.hotCueIndex = static_cast<int32_t>(loadU32BE(entry + layout.hotCue) - 1u);
  cue.startSeconds = loadU32BE(entry + layout.time) / 1000.0;
  cue.isLoop = entry[layout.type] == kLoopCueType;
  const uint32_t loopEnd = loadU32BE(entry + layout.loopEnd);
  // Type 2 with a stored end of 8000 gives 8.0 s; another type, or the unset mark, gives -1.
  cue.endSeconds = cue.isLoop && loopEnd != kUnsetLoopEnd ? loopEnd / 1000.0 : -1.0;
  cue.extended = layout.extended;
  return cue;
}

// Steps by each entry's own length and stops at the first one that has another tag, is too short
// for its fields or runs past the section; cues read before it stay. The minimum length makes each
// step move forward, and the 64-bit offset cannot wrap when a 32-bit length is added.
void readCueEntries(const uint8_t* section, uint32_t total, uint64_t offset,
                    const CueLayout& layout, AnlzAnalysis& analysis) {
  while (offset + kSectionHeadBytes <= total) {
    const uint8_t* entry = section + offset;
    const uint32_t length = loadU32BE(entry + 8);
    if (!tagIs(entry, layout.tag) || length < layout.minLength || offset + length > total) return;
    analysis.cues.push_back(cueFromEntry(entry, layout));
    offset += length;
  }
}

// A section that is too short or declares no beats leaves the grid as it was; an unusable one
// clears it and sets the notice.
void readBeatGrid(const uint8_t* section, uint32_t total, AnlzAnalysis& analysis) {
  if (total < kMinBeatGridLength) return;
  // The smaller of what fits and what is declared: 104 bytes hold (104 - 24) / 8 = 10 beats even
  // when the count says 100.
  const uint32_t count =
      std::min((total - kMinBeatGridLength) / kBeatBytes, loadU32BE(section + 20));
  if (count == 0) return;
  std::vector<Beat> beats(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* at = section + kMinBeatGridLength + kBeatBytes * i;
    const uint16_t beatInBar = loadU16BE(at);
    // A position outside 1 to 4 becomes 1 and does not cost the whole grid.
    beats[i].beatInBar = beatInBar >= 1 && beatInBar <= 4 ? beatInBar : 1;
    // Tempo is in hundredths and time in milliseconds: 12800 gives 128.0 bpm, 1500 gives 1.5 s.
    beats[i].bpm = loadU16BE(at + 2) / 100.0;
    beats[i].seconds = loadU32BE(at + 4) / 1000.0;
  }
  // A grid whose beats stand still or run backwards, or that has no tempo,
  // would put beats where the music has none.
  const bool usable =
      std::all_of(beats.begin(), beats.end(), [](const Beat& b) { return b.bpm > 0; }) &&
      std::adjacent_find(beats.begin(), beats.end(), [](const Beat& a, const Beat& b) {
        // Equal times are refused too, so the times of an accepted grid rise strictly.
        return b.seconds <= a.seconds;
      }) == beats.end();
  if (!usable) {
    analysis.beatGrid = BeatGrid();
    analysis.notice = kRefusedGrid;
    return;
  }
  analysis.beatGrid = BeatGrid(std::move(beats));
}

void readHotCues(const uint8_t* section, uint32_t total, AnlzAnalysis& analysis) {
  if (total < kMinHotCueListLength) return;
  uint64_t first = 20;
  // The first entry may start at 20 or at 24. With the tag at neither, 20 stays and readCueEntries
  // stops at once.
  if (!tagIs(section + 20, kHotCueEntry.tag) && tagIs(section + 24, kHotCueEntry.tag)) first = 24;
  readCueEntries(section, total, first, kHotCueEntry, analysis);
}

// The low five bits come first; the top three become the last value, and 7 minus them the second.
// 0xB3 gives 19, 2, 0, 5.
WaveformColumn monochromeColumn(uint8_t b) {
  const auto level = static_cast<uint8_t>(b >> 5);
  return {static_cast<uint8_t>(b & 0x1F), static_cast<uint8_t>(7 - level), 0, level};
}

// Bits 2 to 6 come first, then the three-bit groups from the top down; the lowest two bits are
// dropped. 0xE0FC gives 31, 7, 0, 1.
WaveformColumn colourColumn(uint16_t v) {
  return {static_cast<uint8_t>((v >> 2) & 0x1F), static_cast<uint8_t>((v >> 13) & 7),
          static_cast<uint8_t>((v >> 10) & 7), static_cast<uint8_t>((v >> 7) & 7)};
}

AnlzAnalysis failedWithBytes(WholeFileStatus status) {
  switch (status) {
    case WholeFileStatus::OpenFailed:
      return failed("could not open analysis file");
    case WholeFileStatus::Empty:
      return failed("empty analysis file");
    case WholeFileStatus::TooLarge:
      return failed("analysis file is implausibly large");
    // These share the general sentence below. Ok is listed to complete the switch; readAnlzFile
    // does not pass it.
    case WholeFileStatus::NotRegular:
    case WholeFileStatus::ReadFailed:
    case WholeFileStatus::Ok:
      break;
  }
  return failed("could not read analysis file");
}

// Fills `bytes` from the descriptor's start; an error sentence, or null.
const char* readDescriptorBytes(int fd, std::vector<uint8_t>& bytes) {
  lseek(fd, 0, SEEK_SET);
  uint8_t piece[kDescriptorPieceBytes];
  for (;;) {
    const ssize_t got = read(fd, piece, sizeof piece);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return "could not read the analysis descriptor";
    if (got == 0) return nullptr;
    // Tested before the insert, so the buffer never grows past kMaxAnlzBytes.
    if (bytes.size() + static_cast<size_t>(got) > kMaxAnlzBytes) {
      return "analysis file is implausibly large";
    }
    bytes.insert(bytes.end(), piece, piece + got);
  }
}

// Appends n bytes from the descriptor, growing the buffer as they arrive, so a
// short file that declares a large section costs no large allocation.
bool appendFromDescriptor(int fd, std::vector<uint8_t>& buffer, uint64_t n) {
  // 150000 bytes arrive as 65536, 65536 and 18928. After a failure the buffer keeps a partly
  // filled tail, so the caller must not use it.
  while (n > 0) {
    const size_t step = static_cast<size_t>(std::min<uint64_t>(n, kReadStepBytes));
    const size_t start = buffer.size();
    try {
      buffer.resize(start + step);
    } catch (const std::bad_alloc&) {
      return false;
    }
    if (!readFully(fd, buffer.data() + start, step)) return false;
    n -= step;
  }
  return true;
}

void appendBytes(std::vector<uint8_t>& buffer, const uint8_t* bytes, size_t n) {
  buffer.insert(buffer.end(), bytes, bytes + n);
}

// Appends the other sections whole and passes over waveforms. The end of the data or a total below
// 12 ends the copy as a success, but a section that is too large or cut off fails it, unlike in
// readAnlzStreamed, which keeps what it had decoded before a cut section.
bool copySections(int fd, std::vector<uint8_t>& buffer) {
  uint8_t head[kSectionHeadBytes];
  while (readFully(fd, head, sizeof head)) {
    const uint32_t total = loadU32BE(head + 8);
    if (total < kSectionHeadBytes) break;
    if (isWaveformTag(head)) {
      if (!skipForward(fd, total - kSectionHeadBytes)) break;
      continue;
    }
    if (total > kMaxAnlzBytes) return false;
    appendBytes(buffer, head, sizeof head);
    if (!appendFromDescriptor(fd, buffer, total - sizeof head)) return false;
  }
  return true;
}

}  // namespace

// Streaming and copying skip all of these tags; parseAnlz decodes PWV5 and PWV3 and merely notes
// the others.
bool isWaveformTag(const uint8_t* tag) {
  static const char* const kWaveformTags[] = {"PWAV", "PWV2", "PWV3", "PWV4",
                                              "PWV5", "PWV6", "PWV7"};
  return std::any_of(std::begin(kWaveformTags), std::end(kWaveformTags),
                     [tag](const char* known) { return tagIs(tag, known); });
}

// `read` may deliver less than asked, so it is repeated until n bytes have arrived. The end of the
// file before that is a failure, which is what ends the section loops.
bool readFully(int fd, uint8_t* buffer, size_t n) {
  size_t done = 0;
  while (done < n) {
    const ssize_t got = read(fd, buffer + done, n - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

bool skipForward(int fd, uint64_t n) {
  if (n == 0) return true;
  // A descriptor that cannot seek falls through to reading and discarding. Seeking past the end of
  // a regular file succeeds, and the next read then finds the end.
  if (n <= static_cast<uint64_t>(INT64_MAX) &&
      lseek(fd, static_cast<off_t>(n), SEEK_CUR) != static_cast<off_t>(-1)) {
    return true;
  }
  uint8_t piece[kSkipPieceBytes];
  while (n > 0) {
    const size_t step = static_cast<size_t>(std::min<uint64_t>(n, sizeof piece));
    if (!readFully(fd, piece, step)) return false;
    n -= step;
  }
  return true;
}

void decodeAnlzWaveform(const uint8_t* section, uint32_t headerLength, uint32_t totalLength,
                        bool colour, AnlzAnalysis& analysis) {
  // Colour replaces monochrome but not the other way round, and between two of the same kind the
  // first stays.
  if (!analysis.waveform.empty() && (!colour || analysis.colourWaveform)) return;
  if (headerLength < kMinWaveformHeader || totalLength < headerLength) return;
  const uint32_t bytesPerColumn = loadU32BE(section + 12);
  if (bytesPerColumn != (colour ? 2u : 1u)) return;
  // A header of 24 and a total of 1024 leave room for 500 two-byte columns, however many are
  // declared.
  const uint32_t count =
      std::min((totalLength - headerLength) / bytesPerColumn, loadU32BE(section + 16));
  if (count == 0) return;
  const uint16_t rate = loadU16BE(section + 20);
  std::vector<WaveformColumn> columns(count);
  const uint8_t* data = section + headerLength;
  for (uint32_t i = 0; i < count; ++i) {
    columns[i] = colour ? colourColumn(loadU16BE(data + 2 * i)) : monochromeColumn(data[i]);
  }
  // Stored after the last check, so a rejected section leaves an earlier waveform and its rate
  // alone.
  analysis.waveform = std::move(columns);
  analysis.columnsPerSecond =
      rate >= 1 && rate <= kMaxColumnsPerSecond ? rate : Waveform::kDefaultColumnsPerSecond;
  analysis.colourWaveform = colour;
}

// `section` must hold totalLength readable bytes, since the decoders check against that number. A
// tag without a branch here, or a waveform while decodeWaveforms is false, is recorded in
// otherTags and not decoded.
void decodeAnlzSection(const uint8_t* section, uint32_t headerLength, uint32_t totalLength,
                       bool decodeWaveforms, AnlzAnalysis& analysis) {
  if (tagIs(section, "PQTZ")) {
    readBeatGrid(section, totalLength, analysis);
  } else if (tagIs(section, "PCOB")) {
    if (totalLength >= kMinMemoryCueListLength) {
      readCueEntries(section, totalLength, 24, kMemoryCueEntry, analysis);
    }
  } else if (tagIs(section, "PCO2")) {
    readHotCues(section, totalLength, analysis);
  } else if (decodeWaveforms && (tagIs(section, "PWV5") || tagIs(section, "PWV3"))) {
    decodeAnlzWaveform(section, headerLength, totalLength, tagIs(section, "PWV5"), analysis);
  } else {
    analysis.otherTags.push_back(tagText(section));
  }
}

AnlzAnalysis parseAnlz(const uint8_t* data, size_t size) {
  if (data == nullptr || size < kMinContainerHeader) return failed("file too short to be an ANLZ");
  if (!tagIs(data, "PMAI")) return failed("missing PMAI header");
  const uint32_t headerLength = loadU32BE(data + 4);
  if (headerLength < kMinContainerHeader || headerLength > size) {
    return failed("bad PMAI header length");
  }
  const uint32_t fileLength = loadU32BE(data + 8);
  // A stated length of 0 or beyond the buffer gives way to the real size; a smaller one leaves the
  // bytes after it unread.
  const uint64_t limit = fileLength != 0 && fileLength <= size ? fileLength : size;
  AnlzAnalysis analysis;
  for (uint64_t offset = headerLength; offset + kSectionHeadBytes <= limit;) {
    const uint8_t* section = data + offset;
    const uint32_t sectionHeader = loadU32BE(section + 4);
    const uint32_t total = loadU32BE(section + 8);
    // A total of 0 would keep the walk on the same section for ever. The sum is 64 bits wide, so a
    // huge total cannot wrap round below the limit.
    if (total < kSectionHeadBytes || sectionHeader < kSectionHeadBytes || offset + total > limit) {
      break;
    }
    ++analysis.sectionCount;
    decodeAnlzSection(section, sectionHeader, total, true, analysis);
    offset += total;
  }
  return finish(std::move(analysis));
}

// Goes on until a section head is incomplete or invalid, without using the file length in the PMAI
// header. The descriptor must be able to seek; it is rewound first and left open.
AnlzAnalysis readAnlzStreamed(int fd) {
  if (fd < 0) return failed("invalid analysis file descriptor");
  if (lseek(fd, 0, SEEK_SET) != 0) return failed("could not rewind analysis file");
  uint8_t head[kSectionHeadBytes];
  if (!readFully(fd, head, sizeof head)) return failed("file too short to be an ANLZ");
  if (!tagIs(head, "PMAI")) return failed("missing PMAI header");
  const uint32_t headerLength = loadU32BE(head + 4);
  if (headerLength < kMinContainerHeader) return failed("bad PMAI header length");
  // Twelve header bytes are already read, so a header of 16 leaves 4 to skip.
  if (!skipForward(fd, headerLength - kSectionHeadBytes)) {
    return failed("could not read the PMAI header");
  }
  AnlzAnalysis analysis;
  std::vector<uint8_t> section;
  while (readFully(fd, head, sizeof head)) {
    const uint32_t sectionHeader = loadU32BE(head + 4);
    const uint32_t total = loadU32BE(head + 8);
    if (total < kSectionHeadBytes || sectionHeader < kSectionHeadBytes) break;
    ++analysis.sectionCount;
    if (isWaveformTag(head)) {
      if (!skipForward(fd, total - kSectionHeadBytes)) break;
      analysis.otherTags.push_back(tagText(head));
      continue;
    }
    // Checked before the section is read into memory. A cut section just ends the walk, but this
    // one discards what was decoded so far.
    if (total > kMaxAnlzBytes) return failed("analysis section is implausibly large");
    section.clear();
    appendBytes(section, head, sizeof head);
    if (!appendFromDescriptor(fd, section, total - sizeof head)) break;
    decodeAnlzSection(section.data(), sectionHeader, total, false, analysis);
  }
  return finish(std::move(analysis));
}

// The choice changes the result as well as the memory used: only the whole read decodes waveforms.
// Neither way closes the descriptor.
AnlzAnalysis readAnlzDescriptor(int fd, bool wholeFile) {
  if (!wholeFile) return readAnlzStreamed(fd);
  if (fd < 0) return failed("invalid analysis file descriptor");
  std::vector<uint8_t> bytes;
  if (const char* error = readDescriptorBytes(fd, bytes)) return failed(error);
  if (bytes.empty()) return failed("analysis descriptor held no data");
  return parseAnlz(bytes.data(), bytes.size());
}

AnlzAnalysis readAnlzFile(const std::string& path, bool wholeFile) {
  if (wholeFile) {
    std::vector<uint8_t> bytes;
    const WholeFileStatus status = readWholeFile(path, bytes, kMaxAnlzBytes);
    if (status != WholeFileStatus::Ok) return failedWithBytes(status);
    return parseAnlz(bytes.data(), bytes.size());
  }
  int error = 0;
  const int fd = platform::openRegularFile(path, error);
  if (fd < 0) {
    return failed("could not open analysis file");
  }
  // Failures come back as a result, so the descriptor opened here is closed after them too.
  AnlzAnalysis analysis = readAnlzStreamed(fd);
  close(fd);
  return analysis;
}

// Keeps the case: "ANLZ0000.DAT" gives "ANLZ0000.EXT", while ".Dat" gives an empty path. So does a
// path whose last dot is in a folder name, because the rest of the path then counts as the
// extension.
std::string anlzExtPath(const std::string& path) {
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos) return {};
  const std::string_view extension(path.data() + dot, path.size() - dot);
  if (extension == ".DAT") return path.substr(0, dot) + ".EXT";
  if (extension == ".dat") return path.substr(0, dot) + ".ext";
  return {};
}

bool copyAnlzWithoutWaveforms(int fd, std::vector<uint8_t>& buffer) {
  buffer.clear();
  if (fd < 0 || lseek(fd, 0, SEEK_SET) != 0) return false;
  uint8_t head[kSectionHeadBytes];
  const bool headOk = readFully(fd, head, sizeof head) && tagIs(head, "PMAI");
  // The 0 for a bad head fails the minimum on the next line, so one test covers both.
  const uint32_t headerLength = headOk ? loadU32BE(head + 4) : 0;
  bool copied = headerLength >= kMinContainerHeader && headerLength <= kMaxAnlzBytes;
  if (copied) {
    appendBytes(buffer, head, sizeof head);
    copied =
        appendFromDescriptor(fd, buffer, headerLength - sizeof head) && copySections(fd, buffer);
  }
  // A failure can leave part of a copy behind, which must not pass for a whole one.
  if (!copied) {
    buffer.clear();
    return false;
  }
  // Without the waveforms the old file length is too large, so the new size goes into bytes 8 to
  // 11, high byte first: 4660 bytes give 00 00 12 34. The header copied is at least 16 bytes long,
  // so that place exists.
  const auto size = static_cast<uint32_t>(buffer.size());
  const uint8_t length[4] = {static_cast<uint8_t>(size >> 24), static_cast<uint8_t>(size >> 16),
                             static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)};
  std::memcpy(buffer.data() + 8, length, sizeof length);
  return true;
}

bool copyAnlzWithoutWaveforms(const std::string& path, std::vector<uint8_t>& buffer) {
  buffer.clear();
  int error = 0;
  const int fd = platform::openRegularFile(path, error);
  if (fd < 0) return false;
  const bool copied = copyAnlzWithoutWaveforms(fd, buffer);
  close(fd);
  return copied;
}

}  // namespace zel
