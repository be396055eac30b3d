/*
 * Checks how typed values come out of an INI settings file: from hand-written text, from values
 * set in the same process, and from old key names carried over to present ones. These cases build
 * the file in a temporary folder of their own, while the user-settings case relies on the
 * environment the test main prepares before any test runs.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "ZEL/AppSettings.h"
#include "support/TestFolders.h"

namespace zel::test {
namespace {

TEST(AppSettings, HandWrittenValuesOfTheWrongTypeReadAsEmpty) {
  TempDir dir;
  const auto path = dir / "ZEL.ini";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before QSettings opens it.
  std::ofstream(path) << "[General]\n"
                         "zel.on=true\n"
                         "zel.off=false\n"
                         "zel.yes=yes\n"
                         "zel.one=1\n"
                         "zel.word=setPlan\n"
                         "zel.list=mix, rows\n"
                         "zel.empty=\n";
  QSettings settings(QString::fromStdString(path.string()), QSettings::IniFormat);
  struct BoolCase {
    const char* key;
    std::optional<bool> value;
  };
  // Of these spellings only true and false read as a bool; yes, 1 and a list give nullopt, the
  // same answer as a missing key.
  for (const BoolCase& c :
       {BoolCase{"zel.on", true}, BoolCase{"zel.off", false}, BoolCase{"zel.yes", std::nullopt},
        BoolCase{"zel.one", std::nullopt}, BoolCase{"zel.list", std::nullopt},
        BoolCase{"zel.missing", std::nullopt}}) {
    EXPECT_EQ(settingBool(settings, c.key), c.value) << c.key;
  }
  EXPECT_EQ(settingString(settings, "zel.word"), QStringLiteral("setPlan"));
  // An empty value is still present, so it must stay distinct from the nullopt of a missing key.
  EXPECT_EQ(settingString(settings, "zel.empty"), QString());
  EXPECT_EQ(settingString(settings, "zel.list"), std::nullopt);
  EXPECT_EQ(settingString(settings, "zel.missing"), std::nullopt);
}

TEST(AppSettings, ValuesWrittenInProcessReadBackWithTheirType) {
  TempDir dir;
  QSettings settings(QString::fromStdString((dir / "ZEL.ini").string()), QSettings::IniFormat);
  settings.setValue("zel.flag", true);
  settings.sync();
  QSettings again(settings.fileName(), QSettings::IniFormat);
  // After setValue a QSettings can hand back a real bool instead of the text true, so the reader
  // must accept both forms.
  EXPECT_EQ(settingBool(settings, "zel.flag"), true);
  EXPECT_EQ(settingBool(again, "zel.flag"), true);
}

TEST(AppSettings, UserSettingsLiveUnderTheConfigFolder) {
  const auto settings = openUserSettings();
  EXPECT_TRUE(settings->fileName().endsWith("/ZEL/ZEL.ini"));
  EXPECT_TRUE(settings->fileName().startsWith(qEnvironmentVariable("XDG_CONFIG_HOME")));
}

// A settings file an earlier build wrote keeps working; a key already under
// its present name is not overwritten by its old one.
TEST(AppSettings, KeysAnEarlierBuildWroteAreTakenOverOnce) {
  TempDir dir;
  const auto path = dir / "ZEL.ini";
  std::ofstream(path) << "[General]\n"
                         "zel.macWorkspace=setPlan\n"
                         "zel.macDeckArrangement=rows\n"
                         "zel.macShowFx=false\n"
                         "zel.macSetTimeline=false\n"
                         "zel.macos.librarySources.bookmarks=/music/a, /music/b\n"
                         "zel.macShowRec=true\n"
                         "zel.showRec=false\n";
  {
    // Leaving the inner scope destroys this QSettings, which writes pending changes out before the
    // file is opened again.
    QSettings settings(QString::fromStdString(path.string()), QSettings::IniFormat);
    takeOverRenamedSettings(settings);
  }
  QSettings reread(QString::fromStdString(path.string()), QSettings::IniFormat);
  EXPECT_EQ(settingString(reread, "zel.workspace"), QStringLiteral("setPlan"));
  EXPECT_EQ(settingString(reread, "zel.deckArrangement"), QStringLiteral("rows"));
  EXPECT_EQ(settingBool(reread, "zel.showFx"), false);
  EXPECT_EQ(settingBool(reread, "zel.setTimeline"), false);
  EXPECT_EQ(reread.value("zel.librarySources.bookmarks").toStringList(),
            (QStringList{"/music/a", "/music/b"}));
  EXPECT_EQ(settingBool(reread, "zel.showRec"), false);
  EXPECT_FALSE(reread.contains("zel.dvs"));
  // The old key stays in the file, so its value is copied, not moved.
  EXPECT_EQ(settingString(reread, "zel.macWorkspace"), QStringLiteral("setPlan"));
}

}  // namespace
}  // namespace zel::test
