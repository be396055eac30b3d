/*
 * Turns a track or a browse list into the ordered reports a player is sent. Each field is encoded
 * to a payload, cut into fragments and appended to the sequence, so the order of the queue calls
 * is the order of the uploads. Texts and key are queued for every model; cues depend on the model,
 * beats and waveforms also on the track having waveform columns. A payload that yields no
 * fragments is left out.
 */
#include "controllers/cdj/CdjTrackUploads.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/Log.h"
#include "engine/Utf8.h"

namespace zel {
namespace {

constexpr uint8_t kTitleType = 0x22;
constexpr uint8_t kArtistType = 0x23;
constexpr uint8_t kAlbumType = 0x24;
constexpr uint8_t kBpmType = 0x25;
constexpr uint8_t kGenreType = 0x42;
constexpr uint8_t kBlankTextTypes[] = {0x43, 0x44};
constexpr uint8_t kOverviewType = 0x2C;
constexpr uint8_t kMemoryCueType = 0x2D;
constexpr uint8_t kColourWaveformType = 0x2E;
constexpr uint8_t kBeatGridType = 0x2F;
constexpr uint8_t kHotCueType = 0x30;
constexpr uint8_t kArtworkType = 0x33;
constexpr uint8_t kBrowseType = 0x2A;
const CdjPayload kClearArtwork{0x00, 0x00, 0x40};
// Keeps the BPM text's arithmetic far from overflow.
constexpr double kMaxBpmText = 1e9;
constexpr size_t kMaxShortPayload = 65535;
constexpr size_t kBrowseRowHead = 8;
// 120 UTF-16 units and the terminator; a cut title keeps 240 bytes and gets its terminator back.
constexpr size_t kMaxBrowseTitleBytes = 242;
constexpr size_t kCutBrowseTitleBytes = 240;
// A starting capacity, not a limit: eleven full rows need 11 * 250 = 2750 bytes.
constexpr size_t kBrowseBufferBytes = 2560;

void putUnit(std::vector<uint8_t>& out, uint32_t unit) {
  out.push_back(static_cast<uint8_t>(unit & 0xFF));
  out.push_back(static_cast<uint8_t>(unit >> 8));
}

// Needs a validated sequence. The mask strips the length bits of the lead byte: for C3 A9 it
// leaves 3, and 3 << 6 | 0x29 is 0xE9.
uint32_t decodeUtf8(std::string_view text, size_t at, size_t length) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[at + i]); };
  if (length == 1) return byte(0);
  const uint32_t lead = byte(0) & (0x7Fu >> length);
  uint32_t code = lead;
  for (size_t i = 1; i < length; ++i) code = code << 6 | (byte(i) & 0x3Fu);
  return code;
}

// Hundredths of a BPM as an integer: 128.5 becomes "12850". Written as !(bpm > 0.0), the test also
// catches NaN.
std::string bpmText(double bpm) {
  if (!(bpm > 0.0) || !std::isfinite(bpm)) return "0";
  return std::to_string(std::llround(std::min(bpm, kMaxBpmText) * 100.0));
}

void queue(CdjUploadSequence& sequence, uint8_t type, const CdjPayload& payload) {
  CdjUpload upload = cdjUploadOf(type, payload);
  if (!upload.empty()) sequence.uploads.push_back(std::move(upload));
}

// Even empty text encodes to its terminator, so a blank field is still queued.
void queueText(CdjUploadSequence& sequence, uint8_t type, std::string_view text) {
  queue(sequence, type, cdjUtf16Text(text));
}

void queueTexts(CdjUploadSequence& s, const CdjHidTrackData& t) {
  queueText(s, kTitleType, t.title);
  queueText(s, kArtistType, t.artist);
  queueText(s, kAlbumType, t.album);
  queueText(s, kBpmType, bpmText(t.bpm));
  queueText(s, kGenreType, t.genre);
  for (const uint8_t type : kBlankTextTypes) queueText(s, type, "");
  // The key is one finished report, so it bypasses the fragmenting.
  s.uploads.push_back({buildCdjKeyReport(t.key.data(), t.key.size())});
}

void queueCdj3000Cues(CdjUploadSequence& s, int32_t deck, const CdjHidTrackData& t) {
  queue(s, kMemoryCueType,
        encodeCdjMemoryCues(t.trackId, t.memoryCueSeconds.data(), t.memoryCueSeconds.size()));
  s.hotCues = buildCdjHotCuePayload(t.trackId, t);
  queue(s, kHotCueType, s.hotCues);
  logInfo("CDJ HID CDJ-3000 cues deck %d: %zu memory, hot cue mask %02x", deck + 1,
          t.memoryCueSeconds.size(), t.hotCueMask);
}

// Needs a non-null waveform. Over the column limit the colour payload comes back empty: queue
// drops it, and the log shows 0 payload bytes.
void queueCdj3000Waveform(CdjUploadSequence& s, int32_t deck, const CdjHidTrackData& t) {
  const Waveform& waveform = *t.waveform;
  const CdjPayload overview = encodeCdjOverview(waveform);
  const CdjPayload beats = encodeCdjBeats(t.beatGrid.data(), t.beatGrid.size());
  const CdjPayload colour = encodeCdjColourWaveform(waveform);
  queue(s, kArtworkType, kClearArtwork);
  queue(s, kOverviewType, overview);
  queue(s, kBeatGridType, beats);
  queue(s, kColourWaveformType, colour);
  logInfo("CDJ HID CDJ-3000 RGB waveform deck %d: %zu overview bytes, %zu beats, %zu RGB detail "
          "columns in %zu payload bytes; artwork cleared",
          deck + 1, overview.size(), t.beatGrid.size(), waveform.columns.size(), colour.size());
}

