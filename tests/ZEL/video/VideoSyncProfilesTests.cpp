/*
 * Checks how a video offset and a PA delay are kept for each pairing of display and audio route. A
 * display identity and a route become a text key, VideoSyncProfiles looks the key up in the
 * settings and falls back to the legacy values when nothing is stored, and VideoOutput copies the
 * result into its live values. From there the offset goes to the bridge and the delay to a
 * callback. The fixtures build on each other: the first gives a settings file, the second adds an
 * output on a recording bridge with a route already selected.
 */
#include <gtest/gtest.h>

#include <QByteArray>
#include <QGuiApplication>
#include <cmath>
#include <optional>

#include "ZEL/AppRig.h"
#include "ZEL/video/VideoDisplays.h"
#include "ZEL/video/VideoOutput.h"
#include "ZEL/video/VideoSyncProfiles.h"

namespace zel {
namespace {

// Turns a key back into its JSON so that a failing case prints readable text. An absent key
// becomes "none", which no JSON array can equal, so one string column covers both outcomes.
QString decodedKey(const std::optional<QString>& key) {
  return key ? QString::fromUtf8(QByteArray::fromBase64(key->toLatin1())) : QStringLiteral("none");
}

// Only the signature varies between cases; the other four fields show up in each expected key as
// "usb\/dev 1", "48000.0", "256" and "2".
VideoSyncAudioRoute route(const QString& signature) {
  return {QStringLiteral("usb/dev 1"), 48000, 256, 2, signature};
}

TEST(VideoSyncKeyTest, TenTextsAsCompactJsonThenBase64) {
  struct Case {
    std::optional<VideoDisplayIdentity> display;
    std::optional<VideoSyncAudioRoute> route;
    QString json;
  };
  const VideoDisplayIdentity display{QStringLiteral("DP-1 S123"), 1920, 1080, 60};
  // The key is what saved profiles are found by, so its exact text matters down to the escaped
  // slash: a different spelling would leave stored profiles unreachable. Sizes below zero become 0
  // (-3 gives "0"), refresh rates are rounded to two decimals (119.8804 gives "119.88"), and 0,
  // NaN and 10000 all give "0.0". A blank display name, no display or no route gives no key at
  // all.
  const std::vector<Case> cases = {
      {display, route(QStringLiteral("external")),
       R"(["v1","DP-1 S123","1920","1080","60.0","usb\/dev 1","48000.0","256","2","external"])"},
      {VideoDisplayIdentity{QStringLiteral("A"), 0, -3, 59.94},
       route(QStringLiteral("split:pa1:booth0")),
       R"(["v1","A","0","0","59.94","usb\/dev 1","48000.0","256","2","split:pa1:booth0"])"},
      {VideoDisplayIdentity{QStringLiteral("A"), 1, 1, 119.8804}, route(QStringLiteral("x")),
       R"(["v1","A","1","1","119.88","usb\/dev 1","48000.0","256","2","x"])"},
      {VideoDisplayIdentity{QStringLiteral("A\"q"), 1, 1, 0}, route(QStringLiteral("x")),
       R"(["v1","A\"q","1","1","0.0","usb\/dev 1","48000.0","256","2","x"])"},
      {VideoDisplayIdentity{QStringLiteral("A"), 1, 1, NAN}, route(QStringLiteral("x")),
       R"(["v1","A","1","1","0.0","usb\/dev 1","48000.0","256","2","x"])"},
      {VideoDisplayIdentity{QStringLiteral("A"), 1, 1, 10000}, route(QStringLiteral("x")),
       R"(["v1","A","1","1","0.0","usb\/dev 1","48000.0","256","2","x"])"},
      {VideoDisplayIdentity{QStringLiteral("  "), 1, 1, 60}, route(QStringLiteral("x")), "none"},
      {std::nullopt, route(QStringLiteral("x")), "none"},
      {display, std::nullopt, "none"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decodedKey(outputIdentityKey(c.display, c.route)), c.json);
  }
  // The same display and device under two signatures must not share a key, or an edit made for one
  // routing would change the other.
  EXPECT_NE(outputIdentityKey(display, route(QStringLiteral("external"))),
            outputIdentityKey(display, route(QStringLiteral("split:pa1:booth0"))));
}

class VideoSyncTest : public ::testing::Test {
 protected:
  // The settings file as a user could have edited it.
  void writeIni(const std::string& text) {
    // The first sync writes out pending changes so that they cannot land on top of the new text
    // later. The stream is a temporary, closed at the end of its statement, so the second sync
    // reads the complete file back in.
    rig.settings.sync();
    std::ofstream(rig.settings.fileName().toStdString()) << text;
    rig.settings.sync();
  }
  test::AppRigBase rig;
};

// Walks one store through two keys and then no key, checking after each save that the other key's
// profile stays as it was.
TEST_F(VideoSyncTest, ProfilesAreSavedPerKeyAndRemovedBackToTheLegacyValues) {
  writeIni("[General]\nzel.videoOutput.offsetMs=40\nzel.videoOutput.paDelayMs=12.5\n");
  VideoSyncProfiles profiles(rig.settings);
  const VideoSyncSettings legacy{40, 12.5};
  EXPECT_EQ(profiles.settings(), legacy);
  const QString external = QStringLiteral("k-external");
  const QString split = QStringLiteral("k-split");
  profiles.select(external);
  // Selecting a key with nothing stored yields the legacy values but writes nothing, so isSaved
  // stays false.
  EXPECT_EQ(profiles.settings(), legacy);
  EXPECT_FALSE(profiles.isSaved());
  profiles.save(40, 12.5);  // equal to the defaults, but not yet saved: written
  EXPECT_TRUE(profiles.isSaved());
  profiles.save(-20, 30);
  EXPECT_EQ(profiles.profile(external), (VideoSyncSettings{-20, 30}));
  profiles.select(split);
  EXPECT_EQ(profiles.settings(), legacy);
  profiles.save(5, 6);
  EXPECT_EQ(profiles.profile(split), (VideoSyncSettings{5, 6}));
  EXPECT_EQ(profiles.profile(external), (VideoSyncSettings{-20, 30}));
  profiles.select(external);
  EXPECT_EQ(profiles.settings(), (VideoSyncSettings{-20, 30}));
  // useDefault removes the selected key's entry alone and returns the values that now apply; the
  // split profile is still there afterwards.
  EXPECT_EQ(profiles.useDefault(), legacy);
  EXPECT_FALSE(profiles.isSaved());
  EXPECT_EQ(profiles.profile(external), std::nullopt);
  EXPECT_EQ(profiles.profile(split), (VideoSyncSettings{5, 6}));
  // Without a key the edits go to the legacy values.
  profiles.select(std::nullopt);
  profiles.save(7, 8);
  // The static read goes to the settings themselves, so it shows that the edit reached the store
  // and not just the object.
  EXPECT_EQ(VideoSyncProfiles::legacyDefaults(rig.settings), (VideoSyncSettings{7, 8}));
  EXPECT_FALSE(profiles.isSaved());
}

TEST_F(VideoSyncTest, StoredValuesCountOnlyAsFiniteNumbers) {
  struct Case {
    std::string profiles;
    std::optional<VideoSyncSettings> found;
  };
  // An entry counts whole or not at all: a good offset of 1 is dropped when the delay beside it is
  // a bool, a string, absent or too large for a double. Finite numbers out of range are kept but
  // clamped, so 5000 becomes 1000 and a delay of -4 becomes 0.
  const std::vector<Case> cases = {
      {R"({"k":{"videoOffsetMs":-20,"paDelayMs":30}})", VideoSyncSettings{-20, 30}},
      {R"({"k":{"videoOffsetMs":5000,"paDelayMs":-4}})", VideoSyncSettings{1000, 0}},
      {R"({"k":{"videoOffsetMs":1,"paDelayMs":true}})", std::nullopt},
      {R"({"k":{"videoOffsetMs":1,"paDelayMs":"30"}})", std::nullopt},
      {R"({"k":{"videoOffsetMs":1}})", std::nullopt},
      {R"({"k":[1,2]})", std::nullopt},
      {R"([1,2])", std::nullopt},
      {R"({"k":{"videoOffsetMs":1,"paDelayMs":1e999}})", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const Case& c : cases) {
    QSettings settings(QString::fromStdString((rig.dir / "p.ini").string()), QSettings::IniFormat);
    settings.setValue(QStringLiteral("zel.videoOutput.syncProfiles.v1"),
                      QString::fromStdString(c.profiles));
    VideoSyncProfiles profiles(settings);
    EXPECT_EQ(profiles.profile(QStringLiteral("k")), c.found) << c.profiles;
  }
  struct Legacy {
    std::string text;
    double offset;
  };
  // One file per case: Qt may keep a file's parsed values when its size and time stay the same.
  int index = 0;
  // Text that is not one finite number falls back to 0, while -3000 is a number and is clamped to
  // -1000. In an INI file Qt reads an unquoted comma as a list separator, so "12,5" is not a
  // single value.
  for (const Legacy& c : {Legacy{"12.5", 12.5}, Legacy{"true", 0}, Legacy{"12,5", 0},
                          Legacy{"1e999", 0}, Legacy{"nan", 0}, Legacy{"-3000", -1000}}) {
    const std::string path = (rig.dir / ("legacy" + std::to_string(index++) + ".ini")).string();
    std::ofstream(path) << "[General]\nzel.videoOutput.offsetMs=" + c.text + "\n";
    QSettings legacy(QString::fromStdString(path), QSettings::IniFormat);
    EXPECT_EQ(VideoSyncProfiles::legacyDefaults(legacy).videoOffsetMilliseconds, c.offset)
        << c.text;
  }
}

class VideoOutputSyncTest : public VideoSyncTest {
 protected:
  // The route and its name are plain fields, so setting them changes nothing until
  // refreshSyncProfile selects the matching profile. The settings hold no sync values yet, so both
  // live values start at 0.
  void SetUp() override {
    output = std::make_unique<VideoOutput>(bridge, rig.settings);
    output->audioSyncRoute = route(QStringLiteral("external"));
    output->audioSyncName = QStringLiteral("USB Audio");
    output->refreshSyncProfile();
  }
  test::RecordingBridge bridge;
  // Declared after the bridge, and the rig sits in the base class, so the output is destroyed
  // before both of the objects it was built on.
  std::unique_ptr<VideoOutput> output;
};

TEST_F(VideoOutputSyncTest, EditsAreClampedSavedAndPassedOn) {
  // The expected profile name is built from the primary screen, so without a screen nothing below
  // can be checked.
  ASSERT_NE(QGuiApplication::primaryScreen(), nullptr);
  EXPECT_EQ(output->syncProfileName(),
            displayName(*QGuiApplication::primaryScreen()) + QStringLiteral(" \u00B7 USB Audio"));
  EXPECT_FALSE(output->syncProfileIsSaved());
  std::vector<double> delays;
  output->setOnPADelayChanged([&](double ms) { delays.push_back(ms); });
  // Setting the callback reports the current delay at once, so a new listener need not ask for it.
  EXPECT_EQ(delays, std::vector<double>{0});
  struct Offset {
    double set, kept;
  };
  // The bridge takes seconds: 1500 is clamped to 1000 ms and arrives as 1.0. NaN becomes 0 and is
  // passed on like any other edit, with one bridge call per edit.
  for (const Offset& c : {Offset{1500, 1000}, Offset{-2000, -1000}, Offset{NAN, 0}}) {
    bridge.videoOffsets.clear();
    output->setOffsetMilliseconds(c.set);
    EXPECT_EQ(output->offsetMilliseconds(), c.kept);
    EXPECT_EQ(bridge.videoOffsets, std::vector<double>{c.kept / 1000});
  }
  EXPECT_TRUE(output->syncProfileIsSaved());
  struct Delay {
    double set, kept;
    std::vector<double> reported;
  };
  // The callback runs only when the kept value changes: -5 is clamped to the 0 already in force
  // and reports nothing, 1200 reports 1000, and a following 1000 is silent.
  for (const Delay& c : {Delay{-5, 0, {}}, Delay{1200, 1000, {1000}}, Delay{1000, 1000, {}},
                         Delay{250, 250, {250}}}) {
    delays.clear();
    output->setPaDelayMilliseconds(c.set);
    EXPECT_EQ(output->paDelayMilliseconds(), c.kept);
    EXPECT_EQ(delays, c.reported) << c.set;
  }
  EXPECT_EQ(output->syncSettings(QStringLiteral("external")), (VideoSyncSettings{0, 250}));
  // Another routing has no profile of its own yet: the legacy values.
  EXPECT_EQ(output->syncSettings(QStringLiteral("split:pa1:booth0")), (VideoSyncSettings{}));
  EXPECT_EQ(output->syncSettings(QStringLiteral("  ")), (VideoSyncSettings{}));
  // Removing the saved adjustment.
  delays.clear();
  // useDefault changes the store alone; applySyncProfile then copies the values into the output,
  // which reports the drop from 250 to 0 once.
  output->syncProfiles().useDefault();
  output->applySyncProfile();
  EXPECT_FALSE(output->syncProfileIsSaved());
  EXPECT_EQ(output->paDelayMilliseconds(), 0);
  EXPECT_EQ(delays, std::vector<double>{0});
}

TEST_F(VideoOutputSyncTest, CopyingAProfileInNeverWritesTheStore) {
  output->setOffsetMilliseconds(30);
  output->setPaDelayMilliseconds(40);
  rig.settings.sync();
  // Taken after the edits are saved, so a write caused by switching routes shows up as a new key
  // or a changed profile text.
  const QStringList keys = rig.settings.allKeys();
  const QVariant stored = rig.settings.value(QStringLiteral("zel.videoOutput.syncProfiles.v1"));
  // Another route selects the legacy values; back again, the profile.
  output->audioSyncRoute = route(QStringLiteral("split:pa1:booth0"));
  output->refreshSyncProfile();
  EXPECT_EQ(output->offsetMilliseconds(), 0);
  output->audioSyncRoute = route(QStringLiteral("external"));
  // Cleared after the switch away, so the one offset recorded is that of the way back: 30 ms, sent
  // as 0.03 s.
  bridge.videoOffsets.clear();
  output->refreshSyncProfile();
  EXPECT_EQ(output->offsetMilliseconds(), 30);
  EXPECT_EQ(bridge.videoOffsets, std::vector<double>{0.03});
  EXPECT_EQ(rig.settings.allKeys(), keys);
  EXPECT_EQ(rig.settings.value(QStringLiteral("zel.videoOutput.syncProfiles.v1")), stored);
  // Without a route there is no key.
  output->audioSyncRoute.reset();
  output->refreshSyncProfile();
  EXPECT_EQ(output->syncProfileName(),
            QStringLiteral("Default sync settings \u00B7 output identity unavailable"));
}

}  // namespace
}  // namespace zel
