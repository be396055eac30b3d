// Decodes media made by the ffmpeg and sox programs and compares every sample
// with what the ffmpeg program itself decodes from the same file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>

#include "engine/decode/AudioFileLoader.h"
#include "engine/decode/FfmpegDecoder.h"
#include "engine/decode/MediaTools.h"
#include "support/TestFolders.h"

namespace zel {
namespace {

namespace fs = std::filesystem;

struct Fixture {
  std::string name;    // file name in the suite's folder
  std::string ffmpeg;  // ffmpeg output options, or empty when sox makes it
  std::string sox;     // sox output options
  int rate;
  int channels;
  int tolerance;  // float sources round differently in ffmpeg's converter
  void (*patch)(const fs::path&) = nullptr;  // bends the file before ffmpeg decodes it
};

// Integer PCM must match exactly; ffmpeg rounds floats where we truncate;
// lossy decoders get one step of slack.
Fixture byFfmpeg(const std::string& codec, const std::string& name, int rate, int channels) {
  const bool pcm = codec.rfind("pcm_", 0) == 0;
  const int tolerance = codec.rfind("pcm_f", 0) == 0 ? 2 : pcm ? 0 : 1;
  return {name, "-c:a " + codec, "", rate, channels, tolerance};
}

Fixture bySox(const std::string& options, const std::string& name, int rate, int channels) {
  return {name, "", options, rate, channels, options.find("floating") != std::string::npos ? 2 : 0};
}

std::vector<Fixture> uncompressedFixtures() {
  std::vector<Fixture> out;
  for (const char* codec :
       {"pcm_u8", "pcm_s16le", "pcm_s24le", "pcm_s32le", "pcm_f32le", "pcm_f64le"}) {
    out.push_back(byFfmpeg(codec, std::string(codec) + ".wav", 44100, 2));
  }
  out.push_back(byFfmpeg("pcm_s24le", "mono48.wav", 48000, 1));
  out.push_back(byFfmpeg("pcm_s16le", "stereo96.wav", 96000, 2));
  for (const char* codec :
       {"pcm_s8", "pcm_s16be", "pcm_s24be", "pcm_s32be", "pcm_f32be", "pcm_f64be", "pcm_s16le"}) {
    out.push_back(byFfmpeg(codec, std::string(codec) + ".aiff", 44100, 2));
  }
  out.push_back(byFfmpeg("pcm_s16be", "mono96.aiff", 96000, 1));
  for (const std::string bits : {"8", "16", "24", "32"}) {
    out.push_back(bySox("-b " + bits, "sox" + bits + ".wav", 48000, 2));
    out.push_back(bySox("-b " + bits, "sox" + bits + ".aiff", 44100, 1));
  }
  for (const std::string bits : {"32", "64"}) {
    out.push_back(bySox("-e floating-point -b " + bits, "soxfloat" + bits + ".wav", 44100, 2));
    out.push_back(bySox("-e floating-point -b " + bits, "soxfloat" + bits + ".aifc", 48000, 2));
  }
  return out;
}

std::vector<Fixture> compressedFixtures() {
  std::vector<Fixture> out;
  struct Codec {
    const char* codec;
    const char* extension;
    std::vector<int> rates;
  };
  const Codec codecs[] = {
      {"libmp3lame", "mp3", {44100, 48000}},
      {"aac", "m4a", {44100, 48000, 96000}},
      {"flac", "flac", {44100, 48000, 96000}},
      {"libvorbis", "ogg", {44100, 48000, 96000}},
  };
  for (const Codec& c : codecs) {
    for (const int rate : c.rates) {
      for (const int channels : {1, 2}) {
        if (channels == 1 && rate != 44100) continue;
        const std::string name = std::string(c.codec) + "-" + std::to_string(rate) + "-" +
                                 std::to_string(channels) + "." + c.extension;
        out.push_back(byFfmpeg(c.codec, name, rate, channels));
      }
    }
  }
  out.push_back(byFfmpeg("flac -sample_fmt s32", "flac24.flac", 48000, 2));
  return out;
}

// Sets the bits per sample of a WAV's fmt chunk, leaving its block align:
// what writers of 20-bit and 12-bit files put there.
template <uint16_t Bits>
void setWavBits(const fs::path& path) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  std::string head(256, '\0');
  file.read(head.data(), static_cast<std::streamsize>(head.size()));
  const size_t fmt = head.find("fmt ");
  ASSERT_NE(fmt, std::string::npos);
  file.clear();
  file.seekp(static_cast<std::streamoff>(fmt + 8 + 14));
  const char bits[2] = {static_cast<char>(Bits & 0xFF), static_cast<char>(Bits >> 8)};
  file.write(bits, 2);
}

// WAV and AIFF files our readers refuse for their format go to the platform
// decoder; odd depths our own reader takes by their block align; a file name
// that is no UTF-8 decodes like any other.
std::vector<Fixture> handedOverFixtures() {
  std::vector<Fixture> out = {
      byFfmpeg("pcm_s16le -rf64 always", "rf64.wav", 44100, 2),
      byFfmpeg("pcm_s24le", "s20in24.wav", 48000, 2),
      byFfmpeg("pcm_s16le", "s12in16.wav", 44100, 1),
      byFfmpeg("pcm_mulaw", "mulaw.wav", 44100, 2),
      byFfmpeg("pcm_alaw", "alaw.aifc", 44100, 1),
      byFfmpeg("adpcm_ima_wav", "ima.wav", 44100, 2),
      byFfmpeg("libmp3lame", "caf\xE9.mp3", 44100, 2),
  };
  out[1].patch = setWavBits<20>;
  out[2].patch = setWavBits<12>;
  return out;
}

std::string quoted(const fs::path& path) {
  return "'" + path.string() + "'";
}

// Makes the fixtures once per suite, with one ffmpeg run per tone (the
// program's start-up dominates), and decodes them all with one more.
class MediaFolder {
 public:
  explicit MediaFolder(std::vector<Fixture> fixtures) : fixtures_(std::move(fixtures)) {
    std::map<std::pair<int, int>, std::string> outputsByTone;
    for (const Fixture& f : fixtures_) {
      if (f.ffmpeg.empty()) {
        const char* tones = f.channels == 1 ? "sine 440" : "sine 440 sine 1250";
        made_ &= test::runQuietly("sox -D -n -r " + std::to_string(f.rate) + " -c " +
                                  std::to_string(f.channels) + " " + f.sox + " " +
                                  quoted(path(f.name)) + " synth 0.4 " + tones + " vol 0.8");
      } else {
        outputsByTone[{f.rate, f.channels}] += " " + f.ffmpeg + " " + quoted(path(f.name));
      }
    }
    for (const auto& [tone, outputs] : outputsByTone) {
      made_ &= test::runQuietly("ffmpeg -v error -y " + test::toneSource(tone.first, tone.second) +
                                outputs);
    }
    for (const Fixture& f : fixtures_) {
      if (f.patch) f.patch(path(f.name));
    }
    std::string inputs;
    std::string outputs;
    for (size_t i = 0; i < fixtures_.size(); ++i) {
      inputs += " -i " + quoted(path(fixtures_[i].name));
      outputs += " -map " + std::to_string(i) + ":a -f s16le " + quoted(rawPath(fixtures_[i].name));
    }
    made_ &= test::runQuietly("ffmpeg -v error -y" + inputs + outputs);
  }
  const std::vector<Fixture>& fixtures() const { return fixtures_; }
  bool made() const { return made_; }
  fs::path path(const std::string& name) const { return dir_ / name; }
  fs::path rawPath(const std::string& name) const { return dir_ / (name + ".raw"); }

