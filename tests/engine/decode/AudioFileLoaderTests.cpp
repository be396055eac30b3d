/*
 * Checks how a file gets from its first bytes to a decoder, over three roads: memory, path and
 * descriptor. The sniffed kind selects the engine's WAV or AIFF reader, or else a platform decoder
 * held in a process-wide hook; memory has no such fallback. Tests that set a hook must clear it
 * again, or later tests would see it. The last tests damage, shorten or truncate files, even
 * during a load, and accept either a consistent result or an error sentence.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <random>
#include <thread>

#include "engine/decode/AudioFileLoader.h"
#include "engine/decode/ChunkFileBuilder.h"
#include "support/TestFolders.h"

namespace zel {
namespace {

using test::Bytes;

const std::string kNoPathDecoder =
    " needs a platform decoder, and none is registered (desktop builds decode WAV and AIFF only)";
const std::string kNoDescriptorDecoder =
    " needs a platform decoder, and none is registered for descriptors (desktop builds decode WAV "
    "and AIFF only)";
const std::string kUnrecognised = "unrecognised audio format \xE2\x80\x94 header: ";

// Puts one mark at byte 0 and another at byte 8, where RIFF and FORM files carry their type. A
// first mark shorter than four bytes, such as ID3, leaves the rest zero. The size must be at least
// 12 to hold the second mark.
Bytes headed(const char* first, const char* second = "\0\0\0\0", size_t size = 16) {
  Bytes out(size, 0);
  std::memcpy(out.data(), first, std::min<size_t>(4, std::strlen(first)));
  std::memcpy(out.data() + 8, second, 4);
  return out;
}

Bytes withBytes(std::initializer_list<uint8_t> first) {
  Bytes out(16, 0);
  std::copy(first.begin(), first.end(), out.begin());
  return out;
}

// The stream is a temporary, so it is flushed and closed when the statement ends and the file can
// be read at once.
void writeFile(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// Restores the hooks the test changed.
class HookReset {
 public:
  // Running this from a destructor clears the hooks even when an ASSERT leaves the test early.
  ~HookReset() {
    setPathDecoder(nullptr);
    setDescriptorDecoder(nullptr);
  }
};

TEST(AudioFileLoaderTests, SniffsByTheFirstBytes) {
  Bytes ftyp(16, 'x');
  // MP4 files carry this mark at byte 4, after the size of the first box. The bytes after it are
  // filler here, so the brand does not matter.
  std::memcpy(ftyp.data() + 4, "ftyp", 4);
  struct Case {
    const char* name;
    Bytes bytes;
    AudioFileKind kind;
  };
  // A frame sync is eleven set bits: 0xFF, then the top three bits of the next byte. 0xE0 is the
  // smallest second byte that has them and 0xDF lacks one. Eleven bytes are one short of the
  // twelve the sniffer needs, even with a full fLaC mark.
  const Case cases[] = {
      {"RIFF WAVE", headed("RIFF", "WAVE"), AudioFileKind::Wav},
      {"RF64 WAVE", headed("RF64", "WAVE"), AudioFileKind::Wav},
      {"RIFF AVI", headed("RIFF", "AVI "), AudioFileKind::Unknown},
      {"AIFF", headed("FORM", "AIFF"), AudioFileKind::Aiff},
      {"AIFC", headed("FORM", "AIFC"), AudioFileKind::Aiff},
      {"FLAC", headed("fLaC"), AudioFileKind::Flac},
      {"any ftyp", ftyp, AudioFileKind::Mp4},
      {"Ogg", headed("OggS"), AudioFileKind::Ogg},
      {"ID3", headed("ID3"), AudioFileKind::Mp3},
      {"frame sync", withBytes({0xFF, 0xFB}), AudioFileKind::Mp3},
      {"lowest sync", withBytes({0xFF, 0xE0}), AudioFileKind::Mp3},
      {"no sync", withBytes({0xFF, 0xDF}), AudioFileKind::Unknown},
      {"eleven bytes", test::prefix(headed("fLaC"), 11), AudioFileKind::Unknown},
  };
  for (const Case& c : cases)
    EXPECT_EQ(sniffAudioKind(c.bytes.data(), c.bytes.size()), c.kind) << c.name;
  // A null pointer is unknown whatever size comes with it.
  EXPECT_EQ(sniffAudioKind(nullptr, 100), AudioFileKind::Unknown);
}

TEST(AudioFileLoaderTests, NamesKinds) {
  EXPECT_STREQ(audioKindName(AudioFileKind::Mp4), "M4A/AAC");
  EXPECT_STREQ(audioKindName(AudioFileKind::Ogg), "Ogg");
  // A value outside the named kinds must still give a printable name.
  EXPECT_STREQ(audioKindName(static_cast<AudioFileKind>(7)), "unknown");
  EXPECT_STREQ(audioKindName(AudioFileKind::Unknown), "unknown");
  EXPECT_TRUE(isEngineDecodedKind(AudioFileKind::Aiff));
  EXPECT_FALSE(isEngineDecodedKind(AudioFileKind::Mp3));
}

TEST(AudioFileLoaderTests, DescribesHeaders) {
  // Thirteen bytes go in but twelve are described: the final 0x41 appears neither in the hex nor
  // as an A in the text.
  const Bytes id3 = {0x49, 0x44, 0x33, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0x41};
  EXPECT_EQ(describeAudioHeader(id3.data(), id3.size()),
            "49 44 33 04 00 00 00 00 00 00 00 00  \"ID3.........\"");
  // 0x7E is the last printable ASCII character. 0x7F turns into a dot, while the space stays as it
  // is.
  const Bytes high = {0x7E, 0x7F, 0x20};
  EXPECT_EQ(describeAudioHeader(high.data(), high.size()), "7E 7F 20  \"~. \"");
  EXPECT_EQ(describeAudioHeader(nullptr, 0), "  \"\"");
}

TEST(AudioFileLoaderTests, KnowsAudioExtensions) {
  // Case is ignored and both kinds of slash may occur. The extension must belong to the last path
  // component and needs a dot before it, so dir.mp3/file and a bare mp3 do not count.
  const std::pair<const char*, bool> cases[] = {
      {"/music/a.MP3", true},  {"C:\\music\\b.Flac", true},
      {"x.opus", true},        {"x.aifc", true},
      {"x.wave", true},        {"x.txt", false},
      {"mp3", false},          {"x.", false},
      {"dir.mp3/file", false}, {"", false},
      {"x.mka", true},         {"x.AC3", true},
      {"x.dts", true},
  };
  for (const auto& [path, expected] : cases)
    EXPECT_EQ(hasAudioFileExtension(path), expected) << path;
}

TEST(AudioFileLoaderTests, MemoryRoadReadsOnlyWavAndAiff) {
  const Bytes wav = test::wavFile(1, 1, 16, {0x34, 0x12});
  const DecodedAudio decoded = decodeAudioMemory(wav.data(), wav.size());
  ASSERT_TRUE(decoded.ok) << decoded.error;
  EXPECT_EQ(decoded.samples, (std::vector<int16_t>{0x1234, 0x1234}));
  const Bytes aiff = test::aiffFile(1, 16, {0x12, 0x34});
  EXPECT_TRUE(decodeAudioMemory(aiff.data(), aiff.size()).ok);

  // RF64 sniffs as WAV and so reaches the WAV reader, which asks for RIFF. That is why the error
  // is the reader's sentence and not the unrecognised one.
  const Bytes rf64 = headed("RF64", "WAVE", 64);
  const Bytes mp3 = headed("ID3");
  const Bytes junk = withBytes({'h', 'i', 0x01});
  EXPECT_EQ(decodeAudioMemory(rf64.data(), rf64.size()).error, "missing RIFF header");
  EXPECT_EQ(decodeAudioMemory(mp3.data(), mp3.size()).error,
            "MP3 must be decoded from a file, not from memory");
  EXPECT_EQ(decodeAudioMemory(junk.data(), junk.size()).error,
            kUnrecognised + "68 69 01 00 00 00 00 00 00 00 00 00  \"hi..........\"");
  EXPECT_EQ(decodeAudioMemory(nullptr, 0).error, "empty file");
  // A size of zero counts as empty even when the pointer is good.
  EXPECT_EQ(decodeAudioMemory(wav.data(), 0).error, "empty file");
}

TEST(AudioFileLoaderTests, PathRoad) {
  test::TempDir dir;
  HookReset reset;
  writeFile(dir / "empty.wav", {});
  writeFile(dir / "short.bin", {'a', 'b', 'c'});
  writeFile(dir / "tone.aif", test::aiffFile(2, 16, {0, 1, 0, 2}));
  writeFile(dir / "tune.mp3", headed("ID3"));
  EXPECT_EQ(decodeAudioFile((dir / "missing.wav").string()).error,
            "could not open the file: No such file or directory");
  EXPECT_EQ(decodeAudioFile((dir / "empty.wav").string()).error, "the file is empty");
  EXPECT_EQ(decodeAudioFile((dir / "short.bin").string()).error,
            kUnrecognised + "61 62 63  \"abc\"");
  const DecodedAudio aiff = decodeAudioFile((dir / "tone.aif").string());
  ASSERT_TRUE(aiff.ok) << aiff.error;
  EXPECT_EQ(aiff.samples, (std::vector<int16_t>{1, 2}));

  // No hook is set yet, so this is the message for a missing decoder. The same file is decoded
  // again below once one is registered.
  EXPECT_EQ(decodeAudioFile((dir / "tune.mp3").string()).error, "MP3" + kNoPathDecoder);
  // The fake answers with its own arguments as the error text, which shows that the path and the
  // sniffed kind arrive unchanged.
  setPathDecoder([](DecodedAudio& out, const std::string& path, AudioFileKind kind) {
    out = DecodedAudio::failure(path + " " + audioKindName(kind));
  });
  EXPECT_TRUE(hasPathDecoder());
  EXPECT_EQ(decodeAudioFile((dir / "tune.mp3").string()).error,
            (dir / "tune.mp3").string() + " MP3");
  // What the sniffer does not know goes to the platform decoder too.
  EXPECT_EQ(decodeAudioFile((dir / "short.bin").string()).error,
            (dir / "short.bin").string() + " unknown");
}

TEST(AudioFileLoaderTests, DescriptorRoad) {
  test::TempDir dir;
  HookReset reset;
  // Rewrites the same file for each call and opens a fresh descriptor. The test closes it itself,
  // after the decode has returned.
  auto decodeFile = [&](const Bytes& bytes, const std::string& label) {
    writeFile(dir / "file", bytes);
    const int fd = open((dir / "file").c_str(), O_RDONLY);
    lseek(fd, 5, SEEK_SET);  // a used descriptor is read from the start all the same
    DecodedAudio out = decodeAudioDescriptor(fd, label);
    close(fd);
    return out;
  };
  // A label, when there is one, goes in front of the sentence. An empty label leaves no stray
  // colon.
  EXPECT_EQ(decodeAudioDescriptor(-1, "x.wav").error, "x.wav: invalid file descriptor");
  EXPECT_EQ(decodeAudioDescriptor(-1, "").error, "invalid file descriptor");
  EXPECT_EQ(decodeFile({}, "x.wav").error, "x.wav: the file is empty");
  EXPECT_EQ(decodeFile({1, 2, 3}, "x.wav").error, kUnrecognised + "01 02 03  \"...\"");
  EXPECT_TRUE(decodeFile(test::wavFile(1, 2, 16, {1, 0, 2, 0}), "x.wav").ok);
  EXPECT_EQ(decodeFile(headed("fLaC"), "x.flac").error, "FLAC" + kNoDescriptorDecoder);

  // Reports the descriptor's offset as the decoder finds it. Sniffing has already read from the
  // file, so "at 0" shows that the decoder still starts at the beginning.
  setDescriptorDecoder([](DecodedAudio& out, int fd, AudioFileKind kind) {
    out = DecodedAudio::failure(std::string(audioKindName(kind)) + " at " +
                                std::to_string(lseek(fd, 0, SEEK_CUR)));
  });
  EXPECT_TRUE(hasDescriptorDecoder());
  EXPECT_EQ(decodeFile(headed("OggS"), "x.ogg").error, "Ogg at 0");
  EXPECT_EQ(decodeFile({1, 2, 3}, "x.mka").error, "unknown at 0");
}

// What the fake platform decoder was asked; it decodes names with "plays".
std::vector<std::string> platformCalls;

// Both hooks end here, so one list counts the calls of both roads. Successful output is a single
// frame of 5, a value the real sample bytes do not give.
void fakePlatformDecode(DecodedAudio& out, const std::string& label) {
  platformCalls.push_back(label);
  if (label.find("plays") == std::string::npos) {
    out = DecodedAudio::failure("the platform cannot read it either");
    return;
  }
  out.samples = {5, 5};
  out.frames = 1;
  out.sampleRate = 8000;
  out.ok = true;
}

TEST(AudioFileLoaderTests, FormatsOurReadersRefuseGoToThePlatformDecoder) {
  test::TempDir dir;
  HookReset reset;
  const Bytes sample = {0x12, 0x34};
  // Format tag 7 and the alaw type are encodings our readers refuse. Zero channels is damage
  // instead, which must fail without asking the platform.
  const Bytes muLaw = test::wavFile(7, 1, 8, sample);
  const Bytes aLaw = test::aiffFile(1, 16, sample, "alaw");
  const Bytes noChannels = test::wavFile(1, 0, 16, sample);
  const Bytes pcm = test::wavFile(1, 1, 16, sample);
  struct Case {
    const char* name;
    const Bytes& bytes;
    const char* error;  // empty when the load works
    int16_t first;
    bool askedPlatform;
  };
  // When both decoders fail, the error is our reader's sentence and not the fake's. The pcm row
  // plays without the platform: its bytes 0x12, 0x34 are little-endian in WAV and give 0x3412.
  const Case cases[] = {
      {"mulaw-plays.wav", muLaw, "", 5, true},
      {"alaw-plays.aifc", aLaw, "", 5, true},
      {"mulaw.wav", muLaw, "unsupported WAV codec (compressed WAV is not supported)", 0, true},
      {"alaw.aifc", aLaw, "compressed AIFC is not supported", 0, true},
      {"damaged-plays.wav", noChannels, "zero channels", 0, false},
      {"pcm-plays.wav", pcm, "", 0x3412, false},
  };
  setPathDecoder([](DecodedAudio& out, const std::string& path, AudioFileKind) {
    fakePlatformDecode(out, path);
  });
  setDescriptorDecoder([](DecodedAudio& out, int fd, AudioFileKind) {
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 0);
    // This hook receives no name, so it is looked up through the descriptor's link in /proc.
    // readlink adds no terminator and returns -1 on failure, hence the resize to a length of at
    // least 0.
    std::string name(256, '\0');
    const ssize_t length =
        readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), name.data(), name.size());
    name.resize(static_cast<size_t>(std::max<ssize_t>(length, 0)));
    fakePlatformDecode(out, name);
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path path = dir / c.name;
    writeFile(path, c.bytes);
    // The list is shared by all rows, so it must be emptied before each one for the count below to
    // hold.
    platformCalls.clear();
    const DecodedAudio byPath = decodeAudioFile(path.string());
    const int fd = open(path.c_str(), O_RDONLY);
    const DecodedAudio byDescriptor = decodeAudioDescriptor(fd, path.string());
    close(fd);
    for (const DecodedAudio* out : {&byPath, &byDescriptor}) {
      EXPECT_EQ(out->error, c.error);
      EXPECT_EQ(out->ok, std::string(c.error).empty());
      if (out->ok) {
        EXPECT_EQ(out->samples[0], c.first);
      }
    }
    // One call by path and one by descriptor make two.
    EXPECT_EQ(platformCalls.size(), c.askedPlatform ? 2u : 0u);
  }
}

TEST(AudioFileLoaderTests, DescriptorReadStopsAtItsLimit) {
  test::TempDir dir;
  constexpr size_t kLimit = 200000;  // more than one 64 KiB piece
  // Exactly 200000 bytes are still accepted and 200001 are refused, so the limit is inclusive.
  // Reaching it takes several reads, which tests the running total and not just a single read.
  for (const size_t size : {kLimit, kLimit + 1}) {
    writeFile(dir / "file", Bytes(size, 7));
    const int fd = open((dir / "file").c_str(), O_RDONLY);
    std::vector<uint8_t> bytes;
    std::string error;
    const bool ok = readWholeDescriptor(fd, kLimit, bytes, error);
    close(fd);
    EXPECT_EQ(ok, size <= kLimit) << size;
    EXPECT_EQ(bytes.size(), size <= kLimit ? size : bytes.size());
    EXPECT_EQ(error, size <= kLimit ? "" : "file is too large to load");
  }
  std::vector<uint8_t> bytes;
  std::string error;
  // No file is open under this number, so the first read fails with EBADF.
  EXPECT_FALSE(readWholeDescriptor(1 << 20, kLimit, bytes, error));
  EXPECT_EQ(error, "read failed (errno " + std::to_string(EBADF) + ")");
}

// Every prefix and many single-byte corruptions of real files: a result or a
// sentence, never a crash or a read past the end (the sanitizer build checks).
TEST(AudioFileLoaderTests, SurvivesTruncatedAndCorruptedFiles) {
  Bytes samples;
  for (int i = 0; i < 24; ++i) samples.push_back(static_cast<uint8_t>(i * 11));
  const Bytes files[] = {
      test::wavFile(1, 2, 16, samples),       test::wavFile(3, 1, 32, samples),
      test::wavFile(1, 3, 24, samples),       test::aiffFile(2, 16, samples),
      test::aiffFile(1, 24, samples, "sowt"), test::aiffFile(1, 32, samples, "fl32"),
  };
  // A fixed seed repeats the same corruptions in each run, so a failure can be reproduced.
  std::mt19937 random(42);
  test::TempDir dir;
  for (const Bytes& file : files) {
    // Starts at the empty prefix and ends with the whole file, both included.
    for (size_t size = 0; size <= file.size(); ++size) {
      const Bytes prefix = test::prefix(file, size);
      const DecodedAudio out = decodeAudioMemory(prefix.data(), prefix.size());
      EXPECT_TRUE(out.ok || !out.error.empty());
      // Samples are stereo pairs, and a failed load must keep the counts in step too, with zero of
      // each.
      EXPECT_EQ(out.samples.size(), static_cast<size_t>(out.frames) * 2);
      writeFile(dir / "cut", prefix);  // the path road reads the file
      const DecodedAudio mapped = decodeAudioFile((dir / "cut").string());
      // Memory and file must agree on samples and success. Their error texts are not compared,
      // because the roads word some failures differently: "empty file" against "the file is
      // empty".
      EXPECT_EQ(mapped.samples, out.samples) << size;
      EXPECT_EQ(mapped.ok, out.ok) << size;
    }
    for (int trial = 0; trial < 300; ++trial) {
      Bytes corrupt = file;
      corrupt[random() % corrupt.size()] = static_cast<uint8_t>(random());
      // The offset stays below 60, where the headers are. The second remainder keeps it inside a
      // file shorter than that.
      corrupt[random() % 60 % corrupt.size()] = 0xFF;  // headers and sizes most of all
      const DecodedAudio out = decodeAudioMemory(corrupt.data(), corrupt.size());
      EXPECT_TRUE(out.ok || !out.error.empty());
    }
  }
}

const char kCutShort[] = "the file was cut short or its drive went away while it was read";

// A file cut short (or whose drive goes away) after it was opened fails the
// load, in its headers or in its samples, instead of ending the application.
TEST(AudioFileLoaderTests, AFileCutAfterOpeningFailsTheLoad) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const Bytes samples(64 * page, 0x11);
  const Bytes files[] = {test::wavFile(1, 2, 16, samples), test::aiffFile(2, 16, samples)};
  for (const Bytes& bytes : files) {
    // Twenty bytes end within the headers. Eight pages leave the headers whole and cut the
    // samples, which fill 64 pages, so the loss shows only once samples are read.
    for (const size_t cut : {size_t{20}, 8 * page}) {
      test::TempDir dir;
      writeFile(dir / "track", bytes);
      const int fd = ::open((dir / "track").c_str(), O_RDWR);
      ASSERT_GE(fd, 0);
      // The size given here is the one before the cut. The order matters: truncating first would
      // make this an ordinary short file and not one that shrinks after opening.
      AudioBytes file(fd, bytes.size());
      ASSERT_EQ(ftruncate(fd, static_cast<off_t>(cut)), 0);
      const DecodedAudio out = decodeAudioBytes(file);
      ::close(fd);
      EXPECT_FALSE(out.ok) << cut;
      EXPECT_EQ(out.error, kCutShort) << cut;
    }
  }
}

// Another program cutting the file short and growing it again while tracks
// are decoded from it: every load either reads what the file held when it
// was opened or fails with the sentence, and none crashes.
TEST(AudioFileLoaderThreadedTests, AFileTruncatedDuringTheDecodeNeverCrashes) {
  // Sixteen MiB makes a decode long enough for the writer to change the file while it runs.
  const Bytes samples(size_t{16} << 20, 0x22);
  test::TempDir dir;
  const std::filesystem::path path = dir / "track.wav";
  writeFile(path, test::wavFile(1, 2, 16, samples));
  const int fd = ::open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    // The size alternates between 4096 and the sample byte count. Bytes that return when the file
    // grows again read as zeros, so the content may differ from what was written.
    for (off_t size = 4096; !stop.load();
         size = size == 4096 ? static_cast<off_t>(samples.size()) : 4096) {
      if (ftruncate(fd, size) != 0) break;
    }
  });
  int failed = 0;
  for (int load = 0; load < 20; ++load) {
    const DecodedAudio out = decodeAudioFile(path.string());
    if (!out.ok) {
      ++failed;
      // EXPECT is needed in this loop: an ASSERT would return while the writer is still joinable,
      // and destroying a joinable thread ends the process.
      EXPECT_EQ(out.error, kCutShort);
    }
    EXPECT_EQ(out.samples.size(), static_cast<size_t>(out.frames) * 2);
  }
  // The writer loops until it sees this flag, so it must be set before the join. The descriptor is
  // closed only after the join because the writer uses it.
  stop.store(true);
  writer.join();
  ::close(fd);
  // How many loads fail depends on timing, so the number is recorded and not checked.
  RecordProperty("failedLoads", failed);
}

}  // namespace
}  // namespace zel
