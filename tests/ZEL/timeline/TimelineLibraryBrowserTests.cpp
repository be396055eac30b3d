// The browser over the real bridge and a collection imported from a rekordbox
// XML: its reads run on the queue's own thread, so the suites are threaded.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <memory>
#include <thread>

#include "ZEL/engine/DesktopEngineModelBridge.h"
#include "ZEL/timeline/LibraryBrowserAccess.h"
#include "ZEL/timeline/LibraryCollectionXml.h"
#include "ZEL/timeline/TimelineLibraryBrowser.h"
#include "platform/audio/VirtualAudioBackend.h"
#include "support/TestFolders.h"

namespace zel {

namespace {

using Access = TimelineLibraryBrowserTestAccess;
using Place = TimelineLibraryNavigation::Place;

// Results reach the browser through the event loop, which needs an application object. Qt keeps
// references to argc and argv, so they are static, and the application is left alive until the
// process ends because later suites use it too.
void ensureApplication() {
  static int argc = 1;
  static char name[] = "zel_timeline_library_tests";
  static char* argv[] = {name, nullptr};
  if (QCoreApplication::instance() == nullptr) new QCoreApplication(argc, argv);
}

// The engine is real, but its audio goes to a virtual backend, so no sound device is needed.
std::unique_ptr<DesktopEngineModelBridge> makeBridge() {
  platform::VirtualAudioConfig config;
  config.paced = false;
  EngineBridgeBackends backends;
  backends.audioSystem = std::make_unique<platform::VirtualAudioBackend>(config);
  backends.folders = platform::userFolders();
  return std::make_unique<DesktopEngineModelBridge>(std::move(backends));
}

std::vector<int64_t> offsetsOf(const TimelineLibraryBrowser& browser) {
  std::vector<int64_t> offsets;
  for (const auto& row : browser.tracks()) offsets.push_back(row.id.offset);
  return offsets;
}

std::vector<int64_t> idsOf(const std::vector<BridgeTrack>& tracks) {
  std::vector<int64_t> ids;
  for (const auto& track : tracks) ids.push_back(track.trackId);
  return ids;
}

// The pointer leads into a static copy of the children and holds until the next call. Because of
// the copy, a test can pass the node to open() while the browser replaces its own list.
const TimelineLibraryNode* childNamed(const TimelineLibraryBrowser& browser,
                                      const std::string& name) {
  static std::vector<TimelineLibraryNode> children;
  children = browser.children();
  for (const auto& node : children) {
    if (node.name == name) return &node;
  }
  return nullptr;
}

// A browser over the real bridge holding the 1,000-track collection.
class TimelineLibraryBrowserThreaded : public testing::Test {
 protected:
  // Runs before the first fixture is built, so the application exists before the bridge and the
  // browser, which are members.
  static void SetUpTestSuite() { ensureApplication(); }
  // The import is complete before a test body starts. A failed ASSERT here makes gtest skip the
  // body.
  void SetUp() override {
    const auto file =
        test::writeLibraryCollection(dir / "collection.xml", test::libraryCollectionXml(1000));
    const BridgeImportSummary summary = bridge->bridge().importRekordboxXml(file.string());
    ASSERT_TRUE(summary.ok) << summary.error;
  }
  // Needed before checking what a read delivers: it waits for the queue and then handles the
  // events that carry the results over.
  void finish() { Access::finishReads(browser); }
  void openNamed(const std::string& name) {
    const TimelineLibraryNode* node = childNamed(browser, name);
    // ASSERT leaves this helper, not the calling test, which goes on and fails at its later checks
    // as well.
    ASSERT_NE(node, nullptr) << name;
    browser.open(*node);
    finish();
  }

