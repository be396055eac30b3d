/*
 * Keeps one map of makers for sheets and one for panels; the register functions fill them and the
 * make functions look up and call.
 */
#include "ZEL/window/ViewFactory.h"

#include <map>

namespace zel {
namespace {

// Built on first use, so registering works even during static initialisation.
std::map<SheetKind, SheetMaker>& sheetMakers() {
  static std::map<SheetKind, SheetMaker> makers;
  return makers;
}

std::map<Panel, PanelMaker>& panelMakers() {
  static std::map<Panel, PanelMaker> makers;
  return makers;
}

template <typename Key, typename Maker>
auto make(const std::map<Key, Maker>& makers, Key key, EngineModel& engine, QWidget* parent)
    -> decltype(makers.begin()->second(engine, parent)) {
  const auto found = makers.find(key);
  // An empty maker counts as unregistered, since calling an empty std::function throws.
  if (found == makers.end() || !found->second) return nullptr;
  return found->second(engine, parent);
}

}  // namespace

// Registering the same sheet again replaces its maker.
void registerSheet(SheetKind sheet, SheetMaker maker) {
  sheetMakers()[sheet] = std::move(maker);
}
void registerPanel(Panel panel, PanelMaker maker) {
  panelMakers()[panel] = std::move(maker);
}

QDialog* makeSheet(SheetKind sheet, EngineModel& engine, QWidget* parent) {
  return make(sheetMakers(), sheet, engine, parent);
}

QWidget* makePanel(Panel panel, EngineModel& engine, QWidget* parent) {
  return make(panelMakers(), panel, engine, parent);
}

}  // namespace zel
