/*
 * Packs deck state, text, a key and longer payloads into 64-byte reports that are zeroed first, so
 * bytes left unset go out as 0. buildCdjStatusReport picks one of three layouts by model, and
 * small helpers bring times, BPM and tempo into range before they are narrowed to bytes. Text and
 * long payloads are split over numbered reports; for the latter, cdjFragmentCount gives the number
 * of pieces and buildCdjFragment makes one at a time. No state is kept between calls.
 */
#include "controllers/cdj/CdjOutputReports.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zel {
namespace {

// 255 minutes 59.999 seconds: the minute byte never overflows.
constexpr double kMaxTimeCodeM = 15359.999;
constexpr double kMaxTimeCodeC = 15359.99;
constexpr double kMaxBpmByte = 255.0;
constexpr double kMaxCdj850Bpm = 999.0;
constexpr size_t kTextPacketBytes = 32;
constexpr size_t kMaxTextBytes = 126;
constexpr size_t kTextOffset = 4;
constexpr size_t kFragmentPayloadBytes = 58;
constexpr size_t kFragmentOffset = 6;
// 58 * 65536: staying below it keeps the fragment count at 65535 or less, so number and count fit
// their 16-bit fields.
constexpr size_t kFragmentLimit = 0x3A0000;
constexpr size_t kKeyBytes = 5;

double finiteTime(double x) {
  return std::isfinite(x) && x > 0.0 ? x : 0.0;
}

void put16(CdjReport& r, size_t at, uint16_t value) {
  r[at] = static_cast<uint8_t>(value & 0xFF);
  r[at + 1] = static_cast<uint8_t>(value >> 8);
}

void putTimeM(CdjReport& r, size_t at, double seconds) {
  writeCdjTimeCodeM(&r[at], seconds);
}

// Minutes, seconds, hundredths.
void putTimeC(CdjReport& r, size_t at, double seconds) {
  // 83.456 s becomes 8346 hundredths and so the bytes 1, 23, 46. The cap keeps the minutes at 255
  // or less.
  const long c = std::lround(std::min(finiteTime(seconds), kMaxTimeCodeC) * 100.0);
  r[at] = static_cast<uint8_t>(c / 6000);
  r[at + 1] = static_cast<uint8_t>((c / 100) % 60);
  r[at + 2] = static_cast<uint8_t>(c % 100);
}

struct BpmDigits {
  uint8_t whole = 0;
  uint8_t tenths = 0;
};

// Above 255 BPM the tenths read 9; they never carry into the whole BPM.
BpmDigits bpmDigits(double bpm) {
  // NaN is replaced first because clamp would let it through to lround. 128.46 gives 128 and 5,
  // 127.96 gives 127 and 9, and 300 is cut to 256, which gives 255 and 9.
  const double b = std::isnan(bpm) ? 0.0 : std::clamp(bpm, 0.0, kMaxBpmByte + 1.0);
  const double whole = std::min(kMaxBpmByte, std::trunc(b));
  const long tenths = std::clamp(std::lround((b - whole) * 10.0), 0L, 9L);
  return {static_cast<uint8_t>(whole), static_cast<uint8_t>(tenths)};
}

uint16_t tempoWord(double tempo) {
  // Signed hundredths of a percent: 1.05 gives 500 and 0.95 gives -500, stored as 0xFE0C.
  const double v = std::isnan(tempo) ? 0.0 : std::clamp((tempo - 1.0) * 10000.0, -32768.0, 32767.0);
  return static_cast<uint16_t>(static_cast<int16_t>(std::lround(v)));
}

uint8_t beatJumpCode(double beats) {
  // Zero, negative or NaN beats take the code of 8 beats. Otherwise the code is the rounded power
  // of two plus 8, so 4 beats give 10; the last clamp keeps it within four bits for the shift in
  // statusReport.
  long t = 3;
  if (beats > 0.0) t = std::lround(std::clamp(std::log2(beats), -16.0, 16.0));
  return static_cast<uint8_t>(std::clamp(t + 8, 4L, 14L));
}

uint8_t loopLengthCode(double beats) {
  struct Entry {
    double beats;
    uint8_t code;
  };
  static constexpr Entry kCodes[] = {{1.0 / 32, 5}, {1.0 / 16, 6}, {1.0 / 8, 7}, {0.25, 8},
                                     {0.5, 10},     {1, 12},       {2, 13},      {4, 14},
                                     {8, 15},       {16, 16},      {32, 17},     {64, 18},
                                     {128, 19},     {256, 20},     {512, 21}};
  if (!(beats > 0.0)) return 0;
  const Entry* best = &kCodes[0];
  for (const Entry& e : kCodes) {
    // Only a strictly nearer entry wins, so a tie keeps the shorter one: 3 beats lies as far from
    // 2 as from 4 and gives 13.
    if (std::fabs(e.beats - beats) < std::fabs(best->beats - beats)) best = &e;
  }
  return best->code;
}

uint8_t cueBeatsByte(const CdjDeckStatus& s) {
  if (!s.hasCueBeats) return 0xFF;
  const double r = std::round(s.cueBeats);
  // Negated so that NaN also ends here. Negative counts wrap to their low byte: -3 goes out as
  // 0xFD.
  if (!(std::fabs(r) <= 255.0)) return 0xFF;
  return static_cast<uint8_t>(static_cast<int>(r) & 0xFF);
}

void putTrackState(CdjReport& r, const CdjDeckStatus& s) {
  r[1] = 0x21;
  r[2] = static_cast<uint8_t>((s.playing ? 0x80 : 0) |
                              (s.cuePreviewing || (s.loaded && !s.playing) ? 0x40 : 0));
  r[3] = s.looping ? 0xE8 : 0x08;
  r[4] = static_cast<uint8_t>((s.playing ? 0x21 : 0x20) | (s.keylock ? 0x04 : 0));
  r[5] = static_cast<uint8_t>(0x01 | (s.reverse ? 0x04 : 0) | (s.slipEnabled ? 0x08 : 0) |
                              (s.syncEnabled ? 0x60 : 0) | (s.isSyncMaster ? 0x80 : 0));
  r[6] = s.quantise ? 0x39 : 0x01;
}

CdjReport statusReport(CdjHidModel model, const CdjDeckStatus& s) {
  CdjReport r{};
  putTrackState(r, s);
  const bool cdj3000Track = model == kCdj3000 && s.loaded;
  r[9] = s.loaded ? 0xA0 : 0x80;
  if (cdj3000Track) {
    r[7] = static_cast<uint8_t>(beatJumpCode(s.beatJumpBeats) << 4);
    r[9] = 0xB4;
    r[10] = s.looping ? loopLengthCode(s.loopBeats) : 0x80;
    r[28] = 0x80;
    r[45] = cueBeatsByte(s);
  }
  putTimeM(r, 11, s.position);
  putTimeM(r, 15, s.duration);
  // With no slip position the field repeats the normal one.
  const bool slip = std::isfinite(s.slipPosition) && s.slipPosition >= 0.0;
  putTimeM(r, 34, slip ? s.slipPosition : s.position);
  const BpmDigits bpm = bpmDigits(s.bpm);
  const uint16_t tempo = tempoWord(s.tempo);
  if (model == kCdj3000) {
    // The CDJ-3000 layout has the tenths before the whole BPM; the other has them after it, in the
    // high half of the byte, so 5 tenths become 0x50.
    r[21] = r[39] = bpm.tenths;
    r[22] = r[40] = bpm.whole;
    put16(r, 24, tempo);
  } else {
    r[21] = bpm.whole;
    r[22] = static_cast<uint8_t>(bpm.tenths * 16);
    put16(r, 23, tempo);
    put16(r, 38, tempo);
  }
  return r;
}

uint8_t nxsPlayByte(const CdjDeckStatus& s) {
  const bool moving = s.playing || s.cuePreviewing;
  if (s.looping) return moving ? 0xFC : 0x3C;
  return moving ? 0xC4 : 0x04;
}

CdjReport nxsDisplayReport(const CdjDeckStatus& s) {
  CdjReport r{};
  r[0] = 0x01;
  r[4] = 0x04;
  r[5] = 0x21;
  r[6] = 0x40;
  r[7] = 0x01;
  r[8] = static_cast<uint8_t>((s.syncEnabled ? 0x01 : 0) | (s.isSyncMaster ? 0x02 : 0));
  r[11] = 0x01;
  // An empty deck keeps its sync and master bits, while times, BPM and hot cue bits stay 0.
  if (!s.loaded) return r;
  r[4] = nxsPlayByte(s);
  constexpr uint8_t kHotCueBits[] = {0x40, 0x10, 0x04};
  for (int cue = 0; cue < 3; ++cue) {
    // Hot cues 0 and 2 on top of the base 0x01 give 0x45.
    if ((s.hotCueMask & (1u << cue)) != 0) r[7] |= kHotCueBits[cue];
  }
  if (s.quantise) r[8] |= 0x04;
  r[11] = 0xB1;
  putTimeC(r, 12, s.position);
  putTimeC(r, 15, s.duration);
  if (std::isfinite(s.bpm)) r[20] = static_cast<uint8_t>(std::clamp(std::trunc(s.bpm), 0.0, 255.0));
  return r;
}

CdjReport cdj850DisplayReport(const CdjDeckStatus& s) {
  CdjReport r{};
  r[0] = 0x01;
  r[4] = static_cast<uint8_t>((s.playing ? 0x80 : 0) |
                              (s.cuePreviewing || (s.loaded && !s.playing) ? 0x40 : 0) |
                              (s.looping ? 0x38 : 0));
  r[5] = s.keylock ? 0xA0 : 0x20;
  r[6] = 0x40;
  r[11] = 0xF1;
  if (!s.loaded) return r;
  putTimeC(r, 12, s.position);
  if (std::isfinite(s.bpm)) {
    put16(r, 20, static_cast<uint16_t>(std::clamp(std::trunc(s.bpm), 0.0, kMaxCdj850Bpm)));
  }
  if (std::isfinite(s.tempo)) {
    const long word = std::lround(std::clamp(s.tempo - 1.0, -1.0, 1.0) * 10000.0);
    put16(r, 22, static_cast<uint16_t>(static_cast<int16_t>(word)));
  }
  return r;
}

// Bytes of whole UTF-16 units up to the first 0 unit, at most 126, never
// ending on a high surrogate.
size_t keptTextBytes(const uint8_t* utf16le, size_t bytes) {
  if (utf16le == nullptr) return 0;
  // An odd trailing byte is dropped. 126 bytes plus the terminator fill four packets exactly.
  const size_t limit = std::min(bytes, kMaxTextBytes) & ~size_t{1};
  size_t n = 0;
  while (n < limit && (utf16le[n] | utf16le[n + 1]) != 0) n += 2;
  // A high surrogate left last, by the cut or by the input, is half a character.
  if (n >= 2) {
    const unsigned last = utf16le[n - 2] | (utf16le[n - 1] << 8);
    if (last >= 0xD800 && last <= 0xDBFF) n -= 2;
  }
  return n;
}

}  // namespace

