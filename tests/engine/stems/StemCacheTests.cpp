/*
 * Exercises the on-disk cache of separated stems: how a file is named, written, checked on
 * reading, and trimmed. A cache file stores three stems, and the reader works out the fourth from
 * the mix it is given, so the same mix has to be at hand for reading. The directory and the limits
 * are process-wide settings, which the test class sets up and puts back around each test. Writes
 * go to a part file that is then renamed, and several tests look at what such files leave behind.
 * Damage is tested by altering or cutting the bytes of a good file.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "engine/stems/Sha256.h"
#include "engine/stems/StemCache.h"
#include "support/TestFolders.h"

namespace zel {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kFrames = 50;
constexpr double kRate = 44100.0;

// The mix is the sum of the stems, as a separator leaves it.
struct Fixture {
  StemBuffers stems;
  std::vector<int16_t> mix;
};

// Sample s of stem i is (i + 1) * 100 plus s when s is even and minus s when odd: stem 0 has 104
// at s = 4 and 97 at s = 3. Stems and channels thus differ, so a swap would show. The values are
// small enough for the mix to stay within 16 bits, so other can be rebuilt exactly.
Fixture fixture(const std::string& label = "model v2", uint8_t quality = 1) {
  Fixture f;
  f.stems.frames = kFrames;
  f.stems.sampleRate = kRate;
  f.stems.quality = quality;
  f.stems.label = label;
  f.mix.assign(2 * kFrames, 0);
  for (int i = 0; i < kStemCount; ++i) {
    for (int64_t s = 0; s < 2 * kFrames; ++s) {
      const auto value = static_cast<int16_t>((i + 1) * 100 + s * (s % 2 ? -1 : 1));
      f.stems.stems[i].push_back(value);
      f.mix[s] = static_cast<int16_t>(f.mix[s] + value);
    }
  }
  return f;
}

// A file that cannot be opened gives an empty vector, not an error.
std::vector<uint8_t> fileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void writeBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

class StemCacheTest : public testing::Test {
 protected:
  void SetUp() override { setStemCacheDirectory(dir_.path().string()); }
  // Both settings outlive the test object, so without this a later test would run with this one's
  // limits, or with a folder that is gone.
  void TearDown() override {
    setStemCacheDirectory("");
    setStemCacheLimits(kStemCacheDefaultMaxBytes, kStemCacheDefaultMaxFiles);
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  // A small cached file with the given modification age in seconds.
  void agedFile(const std::string& name, size_t bytes, int ageSeconds) {
    writeBytes(dir_ / name, std::vector<uint8_t>(bytes, 1));
    // Set after the write, because writing would move the time back to now.
    fs::last_write_time(dir_ / name,
                        fs::file_time_type::clock::now() - std::chrono::seconds(ageSeconds));
  }

  test::TempDir dir_;
};

using StemCacheThreadedTest = StemCacheTest;

TEST_F(StemCacheTest, RoundTripRebuildsOtherFromTheMix) {
  const Fixture f = fixture();
  // The path names a track that need not exist here; the cache file lands in the directory given
  // in SetUp.
  const std::string file = stemCachePath("/music/a.flac", kFrames, 1, "model v2", kRate);
  ASSERT_TRUE(writeStemCache(file, f.stems));
  EXPECT_FALSE(fs::exists(file + ".part"));
  EXPECT_TRUE(probeStemCache(file, kFrames, kRate));
  EXPECT_FALSE(probeStemCache(file, kFrames + 1, kRate));
  EXPECT_FALSE(probeStemCache(file, kFrames, 48000));
  StemBuffers out;
  ASSERT_TRUE(readStemCache(file, f.mix.data(), kFrames, out, kRate));
  // Compares the fourth stem as well, which was not read from the file but worked out as mix minus
  // the other three.
  EXPECT_EQ(out.stems, f.stems.stems);
  EXPECT_EQ(out.frames, kFrames);
  EXPECT_EQ(out.quality, 1);
  EXPECT_EQ(out.label, "model v2");
  // Header, 8 bytes of label for "model v2", then 3 stems of 50 frames at 4 bytes a frame, 600
  // bytes. A stored fourth stem would make it 800.
  EXPECT_EQ(fileBytes(file).size(), kStemCacheHeaderBytes + 8 + 3 * kFrames * 4);
}

TEST_F(StemCacheTest, RefusesIncompleteStemsAndMissingArguments) {
  Fixture f = fixture();
  // One stem is now a sample short of 2 * kFrames.
  f.stems.stems[3].pop_back();
  EXPECT_FALSE(writeStemCache(path("x.zelstem"), f.stems));
  EXPECT_FALSE(writeStemCache("", fixture().stems));
  // The refusals come before any file is created, so not even a part file is left.
  EXPECT_TRUE(fs::is_empty(dir_.path()));
  // With no directory set there is no path, and an empty path is what writeStemCache refuses
  // above.
  setStemCacheDirectory("");
  EXPECT_EQ(stemCachePath("/music/a.flac", kFrames, 0, "", kRate), "");
  setStemCacheDirectory(dir_.path().string());
  EXPECT_EQ(stemCachePath("", kFrames, 0, "", kRate), "");
  EXPECT_EQ(stemCachePath("/music/a.flac", 0, 0, "", kRate), "");
}

TEST_F(StemCacheTest, NameIsTheSha256OfTheKeyTextAndFollowsEachField) {
  const std::string base = stemCachePath("/m/a.flac", kFrames, 0, "", kRate);
  const std::string others[] = {
      stemCachePath("/m/a.flac", kFrames, 0, "", 48000),
      stemCachePath("/m/a.flac", kFrames, 1, "", kRate),
      stemCachePath("/m/a.flac", kFrames, 0, "m", kRate),
      stemCachePath("/m/a.flac", kFrames + 1, 0, "", kRate),
  };
  // A field left out of the key would let stems made for one rate, quality, model or length be
  // found for another.
  for (const std::string& other : others) EXPECT_NE(other, base);

  // One field to a line: path, frames, rate with six decimals, then "spectral" for quality 0 or
  // "neural" for 1. The label comes last with no newline after it, so here the text ends at the
  // fourth newline.
  EXPECT_EQ(stemCacheKeyText("/m/a.flac", 50, 0, "", 44100),
            "/m/a.flac\n50\n44100.000000\nspectral\n");
  // A comma decimal point in the process locale must not change the key.
  const char* commaLocales[] = {"de_DE.UTF-8", "fr_FR.UTF-8", "de_DE.utf8", "fr_FR.utf8"};
  bool comma = false;
  // Stops trying at the first locale that is installed, which then stays in force while the key is
  // made.
  for (const char* name : commaLocales) comma = comma || std::setlocale(LC_ALL, name) != nullptr;
  const std::string key = stemCacheKeyText("/m/a.flac", 50, 1, "lbl", 44100.5);
  // Put back before any check can end the test, since the locale belongs to the whole process. The
  // rate of 44100.5 would have read 44100,500000 with a comma.
  std::setlocale(LC_ALL, "C");
  if (!comma) std::printf("no comma-decimal locale installed; key checked in the C locale only\n");
  EXPECT_EQ(key, "/m/a.flac\n50\n44100.500000\nneural\nlbl");

  // Saved without a final newline, so that sha256sum hashes exactly the key text.
  writeBytes(dir_ / "key.txt", std::vector<uint8_t>(key.begin(), key.end()));
  FILE* pipe = popen(("sha256sum '" + (dir_ / "key.txt").string() + "'").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  // 64 digits and a zero that fread never overwrites, so the buffer is a proper string.
  char digest[65] = {};
  ASSERT_EQ(fread(digest, 1, 64, pipe), 64u);
  pclose(pipe);
  EXPECT_EQ(fs::path(stemCachePath("/m/a.flac", 50, 1, "lbl", 44100.5)).filename().string(),
            std::string(digest) + ".zelstem");
}

TEST_F(StemCacheTest, EveryTruncationIsRefused) {
  const Fixture f = fixture("ab");
  ASSERT_TRUE(writeStemCache(path("full.zelstem"), f.stems));
  const std::vector<uint8_t> bytes = fileBytes(path("full.zelstem"));
  // Covers each cut from an empty file to one byte short, through the header, the label and the
  // samples. Streams in memory avoid writing a file for each length.
  for (size_t length = 0; length < bytes.size(); ++length) {
    std::istringstream in(std::string(bytes.begin(), bytes.begin() + static_cast<long>(length)));
    StemBuffers out;
    ASSERT_FALSE(readStemCacheFrom(in, f.mix.data(), kFrames, out, kRate)) << "length " << length;
  }
  // Extra bytes at the end are allowed: the reader takes only the length its header calls for.
  std::istringstream whole(std::string(bytes.begin(), bytes.end()) + "trailing");
  StemBuffers out;
  EXPECT_TRUE(readStemCacheFrom(whole, f.mix.data(), kFrames, out, kRate));
}

TEST_F(StemCacheTest, EachWrongHeaderFieldIsRefused) {
  // An empty label means the samples follow the header directly.
  const Fixture f = fixture("");
  ASSERT_TRUE(writeStemCache(path("good.zelstem"), f.stems));
  const std::vector<uint8_t> good = fileBytes(path("good.zelstem"));
  const struct {
    const char* name;
    size_t offset;
    std::vector<uint8_t> value;
  } cases[] = {
      {"magic", 7, {'2'}},
      {"byte order", 8, {1, 2, 3, 4}},
      {"version 1, of earlier builds", 12, {1, 0, 0, 0}},
      {"version 2, of earlier builds", 12, {2, 0, 0, 0}},
      {"version 4", 12, {4, 0, 0, 0}},
      {"checksum", 44, {0x5a}},
      {"quality 2", 16, {2, 0, 0, 0}},
      {"channels 1", 20, {1, 0, 0, 0}},
      {"frames 0", 24, {0, 0, 0, 0, 0, 0, 0, 0}},
      {"frames negative", 24, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
      {"other frames", 24, {51, 0, 0, 0, 0, 0, 0, 0}},
      {"other rate", 32, {0, 0, 0, 0, 0, 0x88, 0xe5, 0x40}},
      {"label past the body", 40, {0xff, 0xff, 0xff, 0x7f}},
  };
  for (const auto& c : cases) {
    // Each row patches a fresh copy of the good file, so only its own field is wrong.
    std::vector<uint8_t> bytes = good;
    std::copy(c.value.begin(), c.value.end(), bytes.begin() + static_cast<long>(c.offset));
    writeBytes(dir_ / "bad.zelstem", bytes);
    StemBuffers out;
    EXPECT_FALSE(readStemCache(path("bad.zelstem"), f.mix.data(), kFrames, out, kRate)) << c.name;
  }
}

// Every byte is covered by the checksum: a spectral file (quality 0) whose
// quality byte turned 1 is refused like a corrupt sample or label byte.
TEST_F(StemCacheTest, ACorruptHeaderSampleOrLabelByteIsRefused) {
  const Fixture f = fixture("model v2", 0);
  ASSERT_TRUE(writeStemCache(path("good.zelstem"), f.stems));
  const std::vector<uint8_t> good = fileBytes(path("good.zelstem"));
  for (size_t offset = 0; offset < good.size(); ++offset) {
    std::vector<uint8_t> bytes = good;
    // Flipping a bit changes whatever value is there, while writing a fixed one could happen to
    // match it.
    bytes[offset] ^= 0x01;
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    StemBuffers out;
    ASSERT_FALSE(readStemCacheFrom(in, f.mix.data(), kFrames, out, kRate)) << "offset " << offset;
  }
}

// Another writer's part file, and a link planted where the part file of
// earlier builds was, are never written through.
TEST_F(StemCacheTest, APlantedLinkAtThePartNameIsNotFollowed) {
  const Fixture f = fixture();
  const std::string file = path("h.zelstem");
  writeBytes(dir_ / "victim", {1, 2, 3});
  fs::create_symlink(dir_ / "victim", file + ".part");
  ASSERT_TRUE(writeStemCache(file, f.stems));
  // Had the write opened the link, these three bytes would now be cache data.
  EXPECT_EQ(fileBytes(dir_ / "victim"), (std::vector<uint8_t>{1, 2, 3}));
  StemBuffers out;
  EXPECT_TRUE(readStemCache(file, f.mix.data(), kFrames, out, kRate));
}

// Leftovers of killed writes go once they are a minute old and nobody holds
// their lock; other files stay.
TEST_F(StemCacheTest, StalePartFilesOfKilledWritesAreSwept) {
  const struct {
    const char* name;
    int ageSeconds;
    bool locked;
    bool kept;
  } cases[] = {
      {"a.zelstem.part", 120, false, false},  // earlier builds' fixed name
      {"b.zelstem.Xy12ab.part", 120, false, false},
      {"c.zelstem.Qq34cd.part", 120, true, true},  // a write still running
      {"d.zelstem.Zz56ef.part", 5, false, true},   // just begun
      {"other.part", 120, false, true},
  };
  std::vector<int> locks;
  for (const auto& c : cases) {
    agedFile(c.name, 10, c.ageSeconds);
    if (!c.locked) continue;
    // A flock lock belongs to the opened file, not to the process, so the sweep meets it as a
    // foreign lock even though it runs in this same test. The descriptor must stay open until
    // evictStemCache is done, because closing it drops the lock.
    locks.push_back(::open(path(c.name).c_str(), O_RDONLY));
    ASSERT_EQ(flock(locks.back(), LOCK_EX | LOCK_NB), 0);
  }
  evictStemCache();
  for (const auto& c : cases) EXPECT_EQ(fs::exists(path(c.name)), c.kept) << c.name;
  for (int fd : locks) ::close(fd);
}

// Two writers of the same stems at once: each writes a file of its own and
// renames it into place, so the file read is always one writer's whole file.
TEST_F(StemCacheThreadedTest, TwoWritersNeverMixTheirFiles) {
  const Fixture first = fixture("first");
  Fixture second = fixture("second");
  // The samples now differ from the first fixture's as well as the label, so a file mixed from
  // both could not match either. Only the stems are reversed; the mix of this fixture is not used.
  for (auto& stem : second.stems.stems) std::reverse(stem.begin(), stem.end());
  const std::string file = path("same.zelstem");
  for (int round = 0; round < 20; ++round) {
    std::thread other([&] { EXPECT_TRUE(writeStemCache(file, second.stems)); });
    EXPECT_TRUE(writeStemCache(file, first.stems));
    // Both renames are over before the read, and whichever came last decides the winner.
    other.join();
    StemBuffers out;
    ASSERT_TRUE(readStemCache(file, first.mix.data(), kFrames, out, kRate)) << round;
    EXPECT_TRUE(out.label == "first" || out.label == "second") << round;
    const Fixture& winner = out.label == "first" ? first : second;
    // Only the three stored stems are compared. The read is always given the first mix, so the
    // rebuilt one means nothing when the second writer won.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(out.stems[i], winner.stems.stems[i]) << round;
  }
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_.path())) ++entries;
  // Just the final file remains, with no part file from either writer.
  EXPECT_EQ(entries, 1u);
}

TEST_F(StemCacheTest, LabelsUpTo4096BytesAreRead) {
  const struct {
    size_t labelBytes;
    bool read;
  } cases[] = {{0, true}, {4096, true}, {4097, false}};
  for (const auto& c : cases) {
    const Fixture f = fixture(std::string(c.labelBytes, 'x'));
    // The write goes through even at 4097 bytes; the limit is applied on reading.
    ASSERT_TRUE(writeStemCache(path("label.zelstem"), f.stems));
    StemBuffers out;
    EXPECT_EQ(readStemCache(path("label.zelstem"), f.mix.data(), kFrames, out, kRate), c.read)
        << c.labelBytes;
  }
}

TEST_F(StemCacheTest, TrimmingKeepsTheMostRecentlyUsed) {
  // Zero switches a limit off, so here only the count of two files matters.
  setStemCacheLimits(0, 2);
  const Fixture f = fixture();
  agedFile("old.zelstem", 10, 300);
  ASSERT_TRUE(writeStemCache(path("b.zelstem"), f.stems));
  // Makes b older than old.zelstem, an hour against 300 seconds, so b would be the next to go.
  fs::last_write_time(path("b.zelstem"), fs::file_time_type::clock::now() - std::chrono::hours(1));
  StemBuffers out;
  // A successful read refreshes the file's time, which moves b ahead of old.zelstem.
  ASSERT_TRUE(readStemCache(path("b.zelstem"), f.mix.data(), kFrames, out, kRate));
  // The third file triggers the trim, and old.zelstem is now the least recently used.
  ASSERT_TRUE(writeStemCache(path("c.zelstem"), f.stems));
  EXPECT_TRUE(fs::exists(path("b.zelstem")));
  EXPECT_TRUE(fs::exists(path("c.zelstem")));
  EXPECT_FALSE(fs::exists(path("old.zelstem")));
}

TEST_F(StemCacheTest, TrimmingBySizeCanSkipALargerFile) {
  // Files are taken newest first against 100 bytes: 80 fits, 30 would make 110 and is removed, and
  // 20 brings the total to exactly 100 and stays. The two 500-byte files have other endings, so
  // they are neither counted nor removed.
  setStemCacheLimits(100, 0);
  agedFile("80.zelstem", 80, 10);
  agedFile("30.zelstem", 30, 20);
  agedFile("20.zelstem", 20, 30);
  agedFile("keep.part", 500, 40);
  agedFile("keep.other", 500, 40);
  evictStemCache();
  EXPECT_TRUE(fs::exists(path("80.zelstem")));
  EXPECT_FALSE(fs::exists(path("30.zelstem")));
  EXPECT_TRUE(fs::exists(path("20.zelstem")));
  EXPECT_TRUE(fs::exists(path("keep.part")));
  EXPECT_TRUE(fs::exists(path("keep.other")));
}

TEST_F(StemCacheTest, DefaultLimitsTrimAfterAWrite) {
  // A higher number means an older file, so the last one made is the oldest. With new.zelstem
  // there is one file too many, and only that oldest one has to go.
  for (int i = 0; i < kStemCacheDefaultMaxFiles; ++i)
    agedFile(std::to_string(i) + ".zelstem", 4, 100 + i);
  ASSERT_TRUE(writeStemCache(path("new.zelstem"), fixture().stems));
  EXPECT_TRUE(fs::exists(path("new.zelstem")));
  EXPECT_FALSE(fs::exists(path(std::to_string(kStemCacheDefaultMaxFiles - 1) + ".zelstem")));
  EXPECT_TRUE(fs::exists(path(std::to_string(kStemCacheDefaultMaxFiles - 2) + ".zelstem")));
}

TEST_F(StemCacheTest, ClearRemovesOnlyCacheFiles) {
  agedFile("a.zelstem", 4, 1);
  // May belong to a write still under way, which would lose its file before the rename.
  agedFile("a.zelstem.part", 4, 1);
  clearStemCache();
  EXPECT_FALSE(fs::exists(path("a.zelstem")));
  EXPECT_TRUE(fs::exists(path("a.zelstem.part")));
}

}  // namespace
}  // namespace zel
