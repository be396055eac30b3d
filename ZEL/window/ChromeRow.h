#pragma once

// The band at the top of the main window: whether and where audio runs, the
// workspace switch, the deck count, the layout pickers, the status chips and
// meters, and the panel buttons. It shows the one-line wide row when that
// row's least width fits (every part whole but the route line, which gives
// way down to the width of the audio title), else the compact row whose
// "View" menu stands in for the layout pickers, the strip chips and the
// meters; the choice is made again on every resize and content change. No
// state of its own: it reads the engine model and the window's settings.
// Main thread.

#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QWidget>
#include <vector>

#include "ZEL/window/DeckTextLabel.h"
#include "ZEL/window/PillButton.h"
#include "ZEL/window/SegmentedPicker.h"

namespace zel {

class ContentView;
class EngineModel;
class WindowSettings;

class ChromeRow : public QWidget {
  Q_OBJECT
 public:
  // The parts both rows carry.
  struct CommonParts {
    QLabel* icon = nullptr;
    QLabel* audioTitle = nullptr;
    SegmentedPicker* workspace = nullptr;
    QWidget* deckCount = nullptr;
    QPushButton* removeDeck = nullptr;
    QLabel* deckCountValue = nullptr;
    QPushButton* addDeck = nullptr;
    PillButton* fxChip = nullptr;
    QToolButton* library = nullptr;
    QToolButton* midi = nullptr;
    QToolButton* link = nullptr;
    QToolButton* retry = nullptr;
    QToolButton* help = nullptr;
  };
  struct WideParts : CommonParts {
    DeckTextLabel* routeLine = nullptr;
    SegmentedPicker* layout = nullptr;
    SegmentedPicker* rowsTime = nullptr;
    SegmentedPicker* rowsControls = nullptr;
    SegmentedPicker* columnsTime = nullptr;
    SegmentedPicker* columnsControls = nullptr;
    PillButton* quantiseChip = nullptr;
    PillButton* recChip = nullptr;
    PillButton* dvsChip = nullptr;
    QLabel* worstMeter = nullptr;
    QLabel* memoryMeter = nullptr;
  };
  struct CompactParts : CommonParts {
    QToolButton* quantise = nullptr;
    QToolButton* view = nullptr;
  };

  ChromeRow(EngineModel& engine, ContentView& content, QWidget* parent = nullptr);

  bool showsWide() const { return showsWide_; }
  QWidget* wideRow() const { return wide_; }
  QWidget* compactRow() const { return compact_; }
  const WideParts& wideParts() const { return wideParts_; }
  const CompactParts& compactParts() const { return compactParts_; }
  // The View menu as it is when opened.
  QMenu* viewMenu();
  // The DVS chip's menu: one "Deck N" per visible deck.
  QMenu* dvsDeckMenu();

  // Redraws both rows from the engine model and settings, then chooses.
  void refresh();

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void buildWideRow();
  void buildCompactRow();
  void buildCommonParts(CommonParts& parts, QWidget* row);
  QWidget* buildDeckCount(CommonParts& parts, QWidget* row);
  SegmentedPicker* addPicker(QWidget* row, const QString& title, const QStringList& segments,
                             int minimumWidth, int maximumWidth, const char* help);
  PillButton* addChip(QWidget* row, const QString& text);
  PillButton* addFxChip(QWidget* row);
  void connectPanelButtons(CommonParts& parts);
  void refreshCommon(CommonParts& parts);
  void refreshWide();
  void refreshCompact();
  void refreshViewMenu();
  void choose();

  void removeDeck();
  void addDeck();
  void toggleQuantise();
  void toggleFxStrip();
  void toggleDvs();
  void chooseDvsDeck(int64_t deck);
  bool dvsLive() const;
  bool duplex() const;

  EngineModel& engine_;
  ContentView& content_;
  WindowSettings& settings_;
  QWidget* wide_ = nullptr;
  QWidget* compact_ = nullptr;
  WideParts wideParts_;
  CompactParts compactParts_;
  QMenu* viewMenu_ = nullptr;
  QMenu* dvsMenu_ = nullptr;
  bool showsWide_ = false;
  QSize reported_;  // least width and height as the window last learnt them
  bool iconShowsRunning_ = false;
};

}  // namespace zel
