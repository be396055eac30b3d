/*
 * Checks the export of a set document as a rekordbox XML playlist from three sides: against a
 * stored text, with xmllint, and by reading it back with the program's own collection reader. The
 * fixture builds one small set with real files on disk, and each test exports it, sometimes after
 * changing it. Refused exports must give an exact message and leave the destination untouched. The
 * last test covers the location and escaping helpers on their own.
 */
#include "sets/RekordboxXmlExport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "library/rekordbox/RekordboxXml.h"
#include "library/rekordbox/XmlReader.h"
#include "sets/SetFixtures.h"
#include "support/TestFolders.h"
#include "support/TestMedia.h"

namespace zel {
namespace {

namespace fs = std::filesystem;
using test::readTextFile;

// getline treats a final newline as an end, not as one more line, so this can't tell whether it is
// there. The golden test checks it separately.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Two audio files (one named with a blank and an ampersand) and a video clip;
// clips out of timeline order, two of them at the same beat.
class RekordboxXmlExportTests : public ::testing::Test {
 protected:
  void SetUp() override {
    // Symbolic links are resolved first, because the tests compare full paths with the exported
    // ones.
    folder_ = fs::canonical(dir_.path());
    fs::create_directories(folder_ / "Music");
    ASSERT_TRUE(test::makeSineFile(folder_ / "Music" / "two.wav", 0.2));
    fs::copy_file(folder_ / "Music" / "two.wav", folder_ / "Music" / "one track&.wav");
    fs::copy_file(folder_ / "Music" / "two.wav", folder_ / "Music" / "clip.mp4");
    set_.id = "set";
    set_.name = "Night & Day";
    set_.folder = folder_.string();
    // The first and third paths are relative to the set's folder, the second is absolute. The
    // first title holds a tab and the characters XML must escape.
    set_.media = {{"m1", "Music/one track&.wav", "One\t& <Only> \"live\" it's", 200.2, 127.5, 0},
                  {"m2", (folder_ / "Music" / "two.wav").string(), "Two", 200.0, 0.0, 0},
                  {"m3", "Music/clip.mp4", "Clip", 10.0, 0.0, 1}};
    set_.lanes = {{"a", "Audio 1", 0}, {"b", "Audio 2", 0}, {"v", "Video 1", 1}};
    // In playlist order this is c2 and c3 at beat 0, then c1 at beat 32; c4 lies on the video lane
    // and is left out.
    set_.clips = {{"c1", "m2", "a", 32, 0, 10},
                  {"c4", "m3", "v", 0, 0, 10},
                  {"c2", "m1", "a", 0, 0, 10},
                  {"c3", "m2", "b", 0, 0, 10}};
  }

