// The set document's text round trips through the bridge, checked against the
// real files they make: ffmpeg's media, xmllint for the rekordbox XML and
// sha256sum for the bundle's media copies.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "bridge/BridgeRig.h"
#include "engine/decode/MediaTools.h"
#include "sets/SetFixtures.h"
#include "sets/SetJson.h"
#include "support/Sha256Sum.h"
#include "support/TestMedia.h"

namespace zel {
namespace {

namespace fs = std::filesystem;

// A set folder "show" with "Music/one.wav" referred to relatively and
// "two.wav" outside it referred to absolutely.
class SetText : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(show / "Music");
    if (!test::makeSineFile(show / "Music" / "one.wav", 0.2) ||
        !test::makeSineFile(dir / "two.wav", 0.3)) {
      GTEST_SKIP() << "ffmpeg could not make test media";
    }
    set.id = "text";
    set.name = "Text";
    set.media = {{"m1", "Music/one.wav", "One", 0.2, 0.0, kSetKindAudio},
                 {"m2", (dir / "two.wav").string(), "Two", 0.3, 0.0, kSetKindAudio}};
    set.lanes = {{"a1", "Audio 1", kSetKindAudio}};
    set.clips = {{"c1", "m1", "a1", 0.0, 0.0, 0.2}, {"c2", "m2", "a1", 1.0, 0.0, 0.3}};
  }

  // A failed parse is recorded with the parser's sentence, but the test goes on with whatever the
  // document holds, since ASSERT cannot be used in a function that returns a value.
  SetDocument parsed(const std::string& text) {
    SetDocument document;
    std::string error;
    EXPECT_TRUE(parseSetJson(document, text, &error)) << error;
    return document;
  }

  // Must stay declared before show: members are initialised in declaration order, and show's
  // initialiser reads dir.
  test::TempDir dir;
  fs::path show = dir / "show";
  SetDocument set;
};

TEST_F(SetText, CanonicalTextJoinsRelativeMediaToTheFolder) {
  // A sentinel: an empty string here could not tell a successful call that leaves the text alone
  // from one that clears it.
  std::string error = "untouched";
  const auto text = EngineBridge::canonicalNativeSetText(writeSetJson(set), show.string(), &error);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(error, "untouched") << "written only on failure";
  const SetDocument document = parsed(*text);
  EXPECT_EQ(document.media[0].path, (show / "Music" / "one.wav").string());
  EXPECT_EQ(document.media[1].path, (dir / "two.wav").string());
  EXPECT_EQ(document.clips, set.clips);
}

TEST_F(SetText, AFileLoadsAsCanonicalTextWithAbsoluteMedia) {
  const fs::path file = show / "Show.rodudiv";
  // The stream is a temporary, destroyed at the end of this statement, so the file is flushed and
  // closed before the load opens it.
  std::ofstream(file, std::ios::binary) << writeSetJson(set);
  std::string error;
  const auto text = EngineBridge::loadNativeSetFile(file.string(), &error);
  ASSERT_TRUE(text.has_value()) << error;
  const SetDocument document = parsed(*text);
  // No folder is passed to the load, so Music/one.wav can only have been joined to the folder the
  // file lies in.
  EXPECT_EQ(document.media[0].path, (show / "Music" / "one.wav").string());
  EXPECT_EQ(document.name, "Text");
}

TEST_F(SetText, FailuresCarryTheReadersSentence) {
  SetDocument broken = set;
  // Still valid JSON once written, but clip c1 now names media the set does not hold, so the
  // refusal comes from the set's own rules and not from the syntax.
  broken.clips[0].mediaId = "nowhere";
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"not JSON", "{\"format\":"},
      {"empty", ""},
      {"broken rule", writeSetJson(broken)},
  };
  for (const Case& c : cases) {
    std::string expected;
    SetDocument ignored;
    // The parser supplies the expected sentence, so the test pins no wording: the bridge calls
    // below must hand on this text unchanged.
    ASSERT_FALSE(parseSetJson(ignored, c.text, &expected)) << c.name;
    std::string error;
    EXPECT_FALSE(EngineBridge::canonicalNativeSetText(c.text, show.string(), &error)) << c.name;
    EXPECT_EQ(error, expected) << c.name;
    // Cleared between calls, as a sentence left over from the previous one would satisfy the next
    // comparison.
    error.clear();
    EXPECT_FALSE(
        EngineBridge::exportNativeSetText(c.text, show.string(), (dir / "b").string(), &error))
        << c.name;
    EXPECT_EQ(error, expected) << c.name;
    error.clear();
    EXPECT_FALSE(EngineBridge::exportNativeSetXml(c.text, (dir / "x.xml").string(), &error))
        << c.name;
    EXPECT_EQ(error, expected) << c.name;
    EXPECT_FALSE(EngineBridge::canonicalNativeSetText(c.text, show.string())) << "no error text";
  }
  std::string error;
  EXPECT_FALSE(EngineBridge::loadNativeSetFile((dir / "missing.rodudiv").string(), &error));
  EXPECT_FALSE(error.empty());
}

