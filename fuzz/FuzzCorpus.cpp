// Writes the readers' test fixtures as seed corpora:
//   zel_fuzz_corpus <folder>  ->  <folder>/{pdb,anlz,xml,audio,set,websocket,link,fx,visual,midi,midimap,midiroute,
//   cdj,hid,
//   linkclient,stem,manifest,timecode,zelset}/...

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "controllers/midi/MidiMapping.h"
#include "engine/stems/ModelManifest.h"
#include "engine/stems/StemCache.h"
#include "library/share/UsbShareWire.h"
#include "library/rekordbox/ByteOrder.h"
#include "tests/engine/decode/ChunkFileBuilder.h"
#include "tests/library/rekordbox/AnlzFixtures.h"
#include "tests/library/rekordbox/PdbFixtures.h"
#include "tests/library/rekordbox/RekordboxXmlFixtures.h"
#include "link/LinkWaveFrame.h"
#include "link/LinkWriters.h"
#include "tests/link/LinkFixtures.h"
#include "tests/sets/SetFixtures.h"
#include "tests/sets/visual/VisualFixtures.h"
#include "tests/support/TimecodeSignal.h"

namespace {

namespace fs = std::filesystem;

// Each seed goes through this overload except the stem cache file, which the cache writes itself.
// It makes the folder if needed and replaces a seed of the same name, while files left under other
// names stay. Binary mode matters because seeds hold carriage returns, line feeds and zero bytes
// that must reach the disk as they are. A file that can't be opened gives false, but a folder that
// can't be made throws out of create_directories.
bool writeSeed(const fs::path& folder, const std::string& name, const void* data, size_t size) {
  fs::create_directories(folder);
  std::ofstream out(folder / name, std::ios::binary);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  return static_cast<bool>(out);
}

bool writeSeed(const fs::path& folder, const std::string& name, const std::vector<uint8_t>& b) {
  return writeSeed(folder, name, b.data(), b.size());
}

// The length comes from the string object, so zero bytes inside the text are kept. That only helps
// if the caller built the string with an explicit length, as the MIDI seeds do; a plain literal
// would already have ended at its first zero.
bool writeSeed(const fs::path& folder, const std::string& name, const std::string& text) {
  return writeSeed(folder, name, text.data(), text.size());
}

// The && chain stops at the first seed that fails, as it does in the other writers here, so a
// false result means later seeds may not have been written.
bool writeAudioSeeds(const fs::path& folder) {
  using namespace zel::test;
  // Twelve bytes divide evenly into whole frames for the first four layouts: three of 16-bit
  // stereo, three of 32-bit mono, two of 24-bit stereo and six of 16-bit mono. The 64-bit seed
  // needs a multiple of eight, so it brings its own 16 bytes, two mono frames. Keep this property
  // when changing the data.
  const Bytes samples = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  return writeSeed(folder, "pcm16.wav", wavFile(1, 2, 16, samples)) &&
         writeSeed(folder, "float32.wav", wavFile(3, 1, 32, samples)) &&
         writeSeed(folder, "pcm24.aiff", aiffFile(2, 24, samples)) &&
         writeSeed(folder, "sowt.aifc", aiffFile(1, 16, samples, "sowt")) &&
         writeSeed(folder, "fl64.aifc", aiffFile(1, 64, Bytes(16, 0x3F), "fl64"));
}

// The committed golden files, as the set tests read them.
bool writeSetSeeds(const fs::path& folder) {
  using zel::test::readTextFile;
  using zel::test::setDataDir;
  return writeSeed(folder, "full", readTextFile(setDataDir() / "full.rodudiv")) &&
         writeSeed(folder, "minimal", readTextFile(setDataDir() / "minimal.rodudiv"));
}

// Fills two folders from two fixtures: every surface message becomes a seed of its own, named by
// its position, and the WebSocket bytes stay together as one stream. Reordering the fixtures
// therefore changes which message a name such as message3 stands for.
bool writeLinkSeeds(const fs::path& websocket, const fs::path& messages) {
  const auto fixtures = zel::test::surfaceMessageFixtures();
  for (size_t i = 0; i < fixtures.size(); ++i) {
    if (!writeSeed(messages, "message" + std::to_string(i), fixtures[i])) return false;
  }
  return writeSeed(websocket, "client-stream", zel::test::webSocketStreamFixture());
}

// Effect command records {kind, deck, 8-byte value}: Echo on deck 0 with a
// slice rendered after each, then the filter swept and the effect switched off.
std::string fxCommandRecord(uint8_t kind, uint8_t deck, double value) {
  // A record is always 10 bytes: one for the kind, one for the deck and eight for the double. The
  // double is copied from memory, so its bytes are in the order of the machine that writes the
  // corpus.
  std::string record(1, static_cast<char>(kind));
  record += static_cast<char>(deck);
  record.append(reinterpret_cast<const char*>(&value), sizeof value);
  return record;
}

bool writeFxSeeds(const fs::path& folder) {
  // The top bit of the kind byte asks for a rendered slice after the command, and the low bits
  // keep the kind: 5 with the flag is stored as 0x85. The first echo record leaves the flag out,
  // so the effect type and its parameter are both set before any audio is rendered.
  constexpr uint8_t kRender = 0x80;
  // Indices into the fuzzer's kinds: 0 filter, 2 target, 5 param, 7 type.
  const std::string echo = fxCommandRecord(7, 0, 2.0) + fxCommandRecord(5 | kRender, 0, 0.5) +
                           fxCommandRecord(2 | kRender, 0, 0.0) +
                           fxCommandRecord(2 | kRender, 0, -2.0);
  // The three values take the filter from -1 to a huge but finite number and then to almost zero,
  // so a value far out of range arrives between two ordinary ones.
  const std::string filter = fxCommandRecord(0 | kRender, 1, -1.0) +
                             fxCommandRecord(0 | kRender, 1, 1e300) +
                             fxCommandRecord(0 | kRender, 1, 0.01);
  return writeSeed(folder, "echo", echo) && writeSeed(folder, "filter", filter);
}

// 24-byte records {sink, deck + 1, kind, flags, owner, value, second value}.
std::string linkSinkRecord(uint8_t sink, uint8_t deck, uint8_t kind, uint8_t flags, uint32_t owner,
                           double value, double second) {
  // The deck is stored one higher, so deck 0 becomes byte 1. With the four leading bytes, the
  // owner's four and two doubles of eight, a record comes to exactly 24 bytes, and a field added
  // or resized here would shift all the records after it.
  std::string record{static_cast<char>(sink), static_cast<char>(deck + 1), static_cast<char>(kind),
                     static_cast<char>(flags)};
  record.append(reinterpret_cast<const char*>(&owner), sizeof owner);
  record.append(reinterpret_cast<const char*>(&value), sizeof value);
  record.append(reinterpret_cast<const char*>(&second), sizeof second);
  return record;
}

// A play, a swap, a cue and a jog lease, then a tempo control begun, moved
// and ended, with the lock taken half-way.
bool writeLinkSinkSeeds(const fs::path& folder) {
  constexpr uint8_t kRender = 1, kLock = 2;
  // The parts sit in separate bit ranges and combine to 0x10000501. Every record for sinks 1 to 4
  // repeats this same owner, so the later steps refer to the owner that began; the two records for
  // sink 0 carry owner 0.
  const uint32_t owner = (1u << 28) | (5u << 8) | 1u;
  const std::string leases =
      linkSinkRecord(0, 0, 3, kRender, 0, 0.0, 0.0) + linkSinkRecord(0, 1, 51, 0, 0, 2.5, 0.0) +
      linkSinkRecord(1, 0, 0, kRender, owner, 0.0, 0.0) +
      linkSinkRecord(2, 0, 2, kRender, owner, 0.5, 0.0) +
      linkSinkRecord(3, 0, 4, kRender, owner, 0.25, 1.05) +
      linkSinkRecord(3, 0, 9, kRender | kLock, owner, -0.5, 0.9) +
      linkSinkRecord(3, 0, 2, kRender, owner, 0.0, 1.0) + linkSinkRecord(4, 0, 0, kLock, owner, 0, 0);
  return writeSeed(folder, "leases", leases);
}

// Seeds lead with the fuzzer's selector byte: 0 a framed packet, 1-11 the
// payload of that type, 12 a pairing link.
bool writeVisualSeeds(const fs::path& folder) {
  // Each packet gives two seeds. The framed one goes through the real encoder behind selector 0,
  // and the other puts the bare payload behind the packet's own type number, so payload parsing is
  // reached without a valid frame around it. A packet that can't be encoded ends the run as a
  // failure.
  const auto packets = zel::test::visualPackets();
  for (size_t i = 0; i < packets.size(); ++i) {
    std::vector<uint8_t> framed;
    if (!zel::encodeVisualPacket(packets[i], framed)) return false;
    framed.insert(framed.begin(), 0);
    std::vector<uint8_t> payload = packets[i].payload;
    payload.insert(payload.begin(), uint8_t(packets[i].type));
    if (!writeSeed(folder, "packet" + std::to_string(i), framed) ||
        !writeSeed(folder, "payload" + std::to_string(i), payload)) {
      return false;
    }
  }
  // The escape \x0C is the selector, 12. It ends where it should only because the next letter, z,
  // is not a hexadecimal digit; text starting with a digit or a letter from a to f would be
  // swallowed into the escape.
  return writeSeed(folder, "link", std::string("\x0Czelvisual://10.0.0.1,10.0.0.2:18002/12345678"));
}

// MIDI streams: a capacity byte, then running status, System Exclusive with a
// clock inside, and system common messages.
bool writeMidiSeeds(const fs::path& folder) {
  // Both literals contain a zero byte, so their lengths, 10 and 13, are given by hand. Without
  // them the string would stop at the zero, and after an edit the count has to be corrected too.
  const std::string notes("\x04\x90\x3c\x64\x3c\x00\xb0\x13\x40\x14", 10);
  const std::string system("\x02\xf0\x7e\xf8\x01\xf7\xf2\x10\x20\xf6\xe0\x00\x40", 13);
  return writeSeed(folder, "notes", notes) && writeSeed(folder, "system", system);
}

// Mapping texts: the writer's own output with options, and a CR-LF text.
bool writeMidiMappingSeeds(const fs::path& folder) {
  // The binding is filled in field by field and then goes through MidiMapping::write, so this seed
  // follows the text format when the writer changes. The CR-LF text below is typed out and has to
  // be updated by hand.
  zel::MidiMapping mapping;
  mapping.device = "DDJ-FLX4";
  zel::MidiBinding jog;
  jog.kind = zel::kMidiKindCc;
  jog.number = 33;
  // The second controller is 32 above the first, 33 + 32 = 65, the usual MIDI spacing between the
  // coarse and fine halves of a 14-bit value. The router seed below pairs 19 with 51 in the same
  // way.
  jog.cc14 = 65;
  jog.modifier = 1;
  jog.mode = static_cast<uint8_t>(zel::MidiMode::Relative);
  jog.action = zel::midiActionFromName("jog");
  jog.label = "Jog wheel";
  mapping.bindings.push_back(jog);
  // Besides the line ends, this text holds a number without a leading zero and has mod= both
  // before and after a word of the label, which tests where options stop and the label starts.
  const std::string crlf =
      "zel-mapping 1\r\ndevice X\r\nchannels 4\r\nbind 2 note 1 60 hotCue 1 toggle twos 0 1 .5 3 "
      "mod=2 Pad mod=1\r\n";
  return writeSeed(folder, "written", zel::MidiMapping::write(mapping)) &&
         writeSeed(folder, "crlf", crlf);
}

// Router runs: capacity, snapshot flags, a mapping, a zero byte, then records
// of port, status, data1, data2 and a two-byte time step.
bool writeMidiRouterSeeds(const fs::path& folder) {
  const std::string mapping =
      "zel-mapping 1\nbind -1 note 0 1 hotCue 0 trigger twos 0 1 0.01 2\n"
      "bind -1 note 0 2 modifier 0 trigger twos 0 1 0.01 1\n"
      "bind -1 cc 0 19 fader 0 absolute twos 0 1 0.01 0 cc14=51\n"
      "bind -1 cc 0 33 jog -1 relative twos 0 3 0.01 0\n"
      "bind -1 note 0 3 jogTouch -1 trigger twos 0 1 0.01 0\n"
      "bind -1 note 0 4 mcModeSwitch 0 trigger twos 0 1 0.01 1\n"
      "bind -1 note 0 5 trackSearch 0 trigger twos 0 1 0.01 0\n";
  // Fifteen records of six bytes make the 90 given as the length, which is needed because many of
  // the bytes are zero. Adding a record means adding 6 to it.
  const std::string records(
      "\x01\x90\x02\x7f\x10\x00"  "\x01\x90\x01\x7f\x10\x00"  "\x01\x80\x02\x00\x10\x00"
      "\x01\x80\x01\x00\x10\x00"  "\x01\xb0\x13\x40\x10\x00"  "\x01\xb0\x33\x00\x10\x00"
      "\x01\x90\x03\x7f\x10\x00"  "\x01\xb0\x21\x7f\x10\x00"  "\x00\xfd\x01\x00\x00\x00"
      "\x01\x90\x04\x7f\xa0\x01"  "\x01\xb0\x2d\x78\xa0\x01"  "\x01\xb0\x2d\x03\x10\x00"
      "\x01\x90\x05\x7f\x10\x00"  "\x01\xb0\x21\x03\x10\x00"  "\x01\x80\x05\x00\x10\x00",
      90);
  // The zero is appended as a single char. Written as a string literal it would count as empty and
  // add nothing, leaving no mark between the mapping and the records. The mapping text itself must
  // therefore never contain a zero byte.
  return writeSeed(folder, "session", std::string("\x04\x23", 2) + mapping + '\0' + records);
}

// CDJ control report streams: a model byte, then length-prefixed reports.
bool writeCdjSeeds(const fs::path& folder) {
  // CdjInputFuzzer takes the first byte modulo 5 as the model and each length byte modulo 80, so 2
  // and 64 arrive unchanged. It resets the session only after lengths divisible by 13. As 64 is
  // not, all three reports meet the same session, and the bytes that differ between them show up
  // as changes.
  std::vector<uint8_t> status = {2};
  for (int i = 0; i < 3; ++i) {
    std::vector<uint8_t> report(64, 0);
    report[0] = 0x10;
    report[1] = 0x20;
    report[2] = static_cast<uint8_t>(i == 1 ? 0x80 : 0);
    report[15] = static_cast<uint8_t>(i == 2 ? 0x40 : 0);
    report[25] = static_cast<uint8_t>(i * 100);
    status.push_back(64);
    status.insert(status.end(), report.begin(), report.end());
  }
  // The harness runs the legacy parser only on reports of exactly kCdjLegacyReportBytes, so the
  // length here has to agree with that constant. A length of 20 also avoids the reset, since 20
  // modulo 13 is 7, and the byte at 14 moves through 0, 40 and 80 within one session.
  std::vector<uint8_t> legacy = {4};
  for (int i = 0; i < 3; ++i) {
    std::vector<uint8_t> report(20, 0);
    report[0] = static_cast<uint8_t>(i == 1 ? 0x08 : 0);
    report[14] = static_cast<uint8_t>(i * 40);
    legacy.push_back(20);
    legacy.insert(legacy.end(), report.begin(), report.end());
  }
  return writeSeed(folder, "status", status) && writeSeed(folder, "legacy", legacy);
}

// HID report descriptors: vendor reports without IDs, numbered reports.
bool writeHidSeeds(const fs::path& folder) {
  const std::vector<uint8_t> vendor = {0x06, 0xA0, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08, 0x95,
                                       0x40, 0x09, 0x01, 0x81, 0x02, 0x91, 0x02, 0xC0};
  const std::vector<uint8_t> numbered = {0x85, 0x01, 0x75, 0x08, 0x95, 0x14, 0x81, 0x02, 0xA4,
                                         0x85, 0x02, 0x95, 0x40, 0xB1, 0x02, 0xB4, 0x91, 0x02};
  return writeSeed(folder, "vendor", vendor) && writeSeed(folder, "numbered", numbered);
}

// What a server sends a native surface, written by the server's own writers.
bool writeLinkClientSeeds(const fs::path& folder) {
  zel::EngineSnapshot snapshot;
  snapshot.decks[0].state = 2;
  snapshot.decks[0].hasBeatgrid = true;
  snapshot.decks[0].bpm = 124;
  // The first entry has all its fields filled and the second ends in zeros, so the one state
  // message carries both cases.
  zel::LinkDeckInfo info[2] = {{"Opening", 7, 48000.0, 900, 6.0}, {"Second", 9, 44100.0, 0, 0.0}};
  zel::LinkBrowse browse;
  browse.open = true;
  browse.path = "Crates";
  browse.rows = {{3, 7, 0, false, "Opening", "Artist"}};
  const std::vector<zel::WaveformColumn> columns(8, zel::WaveformColumn{20, 1, 2, 3});
  // The state, browse, cancel and wave seeds follow their writers by themselves. The paired reply
  // and the two links are spelled out, so a change to those formats must be repeated here. The
  // page link has another parameter before the pairing code and a fragment after it, so the code
  // has to be picked out from the middle.
  return writeSeed(folder, "state", zel::writeLinkState(snapshot, 2, "Night", info, 2, 48000.0, 0, 3)) &&
         writeSeed(folder, "browse", zel::writeLinkBrowse(browse)) &&
         writeSeed(folder, "paired", std::string(R"({"t":"paired","cueLease":1,"tempoControl":1})")) &&
         writeSeed(folder, "cancel", zel::writeLinkTempoCancel(5)) &&
         writeSeed(folder, "wave", zel::encodeLinkWaveFrame(1, 9, 0, columns.data(), columns.size(), 150)) &&
         writeSeed(folder, "native-link", std::string("zellink://192.168.1.20,10.0.0.7:17999/4821")) &&
         writeSeed(folder, "page-link", std::string("http://192.168.1.20:17999/?x=1&pair=4821#top"));
}

// A small cache file with a label, written by the cache itself, and a manifest.
bool writeStemSeeds(const fs::path& stems, const fs::path& manifests) {
  zel::StemBuffers buffers;
  buffers.frames = 8;
  buffers.sampleRate = 44100;
  buffers.quality = 1;
  buffers.label = "model";
  // Sixteen samples are two for each of the 8 frames. Change both numbers together, or the buffers
  // no longer fit the stated frame count.
  for (auto& stem : buffers.stems) stem.assign(16, 7);
  std::error_code ignored;
  // This seed is written by writeStemCache rather than writeSeed, so nothing else makes its
  // folder. The overload with an error code is used, so a failure here does not throw.
  fs::create_directories(stems, ignored);
  zel::ModelEntry entry;
  entry.id = "model-1.0";
  entry.name = "Model";
  entry.bytes = 1234;
  // A SHA-256 digest is 32 bytes, so its hexadecimal form needs 64 digits. The manifest below
  // lists this one entry twice, which also gives its reader a repeated id.
  entry.sha256 = std::string(64, 'a');
  return zel::writeStemCache((stems / "small.zelstem").string(), buffers) &&
         writeSeed(manifests, "one", zel::writeModelManifest({entry, entry}));
}

// Files the platform decoder reads: WAV and AIFF kinds our readers refuse,
// and the heads of the compressed formats.
bool writeMediaSeeds(const fs::path& folder) {
  using namespace zel::test;
  const Bytes samples = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  Bytes flac = {'f', 'L', 'a', 'C', 0x80, 0, 0, 0x22};
  // The length is the 4-byte marker, the 4-byte block header and a block body of 34 bytes, the
  // 0x22 at the end of that header. resize leaves the first eight bytes alone and fills only the
  // body.
  flac.resize(42, 0x10);
  Bytes mp3 = {0xFF, 0xFB, 0x90, 0x64};
  // resize only adds at the end, so the four header bytes stay and 413 zeros follow them.
  mp3.resize(417, 0);
  return writeSeed(folder, "mulaw.wav", wavFile(7, 1, 8, samples)) &&
         writeSeed(folder, "alaw.aifc", aiffFile(1, 16, samples, "alaw")) &&
         writeSeed(folder, "head.flac", flac) && writeSeed(folder, "frame.mp3", mp3);
}

// Key names as collections write them: note names, Camelot and Open Key.
bool writeKeySeeds(const fs::path& folder) {
  // The counter only names the files: key0 holds F#m and key7 holds Dbmaj. A name inserted in the
  // middle renumbers those after it, so new ones are best added at the end.
  int n = 0;
  for (const char* key : {"F#m", "Bb", "A minor", "8A", "12b", "1m", "6d", "Dbmaj"}) {
    if (!writeSeed(folder, "key" + std::to_string(n++), std::string(key))) return false;
  }
  return true;
}

// Mount lines with the escapes a stick label brings (blank, tab, backslash).
bool writeMountSeeds(const fs::path& folder) {
  // The first line has an optional field, shared:1, before the lone dash and the second has none,
  // so a reader must look for the dash instead of counting fields. The doubled backslashes are C++
  // escapes; the file holds \040, \011 and \134.
  return writeSeed(folder, "root", std::string("22 1 8:1 / / rw,relatime shared:1 - ext4 "
                                               "/dev/sda1 rw")) &&
         writeSeed(folder, "stick",
                   std::string("40 22 8:17 / /media/u/MY\\040STICK\\011\\134 rw,nosuid - vfat "
                               "/dev/sdb1 rw,uid=1000"));
}

// Timecode input: the device's set-up with a forward then backward tone, and
// a full set-up with a position code and a scratched, coded tone.
template <typename T>
void append(std::vector<uint8_t>& out, T value) {
  // Copies the value's bytes as they lie in memory, so T must be a plain type and its width
  // decides the layout. That is why callers name the type for integers: append<uint16_t> of 255
  // writes two bytes, where a deduced int would write four.
  const auto* bytes = reinterpret_cast<const uint8_t*>(&value);
  out.insert(out.end(), bytes, bytes + sizeof(T));
}

void appendTone(std::vector<uint8_t>& out, zel::test::TimecodeSignal signal, int64_t frames) {
  for (float sample : signal.render(frames)) append(out, sample);
}

bool writeTimecodeSeeds(const fs::path& folder) {
  std::vector<uint8_t> device;
  append<uint8_t>(device, 1);     // 48 kHz, the device's own set-up
  // The slice length is stored as one less than its value, so 255 means 256 frames here and the
  // 127 in the coded seed means 128.
  append<uint16_t>(device, 255);  // 256-frame slices
  appendTone(device, {.speed = [](double t) { return t < 0.05 ? 1.0 : -1.0; }}, 9600);

  std::vector<uint8_t> coded;
  // Flag 4, absent from the device seed, goes with the full set-up that follows. From this byte to
  // the last double before the tone the header is 105 bytes with no marks between fields, so
  // changing the order or type of one append would move everything after it.
  append<uint8_t>(coded, 1 | 4);
  append<uint16_t>(coded, 127);
  append(coded, 1000.0);
  append<int32_t>(coded, 1);
  append(coded, 0.5);
  append(coded, 0.01);
  append<uint8_t>(coded, 10);
  append<uint32_t>(coded, 0x2ab);
  append<uint32_t>(coded, 1);
  append<uint32_t>(coded, 1023);
  for (double value : {0.0, 0.008, 0.05, 0.25, 0.02}) append(coded, value);
  append<int32_t>(coded, 3);
  append<int8_t>(coded, 2);
  append(coded, 0.1);
  append(coded, 45.0);
  // These four numbers repeat the ones appended to the header above. They must stay the same, or
  // the tone would carry a different code from the one the set-up announces. 1023 is 2 to the
  // power 10, less 1, the longest cycle a 10-bit shift register can have.
  const std::vector<int> bits = zel::test::codeBits(10, 0x2ab, 1, 1023);
  // The speed swings between 2 and -2, so the tone runs backwards at times and the cycle number
  // may fall below zero. C++ keeps the sign in a remainder, so 1023 is added before the second
  // one: cycle -1 gives -1, then 1022, the last bit of the code. The bits are captured by value,
  // so the copy passed to appendTone owns them.
  zel::test::TimecodeSignal scratch{
      .speed = [](double t) { return 2.0 * std::sin(12.0 * t); },
      .bit =
          [bits](int64_t cycle) { return bits[static_cast<size_t>((cycle % 1023 + 1023) % 1023)]; },
      .phaseCycles = 300.0};
  appendTone(coded, scratch, 9600);
  return writeSeed(folder, "device", device) && writeSeed(folder, "coded", coded);
}

// The real export of the test data cut to a few pages a seed: one with the
// pages of every table that hold rows, one for each such table alone. None
// when the test data is absent.
bool writeRealPdbSeeds(const fs::path& folder) {
  const fs::path path =
      fs::path(ZEL_TESTDATA_DIR) / "rekordbox-small/stick/PIONEER/rekordbox/export.pdb";
  // A missing export is reported but counts as success, so the corpus can still be built without
  // the test data. A cut that comes back empty, on the other hand, fails the run.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "no real export.pdb at %s: its seeds are left out\n", path.c_str());
    return true;
  }
  // The extra parentheses around the first iterator are needed: without them C++ would read this
  // line as the declaration of a function.
  const zel::test::Bytes whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const zel::test::Bytes everyTable = zel::test::cutExportPdb(whole);
  if (everyTable.empty()) return false;
  // The page size and the number of tables are read from the cut file's own header, at bytes 4 and
  // 8. The count is capped at 64, which bounds the loop whatever the header says.
  const size_t pageSize = zel::loadU32LE(everyTable.data() + 4);
  const uint32_t tables = std::min<uint32_t>(zel::loadU32LE(everyTable.data() + 8), 64);
  for (uint32_t t = 0; t < tables; ++t) {
    const zel::test::Bytes one = zel::test::cutExportPdb(whole, static_cast<int>(t));
    // A cut no longer than one page carries no row pages, so that table is passed over. The number
    // in a seed's name is the table's position, so the names can have gaps.
    const bool holdsRows = one.size() > pageSize;
    if (holdsRows && !writeSeed(folder, "real-table" + std::to_string(t), one)) return false;
  }
  return writeSeed(folder, "real-rows", everyTable);
}