  test::TempDir dir_;
  fs::path folder_;
  SetDocument set_;
};

TEST_F(RekordboxXmlExportTests, WritesTheGoldenLinesAndIsWellFormed) {
  const fs::path out = folder_ / "set.xml";
  std::string error;
  ASSERT_TRUE(exportRekordboxXml(set_, out.string(), &error)) << error;
  std::string golden = readTextFile(test::setDataDir() / "set.xml");
  // The stored text has a placeholder where the temporary folder goes, since that folder differs
  // from run to run. The search starts over after each replacement and ends when none is left.
  for (size_t at; (at = golden.find("{DIR}")) != std::string::npos;) {
    golden.replace(at, 5, folder_.string());
  }
  const auto written = lines(readTextFile(out));
  const auto expected = lines(golden);
  // Stops on a different line count, since the loop indexes both lists by the same number.
  ASSERT_EQ(written.size(), expected.size());
  for (size_t i = 0; i < written.size(); ++i) EXPECT_EQ(written[i], expected[i]) << "line " << i + 1;
  EXPECT_EQ(readTextFile(out).back(), '\n');
  // xmllint must be installed; it exits with 0 only for a well-formed file.
  EXPECT_EQ(std::system(("xmllint --noout '" + out.string() + "'").c_str()), 0);
}

TEST_F(RekordboxXmlExportTests, TheCollectionReaderImportsTheExport) {
  const fs::path out = folder_ / "import.xml";
  std::string error;
  ASSERT_TRUE(exportRekordboxXml(set_, out.string(), &error)) << error;
  const RekordboxXml xml = readRekordboxXmlFile(out.string());
  ASSERT_TRUE(xml.ok) << xml.error;
  ASSERT_EQ(xml.tracks.size(), 2u);
  EXPECT_EQ(xml.tracks[0].location, (folder_ / "Music" / "one track&.wav").string());
  EXPECT_EQ(xml.tracks[0].averageBpm, 127.5);
  // The length of 200.2 seconds is rounded up to whole seconds.
  EXPECT_EQ(xml.tracks[0].totalTime, 201.0);
  EXPECT_EQ(xml.tracks[1].location, (folder_ / "Music" / "two.wav").string());
  ASSERT_EQ(xml.playlists.children.size(), 1u);
  EXPECT_EQ(xml.playlists.children[0].name, "Night & Day");
  // The second track is used by two clips, so it appears once in the collection but twice in the
  // playlist.
  EXPECT_EQ(xml.playlists.children[0].trackKeys, (std::vector<int32_t>{1, 2, 2}));
}

// U+FFFE and U+FFFF are valid UTF-8 but no XML 1.0 characters: a title
// holding them is exported without them and xmllint finds the file well-formed.
TEST_F(RekordboxXmlExportTests, CharactersXmlDoesNotAllowAreDropped) {
  // Only the bad character goes; the blanks on both sides of it stay, which is why the name read
  // back has two.
  set_.name = "Night \xEF\xBF\xBF Day";
  set_.media[0].title = "One\xEF\xBF\xBE\xE6\x97\xA5";
  const fs::path out = folder_ / "odd.xml";
  std::string error;
  ASSERT_TRUE(exportRekordboxXml(set_, out.string(), &error)) << error;
  EXPECT_EQ(std::system(("xmllint --noout '" + out.string() + "' 2>/dev/null").c_str()), 0);
  const RekordboxXml xml = readRekordboxXmlFile(out.string());
  ASSERT_TRUE(xml.ok) << xml.error;
  EXPECT_EQ(xml.tracks[0].name, "One\xE6\x97\xA5");
  EXPECT_EQ(xml.playlists.children[0].name, "Night  Day");
}

TEST_F(RekordboxXmlExportTests, RefusalsLeaveNoFile) {
  struct Case {
    const char* name;
    std::function<void(SetDocument&)> change;
    std::string message;
  };
  // Each change works on a fresh copy of the set, so the cases don't affect one another. The
  // second clip is the video one, and keeping it alone leaves nothing to export. Without a folder,
  // the first relative path can't be resolved, and the message names that media by its title.
  const Case cases[] = {
      {"invalid set", [](SetDocument& s) { s.baseBpm = 500; }, "Base BPM must be between 20 and 400."},
      {"video only", [](SetDocument& s) { s.clips = {s.clips[1]}; },
       "Add at least one audio clip before exporting a rekordbox playlist."},
      {"missing media", [](SetDocument& s) { s.media[0].path = "Music/gone.wav"; },
       "Media is missing or unreadable: Music/gone.wav"},
      {"no folder", [](SetDocument& s) { s.folder.clear(); },
       "Relative media needs a saved document location: One\t& <Only> \"live\" it's"},
  };
  const fs::path out = folder_ / "refused.xml";
  for (const Case& c : cases) {
    SetDocument set = set_;
    c.change(set);
    std::string error;
    EXPECT_FALSE(exportRekordboxXml(set, out.string(), &error)) << c.name;
    EXPECT_EQ(error, c.message) << c.name;
    // A leftover file would also make the next case fail for the wrong reason, as an existing
    // destination is refused.
    EXPECT_FALSE(fs::exists(out)) << c.name;
  }
  // The stream is a temporary, so the file is written and closed before the export sees it. The
  // set itself is valid here, so only the existing file can cause the refusal.
  std::ofstream(out) << "keep";
  std::string error;
  EXPECT_FALSE(exportRekordboxXml(set_, out.string(), &error));
  EXPECT_EQ(error, "Destination already exists or is unavailable.");
  EXPECT_EQ(readTextFile(out), "keep");
}

TEST(RekordboxLocationTests, EscapesAndReadsBack) {
  // Slashes and the drive's colon stay, backslashes become slashes, and a missing leading slash is
  // added. Bytes outside ASCII are escaped one by one, so é takes two escapes.
  EXPECT_EQ(rekordboxLocation("/a b/c&d%e#f.wav"), "file://localhost/a%20b/c%26d%25e%23f.wav");
  EXPECT_EQ(rekordboxLocation("C:\\Music\\x.wav"), "file://localhost/C:/Music/x.wav");
  EXPECT_EQ(rekordboxLocation("/caf\xC3\xA9"), "file://localhost/caf%C3%A9");
  EXPECT_EQ(rekordboxLocation(""), "file://localhost/");
  for (const std::string path : {"/Music/a b/100% #1 caf\xC3\xA9 \xE2\x80\x93 \xE6\x97\xA5.wav",
                                 "/plain-path_~.mp3"}) {
    EXPECT_EQ(fileUrlToPath(rekordboxLocation(path)), path);
  }
  // The control byte and the tab are dropped, but 7F is kept.
  EXPECT_EQ(xmlEscape("a\"&'<>\x01\tb\xC3\xA9\x7F"), "a&quot;&amp;&apos;&lt;&gt;b\xC3\xA9\x7F");
  // U+FFFD is a legal character and stays, while the stray bytes FF and C3 are dropped as invalid
  // UTF-8. The literal is split because the b would otherwise be read as part of the hex escape.
  EXPECT_EQ(xmlEscape("a\xEF\xBF\xBE\xEF\xBF\xBF\xEF\xBF\xBD\xFF\xC3"
                      "b"),
            "a\xEF\xBF\xBD"
            "b");
}

}  // namespace
}  // namespace zel