size_t cdjReportLength(CdjHidModel model) {
  return model == kCdj850 ? kCdj850ReportBytes : kCdjReportBytes;
}

CdjReport buildCdjStatusReport(CdjHidModel model, const CdjDeckStatus& status) {
  switch (model) {
    case kCdj2000Nxs:
      return nxsDisplayReport(status);
    case kCdj850:
      return cdj850DisplayReport(status);
    default:
      return statusReport(model, status);
  }
}

std::vector<CdjReport> buildCdjTextPackets(uint8_t slot, const uint8_t* utf16le, size_t bytes) {
  const size_t n = keptTextBytes(utf16le, bytes);
  // The text plus a two-byte terminator, in 32-byte pieces.
  const size_t count = (n + 33) / kTextPacketBytes;
  // The packets start as zeros, which supply the terminator: 30 bytes of text need one packet, 32
  // need a second whose text area is all zeros.
  std::vector<CdjReport> packets(count);
  for (size_t i = 0; i < count; ++i) {
    CdjReport& p = packets[i];
    p[0] = slot;
    p[1] = count == 1 ? 0x40 : 0x60;
    // Number from 1 in the high half, count in the low: the second of three is 0x23.
    p[2] = static_cast<uint8_t>(((i + 1) << 4) | count);
    const size_t from = kTextPacketBytes * i;
    if (from < n)
      std::memcpy(&p[kTextOffset], utf16le + from, std::min(kTextPacketBytes, n - from));
  }
  return packets;
}