 private:
  test::TempDir dir_;
  std::vector<Fixture> fixtures_;
  bool made_ = true;
};

// `slackSamples`: how far the decoded track's capacity may pass its size.
void expectSameAsFfmpeg(const MediaFolder& media, const Fixture& f, size_t slackSamples) {
  SCOPED_TRACE(f.name);
  const fs::path path = media.path(f.name);
  const std::vector<int16_t> reference = test::readS16(media.rawPath(f.name));
  ASSERT_FALSE(reference.empty());
  const DecodedAudio out = decodeAudioFile(path.string());
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_EQ(out.sampleRate, f.rate);
  ASSERT_EQ(out.frames * f.channels, static_cast<int64_t>(reference.size()));
  ASSERT_EQ(out.samples.size(), static_cast<size_t>(out.frames) * 2);
  EXPECT_LE(out.samples.capacity(), out.samples.size() + slackSamples);
  int worst = 0;
  for (int64_t frame = 0; frame < out.frames; ++frame) {
    for (int channel = 0; channel < 2; ++channel) {
      const int expected = reference[frame * f.channels + (f.channels == 1 ? 0 : channel)];
      worst = std::max(worst, std::abs(out.samples[frame * 2 + channel] - expected));
    }
  }
  EXPECT_LE(worst, f.tolerance);
}

// One folder of media per suite; `Platform` registers the FFmpeg decoders for it.
template <std::vector<Fixture> (*Make)(), bool Platform>
class PeerMediaSuite : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!test::haveMediaTools()) return;
    media_ = std::make_unique<MediaFolder>(Make());
    if (Platform) {
      setPathDecoder(decodeFileWithFfmpeg);
      setDescriptorDecoder(decodeDescriptorWithFfmpeg);
    }
  }
  static void TearDownTestSuite() {
    setPathDecoder(nullptr);
    setDescriptorDecoder(nullptr);
    media_.reset();
  }
  void SetUp() override {
    if (!media_) GTEST_SKIP() << "the ffmpeg and sox programs are not installed";
  }
  static inline std::unique_ptr<MediaFolder> media_;
};
using PeerUncompressedTests = PeerMediaSuite<uncompressedFixtures, false>;
using PeerCompressedTests = PeerMediaSuite<compressedFixtures, true>;
using PeerHandedOverTests = PeerMediaSuite<handedOverFixtures, true>;

