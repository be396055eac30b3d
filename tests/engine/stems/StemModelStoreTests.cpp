/*
 * Tests how stem models are installed, checked and chosen, along with the text manifest that lists
 * them. A catalogue entry gives the size and SHA-256 that a model file must have; the store
 * compares files in the model directory with it, and the separator factory asks the store before
 * it builds a neural separator. Directory, catalogue and factory are process-wide, so the test
 * class sets or clears them around each test. The manifest tests need no files and work on strings
 * alone.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <vector>

#include "engine/stems/Sha256.h"
#include "engine/stems/StemModelStore.h"
#include "engine/stems/StemSeparatorFactory.h"
#include "support/TestFolders.h"

namespace zel {
namespace {

namespace fs = std::filesystem;

// Eleven bytes stand for a model, since the store looks only at size and hash, not at the content.
const std::vector<uint8_t> kModel = {'m', 'o', 'd', 'e', 'l', ' ', 'b', 'y', 't', 'e', 's'};

// Takes size and digest from the bytes themselves, so a file with exactly these bytes matches the
// entry.
ModelEntry entryFor(const std::string& id, const std::vector<uint8_t>& bytes) {
  ModelEntry entry;
  entry.id = id;
  entry.name = "Model " + id;
  entry.bytes = bytes.size();
  entry.sha256 = sha256Hex(bytes.data(), bytes.size());
  return entry;
}

void writeBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// Told apart from the spectral separator by its quality of 1 against 0. The tests never run a
// separation with it, so separate can simply fail.
class FakeNeural final : public IStemSeparator {
 public:
  uint8_t quality() const override { return 1; }
  std::string modelLabel() const override { return "fake"; }
  bool separate(const int16_t*, int64_t, double, StemBuffers&, const StemProgress&) override {
    return false;
  }
};

class StemModelStoreTest : public testing::Test {
 protected:
  void SetUp() override {
    // The folder is only named here, not created, so installing has to create it.
    setStemModelDirectory((dir_ / "models").string());
    setModelCatalogue({entryFor("alpha", kModel), entryFor("beta", kModel)});
  }
  void TearDown() override {
    // Clearing the factory matters most: a test may register a lambda that refers to its own local
    // variables, which must not be called once the test is over.
    setStemModelDirectory("");
    setModelCatalogue({});
    setNeuralSeparatorFactory({});
  }
  fs::path file(const std::string& id) const { return dir_ / "models" / (id + ".zelmodel"); }

  test::TempDir dir_;
};

TEST_F(StemModelStoreTest, StatusFollowsTheFileOnDisk) {
  std::vector<uint8_t> other = kModel;
  other[0] = 'M';
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    bool write;
    // The plain status compares only the size, the checked one also the hash. Changing the first
    // letter keeps all 11 bytes, so that file counts as installed until it is hashed.
    ModelStatus plain;
    ModelStatus checked;
  } cases[] = {
      {"exact", kModel, true, ModelStatus::installed, ModelStatus::installed},
      {"one byte short",
       {kModel.begin(), kModel.end() - 1},
       true,
       ModelStatus::damaged,
       ModelStatus::damaged},
      {"one byte long",
       [] {
         auto b = kModel;
         b.push_back(0);
         return b;
       }(),
       true, ModelStatus::damaged, ModelStatus::damaged},
      {"other content", other, true, ModelStatus::installed, ModelStatus::damaged},
      {"missing", {}, false, ModelStatus::missing, ModelStatus::missing},
  };
  fs::create_directories(dir_ / "models");
  for (const auto& c : cases) {
    // Removes the previous row's file, without which the last row would not find the model
    // missing.
    fs::remove(file("alpha"));
    if (c.write) writeBytes(file("alpha"), c.bytes);
    EXPECT_EQ(modelStatus("alpha", false), c.plain) << c.name;
    EXPECT_EQ(modelStatus("alpha", true), c.checked) << c.name;
  }
  // A matching file is not enough; the id must also be in the catalogue.
  writeBytes(file("gamma"), kModel);
  EXPECT_EQ(modelStatus("gamma", false), ModelStatus::missing);  // not in the catalogue
  setStemModelDirectory("");
  EXPECT_EQ(modelStatus("alpha", false), ModelStatus::missing);
  EXPECT_EQ(modelPath("alpha"), "");
}

TEST_F(StemModelStoreTest, InstallChecksInOrder) {
  std::vector<uint8_t> corrupt = kModel;
  corrupt.back() = '!';
  // Rows follow the order of the checks. The first three share null data and a length of 3, yet
  // each reports a different problem, the earliest one. The short row has 10 bytes of 11, and the
  // corrupt row has the right size, so only its hash can give it away.
  const struct {
    const char* name;
    std::string id;
    std::string folder;
    const uint8_t* data;
    size_t length;
    const char* error;
  } cases[] = {
      {"unknown", "gamma", "models", nullptr, 3, "no such model in the catalogue"},
      {"no folder", "alpha", "", nullptr, 3, "no model directory set"},
      {"no data", "alpha", "models", nullptr, 3, "no data"},
      {"short", "alpha", "models", kModel.data(), kModel.size() - 1,
       "wrong size: the download is incomplete"},
      {"corrupt", "alpha", "models", corrupt.data(), corrupt.size(),
       "hash mismatch: the download is corrupt"},
      {"folder is a file", "alpha", "plain-file", kModel.data(), kModel.size(),
       "cannot write to the model directory"},
  };
  // An ordinary file where the folder should be, so that the checks pass but writing cannot.
  writeBytes(dir_ / "plain-file", {1});
  for (const auto& c : cases) {
    setStemModelDirectory(c.folder.empty() ? "" : (dir_ / c.folder).string());
    // Starts with old text, to show that each failure replaces the message.
    std::string error = "stale";
    EXPECT_FALSE(installModel(c.id, c.data, c.length, error)) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
    EXPECT_FALSE(fs::exists(file("alpha"))) << c.name;
    EXPECT_FALSE(fs::exists(fs::path(file("alpha").string() + ".part"))) << c.name;
  }
}

TEST_F(StemModelStoreTest, InstallWritesTheCheckedFileAndRemoveDeletesIt) {
  std::string error;
  ASSERT_TRUE(installModel("beta", kModel.data(), kModel.size(), error)) << error;
  EXPECT_EQ(error, "");
  EXPECT_EQ(modelStatus("beta", true), ModelStatus::installed);
  EXPECT_EQ(installedModelPath("beta"), file("beta").string());
  // Alpha comes first in the catalogue but has no file, so it is passed over.
  EXPECT_EQ(firstInstalledModel(), "beta");

  // Hashes the installed file with an outside tool, so the check does not rest on the store's own
  // code.
  FILE* pipe = popen(("sha256sum '" + file("beta").string() + "'").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char digest[65] = {};
  ASSERT_EQ(fread(digest, 1, 64, pipe), 64u);
  pclose(pipe);
  EXPECT_EQ(std::string(digest), entryFor("beta", kModel).sha256);

  ASSERT_TRUE(installModel("beta", kModel.data(), kModel.size(), error));  // replaces
  EXPECT_TRUE(removeModel("beta"));
  // The file is already gone, and removing nothing counts as failure.
  EXPECT_FALSE(removeModel("beta"));
  EXPECT_EQ(firstInstalledModel(), "");
}

TEST_F(StemModelStoreTest, IdsThatAreNotPlainFileNamesNeverTouchTheDisk) {
  const std::string ids[] = {"../x", "a/b", "..", "a..b", "/abs", "sp ace"};
  for (const std::string& id : ids) {
    // The entry is in the catalogue this time, so only the form of the id can be the reason for
    // refusing it.
    setModelCatalogue({entryFor(id, kModel)});
    EXPECT_EQ(modelPath(id), "") << id;
    std::string error;
    EXPECT_FALSE(installModel(id, kModel.data(), kModel.size(), error)) << id;
    EXPECT_EQ(error, "no such model in the catalogue") << id;
    EXPECT_FALSE(removeModel(id)) << id;
  }
  // Where "../x" would have ended up, one level above the models folder.
  EXPECT_FALSE(fs::exists(dir_ / "x.zelmodel"));
  // Single dots, hyphens and underscores are fine; it is two dots in a row, as in "a..b" above,
  // that are refused.
  EXPECT_TRUE(isSafeModelId("htdemucs_ft-v4.1"));
}

TEST(ModelManifestTest, RoundTrip) {
  ModelEntry full = entryFor("alpha", kModel);
  full.version = "4.1";
  full.url = "https://example.org/alpha.zelmodel";
  full.note = "four stems";
  // The second entry has no version, url or note, so the round trip covers empty fields too.
  const std::vector<ModelEntry> entries = {full, entryFor("b", {1, 2})};
  const std::string text = writeModelManifest(entries);
  // Searching backwards from position 0 can only match at the very start, so this checks the
  // opening lines.
  EXPECT_EQ(text.rfind("# ZEL stem model manifest\n\nid alpha\n", 0), 0u);
  std::vector<ModelEntry> read;
  EXPECT_TRUE(parseModelManifest(text, read));
  EXPECT_EQ(read, entries);
  std::string crlf;
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  // Parsed into the same vector, which must be replaced and not added to, or there would be four
  // entries.
  EXPECT_TRUE(parseModelManifest(crlf, read));
  EXPECT_EQ(read, entries);
}

TEST(ModelManifestTest, BadLinesAndEntriesAreReported) {
  const std::string digest(64, 'a');
  const std::string good = "id good\nbytes 5\nsha256 " + digest + "\n";
  const struct {
    const char* name;
    std::string text;
    // Whether the whole text was without fault. It is separate from the number of entries, because
    // a faulty entry is dropped while good ones around it are kept: "63 digits" reports false and
    // still yields one.
    bool ok;
    size_t entries;
  } cases[] = {
      {"name before id", "name x\n\n" + good, false, 1},
      {"63 digits", "id a\nbytes 5\nsha256 " + digest.substr(1) + "\n\n" + good, false, 1},
      {"upper case digest", "id a\nbytes 5\nsha256 " + std::string(64, 'A') + "\n", true, 1},
      {"non-hex digest", "id a\nbytes 5\nsha256 " + std::string(64, 'g') + "\n", false, 0},
      {"parent id", "id ../x\nbytes 5\nsha256 " + digest + "\n\n" + good, false, 1},
      {"slash id", "id a/b\nbytes 5\nsha256 " + digest + "\n", false, 0},
      {"dots id", "id ..\nbytes 5\nsha256 " + digest + "\n", false, 0},
      {"bytes past 64 bits", "id a\nbytes 18446744073709551616\nsha256 " + digest + "\n", false, 0},
      {"largest bytes", "id a\nbytes 18446744073709551615\nsha256 " + digest + "\n", true, 1},
      {"no bytes", "id a\nsha256 " + digest + "\n", false, 0},
      {"line without a space", good + "bogus\n", false, 1},
      {"unknown key", good + "colour red\n", false, 1},
      {"comments and blanks", "# x\n\n\n" + good + "\n# y\n", true, 1},
      {"empty", "", true, 0},
  };
  for (const auto& c : cases) {
    // Starts with one entry, so a parser that did not clear the list would give 1 for the empty
    // text. The two long numbers in the table are 2^64, which does not fit in 64 bits, and 2^64 -
    // 1, which just does.
    std::vector<ModelEntry> entries = {ModelEntry{}};
    EXPECT_EQ(parseModelManifest(c.text, entries), c.ok) << c.name;
    EXPECT_EQ(entries.size(), c.entries) << c.name;
  }
  std::vector<ModelEntry> entries;
  parseModelManifest("id a\nbytes 5\nsha256 " + std::string(64, 'A') + "\n", entries);
  // Upper case digits are accepted but stored in lower case, the form sha256Hex gives, so that
  // digests can be compared as text.
  EXPECT_EQ(entries.at(0).sha256, std::string(64, 'a'));
}

TEST_F(StemModelStoreTest, SelectionFallsBackToSpectral) {
  std::string error;
  int factoryCalls = 0;
  // Counts its calls and checks that it is given the id together with the full path of the
  // installed file.
  const auto neural = [&](const std::string& id, const std::string& path) {
    ++factoryCalls;
    EXPECT_EQ(id, "alpha");
    EXPECT_EQ(path, file("alpha").string());
    return std::unique_ptr<IStemSeparator>(std::make_unique<FakeNeural>());
  };
  EXPECT_EQ(makeStemSeparator(1)->quality(), 0);  // nothing registered or installed
  setNeuralSeparatorFactory(neural);
  EXPECT_FALSE(neuralStemsAvailable());
  EXPECT_EQ(makeStemSeparator(1)->quality(), 0);  // no model installed
  ASSERT_TRUE(installModel("alpha", kModel.data(), kModel.size(), error));
  EXPECT_TRUE(neuralStemsAvailable());
  EXPECT_EQ(makeStemSeparator(1)->quality(), 1);
  EXPECT_EQ(makeStemSeparator(0)->quality(), 0);
  // A quality other than 1 gets the spectral separator, even with a model ready.
  EXPECT_EQ(makeStemSeparator(2)->quality(), 0);
  // Only the request for quality 1 with a model installed reached the factory; asking whether
  // neural stems are available did not.
  EXPECT_EQ(factoryCalls, 1);
  // A factory may give back nothing, for instance when a model will not load, and the caller still
  // gets a working separator.
  setNeuralSeparatorFactory(
      [](const std::string&, const std::string&) { return std::unique_ptr<IStemSeparator>(); });
  EXPECT_EQ(makeStemSeparator(1)->quality(), 0);
  // The model file is still on disk, but without an entry it no longer counts.
  setModelCatalogue({});
  EXPECT_FALSE(neuralStemsAvailable());
}

// A model changed after its install is checked again when it is used: a
// tampered one is refused with the install's sentence, and stems fall back to
// the spectral separator.
TEST_F(StemModelStoreTest, ATamperedModelIsRefusedWhenUsed) {
  std::string error;
  setNeuralSeparatorFactory([](const std::string&, const std::string&) {
    return std::unique_ptr<IStemSeparator>(std::make_unique<FakeNeural>());
  });
  ASSERT_TRUE(installModel("alpha", kModel.data(), kModel.size(), error));
  std::string refusal;
  EXPECT_EQ(verifiedModelPath("alpha", refusal), file("alpha").string());
  EXPECT_EQ(makeStemSeparator(1)->quality(), 1);

  std::vector<uint8_t> tampered = kModel;
  // Same length as before, so the size check passes and the hash has to catch it.
  tampered[0] = 'M';
  writeBytes(file("alpha"), tampered);
  EXPECT_EQ(verifiedModelPath("alpha", refusal), "");
  EXPECT_EQ(refusal, "hash mismatch: the download is corrupt");
  EXPECT_EQ(makeStemSeparator(1)->quality(), 0);

  // Now 12 bytes against 11, and the hash is wrong as well. The size is compared first, so its
  // message is the one reported, the same text as for a file that is too short.
  tampered.push_back('!');
  writeBytes(file("alpha"), tampered);
  EXPECT_EQ(verifiedModelPath("alpha", refusal), "");
  EXPECT_EQ(refusal, "wrong size: the download is incomplete");

  // Installing again replaces the altered file, and the next successful check clears the old
  // refusal.
  ASSERT_TRUE(installModel("alpha", kModel.data(), kModel.size(), error));
  EXPECT_EQ(verifiedModelPath("alpha", refusal), file("alpha").string());
  EXPECT_EQ(refusal, "");
}

}  // namespace
}  // namespace zel