TEST_F(SetText, TheBundleHoldsExactCopiesOfTheMedia) {
  const fs::path bundle = dir / "Bundle";
  std::string error;
  ASSERT_TRUE(
      EngineBridge::exportNativeSetText(writeSetJson(set), show.string(), bundle.string(), &error))
      << error;
  const auto text = EngineBridge::loadNativeSetFile((bundle / "Set.rodudiv").string(), &error);
  ASSERT_TRUE(text.has_value()) << error;
  const SetDocument copy = parsed(*text);
  // Same order as set.media, because the loop pairs copy and source by index.
  const fs::path sources[] = {show / "Music" / "one.wav", dir / "two.wav"};
  ASSERT_EQ(copy.media.size(), 2u);
  for (size_t i = 0; i < copy.media.size(); ++i) {
    EXPECT_TRUE(fs::path(copy.media[i].path).string().starts_with((bundle / "Media").string()));
    const std::string digest = test::sha256sumOf(copy.media[i].path);
    // Two failed runs would give two empty digests that compare equal, so an empty one has to end
    // the test first.
    ASSERT_FALSE(digest.empty()) << "sha256sum could not run";
    EXPECT_EQ(digest, test::sha256sumOf(sources[i]));
  }
  EXPECT_FALSE(
      EngineBridge::exportNativeSetText(writeSetJson(set), show.string(), bundle.string(), &error))
      << "an existing folder is never written into";
}

TEST_F(SetText, TheRekordboxXmlIsWellFormed) {
  SetDocument absolute = set;
  // The XML export takes no folder argument, so m1 gets its full path before the set is written.
  absolute.media[0].path = (show / "Music" / "one.wav").string();
  const fs::path out = dir / "Set.xml";
  std::string error;
  ASSERT_TRUE(EngineBridge::exportNativeSetXml(writeSetJson(absolute), out.string(), &error))
      << error;
  // xmllint exits with an error when the XML is not well formed; --noout keeps it from printing
  // the document.
  EXPECT_TRUE(test::runQuietly("xmllint --noout '" + out.string() + "'"));
  EXPECT_FALSE(EngineBridge::exportNativeSetXml(writeSetJson(absolute), out.string(), &error))
      << "an existing file is never replaced";
}

// The bridge's folders come from the XDG settings the rig points at a
// temporary folder; the model folder is made, and no model ships.
TEST(StemFolders, CacheAndModelFoldersFollowTheUsersFolders) {
  test::BridgeRig rig;
  // Read after the rig exists, since the rig is what redirects the XDG settings these folders come
  // from.
  const platform::UserFolders folders = platform::userFolders();
  EXPECT_TRUE(fs::is_directory(folders.applicationSupport + "/ZEL/stem-models"));
  EXPECT_FALSE(rig->neuralStemsAvailable());
  EXPECT_EQ(rig->stemPolicy(), 1);
}

TEST(StemFolders, DecksOutsideTheUserInterfaceAreIdle) {
  test::BridgeRig rig;
  // -1 and 8 sit just outside the eight decks of a snapshot; a progress of -1 means that no job
  // runs.
  for (int64_t deck : {-1, 8, 9, 15}) EXPECT_EQ(rig->stemProgressForDeck(deck), -1.0F) << deck;
  EXPECT_FALSE(rig->separateStemsOnDeck(0)) << "not running";
  ASSERT_TRUE(rig->start());
  EXPECT_FALSE(rig->separateStemsOnDeck(9));
  EXPECT_FALSE(rig->separateStemsOnDeck(0)) << "no track";
  rig->cancelStemsOnDeck(9);
  EXPECT_TRUE(rig->pollStems().empty());
}

TEST(VideoIntents, OffsetIsClampedAndNonFiniteValuesIgnored) {
  test::BridgeRig rig;
  struct Case {
    double given;
    double stored;
  };
  // The cases share one bridge, so each starts from the offset the previous one left. -3.0 clamps
  // to -1.0 and NAN then keeps that -1.0; after -0.5 is stored, -INFINITY still reads -0.5, where
  // clamping it would have given -1.0.
  const Case cases[] = {{0.25, 0.25},     {2.5, 1.0},   {-3.0, -1.0},     {NAN, -1.0},
                        {INFINITY, -1.0}, {-0.5, -0.5}, {-INFINITY, -0.5}};
  for (const Case& c : cases) {
    rig->setVideoOffsetSeconds(c.given);
    EXPECT_EQ(rig->nativeSetVideo().policy().offsetSeconds, c.stored) << c.given;
  }
}

}  // namespace
}  // namespace zel
