// The bundle and XML exports through the real bridge: bundles checked with
// sha256sum against their sources and read back by the engine, the XML
// checked by xmllint and read by our rekordbox XML reader.

#include <gtest/gtest.h>

#include <QLabel>
#include <QRegularExpression>

#include "ZEL/set/MediaFixtures.h"
#include "ZEL/timeline/TimelineStoreRig.h"
#include "engine/decode/MediaTools.h"
#include "library/rekordbox/RekordboxXml.h"
#include "support/Sha256Sum.h"

namespace zel::test {
namespace {

using Kind = SetDocumentModel::Kind;

QString text(const fs::path& path) {
  return QString::fromStdString(path.string());
}

std::vector<fs::path> entriesOf(const fs::path& folder) {
  std::vector<fs::path> entries;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    entries.push_back(entry.path());
  std::sort(entries.begin(), entries.end());
  return entries;
}

// A WAV on an audio lane and an MP4 on a video lane, each a second long.
class TimelineStoreExports : public testing::Test {
 protected:
  void SetUp() override {
    wav = sharedMedia("tone.wav");
    mp4 = sharedMedia("clip25.mp4");
    if (wav.empty() || mp4.empty()) GTEST_SKIP() << "ffmpeg could not make test media";
    useSources({{text(wav), Kind::audio}, {text(mp4), Kind::video}});
    rig.store.setPanelChooser([this](QFileDialog& panel) {
      const auto* message = panel.findChild<QLabel*>(QStringLiteral("panelMessage"));
      messages.append(message ? message->text() : QString());
      acceptLabels.append(panel.labelText(QFileDialog::Accept));
      proposed.append(panel.selectedFiles().value(0));
      return answer;
    });
  }

  void useSources(const QList<std::pair<QString, Kind>>& sources) {
    rig.store.updateDocument([&sources](SetDocumentModel& set) {
      set.name = QStringLiteral("Live: Side/B");
      set.lanes = {SetDocumentModel::Lane(QStringLiteral("Audio 1"), Kind::audio),
                   SetDocumentModel::Lane(QStringLiteral("Video 1"), Kind::video)};
      set.media.clear();
      set.clips.clear();
      for (const auto& [path, kind] : sources) {
        const SetDocumentModel::Media media(path, QStringLiteral("Source"), 1.0, 0, kind);
        set.media.append(media);
        set.clips.append(SetDocumentModel::Clip(media.id, set.lanes[kind == Kind::video].id,
                                                set.clips.size() * 4.0, 0, 1.0));
      }
    });
  }

  void exportBundleInto(const fs::path& folder) {
    answer = QStringList{text(folder)};
    rig.store.exportPortableBundle();
    rig.finishWrites();
  }

  RealStore rig;
  TempDir dir;
  fs::path wav, mp4;
  std::optional<QStringList> answer;
  QStringList messages, acceptLabels, proposed;
};

TEST(TimelineStoreBundleName, SeparatorsBecomeDashesBeforeARandomSuffix) {
  struct Case {
    QString name;
    QString prefix;
  };
  const Case cases[] = {
      {QStringLiteral("Live: Side/B"), QStringLiteral("Live- Side-B-")},
      {QStringLiteral("a\\b"), QStringLiteral("a-b-")},
      {QString(), QStringLiteral("-")},
      {QStringLiteral("Plain"), QStringLiteral("Plain-")},
      // FAT and exFAT refuse these and control characters.
      {QStringLiteral("a\"b*c<d>e?f|g\th"), QStringLiteral("a-b-c-d-e-f-g-h-")},
      // A leading dot would hide the bundle.
      {QStringLiteral(".x"), QStringLiteral("x-")},
      {QStringLiteral("..hidden.set"), QStringLiteral("hidden.set-")},
      {QStringLiteral("."), QStringLiteral("-")},
  };
  for (const Case& c : cases) {
    const QString name = TimelineStore::bundleFolderName(c.name);
    const QRegularExpression form(QRegularExpression::anchoredPattern(
        QRegularExpression::escape(c.prefix) + QStringLiteral("[0-9A-F]{8}")));
    EXPECT_TRUE(form.match(name).hasMatch()) << name.toStdString();
  }
  EXPECT_NE(TimelineStore::bundleFolderName(QStringLiteral("x")),
            TimelineStore::bundleFolderName(QStringLiteral("x")));
}

// 85 CJK characters are 255 bytes of UTF-8: with the suffix past the limit
// of every file system. The start is kept, a digest of the whole added, and
// the folder can be made.
TEST(TimelineStoreBundleName, ALongNameKeepsItsStartAndGetsADigest) {
  TempDir dir;
  const QString long85 = QString(85, QChar(0x6F14));
  const QString other = QString(84, QChar(0x6F14)) + QChar(0x594F);
  const QString emoji = QString::fromUtf8("\xF0\x9F\x8E\xB5").repeated(70);
  for (const QString& setName : {long85, other, emoji}) {
    const QString name = TimelineStore::bundleFolderName(setName);
    EXPECT_LE(name.toUtf8().size(), 255);
    EXPECT_TRUE(name.startsWith(setName.left(40))) << name.toStdString();
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("-[0-9A-F]{8}-[0-9A-F]{8}$")).match(name).hasMatch());
    EXPECT_TRUE(fs::create_directory(dir / name.toStdString())) << name.toStdString();
  }
  EXPECT_NE(TimelineStore::bundleFolderName(long85).chopped(9),
            TimelineStore::bundleFolderName(other).chopped(9));
  EXPECT_EQ(TimelineStore::bundleFolderName(long85).chopped(9),
            TimelineStore::bundleFolderName(long85).chopped(9));
  const QString fits = QString(80, QChar(0x6F14));
  EXPECT_TRUE(TimelineStore::bundleFolderName(fits).startsWith(fits + QLatin1Char('-')));
  EXPECT_EQ(TimelineStore::bundleFolderName(fits).size(), 80 + 9);
}