  // The order of these members matters: the folders come before the bridge, and the browser comes
  // last, so that it is destroyed first, while the bridge it refers to still exists.
  test::TestFolders folders;
  test::TempDir dir;
  std::unique_ptr<DesktopEngineModelBridge> bridge = makeBridge();
  TimelineLibraryBrowser browser{*bridge};
};

TEST_F(TimelineLibraryBrowserThreaded, StartsAtTheRootAndListsNothingUntilARead) {
  EXPECT_EQ(Access::queueLabel(browser), "zel.set-plan.library");
  // The root is itself a place, so the path holds one entry at the start and never starts out
  // empty.
  EXPECT_EQ(browser.navigation().path, std::vector<Place>{Place{}});
  EXPECT_EQ(browser.title(), "Playlists & folders");
  EXPECT_TRUE(browser.children().empty());
  EXPECT_FALSE(browser.loading());
  browser.resetToRoot();
  // Loading is set within the call, before the read has delivered, and cleared when the result
  // arrives.
  EXPECT_TRUE(browser.loading());
  finish();
  EXPECT_FALSE(browser.loading());
  EXPECT_EQ(browser.collectionCount(), 1000);
  std::vector<std::string> names;
  for (const auto& node : browser.children()) names.push_back(node.name);
  // Top-level entries come in the order of the file, without those inside "Sets". A nameless
  // playlist keeps its empty name here.
  EXPECT_EQ(names, (std::vector<std::string>{"Sets", "Empty", "", "Twice"}));
  EXPECT_TRUE(browser.tracks().empty());
  EXPECT_EQ(browser.page(), (TimelineLibraryPage{0, 0}));
}

TEST_F(TimelineLibraryBrowserThreaded, AllTracksPagesAreClampedAndKeysCarryAbsoluteOffsets) {
  browser.showAllTracks();
  finish();
  struct Case {
    int64_t offset, start;
    size_t rows;
  } cases[] = {{450, 300, 300}, {5000, 900, 100}, {-5, 0, 300}, {600, 600, 300}};
  // Pages hold 300 rows, and an offset is brought to the start of its page: 450 becomes 300, 5000
  // becomes 900, where the last 100 of the 1,000 tracks are, and -5 becomes 0.
  for (const Case& c : cases) {
    browser.load(c.offset);
    finish();
    EXPECT_EQ(browser.page(), (TimelineLibraryPage{c.start, 1000})) << c.offset;
    ASSERT_EQ(browser.tracks().size(), c.rows) << c.offset;
    for (size_t k = 0; k < c.rows; ++k) {
      const auto& row = browser.tracks()[k];
      // The offset counts from the start of the whole list, not of the page, so the first row of
      // the second page carries 300.
      EXPECT_EQ(row.id.offset, c.start + int64_t(k));
      EXPECT_EQ(row.id.trackId, row.track.trackId);
      EXPECT_EQ(row.id.request, browser.request());
    }
  }
  // The last case loaded offset 600, and the label counts from one. The literal is split because a
  // hex escape takes in all hex digits after it and would swallow the 9 of 900.
  EXPECT_EQ(browser.pageLabel(),
            "601\xE2\x80\x93"
            "900 of 1000 tracks");
}

TEST_F(TimelineLibraryBrowserThreaded, NavigatesFoldersPlaylistsAndBack) {
  browser.resetToRoot();
  finish();
  browser.back();  // at the root: stays, reads again
  EXPECT_EQ(browser.navigation().path.size(), 1u);
  finish();
  openNamed("Sets");
  EXPECT_EQ(browser.title(), "Sets");
  EXPECT_FALSE(browser.showsTracks());
  EXPECT_TRUE(browser.tracks().empty());
  EXPECT_EQ(browser.page().total, 0);
  std::vector<std::string> names;
  for (const auto& node : browser.children()) names.push_back(node.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Three hundred", "Three hundred and one", "Deep"}));
  // The XML gives no entry count for this playlist, so 300 comes from its tracks.
  EXPECT_EQ(browser.children()[0].trackCount, 300);

  openNamed("Three hundred and one");
  EXPECT_TRUE(browser.showsTracks());
  EXPECT_EQ(browser.page(), (TimelineLibraryPage{0, 301}));
  browser.nextPage();
  finish();
  // 301 tracks leave a single row for the second page, at offset 300, and ids start at 1, so it is
  // track 301.
  EXPECT_EQ(offsetsOf(browser), std::vector<int64_t>{300});
  EXPECT_EQ(browser.tracks()[0].track.trackId, 301);
  const uint64_t before = browser.request();
  browser.nextPage();  // the last page: no read starts
  EXPECT_EQ(browser.request(), before);
  browser.previousPage();
  finish();
  EXPECT_EQ(browser.page().offset, 0);
  browser.previousPage();
  // Going back from the second page was one read; the further step from the first page starts
  // none.
  EXPECT_EQ(browser.request(), before + 1);

  // A node no longer among the children keeps the path and reads it again.
  const TimelineLibraryNode stale{99, 1, "Gone", false, 1};
  const auto path = browser.navigation().path;
  browser.open(stale);
  EXPECT_EQ(browser.navigation().path, path);
  EXPECT_TRUE(browser.loading());
  finish();
  EXPECT_EQ(browser.page(), (TimelineLibraryPage{0, 301}));

  browser.back();
  finish();
  EXPECT_EQ(browser.title(), "Sets");
  browser.back();
  finish();
  openNamed("");
  // The placeholder belongs to the title alone; the node is still found under its empty name.
  EXPECT_EQ(browser.title(), "(untitled)");
  EXPECT_EQ(idsOf(browser.selectedTracks()), std::vector<int64_t>{});
  browser.back();
  finish();
  openNamed("Empty");
  // An empty playlist still counts as showing tracks, which sets it apart from a folder.
  EXPECT_TRUE(browser.showsTracks());
  EXPECT_EQ(browser.pageLabel(), "0 tracks");
}

TEST_F(TimelineLibraryBrowserThreaded, ATrackHeldTwiceIsTwoRowsAndSelectedTwice) {
  browser.resetToRoot();
  finish();
  openNamed("Twice");
  ASSERT_EQ(browser.tracks().size(), 3u);
  TimelineLibraryBrowser::Selection all;
  for (const auto& row : browser.tracks()) all.insert(row.id);
  // Keys hold the offset and the read besides the track id, so both rows of track 5 fit into the
  // set.
  EXPECT_EQ(all.size(), 3u);
  browser.setSelection(all);
  // Selected tracks come in row order, with the repeated one listed twice.
  EXPECT_EQ(idsOf(browser.selectedTracks()), (std::vector<int64_t>{5, 7, 5}));
  // Every load empties the selection, and the old keys match no new row.
  const auto old = browser.selection();
  browser.load(0);
  EXPECT_TRUE(browser.selection().empty());
  finish();
  // The rows are the same tracks at the same offsets, but their keys carry a newer request number.
  browser.setSelection(old);
  EXPECT_TRUE(browser.selectedTracks().empty());
}

TEST_F(TimelineLibraryBrowserThreaded, OnlyTheLatestOfTwoQuickLoadsPublishes) {
  browser.showAllTracks();
  finish();
  std::vector<std::pair<uint64_t, bool>> published;  // the rows' read, loading then
  // Connected after the first page has arrived, so the lists hold what the two loads below cause
  // and nothing else.
  QObject::connect(&browser, &TimelineLibraryBrowser::pageChanged,
                   [&] { published.emplace_back(browser.request(), browser.loading()); });
  std::vector<bool> loadingSeen;
  QObject::connect(&browser, &TimelineLibraryBrowser::loadingChanged,
                   [&] { loadingSeen.push_back(browser.loading()); });
  browser.load(0);
  const uint64_t first = browser.request();
  // Follows without finish(), so the first read has not been published when the second takes its
  // place; its result has to be dropped.
  browser.load(600);
  finish();
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0].first, first + 1);
  // Each load announces that it is loading, even when one already is, and the end is announced
  // once, for the read that counts.
  EXPECT_EQ(loadingSeen, (std::vector<bool>{true, true, false}));
  EXPECT_EQ(browser.page().offset, 600);
  EXPECT_EQ(browser.tracks().front().id.request, first + 1);
}

TEST_F(TimelineLibraryBrowserThreaded, SuspendingDropsTheReadUnderWay) {
  browser.resetToRoot();
  finish();
  const auto nodes = browser.nodes();
  browser.showAllTracks();
  int pages = 0;
  // Connected after the read was started, so the counter would catch that read's page if it were
  // still published.
  QObject::connect(&browser, &TimelineLibraryBrowser::pageChanged, [&] { ++pages; });
  browser.suspendForRestore();
  // Takes effect within the call, without waiting for the read under way.
  EXPECT_FALSE(browser.loading());
  EXPECT_TRUE(browser.tracks().empty());
  finish();
  EXPECT_EQ(pages, 0);
  EXPECT_TRUE(browser.tracks().empty());
  // What earlier reads delivered, the nodes and the collection count, survives the suspension; the
  // tracks do not.
  EXPECT_EQ(browser.nodes(), nodes);
  EXPECT_EQ(browser.collectionCount(), 1000);
}

// A 20,000-track import on another thread holds the library lock while reads
// queue behind it; the browser goes with reads still queued.
TEST(TimelineLibraryBrowserImportThreaded, ReadsWaitForAnImportAndDieCleanlyWithTheBrowser) {
  ensureApplication();
  test::TestFolders folders;
  test::TempDir dir;
  const auto file =
      test::writeLibraryCollection(dir / "big.xml", test::plainRekordboxXml(20000, 1));
  auto bridge = makeBridge();
  // The thread uses bridge and file by reference, so it has to be joined before either of them
  // goes.
  std::thread importer([&] { EXPECT_TRUE(bridge->bridge().importRekordboxXml(file.string()).ok); });
  {
    // Nothing waits for the import to take the lock first, so the reads may meet it at any stage.
    // No result of this browser is checked; leaving the block with reads queued is the point.
    TimelineLibraryBrowser browser(*bridge);
    browser.showAllTracks();
    browser.load(900);
    browser.resetToRoot();
  }
  // Joined before the second browser reads, so that it finds the complete collection.
  importer.join();
  {
    TimelineLibraryBrowser browser(*bridge);
    browser.showAllTracks();
    Access::finishReads(browser);
    EXPECT_EQ(browser.collectionCount(), 20000);
    EXPECT_EQ(browser.tracks().size(), 300u);
  }
  QCoreApplication::processEvents();  // the dropped results find no browser
}

}  // namespace
}  // namespace zel
