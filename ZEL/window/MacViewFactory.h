#pragma once

// The views other parts of the application contribute to the main window:
// the four sheets (each a modal dialog built afresh every time it opens), the
// set planning workspace and the strips of the mix area. Each part registers
// its maker once at start-up; a view nobody registered is left out. Main
// thread.

#include <QDialog>
#include <QWidget>
#include <functional>

namespace zel {

class MacEngine;

enum class MacSheet { Library, Midi, Link, Feedback };
enum class MacPanel { SetPlanWorkspace, OwnershipBar, ReplayBar, FxBar };

using MacSheetMaker = std::function<QDialog*(MacEngine& engine, QWidget* parent)>;
using MacPanelMaker = std::function<QWidget*(MacEngine& engine, QWidget* parent)>;

void registerSheet(MacSheet sheet, MacSheetMaker maker);
void registerPanel(MacPanel panel, MacPanelMaker maker);
// A new view, or null when no maker is registered.
QDialog* makeSheet(MacSheet sheet, MacEngine& engine, QWidget* parent);
QWidget* makePanel(MacPanel panel, MacEngine& engine, QWidget* parent);

}  // namespace zel
