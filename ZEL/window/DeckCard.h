#pragma once

// One deck of the mixing workspace: a header (deck button, zoom, transport
// state and mode badges), the title, the waveform with the players driving
// the deck and its Beat FX badge, and the controls. Laid out as one column
// (grid), as a control column beside a horizontal waveform (rows) or above or
// below a vertical one (columns); in a cell too short for all of it, in a
// compact form without the control rows under the tempo line. The deck grid
// hands it every input; a card is re-rendered only when an input it shows
// changed. The card owns its waveform span (8 s when made). Controls are in
// DeckCardControls.cpp. Main thread.

#include <QPointer>
#include <QWidget>
#include <array>
#include <functional>
#include <optional>
#include <vector>

#include "ZEL/engine/DeckModel.h"
#include "ZEL/engine/EngineModel.h"
#include "ZEL/window/DeckGridLayout.h"
#include "ZEL/window/WindowSettings.h"

class QAbstractButton;
class QBoxLayout;
class QGraphicsView;
class QLabel;
class QPushButton;
class QSlider;

namespace zel {

class DeckBadgeRow;
class DirectionButton;
class DeckTextLabel;
class PeakView;
class WaveformView;

enum class DeckModelFxState { Off, On, Unavailable };

struct DeckCardInputs {
  DeckModel deck;
  DeckArrangement arrangement = DeckArrangement::Grid;
  bool verticalGrowsUp = true;
  bool horizontalGrowsRight = true;
  bool chromeAtStart = false;
  bool keySyncAvailable = false;
  bool hasOutput = false;
  QString outputLabel;
  std::optional<DeckModelFxState> fxState;
  ChromeSize equalChrome;
  int64_t linkedWaveformEpoch = 0;
  int64_t beatJumpBeats = 16;
  // An automatic set holds the decks: the engine takes no deck commands.
  bool automaticSet = false;
  // The card equality: the deck with its tolerances, everything else exact.
  bool operator==(const DeckCardInputs&) const = default;
};

class DeckCard : public QWidget {
  Q_OBJECT

 public:
  static constexpr double kStartSpanSeconds = 8.0;
  static constexpr int kRowsSlotDefault = 260;
  static constexpr int kRowsSlotMin = 200;
  static constexpr int kRowsSlotMax = 340;
  // A waveform keeps at least this much across its time axis and twice as
  // much along it.
  static constexpr int kMinWaveformExtent = 64;
  // Rows scale the control column down to fit, never below this.
  static constexpr double kMinChromeScale = 0.8;

  DeckCard(EngineModel& engine, const DeckCardInputs& inputs, QWidget* parent = nullptr);
  ~DeckCard() override;

  // Renders again only when `inputs` differ from the shown ones.
  void setInputs(const DeckCardInputs& inputs);
  const DeckCardInputs& inputs() const { return inputs_; }
  double secondsAcross() const { return secondsAcross_; }
  // Every change is handed to the engine model.
  void setSecondsAcross(double seconds);
  // The control column's natural size in rows and columns; 0 by 0 in grid.
  ChromeSize chromeSize() const;
  // The rows column's scale and slot width for the height offered.
  double chromeScale() const;
  // Compact: the header, title, waveform, tempo line and the load and play
  // row without the rows of controls under the tempo line, for a cell too
  // short for the whole card.
  void setCompact(bool compact);
  bool compact() const { return compact_; }
  // The least height, in the compact form or the whole one, that shows every
  // control label whole and the waveform readable; the grid never gives a
  // card less (it scrolls instead).
  int minimumHeightForWidth(int width, bool compact) const;
  QSize minimumSizeHint() const override;
  int64_t paintCount() const { return paintCount_; }
  int64_t renderCount() const { return renderCount_; }
  WaveformView* waveformView() const { return waveform_; }
  QGraphicsView* chromeSlot() const { return chromeSlot_; }
  // The control column in rows and columns (in rows it lives in the slot's
  // scene, not among the card's children).
  QWidget* chromeColumn() const { return chrome_; }

 signals:
  void chromeSizeChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Layout (DeckCard.cpp).
  void rebuild();
  void render();
  QWidget* buildHeader(QWidget* parent);
  QWidget* buildTitle(QWidget* parent);
  QWidget* buildWaveformBox(QWidget* parent);
  QWidget* buildChromeColumn();
  QWidget* buildFullRows(QWidget* parent, int spacing, bool groupInRows);
  void placeChrome();
  void reportChromeSize();
  int padding() const;
  // How much taller the card is in the whole form than in the compact one.
  int fullRowsHeight(int contentWidth) const;
  void renderHeader();
  void renderOverlay();
  void zoom(bool out);
  QColor borderColour() const;

  // Controls (DeckCardControls.cpp).
  QWidget* buildTempoLine(QWidget* parent);
  QWidget* buildFader(QWidget* parent);
  QWidget* buildLoopPart(QWidget* parent);
  QWidget* buildSlipPart(QWidget* parent);
  QWidget* buildKeyPart(QWidget* parent);
  QWidget* buildBeatJumpRow(QWidget* parent);
  QWidget* buildStemsRow(QWidget* parent);
  QWidget* buildErrorLine(QWidget* parent);
  QWidget* buildLoadPlayRow(QWidget* parent);
  QPushButton* button(QWidget* parent, const QString& text, const char* name);
  void renderControls();
  void focusThen(const std::function<void(EngineModelBridge&, int64_t)>& action);

  EngineModel& engine_;
  DeckCardInputs inputs_;
  double secondsAcross_ = kStartSpanSeconds;
  bool compact_ = false;
  int64_t paintCount_ = 0;
  int64_t renderCount_ = 0;
  ChromeSize reported_;

  QBoxLayout* root_ = nullptr;
  QWidget* content_ = nullptr;
  QWidget* chrome_ = nullptr;
  QWidget* fullRows_ = nullptr;
  QGraphicsView* chromeSlot_ = nullptr;
  WaveformView* waveform_ = nullptr;
  QWidget* overlay_ = nullptr;
  QWidget* players_ = nullptr;
  QWidget* fxBadge_ = nullptr;
  DeckBadgeRow* badges_ = nullptr;
  QAbstractButton* zoomOut_ = nullptr;
  QAbstractButton* zoomIn_ = nullptr;
  QLabel* span_ = nullptr;
  DeckTextLabel* state_ = nullptr;
  DeckTextLabel* title_ = nullptr;
  QLabel* tempo_ = nullptr;
  QLabel* pitch_ = nullptr;
  PeakView* peak_ = nullptr;
  QLabel* output_ = nullptr;
  QSlider* fader_ = nullptr;
  std::vector<QWidget*> liveParts_;
  QPushButton* loopIn_ = nullptr;
  QPushButton* loopOut_ = nullptr;
  QPushButton* nudgeDown_ = nullptr;
  QPushButton* nudgeUp_ = nullptr;
  QPushButton* slip_ = nullptr;
  DirectionButton* direction_ = nullptr;
  QPushButton* keylock_ = nullptr;
  QPushButton* keyMiddle_ = nullptr;
  QPushButton* keySync_ = nullptr;
  QPushButton* sync_ = nullptr;
  QPushButton* master_ = nullptr;
  QPushButton* jumpBack_ = nullptr;
  QPushButton* jumpForward_ = nullptr;
  QPushButton* stems_ = nullptr;
  std::array<QPushButton*, 4> stemKills_{};
  DeckTextLabel* error_ = nullptr;
  QPushButton* load_ = nullptr;
  QPushButton* play_ = nullptr;
};

}  // namespace zel
