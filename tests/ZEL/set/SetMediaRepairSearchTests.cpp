/*
 * Searches real temporary folders for files that could replace a set's unavailable sources. Each
 * test builds a document with setOf(), lays out files with placeTone() or writeBytes(), runs the
 * search and then looks at the replacements found, the messages for the sources left over, and the
 * counts of the walk. The paths under /gone stand for lost files, and matching goes by their last
 * part, the filename. A file with the right name still has to cover the clip's trim before it
 * counts as a replacement.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QLocale>
#include <thread>

#include "ZEL/set/CountText.h"
#include "ZEL/set/MediaFixtures.h"
#include "ZEL/set/SetMediaRepair.h"
#include "support/TestFolders.h"

namespace zel::test {
namespace {

namespace Repair = SetMediaRepair;
using Doc = SetDocumentModel;

QString text(const fs::path& path) {
  return QString::fromStdString(path.string());
}

// Unavailable audio sources, each used by one clip of `outSeconds`.
Doc setOf(const QList<std::pair<QString, double>>& sources) {
  Doc doc;
  int n = 0;
  for (const auto& [path, outSeconds] : sources) {
    const QString id = QStringLiteral("M%1").arg(++n);
    doc.media.append(
        Doc::Media(path, QStringLiteral("Source %1").arg(n), outSeconds, 0, Doc::Kind::audio, id));
    doc.clips.append(Doc::Clip(id, "L", 0, 0, outSeconds));
  }
  return doc;
}

void placeTone(const fs::path& at) {
  fs::create_directories(at.parent_path());
  // copy_file() throws if the target is already there, so a test can place a tone only once at
  // each path.
  fs::copy_file(sharedMedia("tone.wav"), at);
}

QStringList messages(const Repair::ScanResult& result) {
  QStringList out;
  for (const Repair::Issue& issue : result.issues) out << issue.message;
  return out;
}

// The default limit of 100 entries is far above what the small folders hold. The empty last
// argument is a stop token that never asks for a stop.
Outcome<Repair::ScanResult> search(const Doc& doc, const fs::path& folder, int64_t limit = 100) {
  return Repair::searchFolder(doc, QUrl::fromLocalFile(text(folder)), limit, {});
}

// The folder does not exist, yet the search succeeds: with no unavailable source there is nothing
// to look for, and the folder is not examined.
TEST(SetMediaFolderSearch, NothingUnavailableNeedsNoFolder) {
  const auto result = search(Doc(), "/no/such/folder");
  ASSERT_TRUE(result.ok());
  EXPECT_TRUE(result.value().complete);
  EXPECT_EQ(result.value().scannedEntries, 0);
  EXPECT_TRUE(result.value().issues.isEmpty());
}

TEST(SetMediaFolderSearch, RefusesFoldersItCannotSearch) {
  TempDir dir;
  writeBytes(dir / "file", "x");
  fs::create_directory(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "link");
  // One lost source is needed here, because a document without any would succeed before the folder
  // is looked at.
  const Doc doc = setOf({{"/gone/Song.wav", 1}});
  struct Case {
    QUrl folder;
    int64_t limit;
    QString message;
  };
  // A URL that is not local and a limit of 0 share one message. A link is refused even though it
  // leads to a real folder, so the user has to choose the folder itself. For a path that does not
  // exist the system's own text comes through.
  const Case cases[] = {
      {QUrl("https://example.com/"), 10, "Choose a local folder to search."},
      {QUrl::fromLocalFile(text(dir.path())), 0, "Choose a local folder to search."},
      {QUrl::fromLocalFile(text(dir / "file")), 10,
       "Choose a readable folder, not a package or symbolic link."},
      {QUrl::fromLocalFile(text(dir / "link")), 10,
       "Choose a readable folder, not a package or symbolic link."},
      {QUrl::fromLocalFile(text(dir / "none")), 10, "No such file or directory"},
  };
  for (const Case& c : cases) {
    const auto result = Repair::searchFolder(doc, c.folder, c.limit, {});
    ASSERT_FALSE(result.ok()) << c.folder.toString().toStdString();
    EXPECT_EQ(result.error().errorDescription(), c.message);
  }
}

// Song.wav, a folder, a file in it: three entries.
TEST(SetMediaFolderSearch, WalksExactlyTheEntryLimit) {
  TempDir dir;
  placeTone(dir / "Song.wav");
  fs::create_directory(dir / "sub");
  writeBytes(dir / "sub/notes.txt", "");
  const Doc doc = setOf({{"/gone/Song.wav", 1}, {"/gone/Other.wav", 1}});
  // Folders count as entries too. A limit equal to the number of entries still gives a complete
  // walk; only a further entry beyond the limit makes it incomplete.
  const auto walked = search(doc, dir.path(), 3);
  ASSERT_TRUE(walked.ok());
  EXPECT_TRUE(walked.value().complete);
  EXPECT_EQ(walked.value().scannedEntries, 3);
  ASSERT_EQ(walked.value().replacements.size(), 1);
  EXPECT_EQ(walked.value().replacements[0].newPath, text(dir / "Song.wav"));
  EXPECT_EQ(messages(walked.value()), QStringList{"No exact filename match for Other.wav."});

  // The folder's own entries come before those of its subfolders: at the
  // limit, what was found so far is matched.
  const auto stopped = search(doc, dir.path(), 2);
  ASSERT_TRUE(stopped.ok());
  EXPECT_FALSE(stopped.value().complete);
  EXPECT_TRUE(stopped.value().limitReached);
  EXPECT_EQ(stopped.value().scannedEntries, 2);
  ASSERT_EQ(stopped.value().replacements.size(), 1);
  EXPECT_EQ(stopped.value().replacements[0].newPath, text(dir / "Song.wav"));
  EXPECT_EQ(
      messages(stopped.value()),
      QStringList{
          "No exact filename match for Other.wav before the search reached its 2-entry limit. "
          "Choose a smaller folder."});
}

// A file deep down is past the limit; one near the top is found.
TEST(SetMediaFolderSearch, NearestFoldersComeFirstAndTheLimitIsInAsciiDigits) {
  TempDir dir;
  fs::create_directories(dir / "a/b/c");
  // Walked level by level, a is entry 1, and b and Near.wav are entries 2 and 3. The 1,000 files
  // and the folder c in a/b then use up the limit before Deep.wav is reached. A walk that went
  // down into b first could spend the limit without seeing Near.wav.
  for (int i = 0; i < 1000; ++i) writeBytes(dir / "a/b" / std::to_string(i), "");
  placeTone(dir / "a/b/c/Deep.wav");
  placeTone(dir / "a/Near.wav");
  const QLocale before;
  // Under this default locale, number formatting that follows the locale could use other digits
  // and separators, while the message must still say 1,000.
  QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt));
  const auto result =
      search(setOf({{"/gone/Deep.wav", 1}, {"/gone/Near.wav", 1}}), dir.path(), 1000);
  // Put back before the first ASSERT, which may leave the test early and would otherwise pass the
  // Arabic locale on to later tests.
  QLocale::setDefault(before);
  ASSERT_TRUE(result.ok());
  ASSERT_EQ(result.value().replacements.size(), 1);
  EXPECT_EQ(result.value().replacements[0].newPath, text(dir / "a/Near.wav"));
  EXPECT_EQ(
      messages(result.value()),
      QStringList{
          "No exact filename match for Deep.wav before the search reached its 1,000-entry limit. "
          "Choose a smaller folder."});
  EXPECT_EQ(groupedCount(1234567), "1,234,567");
  EXPECT_EQ(groupedCount(50000), "50,000");
  EXPECT_EQ(groupedCount(999), "999");
  EXPECT_EQ(countOf(1, "source", "sources"), "1 source");
  EXPECT_EQ(countOf(0, "source", "sources"), "0 sources");
}

// An unreadable folder (lost+found on any ext4 drive) is skipped and counted;
// the file beside it is found.
TEST(SetMediaFolderSearch, AnUnreadableSubfolderIsSkippedAndCounted) {
  TempDir dir;
  openToOthers(dir.path());
  placeTone(dir / "Song.wav");
  ::chmod((dir / "Song.wav").c_str(), 0644);
  fs::create_directory(dir / "locked");
  ::chmod((dir / "locked").c_str(), 0);
  const Doc doc = setOf({{"/gone/Song.wav", 1}});
  const std::string folder = dir.path().string();
  // Runs as another user because root may read a folder whatever its mode says. The results are
  // packed into one string, which is what comes back from the call.
  const std::string outcome = asOtherUser([&] {
    const auto result = search(doc, folder);
    if (!result.ok()) return "failed: " + result.error().errorDescription().toStdString();
    const Repair::ScanResult& found = result.value();
    return std::to_string(found.replacements.size()) +
           (found.complete ? " complete " : " incomplete ") + std::to_string(found.scannedEntries) +
           " skipped " + std::to_string(found.unreadableFolders) + " " +
           messages(found).join("|").toStdString();
  });
  // One replacement, two entries (Song.wav and the locked folder itself), one folder skipped and
  // no messages. A skipped folder makes the walk incomplete even though the limit was not reached.
  EXPECT_EQ(outcome, "1 incomplete 2 skipped 1 ");
}

TEST(SetMediaFolderSearch, NamesMatchExactlyUnderCanonicalEquivalence) {
  TempDir dir;
  placeTone(dir / "a/Song.wav");
  placeTone(dir / "b/Song.wav");
  placeTone(dir / "c/Song.wav");
  placeTone(dir / "d/song.wav");
  placeTone(dir / "e/.hidden.wav");
  placeTone(dir / "f/Cafe\u0301.wav");  // decomposed on disk
  placeTone(dir / "g/Short.wav");
  fs::create_symlink(dir / "a/Song.wav", dir / "Linked.wav");
  // M1 has three equally good candidates, and none is chosen for the user. M2 differs only in
  // case, which is enough to miss. M3 shows that hidden files are searched. M4 is spelt with other
  // code points than the file on disk but is the same text in Unicode. M5 exists only as a
  // symbolic link, which does not count as a match. M6 is found, but its clip needs 3 s and the
  // tone lasts about 2 s.
  const Doc doc = setOf({{"/gone/Song.wav", 1},
                         {"/gone/SONG.WAV", 1},
                         {"/gone/.hidden.wav", 1},
                         {QString::fromUtf8("/gone/Caf\u00e9.wav"), 1},  // composed in the set
                         {"/gone/Linked.wav", 1},
                         {"/gone/Short.wav", 3}});
  const auto result = search(doc, dir.path());
  ASSERT_TRUE(result.ok());
  EXPECT_TRUE(result.value().complete);
  QStringList matched;
  for (const Repair::Replacement& found : result.value().replacements) matched << found.mediaID;
  EXPECT_EQ(matched, (QStringList{"M3", "M4"}));
  EXPECT_EQ(
      messages(result.value()),
      (QStringList{
          "3 files are named Song.wav. Choose the correct source manually.",
          "No exact filename match for SONG.WAV.", "No exact filename match for Linked.wav.",
          "This source does not cover every existing clip trim. Choose the original or a longer "
          "source."}));
}

TEST(SetMediaFolderSearch, CancellationEndsTheWalkWithoutAResult) {
  TempDir dir;
  for (int i = 0; i < 3000; ++i) writeBytes(dir / ("f" + std::to_string(i)), "");
  const Doc doc = setOf({{"/gone/Song.wav", 1}});
  std::stop_source stop;
  // The stop request races with the search below, so that search may finish first or be cancelled.
  // The test accepts both, but not an error.
  std::jthread canceller([&] { stop.request_stop(); });
  const auto during =
      Repair::searchFolder(doc, QUrl::fromLocalFile(text(dir.path())), 100000, stop.get_token());
  // Joining first makes sure the stop has been requested, so the second search starts with a
  // stopped token and must report cancellation.
  canceller.join();
  const auto after =
      Repair::searchFolder(doc, QUrl::fromLocalFile(text(dir.path())), 100000, stop.get_token());
  EXPECT_TRUE(after.cancelled());
  EXPECT_TRUE(during.ok() || during.cancelled());
}

}  // namespace
}  // namespace zel::test
