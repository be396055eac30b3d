/*
 * Reads and writes the window's choices straight through QSettings, with no cached copy, so a
 * getter sees whatever the store holds at that moment. Enums travel as short text through the
 * pairs workspaceFromRaw/rawValue and arrangementFromRaw/rawValue, switches as booleans through
 * flag() and store(). Each setter stores first and then emits the signal for its group, so a slot
 * that reads the getter gets the new value.
 */
#include "ZEL/window/WindowSettings.h"

#include "ZEL/AppSettings.h"

namespace zel {
namespace {

// These keys name values already saved by users: after renaming one, the old choice is no longer
// found and the default applies.
const char* const kArrangement = "zel.deckArrangement";
const char* const kWorkspace = "zel.workspace";
const char* const kVerticalGrowsUp = "zel.verticalGrowsUp";
const char* const kHorizontalGrowsRight = "zel.horizontalGrowsRight";
const char* const kChromeAtStart = "zel.chromeAtStart";
const char* const kShowFx = "zel.showFx";
const char* const kShowRec = "zel.showRec";
const char* const kDvs = "zel.dvs";

}  // namespace

std::optional<Workspace> workspaceFromRaw(const QString& raw) {
  if (raw == QLatin1String("mix")) return Workspace::Mix;
  if (raw == QLatin1String("setPlan")) return Workspace::SetPlan;
  return std::nullopt;
}

// Must give exactly the text workspaceFromRaw accepts, or a saved choice reads back as the
// default.
QString rawValue(Workspace workspace) {
  return workspace == Workspace::SetPlan ? QStringLiteral("setPlan") : QStringLiteral("mix");
}

std::optional<DeckArrangement> arrangementFromRaw(const QString& raw) {
  if (raw == QLatin1String("grid")) return DeckArrangement::Grid;
  if (raw == QLatin1String("rows")) return DeckArrangement::Rows;
  if (raw == QLatin1String("columns")) return DeckArrangement::Columns;
  return std::nullopt;
}

QString rawValue(DeckArrangement arrangement) {
  switch (arrangement) {
    case DeckArrangement::Rows:
      return QStringLiteral("rows");
    case DeckArrangement::Columns:
      return QStringLiteral("columns");
    case DeckArrangement::Grid:
      break;
  }
  // Reached by Grid and by a value outside the enum, so what is stored can always be read back.
  return QStringLiteral("grid");
}

// Only a reference is kept, so the QSettings object must outlive this one.
WindowSettings::WindowSettings(QSettings& settings, QObject* parent)
    : QObject(parent), settings_(settings) {}

bool WindowSettings::flag(const char* key, bool fallback) const {
  // The fallback stands in only when no boolean could be read; a stored false is kept even where
  // the default is true.
  return settingBool(settings_, key).value_or(fallback);
}

void WindowSettings::store(const char* key, const QVariant& value) {
  settings_.setValue(key, value);
}

DeckArrangement WindowSettings::arrangement() const {
  const auto raw = settingString(settings_, kArrangement);
  // Two cases end in Grid: no text stored, and text that names no arrangement, such as "Rows" with
  // a capital.
  return raw ? arrangementFromRaw(*raw).value_or(DeckArrangement::Grid) : DeckArrangement::Grid;
}

Workspace WindowSettings::workspace() const {
  const auto raw = settingString(settings_, kWorkspace);
  return raw ? workspaceFromRaw(*raw).value_or(Workspace::Mix) : Workspace::Mix;
}

bool WindowSettings::verticalGrowsUp() const {
  return flag(kVerticalGrowsUp, true);
}
bool WindowSettings::horizontalGrowsRight() const {
  return flag(kHorizontalGrowsRight, true);
}
bool WindowSettings::chromeAtStart() const {
  return flag(kChromeAtStart, false);
}
bool WindowSettings::showFx() const {
  return flag(kShowFx, true);
}
bool WindowSettings::showRec() const {
  return flag(kShowRec, false);
}
bool WindowSettings::dvsOn() const {
  return flag(kDvs, false);
}

void WindowSettings::setArrangement(DeckArrangement arrangement) {
  store(kArrangement, rawValue(arrangement));
  // Sent even when the value is unchanged, so a slot that calls the same setter again would
  // recurse. The other setters behave alike.
  emit layoutChanged();
}

void WindowSettings::setWorkspace(Workspace workspace) {
  store(kWorkspace, rawValue(workspace));
  emit workspaceChanged();
}

void WindowSettings::setVerticalGrowsUp(bool on) {
  store(kVerticalGrowsUp, on);
  emit layoutChanged();
}

void WindowSettings::setHorizontalGrowsRight(bool on) {
  store(kHorizontalGrowsRight, on);
  emit layoutChanged();
}

void WindowSettings::setChromeAtStart(bool on) {
  store(kChromeAtStart, on);
  emit layoutChanged();
}

void WindowSettings::setShowFx(bool on) {
  // Showing or hiding a strip has its own signal, so listeners to layoutChanged are not called for
  // it.
  store(kShowFx, on);
  emit stripsChanged();
}

void WindowSettings::setShowRec(bool on) {
  store(kShowRec, on);
  emit stripsChanged();
}

void WindowSettings::setDvsOn(bool on) {
  store(kDvs, on);
  emit dvsOnChanged();
}

}  // namespace zel
