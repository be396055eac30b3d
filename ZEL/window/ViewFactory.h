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

class EngineModel;

enum class SheetKind { Library, Midi, Link, Feedback };
enum class Panel { SetPlanWorkspace, OwnershipBar, ReplayBar, FxBar };

using SheetMaker = std::function<QDialog*(EngineModel& engine, QWidget* parent)>;
using PanelMaker = std::function<QWidget*(EngineModel& engine, QWidget* parent)>;

void registerSheet(SheetKind sheet, SheetMaker maker);
void registerPanel(Panel panel, PanelMaker maker);
// A new view, or null when no maker is registered.
QDialog* makeSheet(SheetKind sheet, EngineModel& engine, QWidget* parent);
QWidget* makePanel(Panel panel, EngineModel& engine, QWidget* parent);

}  // namespace zel