TEST_F(TimelineStoreExports, TwoBundlesHoldExactCopiesOfEverySource) {
  const fs::path usb = dir / "usb";
  fs::create_directory(usb);
  exportBundleInto(usb);
  EXPECT_EQ(messages.value(0),
            QStringLiteral("Choose a USB or folder. ZEL creates a new portable bundle with the set "
                           "and every audio/video source. Existing files are never replaced."));
  EXPECT_EQ(acceptLabels.value(0), QStringLiteral("Export ZEL Set"));
  const std::vector<fs::path> first = entriesOf(usb);
  exportBundleInto(usb);
  const std::vector<fs::path> bundles = entriesOf(usb);
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(bundles.size(), 2u);
  EXPECT_FALSE(rig.store.busy());
  const fs::path second = bundles[0] == first[0] ? bundles[1] : bundles[0];
  EXPECT_EQ(rig.store.status().toStdString(),
            "Exported portable ZEL set to " + second.string() + ".");
  for (const fs::path& bundle : bundles) {
    EXPECT_TRUE(bundle.filename().string().starts_with("Live- Side-B-"));
    std::string error;
    const std::optional<std::string> copy =
        rig.bridge->loadNativeSetFile((bundle / "Set.rodudiv").string(), &error);
    ASSERT_TRUE(copy) << error;
    SetDocumentModel read;
    ASSERT_TRUE(SetDocumentModel::readJson(*copy, read));
    ASSERT_EQ(read.media.size(), 2);
    EXPECT_EQ(sha256sumOf(read.media[0].path.toStdString()), sha256sumOf(wav));
    EXPECT_EQ(sha256sumOf(read.media[1].path.toStdString()), sha256sumOf(mp4));
    EXPECT_TRUE(read.media[1].path.startsWith(text(bundle)));
  }
}

// A set may name any file; only media of each item's kind leave the machine.
TEST_F(TimelineStoreExports, ASourceThatIsNotMediaOfItsKindStopsTheExport) {
  const fs::path key = writeBytes(dir / "id_rsa", "-----BEGIN OPENSSH PRIVATE KEY-----\n");
  struct Case {
    const char* name;
    QList<std::pair<QString, Kind>> sources;
    QString status;
  };
  const Case cases[] = {
      {"a key",
       {{text(wav), Kind::audio}, {text(key), Kind::audio}},
       QStringLiteral("Export failed: ") + text(key) +
           QStringLiteral(": This file cannot be read as media.")},
      {"a missing file",
       {{text(dir / "gone.wav"), Kind::audio}},
       QStringLiteral("Export failed: ") + text(dir / "gone.wav") +
           QStringLiteral(": The source file is missing.")},
      {"audio as video",
       {{text(wav), Kind::video}},
       QStringLiteral("Export failed: ") + text(wav) +
           QStringLiteral(": Choose a file with a readable video track.")},
      {"a folder",
       {{text(dir.path()), Kind::audio}},
       QStringLiteral("Export failed: ") + text(dir.path()) +
           QStringLiteral(": The source is not a regular file.")},
  };
  const fs::path usb = dir / "usb";
  fs::create_directory(usb);
  for (const Case& c : cases) {
    useSources(c.sources);
    exportBundleInto(usb);
    EXPECT_EQ(rig.store.status(), c.status) << c.name;
    EXPECT_TRUE(entriesOf(usb).empty()) << c.name << ": nothing is copied";
    EXPECT_FALSE(rig.store.busy());
  }
}

