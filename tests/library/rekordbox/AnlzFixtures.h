/*
 * Builds ANLZ files as byte vectors from the inside out. The append helpers write big-endian
 * numbers, the entry and section functions use them to fill a body, anlzSection() puts the tag and
 * lengths in front, and anlzFile() joins finished sections behind a 28-byte PMAI header. Several
 * counts, lengths and types are written as the caller gives them, unchecked, so the same functions
 * also make the damaged input that the reader must cope with.
 */
#pragma once

// ANLZ analysis files assembled section by section, for the reader's tests and
// its fuzz corpus.

#include <cstdint>
#include <string>
#include <vector>

namespace zel::test {

using AnlzBytes = std::vector<uint8_t>;

// Keeps the low byte and drops the rest, which is why the 16-bit version can pass its value
// without masking.
inline void appendU8(AnlzBytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
}
inline void appendU16BE(AnlzBytes& b, uint32_t v) {
  appendU8(b, v >> 8);
  appendU8(b, v);
}
inline void appendU32BE(AnlzBytes& b, uint32_t v) {
  appendU16BE(b, v >> 16);
  appendU16BE(b, v & 0xFFFF);
}
// Copies exactly four characters, without the terminator, so the tag must have at least four.
inline void appendTag(AnlzBytes& b, const char* tag) {
  b.insert(b.end(), tag, tag + 4);
}
// Overwrites in place and doesn't grow the vector; at + 4 must not exceed its size.
inline void setU32BE(AnlzBytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// A section: tag, header length, total length (filled in), then the body.
inline AnlzBytes anlzSection(const char* tag, uint32_t headerLength, const AnlzBytes& body) {
  AnlzBytes out;
  appendTag(out, tag);
  appendU32BE(out, headerLength);
  // 12 is the tag and the two lengths. The rest of the header counts as body: with a header length
  // of 24, the first 12 body bytes belong to the header.
  appendU32BE(out, static_cast<uint32_t>(12 + body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

struct AnlzTestBeat {
  uint16_t beatInBar;
  uint16_t bpmHundredths;
  uint32_t milliseconds;
};

inline AnlzBytes pqtzSection(const std::vector<AnlzTestBeat>& beats, uint32_t declaredCount) {
  AnlzBytes body;
  appendU32BE(body, 0);
  appendU32BE(body, 0x80000);
  // Written apart from the real number of beats, so a test can declare 1000 and store three.
  appendU32BE(body, declaredCount);
  for (const AnlzTestBeat& beat : beats) {
    appendU16BE(body, beat.beatInBar);
    appendU16BE(body, beat.bpmHundredths);
    appendU32BE(body, beat.milliseconds);
  }
  return anlzSection("PQTZ", 24, body);
}

struct AnlzTestCue {
  uint32_t hotCue;  // 0 for a memory cue
  uint8_t type;     // 1 point, 2 loop
  uint32_t milliseconds;
  uint32_t loopEnd;  // 0xFFFFFFFF for none
};

inline AnlzBytes pcptEntry(const AnlzTestCue& cue) {
  AnlzBytes e;
  appendTag(e, "PCPT");
  appendU32BE(e, 0x1C);
  appendU32BE(e, 0x38);
  appendU32BE(e, cue.hotCue);
  appendU32BE(e, 4);
  appendU32BE(e, 0x10000);
  appendU16BE(e, 0xFFFF);
  appendU16BE(e, 0xFFFF);
  appendU8(e, cue.type);
  appendU8(e, 0);
  appendU16BE(e, 0x3E8);
  appendU32BE(e, cue.milliseconds);
  appendU32BE(e, cue.loopEnd);
  // The fields above fill 40 bytes, and zeros bring the entry to the 0x38 = 56 it declares. The
  // cue type lies at 28, the header length 0x1C.
  e.resize(0x38, 0);
  return e;
}

// A hot cue entry with a UTF-16BE comment and a colour, as rekordbox writes
// them; the entry length covers both.
inline AnlzBytes pcp2Entry(const AnlzTestCue& cue, const std::u16string& comment) {
  AnlzBytes e;
  appendTag(e, "PCP2");
  appendU32BE(e, 0x10);
  appendU32BE(e, 0);  // length, set below
  appendU32BE(e, cue.hotCue);
  appendU8(e, cue.type);
  // The resizes fix the offsets: the time lands at 20 and the comment length at 0x2C, whatever was
  // written before.
  e.resize(20, 0);
  appendU32BE(e, cue.milliseconds);
  appendU32BE(e, cue.loopEnd);
  e.resize(0x2C, 0);
  // The length is in bytes and includes the two of the terminator: six characters give 6 * 2 + 2 =
  // 14, an empty comment gives 2. The whole entry is then 70 or 58 bytes.
  appendU32BE(e, static_cast<uint32_t>(comment.size() * 2 + 2));
  for (char16_t unit : comment) appendU16BE(e, unit);
  appendU16BE(e, 0);
  appendU8(e, 0x16);  // colour code and RGB
  appendU8(e, 0xFF);
  appendU8(e, 0x00);
  appendU8(e, 0x80);
  e.resize(e.size() + 4, 0);
  setU32BE(e, 8, static_cast<uint32_t>(e.size()));
  return e;
}

inline AnlzBytes pcobSection(uint32_t listType, const std::vector<AnlzTestCue>& cues) {
  AnlzBytes body;
  appendU32BE(body, listType);
  appendU16BE(body, 0);
  appendU16BE(body, static_cast<uint32_t>(cues.size()));
  appendU32BE(body, 0xFFFFFFFF);
  for (const AnlzTestCue& cue : cues) {
    const AnlzBytes e = pcptEntry(cue);
    body.insert(body.end(), e.begin(), e.end());
  }
  return anlzSection("PCOB", 24, body);
}

// `headerLength` 20 puts the first entry at 20, 24 at 24 (both are written).
inline AnlzBytes pco2Section(const std::vector<AnlzTestCue>& cues, uint32_t headerLength = 20) {
  AnlzBytes body;
  appendU32BE(body, 1);
  appendU16BE(body, static_cast<uint32_t>(cues.size()));
  appendU16BE(body, 0);
  // The 8 bytes written so far complete a header of 20; for 24 this adds four zeros. A length
  // under 20 would cut off the count.
  body.resize(headerLength - 12, 0);
  uint16_t n = 0;
  for (const AnlzTestCue& cue : cues) {
    // Comments alternate between text and empty, so neighbouring entries differ in length and a
    // reader must step by each entry's own length.
    const AnlzBytes e = pcp2Entry(cue, n++ % 2 ? u"" : u"Drop \u00e9");
    body.insert(body.end(), e.begin(), e.end());
  }
  return anlzSection("PCO2", headerLength, body);
}

inline AnlzBytes waveformSection(const char* tag, uint32_t bytesPerColumn, const AnlzBytes& columns,
                                 uint16_t columnsPerSecond = 150) {
  AnlzBytes body;
  appendU32BE(body, bytesPerColumn);
  // The count follows from the data, so bytesPerColumn must not be 0: six bytes at two per column
  // give 3.
  appendU32BE(body, static_cast<uint32_t>(columns.size() / bytesPerColumn));
  appendU16BE(body, columnsPerSecond);
  appendU16BE(body, 0x0305);
  body.insert(body.end(), columns.begin(), columns.end());
  return anlzSection(tag, 24, body);
}

inline AnlzBytes anlzFile(const std::vector<AnlzBytes>& sections, bool setLength = true) {
  AnlzBytes out;
  appendTag(out, "PMAI");
  appendU32BE(out, 28);
  appendU32BE(out, 0);
  out.resize(28, 0);
  for (const AnlzBytes& s : sections) out.insert(out.end(), s.begin(), s.end());
  // Without this the length field stays 0.
  if (setLength) setU32BE(out, 8, static_cast<uint32_t>(out.size()));
  return out;
}

// A .DAT: beat grid, memory cues, monochrome waveform and a section left alone.
inline AnlzBytes smallAnlzDat() {
  return anlzFile({
      anlzSection("PPTH", 16, AnlzBytes{0, 0, 0, 4, 0, 'a', 0, 0}),
      pqtzSection({{1, 12000, 100}, {2, 12000, 600}, {7, 12050, 1100}}, 3),
      pcobSection(0, {{0, 1, 2500, 0xFFFFFFFF}, {3, 2, 4000, 8000}}),
      waveformSection("PWV3", 1, AnlzBytes{0x25, 0xFF, 0x00, 0x1F}),
  });
}

// An .EXT: hot cues with comments and colours, and a colour waveform.
inline AnlzBytes smallAnlzExt() {
  return anlzFile({
      pco2Section({{1, 1, 1000, 0xFFFFFFFF}, {2, 2, 2000, 3000}, {8, 2, 5000, 0xFFFFFFFF}}),
      waveformSection("PWV5", 2, AnlzBytes{0xFF, 0xFC, 0x00, 0x00, 0x24, 0x84}, 75),
      anlzSection("PSSI", 32, AnlzBytes(20, 0x11)),
  });
}

}  // namespace zel::test
