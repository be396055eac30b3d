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

#include "ZEL/window/MacAudioErrorView.h"
#include "ZEL/engine/MacEngine.h"
#include "ZEL/window/MacViewFactory.h"
#include "ZEL/window/MacWindowSettings.h"

namespace zel {

class MacChromeRow;
class MacDeckGrid;

class MacContentView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMinimumWidth = 880;
  static constexpr int kMinimumHeight = 640;
  static constexpr int kErrorInset = 32;

  explicit MacContentView(MacEngine& engine, QWidget* parent = nullptr);

  MacWindowSettings& windowSettings() { return settings_; }
  // Hands the timecode switch and the deck it drives to the engine.
  void applyTimecode();
  // Starts audio again, then hands over the timecode setting.
  void retryAudio();

  // What the workspace band shows now.
  QWidget* workspaceContent() const { return workspace_->currentWidget(); }
  MacAudioErrorView* errorView() const { return errorView_; }
  QWidget* mixArea() const { return mixArea_; }
  MacChromeRow* chromeRow() const { return chrome_; }
  MacDeckGrid* deckGrid() const { return deckGrid_; }
  QDialog* openSheet(MacSheet sheet) const { return sheets_[size_t(sheet)]; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QWidget* buildMixArea();
  void rebuildStrips();
  void refreshWorkspace();
  void workspaceChosen();
  void bindSheet(MacSheet sheet, void (MacEngine::*changed)(), bool (MacEngine::*showing)() const,
                 void (MacEngine::*setShowing)(bool));

  MacEngine& engine_;
  MacWindowSettings settings_;
  MacChromeRow* chrome_ = nullptr;
  QStackedWidget* workspace_ = nullptr;
  QWidget* errorPage_ = nullptr;
  MacAudioErrorView* errorView_ = nullptr;
  QWidget* setPlanView_ = nullptr;
  QWidget* mixArea_ = nullptr;
  QVBoxLayout* stripsLayout_ = nullptr;
  MacDeckGrid* deckGrid_ = nullptr;
  std::array<QPointer<QDialog>, 4> sheets_;
  bool duplex_ = false;  // the device's, as the timecode input last saw it
};

}  // namespace zel