TEST_F(TimelineStoreExports, TheEnginesRefusalIsShownAndACancelledPanelDoesNothing) {
  exportBundleInto(dir / "not-there");
  EXPECT_TRUE(rig.store.status().startsWith(QStringLiteral("Export failed: ")));
  EXPECT_TRUE(rig.store.status().contains(text(dir / "not-there")))
      << rig.store.status().toStdString();
  const QString status = rig.store.status();
  answer.reset();
  rig.store.exportPortableBundle();
  rig.store.exportRekordboxXml();
  rig.finishWrites();
  EXPECT_EQ(rig.store.status(), status);
  EXPECT_FALSE(rig.store.busy());
}

TEST_F(TimelineStoreExports, TheXmlListsTheAudioClipsAndNeverReplacesAFile) {
  const fs::path xml = dir / "Live.xml";
  answer = QStringList{text(xml)};
  rig.store.exportRekordboxXml();
  EXPECT_TRUE(rig.store.busy());
  rig.finishWrites();
  EXPECT_FALSE(rig.store.busy());
  EXPECT_TRUE(proposed.value(0).endsWith(QStringLiteral("Live: Side/B.xml")))
      << proposed.value(0).toStdString();
  EXPECT_TRUE(messages.value(0).startsWith(QStringLiteral("Device Library via rekordbox: ")));
  EXPECT_EQ(rig.store.status(),
            QStringLiteral("Saved XML handoff. Import it into rekordbox, then export Device "
                           "Library to USB there. Native timeline/video remain in .rodudiv."));
  EXPECT_TRUE(runQuietly("xmllint --noout '" + xml.string() + "'"));
  const RekordboxXml read = readRekordboxXmlFile(xml.string());
  ASSERT_TRUE(read.ok) << read.error;
  ASSERT_EQ(read.tracks.size(), 1u);
  EXPECT_EQ(read.tracks[0].location, wav.string());
  ASSERT_EQ(read.playlists.children.size(), 1u);
  EXPECT_EQ(read.playlists.children[0].name, "Live: Side/B");
  // Entries are keyed by track id, as rekordbox's own collections are.
  EXPECT_EQ(read.playlists.children[0].trackKeys, std::vector<int32_t>{read.tracks[0].trackId});

  const std::string before = readWholeFile(xml);
  rig.store.exportRekordboxXml();
  rig.finishWrites();
  EXPECT_EQ(rig.store.status(),
            QStringLiteral("XML export failed: Destination already exists or is unavailable."));
  EXPECT_EQ(readWholeFile(xml), before);

  useSources({{text(mp4), Kind::video}});
  answer = QStringList{text(dir / "video.xml")};
  rig.store.exportRekordboxXml();
  rig.finishWrites();
  EXPECT_EQ(rig.store.status(),
            QStringLiteral("XML export failed: Add at least one audio clip before exporting a "
                           "rekordbox playlist."));
}

TEST(TimelineStoreExportGate, ExportsProceedDuringARunButNotWhileBusyOrCalibrating) {
  FakeStore rig;
  int panels = 0;
  rig.store.setPanelChooser([&panels](QFileDialog&) {
    ++panels;
    return std::optional<QStringList>();
  });
  rig.bridge.run.active = true;
  rig.store.refreshNativeRun();
  ASSERT_TRUE(rig.store.active());
  rig.store.exportPortableBundle();
  rig.store.exportRekordboxXml();
  EXPECT_EQ(panels, 2);
  rig.store.setBusy(true);
  rig.store.exportPortableBundle();
  rig.store.exportRekordboxXml();
  rig.store.setBusy(false);
  TimelineStoreTestAccess::setCalibrationSession(rig.store, true);
  rig.store.exportPortableBundle();
  rig.store.exportRekordboxXml();
  EXPECT_EQ(panels, 2);
}

}  // namespace
}  // namespace zel::test