TEST_F(PeerUncompressedTests, OurReadersMatchFfmpegSampleForSample) {
  ASSERT_TRUE(media_->made());
  // Our readers allocate the track once at its exact size.
  for (const Fixture& f : media_->fixtures()) expectSameAsFfmpeg(*media_, f, 0);
}

TEST_F(PeerCompressedTests, FfmpegDecoderMatchesTheFfmpegProgram) {
  ASSERT_TRUE(media_->made());
  // AAC yields more than its container claims, MP3 less; the reserved slack
  // takes either without doubling or copying the track.
  for (const Fixture& f : media_->fixtures()) {
    expectSameAsFfmpeg(*media_, f, 4 * static_cast<size_t>(kDecodeSlackFrames));
  }

  const fs::path path = media_->path(media_->fixtures().front().name);
  const int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  const DecodedAudio byDescriptor = decodeAudioDescriptor(fd, path.string());
  close(fd);
  ASSERT_TRUE(byDescriptor.ok) << byDescriptor.error;
  EXPECT_EQ(byDescriptor.samples, decodeAudioFile(path.string()).samples);
}

TEST_F(PeerHandedOverTests, RefusedFormatsAndOddNamesDecodeAsFfmpegDoes) {
  ASSERT_TRUE(media_->made());
  for (const Fixture& f : media_->fixtures()) {
    expectSameAsFfmpeg(*media_, f, 4 * static_cast<size_t>(kDecodeSlackFrames));
  }
}

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Writes damaged bytes beside the fixtures and decodes them by path. Any
// result must be whole: a sentence, or audio with matching counts.
DecodedAudio decodeDamaged(const MediaFolder& media, const std::string& bytes) {
  const fs::path damaged = media.path("damaged");
  std::ofstream(damaged, std::ios::binary | std::ios::trunc) << bytes;
  DecodedAudio out = decodeAudioFile(damaged.string());
  EXPECT_TRUE(out.ok || !out.error.empty());
  EXPECT_EQ(out.samples.size(), static_cast<size_t>(out.frames) * 2);
  return out;
}

// Damaged files: a sentence or (for a cut stream) the audio that is there;
// never a crash or a read out of bounds (the sanitizer build checks).
TEST_F(PeerCompressedTests, DamagedFilesFailWithASentence) {
  for (const Fixture& f : media_->fixtures()) {
    SCOPED_TRACE(f.name);
    const std::string whole = readAll(media_->path(f.name));
    for (const size_t cut : {12u, 40u})
      EXPECT_FALSE(decodeDamaged(*media_, whole.substr(0, cut)).ok) << cut;
    std::string blanked = whole;
    std::fill(blanked.begin() + 12, blanked.end(), '\0');
    EXPECT_FALSE(decodeDamaged(*media_, blanked).ok);
    decodeDamaged(*media_, whole.substr(0, whole.size() / 2));
    if (f.name.ends_with(".flac")) {
      // STREAMINFO claims 2^36 - 1 frames: a hint that must not become an allocation.
      std::string endless = whole;
      endless[21] = static_cast<char>(endless[21] | 0x0F);
      std::fill(endless.begin() + 22, endless.begin() + 26, '\xFF');
      const DecodedAudio out = decodeDamaged(*media_, endless);
      EXPECT_TRUE(out.ok) << out.error;
    }
    std::string scrambled = whole;
    for (size_t i = 64; i < scrambled.size(); i += 97)
      scrambled[i] = static_cast<char>(scrambled[i] ^ 0x5A);
    decodeDamaged(*media_, scrambled);
  }
}

TEST_F(PeerUncompressedTests, DamagedFilesFailWithASentenceOrKeepWhatIsThere) {
  for (const Fixture& f : media_->fixtures()) {
    SCOPED_TRACE(f.name);
    const std::string whole = readAll(media_->path(f.name));
    const DecodedAudio full = decodeDamaged(*media_, whole);
    for (const size_t cut : {12u, 40u})
      EXPECT_FALSE(decodeDamaged(*media_, whole.substr(0, cut)).ok) << cut;
    // The data chunk's size now runs past the end: the frames present are kept.
    const DecodedAudio half = decodeDamaged(*media_, whole.substr(0, whole.size() / 2));
    ASSERT_TRUE(half.ok) << half.error;
    EXPECT_LT(half.frames, full.frames);
    EXPECT_TRUE(std::equal(half.samples.begin(), half.samples.end(), full.samples.begin()));
    std::string noChannels = whole;
    const bool wav = f.name.ends_with(".wav");
    const size_t at = noChannels.find(wav ? "fmt " : "COMM");
    ASSERT_NE(at, std::string::npos);
    noChannels[at + (wav ? 10 : 8)] = noChannels[at + (wav ? 11 : 9)] = '\0';
    EXPECT_EQ(decodeDamaged(*media_, noChannels).error, "zero channels");
  }
}

}  // namespace
}  // namespace zel