void queueNxs2Overview(CdjUploadSequence& s, int32_t deck, const CdjHidTrackData& t) {
  const CdjPayload overview = encodeNxs2Overview(*t.waveform);
  logNxs2Overview(deck, *t.waveform, overview);
  // The length prefix has two bytes, hence the limit; 4224 bytes give the prefix 80 10.
  if (overview.empty() || overview.size() > kMaxShortPayload) return;
  CdjPayload payload{static_cast<uint8_t>(overview.size() & 0xFF),
                     static_cast<uint8_t>(overview.size() >> 8)};
  payload.insert(payload.end(), overview.begin(), overview.end());
  queue(s, kOverviewType, payload);
}

// Codes must stay below 0x80, the bit putBrowseRow uses for the selection. Unknown kinds share 0
// with blank rows.
uint8_t browseCode(const CdjBrowseRow& row) {
  switch (row.kind) {
    case 0:
      return 5;
    case 1:
      return 7;
    case 2:
      return row.f ? 2 : 7;
    case 3:
      return 4;
    default:
      return 0;
  }
}

// The title cut to 120 units, never ending in half a surrogate pair.
std::vector<uint8_t> browseTitle(std::string_view text) {
  std::vector<uint8_t> title = cdjUtf16Text(text);
  if (title.size() <= kMaxBrowseTitleBytes) return title;
  title.resize(kCutBrowseTitleBytes);
  // The last unit kept may be the first half of a pair whose second half was cut; dropping it
  // leaves 119 units.
  const unsigned last = title[title.size() - 2] | (title.back() << 8);
  if (last >= 0xD800 && last <= 0xDBFF) title.resize(title.size() - 2);
  putUnit(title, 0);
  return title;
}

// Eight head bytes, then the terminated title at its own length, so rows vary in size.
void putBrowseRow(std::vector<uint8_t>& out, size_t number, uint8_t code, bool selected,
                  std::string_view text) {
  out.push_back(static_cast<uint8_t>(number));
  out.push_back(static_cast<uint8_t>(code | (selected ? 0x80 : 0x00)));
  out.insert(out.end(), kBrowseRowHead - 2, 0x00);
  const std::vector<uint8_t> title = browseTitle(text);
  out.insert(out.end(), title.begin(), title.end());
}

}  // namespace

std::vector<uint8_t> cdjUtf16Text(std::string_view utf8) {
  std::vector<uint8_t> out;
  // The loop relies on this check: it advances by the sequence length and decodes that many bytes
  // without testing them again.
  if (isValidUtf8(utf8)) {
    out.reserve(2 * utf8.size() + 2);
    for (size_t at = 0; at < utf8.size();) {
      const size_t length = validUtf8SequenceLength(utf8, at);
      const uint32_t code = decodeUtf8(utf8, at, length);
      at += length;
      if (code >= 0x10000) {
        // U+1F600 becomes D83D DE00: 0xF600 >> 10 is 0x3D, and its low ten bits are 0x200.
        putUnit(out, 0xD800 + ((code - 0x10000) >> 10));
        putUnit(out, 0xDC00 + ((code - 0x10000) & 0x3FF));
      } else {
        putUnit(out, code);
      }
    }
  }
  putUnit(out, 0);
  return out;
}

CdjUpload cdjUploadOf(uint8_t type, const CdjPayload& payload) {
  CdjUpload upload(cdjFragmentCount(payload.size()));
  for (size_t i = 0; i < upload.size(); ++i) {
    buildCdjFragment(type, payload.data(), payload.size(), i, upload[i]);
  }
  return upload;
}

// Also fills CdjUploadSequence::hotCues, so a payload built later can be compared with that one
// byte for byte.
CdjPayload buildCdjHotCuePayload(int32_t trackId, const CdjHidTrackData& track) {
  return encodeCdjHotCues(trackId, track.hotCueMask, track.hotCueSeconds.data());
}

CdjUploadSequence buildCdjUploadSequence(CdjHidModel model, int32_t deck,
                                         const CdjHidTrackData& track) {
  CdjUploadSequence sequence;
  queueTexts(sequence, track);
  // A null pointer and an empty waveform count alike. The waveform functions dereference the
  // pointer without a check of their own.
  const bool hasWaveform = track.waveform && !track.waveform->columns.empty();
  if (model == kCdj3000) {
    queueCdj3000Cues(sequence, deck, track);
    if (hasWaveform) queueCdj3000Waveform(sequence, deck, track);
  } else if (model == kCdj2000Nxs2 && hasWaveform) {
    queueNxs2Overview(sequence, deck, track);
  }
  return sequence;
}

std::vector<CdjReport> buildCdjBrowseReports(std::string_view pathTitle,
                                             const std::vector<CdjBrowseRow>& rows) {
  std::vector<uint8_t> buffer;
  buffer.reserve(kBrowseBufferBytes);
  // Eleven rows are written whatever the input: missing rows are blank, and rows past the tenth
  // are ignored.
  putBrowseRow(buffer, 0, 0, false, pathTitle);
  for (size_t i = 0; i < kCdjBrowseRows; ++i) {
    if (i < rows.size()) {
      putBrowseRow(buffer, i + 1, browseCode(rows[i]), rows[i].s, rows[i].title);
    } else {
      putBrowseRow(buffer, i + 1, 0, false, "");
    }
  }
  return cdjUploadOf(kBrowseType, buffer);
}

}  // namespace zel
