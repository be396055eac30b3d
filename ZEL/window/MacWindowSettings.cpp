/*
 * Reads and writes the window's choices straight through the settings store, with no copy kept
 * here. A getter fetches its key and falls back to its own default; a setter stores the value and
 * then emits the signal for the part of the window it affects. The two enums travel as text,
 * through converters that must stay inverse to each other.
 */
#include "ZEL/window/MacWindowSettings.h"

#include "ZEL/AppSettings.h"

namespace zel {
namespace {

// These names are where users' choices already lie: changing one makes the saved value unreachable
// and brings back the default.
const char* const kArrangement = "zel.macDeckArrangement";
const char* const kWorkspace = "zel.macWorkspace";
const char* const kVerticalGrowsUp = "zel.macVerticalGrowsUp";
const char* const kHorizontalGrowsRight = "zel.macHorizontalGrowsRight";
const char* const kChromeAtStart = "zel.macChromeAtStart";
const char* const kShowFx = "zel.macShowFx";
const char* const kShowRec = "zel.macShowRec";
const char* const kDvs = "zel.macDvs";

}  // namespace

// Unknown text gives no value instead of a default, so the choice of default stays with the
// caller.
std::optional<MacWorkspace> workspaceFromRaw(const QString& raw) {
  if (raw == QLatin1String("mix")) return MacWorkspace::Mix;
  if (raw == QLatin1String("setPlan")) return MacWorkspace::SetPlan;
  return std::nullopt;
}

QString rawValue(MacWorkspace workspace) {
  return workspace == MacWorkspace::SetPlan ? QStringLiteral("setPlan") : QStringLiteral("mix");
}

std::optional<MacDeckArrangement> arrangementFromRaw(const QString& raw) {
  if (raw == QLatin1String("grid")) return MacDeckArrangement::Grid;
  if (raw == QLatin1String("rows")) return MacDeckArrangement::Rows;
  if (raw == QLatin1String("columns")) return MacDeckArrangement::Columns;
  return std::nullopt;
}

QString rawValue(MacDeckArrangement arrangement) {
  switch (arrangement) {
    case MacDeckArrangement::Rows:
      return QStringLiteral("rows");
    case MacDeckArrangement::Columns:
      return QStringLiteral("columns");
    // Grid shares the final return with any value outside the enum, so the result always reads
    // back as an arrangement.
    case MacDeckArrangement::Grid:
      break;
  }
  return QStringLiteral("grid");
}

// Only a reference is kept, so the settings object must outlive this one.
MacWindowSettings::MacWindowSettings(QSettings& settings, QObject* parent)
    : QObject(parent), settings_(settings) {}

bool MacWindowSettings::flag(const char* key, bool fallback) const {
  return settingBool(settings_, key).value_or(fallback);
}

void MacWindowSettings::store(const char* key, const QVariant& value) {
  settings_.setValue(key, value);
}

MacDeckArrangement MacWindowSettings::arrangement() const {
  const auto raw = settingString(settings_, kArrangement);
  // Two cases end in Grid: no stored text, and text that names no arrangement.
  return raw ? arrangementFromRaw(*raw).value_or(MacDeckArrangement::Grid)
             : MacDeckArrangement::Grid;
}

MacWorkspace MacWindowSettings::workspace() const {
  const auto raw = settingString(settings_, kWorkspace);
  return raw ? workspaceFromRaw(*raw).value_or(MacWorkspace::Mix) : MacWorkspace::Mix;
}

bool MacWindowSettings::verticalGrowsUp() const {
  return flag(kVerticalGrowsUp, true);
}
bool MacWindowSettings::horizontalGrowsRight() const {
  return flag(kHorizontalGrowsRight, true);
}
bool MacWindowSettings::chromeAtStart() const {
  return flag(kChromeAtStart, false);
}
bool MacWindowSettings::showFx() const {
  return flag(kShowFx, true);
}
bool MacWindowSettings::showRec() const {
  return flag(kShowRec, false);
}
bool MacWindowSettings::dvsOn() const {
  return flag(kDvs, false);
}

// Stored before the signal, so a slot that calls arrangement() sees the new value. The signal is
// sent even when the value is unchanged.
void MacWindowSettings::setArrangement(MacDeckArrangement arrangement) {
  store(kArrangement, rawValue(arrangement));
  emit layoutChanged();
}

void MacWindowSettings::setWorkspace(MacWorkspace workspace) {
  store(kWorkspace, rawValue(workspace));
  emit workspaceChanged();
}

void MacWindowSettings::setVerticalGrowsUp(bool on) {
  store(kVerticalGrowsUp, on);
  emit layoutChanged();
}

void MacWindowSettings::setHorizontalGrowsRight(bool on) {
  store(kHorizontalGrowsRight, on);
  emit layoutChanged();
}

void MacWindowSettings::setChromeAtStart(bool on) {
  store(kChromeAtStart, on);
  emit layoutChanged();
}

// Shares its signal with setShowRec, so a listener has to read both flags to learn which one
// changed.
void MacWindowSettings::setShowFx(bool on) {
  store(kShowFx, on);
  emit stripsChanged();
}

void MacWindowSettings::setShowRec(bool on) {
  store(kShowRec, on);
  emit stripsChanged();
}

void MacWindowSettings::setDvsOn(bool on) {
  store(kDvs, on);
  emit dvsOnChanged();
}

}  // namespace zel
