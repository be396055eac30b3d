/*
 * Opens the user's INI file and reads typed values from it. openUserSettings() takes over renamed
 * keys before it hands the settings out, so its callers need only the present names.
 */
#include "ZEL/AppSettings.h"

#include <QStandardPaths>
#include <QVariant>
#include <utility>

namespace zel {
namespace {

// Old name, present name.
constexpr std::pair<const char*, const char*> kRenamedKeys[] = {
    {"zel.macWorkspace", "zel.workspace"},
    {"zel.macDeckArrangement", "zel.deckArrangement"},
    {"zel.macVerticalGrowsUp", "zel.verticalGrowsUp"},
    {"zel.macHorizontalGrowsRight", "zel.horizontalGrowsRight"},
    {"zel.macChromeAtStart", "zel.chromeAtStart"},
    {"zel.macShowFx", "zel.showFx"},
    {"zel.macShowRec", "zel.showRec"},
    {"zel.macDvs", "zel.dvs"},
    {"zel.macSetTimeline", "zel.setTimeline"},
    {"zel.macos.librarySources.bookmarks", "zel.librarySources.bookmarks"},
};

}  // namespace

std::unique_ptr<QSettings> openUserSettings() {
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  auto settings = std::make_unique<QSettings>(folder + "/ZEL/ZEL.ini", QSettings::IniFormat);
  takeOverRenamedSettings(*settings);
  return settings;
}

void takeOverRenamedSettings(QSettings& settings) {
  for (const auto& [old, present] : kRenamedKeys) {
    // A present value wins, so running this at every start never replaces a newer setting with the
    // old one.
    if (!settings.contains(present) && settings.contains(old)) {
      settings.setValue(present, settings.value(old));
    }
  }
}

std::optional<bool> settingBool(const QSettings& settings, const QString& key) {
  const QVariant value = settings.value(key);
  // A value set in this run is still a Bool, while one read back from the file is text. Only the
  // exact lower-case words count: "True" or "1" reads as empty.
  if (value.typeId() == QMetaType::Bool) return value.toBool();
  if (value.typeId() != QMetaType::QString) return std::nullopt;
  const QString text = value.toString();
  if (text == QLatin1String("true")) return true;
  if (text == QLatin1String("false")) return false;
  return std::nullopt;
}

std::optional<QString> settingString(const QSettings& settings, const QString& key) {
  const QVariant value = settings.value(key);
  // A missing key gives an invalid variant, and INI text with unquoted commas gives a list; both
  // fail this test.
  if (value.typeId() != QMetaType::QString) return std::nullopt;
  return value.toString();
}

}  // namespace zel