// Track share frames of every kind a peer sends, and share locations.
bool writeShareSeeds(const fs::path& frames, const fs::path& locations) {
  // The length counts the type byte as well as the payload, but not its own four bytes. The chunk
  // below has a payload of 8, a 4-byte count and 4 bytes of data, so its frame says 9 and takes 13
  // bytes in all.
  const auto frame = [](zel::UsbShareMessage type, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> bytes;
    zel::appendU32(bytes, uint32_t(payload.size() + 1));
    bytes.push_back(uint8_t(type));
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
  };
  std::vector<uint8_t> catalogue = {1, 0}, data, chunk, error;
  zel::appendShareString(catalogue, "stick");
  zel::appendShareString(catalogue, "Stick");
  zel::appendShareString(data, "stick");
  // This count must equal the number of bytes inserted next, three here and four for the chunk
  // below.
  zel::appendU32(data, 3);
  data.insert(data.end(), {'p', 'd', 'b'});
  zel::appendU32(chunk, 4);
  chunk.insert(chunk.end(), {1, 2, 3, 4});
  zel::appendShareString(error, "could not read stick file");
  // The key and path come first and eight zero bytes are added behind them. The end frame below
  // repeats the same key and path, so both ends of the transfer name one file.
  std::vector<uint8_t> header = zel::shareKeyAndPath("stick", "/Contents/a.mp3");
  header.resize(header.size() + 8, 0);
  // Header, chunk and end are joined in this order into a single seed, so one input holds a whole
  // file transfer and not just separate frames.
  std::vector<uint8_t> session = frame(zel::UsbShareMessage::FileHeader, header);
  for (const auto& more : {frame(zel::UsbShareMessage::FileChunk, chunk),
                           frame(zel::UsbShareMessage::FileEnd,
                                 zel::shareKeyAndPath("stick", "/Contents/a.mp3"))}) {
    session.insert(session.end(), more.begin(), more.end());
  }
  // The second location has a blank in front, a line feed behind and three hosts, one of them a
  // name, so trimming and splitting the list are both covered.
  return writeSeed(frames, "hello",
                   frame(zel::UsbShareMessage::Hello,
                         zel::shareHelloPayload({1, "4821", "mule", "Mule", 0}))) &&
         writeSeed(frames, "catalogue", frame(zel::UsbShareMessage::Catalogue, catalogue)) &&
         writeSeed(frames, "data", frame(zel::UsbShareMessage::CatalogueData, data)) &&
         writeSeed(frames, "file", session) &&
         writeSeed(frames, "error", frame(zel::UsbShareMessage::Error, error)) &&
         writeSeed(locations, "one", std::string("zelusb://192.168.1.20:18001/4821")) &&
         writeSeed(locations, "two", std::string(" zelusb://10.0.0.4,host,192.168.1.20:1/0000\n"));
}

}  // namespace

