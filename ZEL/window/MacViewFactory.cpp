/*
 * Keeps one table of makers for sheets and one for panels, so a view can be created by its key
 * without the caller knowing its class. Registration has to come before the matching make call.
 */
#include "ZEL/window/MacViewFactory.h"

#include <map>

namespace zel {
namespace {

std::map<MacSheet, MacSheetMaker>& sheetMakers() {
  // Built on the first call, so registration works however early it runs.
  static std::map<MacSheet, MacSheetMaker> makers;
  return makers;
}

std::map<MacPanel, MacPanelMaker>& panelMakers() {
  static std::map<MacPanel, MacPanelMaker> makers;
  return makers;
}

template <typename Key, typename Maker>
auto make(const std::map<Key, Maker>& makers, Key key, MacEngine& engine, QWidget* parent)
    -> decltype(makers.begin()->second(engine, parent)) {
  const auto found = makers.find(key);
  // A key without a maker and a key with an empty one both give null, so callers must check.
  if (found == makers.end() || !found->second) return nullptr;
  return found->second(engine, parent);
}

}  // namespace

void registerSheet(MacSheet sheet, MacSheetMaker maker) {
  // Registering the same key again replaces the earlier maker.
  sheetMakers()[sheet] = std::move(maker);
}
void registerPanel(MacPanel panel, MacPanelMaker maker) {
  panelMakers()[panel] = std::move(maker);
}

QDialog* makeSheet(MacSheet sheet, MacEngine& engine, QWidget* parent) {
  return make(sheetMakers(), sheet, engine, parent);
}

QWidget* makePanel(MacPanel panel, MacEngine& engine, QWidget* parent) {
  return make(panelMakers(), panel, engine, parent);
}

}  // namespace zel