CdjReport buildCdjKeyReport(const char* key, size_t length) {
  CdjReport r{};
  r[1] = 0x41;
  if (key != nullptr) std::memcpy(&r[2], key, std::min(kKeyBytes, length));
  return r;
}

void writeCdjTimeCodeM(uint8_t* out, double seconds) {
  const double x = std::min(finiteTime(seconds), kMaxTimeCodeM);
  auto s = static_cast<long>(x);
  long ms = std::lround((x - static_cast<double>(s)) * 1000.0);
  // Rounding can reach a full second: 59.9996 s yields 1000 ms and is written as 1:00.000.
  if (ms >= 1000) {
    ms = 0;
    ++s;
  }
  out[0] = static_cast<uint8_t>(s / 60);
  out[1] = static_cast<uint8_t>(s % 60);
  out[2] = static_cast<uint8_t>(ms & 0xFF);
  out[3] = static_cast<uint8_t>(ms >> 8);
}

size_t cdjFragmentCount(size_t payloadBytes) {
  if (payloadBytes == 0 || payloadBytes + 57 >= kFragmentLimit) return 0;
  // Rounds up: 100 bytes need two fragments, carrying 58 and 42 bytes.
  return (payloadBytes + 57) / kFragmentPayloadBytes;
}

bool buildCdjFragment(uint8_t type, const uint8_t* payload, size_t payloadBytes, size_t number,
                      CdjReport& out) {
  const size_t count = cdjFragmentCount(payloadBytes);
  // An empty or oversized payload has count 0, so every number fails here, before out is cleared.
  if (payload == nullptr || number >= count) return false;
  out.fill(0);
  out[1] = type;
  put16(out, 2, static_cast<uint16_t>(number + 1));
  put16(out, 4, static_cast<uint16_t>(count));
  const size_t from = kFragmentPayloadBytes * number;
  std::memcpy(&out[kFragmentOffset], payload + from,
              std::min(kFragmentPayloadBytes, payloadBytes - from));
  return true;
}

}  // namespace zel
