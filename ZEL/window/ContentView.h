#pragma once

// The main window's content: the chrome row, a divider and the workspace
// (the audio error screen while audio could not start, else the set planning
// workspace or the mix area). It starts audio when it comes on screen and
// stops it when it goes, keeps the timecode input in step, and presents the
// sheets bound to the engine model's flags. Main thread.

#include <QDialog>
#include <QPointer>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QWidget>
#include <array>

#include "ZEL/engine/EngineModel.h"
#include "ZEL/window/AudioErrorView.h"
#include "ZEL/window/ViewFactory.h"
#include "ZEL/window/WindowSettings.h"

namespace zel {

class ChromeRow;
class DeckGrid;

class ContentView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMinimumWidth = 880;
  static constexpr int kMinimumHeight = 640;
  static constexpr int kErrorInset = 32;

  explicit ContentView(EngineModel& engine, QWidget* parent = nullptr);

  WindowSettings& windowSettings() { return settings_; }
  // Hands the timecode switch and the deck it drives to the engine.
  void applyTimecode();
  // Starts audio again, then hands over the timecode setting.
  void retryAudio();

  // What the workspace band shows now.
  QWidget* workspaceContent() const { return workspace_->currentWidget(); }
  AudioErrorView* errorView() const { return errorView_; }
  QWidget* mixArea() const { return mixArea_; }
  ChromeRow* chromeRow() const { return chrome_; }
  DeckGrid* deckGrid() const { return deckGrid_; }
  QDialog* openSheet(SheetKind sheet) const { return sheets_[size_t(sheet)]; }

  // The least size of its parts, and never below the window's least size.
  QSize minimumSizeHint() const override;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QWidget* buildMixArea();
  void rebuildStrips();
  void refreshWorkspace();
  void workspaceChosen();
  void bindSheet(SheetKind sheet, void (EngineModel::*changed)(),
                 bool (EngineModel::*showing)() const, void (EngineModel::*setShowing)(bool));

  EngineModel& engine_;
  WindowSettings settings_;
  ChromeRow* chrome_ = nullptr;
  QStackedWidget* workspace_ = nullptr;
  QWidget* errorPage_ = nullptr;
  AudioErrorView* errorView_ = nullptr;
  QWidget* setPlanView_ = nullptr;
  QWidget* mixArea_ = nullptr;
  QVBoxLayout* stripsLayout_ = nullptr;
  DeckGrid* deckGrid_ = nullptr;
  std::array<QPointer<QDialog>, 4> sheets_;
  bool duplex_ = false;  // the device's, as the timecode input last saw it
};

}  // namespace zel