// The exit code is 2 for a wrong number of arguments, 1 if a seed could not be written and 0
// otherwise, including when the real export was absent.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
    return 2;
  }
  const fs::path root = argv[1];
  // One long && chain, so the order matters after a failure: the folders before it are complete
  // and those after it are not touched. A new writer has to join the chain and return false on
  // failure, or its errors would not reach the exit code.
  const bool written = writeSeed(root / "pdb", "small", zel::test::smallExportPdb()) &&
                       writeSeed(root / "pdb", "compact", zel::test::compactExportPdb()) &&
                       writeRealPdbSeeds(root / "pdb") &&
                       writeSeed(root / "anlz", "dat", zel::test::smallAnlzDat()) &&
                       writeSeed(root / "anlz", "ext", zel::test::smallAnlzExt()) &&
                       writeSeed(root / "xml", "collection", zel::test::smallRekordboxXml()) &&
                       writeSeed(root / "xml", "minimal", std::string("<DJ_PLAYLISTS/>")) &&
                       writeSeed(root / "xml", "nested", zel::test::nestedRekordboxXml(520)) &&
                       writeSeed(root / "setplan", "plan",
                                 std::string("ZELSETPLAN 1\r\nplaylist USB/Party\ngroup 3abc\n"
                                             "C:\\Contents\\a.mp3\n/b\n/c\nplaylist Q\ngroup 2\n/d\n/e\n")) &&
                       writeSeed(root / "zelset", "replay",
                                 std::string(R"({"createdAtMillis":7,"droppedEvents":1,"events":[)"
                                             R"({"command":1,"deck":0,"frame":0,"kind":"command",)"
                                             R"("path":"\/a.wav","trackId":0,"value":0},)"
                                             R"({"data1":60,"data2":1,"frame":2,"kind":"midi",)"
                                             R"("port":0,"status":144}],"format":"zel-set-replay",)"
                                             R"("name":"Set","sampleRate":48000,"version":1})")) &&
                       writeAudioSeeds(root / "audio") && writeSetSeeds(root / "set") &&
                       writeLinkSeeds(root / "websocket", root / "link") &&
                       writeFxSeeds(root / "fx") && writeLinkSinkSeeds(root / "linksinks") &&
                       writeVisualSeeds(root / "visual") &&
                       writeMidiSeeds(root / "midi") && writeMidiMappingSeeds(root / "midimap") &&
                       writeMidiRouterSeeds(root / "midiroute") &&
                       writeCdjSeeds(root / "cdj") && writeHidSeeds(root / "hid") &&
                       writeLinkClientSeeds(root / "linkclient") &&
                       writeStemSeeds(root / "stem", root / "manifest") &&

                       writeKeySeeds(root / "key") && writeMountSeeds(root / "mount") &&
                       writeShareSeeds(root / "share", root / "shareloc") &&
                       writeTimecodeSeeds(root / "timecode") &&
                       writeMediaSeeds(root / "media");
  return written ? 0 : 1;
}
