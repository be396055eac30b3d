#pragma once

// The sync settings panel of the set planning workspace: where the audio goes
// (an external mixer, or the booth and a delayed PA pair on this computer's
// device), the PA delay and video adjustment of the current display and audio
// route with their defaults, and the flash and click test set that stands in
// for the user's set until the return. Keeps no state: every row follows the
// engine model, the video output and the timeline store, and every control
// calls them. Main thread.

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <cstdint>
#include <optional>

#include "bridge/BridgeValues.h"

namespace zel {

class NumberField;
class TimelineVideoMenu;
class TimelineWorkspace;
class SheetBusyIndicator;

class TimelineSyncPanel : public QWidget {
  Q_OBJECT

 public:
  explicit TimelineSyncPanel(TimelineWorkspace& workspace, QWidget* parent = nullptr);

  // The routing as the device reports it; pairs count from 0, pair n is
  // outputs 2n+1 and 2n+2.
  struct Routing {
    bool on = false;
    int64_t paPair = 0;
    int64_t boothPair = 1;
    int64_t pairCount = 0;
    // A device with at least four outputs is known.
    bool enoughOutputs = false;
  };
  static Routing routing(const std::optional<BridgeDeviceInfo>& device);
  // "1/2", "3/4", …
  static QString pairLabel(int64_t pair);
  // The PA and booth pairs a choice asks for: taking the other's pair swaps them.
  struct Pairs {
    int64_t pa = 0;
    int64_t booth = 0;
    bool operator==(const Pairs&) const = default;
  };
  static Pairs choosePa(const Routing& now, int64_t pair);
  static Pairs chooseBooth(const Routing& now, int64_t pair);

  void setShowRouting(bool on);
  void setPaPair(int64_t pair);
  void setBoothPair(int64_t pair);
  void swapPairs();
  // Not finite: ignored; else clamped to 0..1000 ms and applied.
  void setPaDelay(double milliseconds);
  void stepPaDelay(double milliseconds);
  void stepVideoAdjustment(double milliseconds);
  void useDefault();
  // The current setup's values become the default of setups without saved ones.
  void makeSyncDefault();
  void prepareTest();
  void playOrStopTest();
  void returnToSet();
  // Follows the engine, the video output and the store.
  void refresh();

  QLabel* profileName() const { return profileName_; }
  QLabel* savedState() const { return savedState_; }
  QPushButton* useDefaultButton() const { return useDefault_; }
  QPushButton* makeDefaultButton() const { return makeDefault_; }
  QWidget* routingPicker() const { return routingPicker_; }
  QAbstractButton* externalMixerButton() const { return external_; }
  QAbstractButton* showRoutingButton() const { return split_; }
  TimelineVideoMenu* videoMenu() const { return videoMenu_; }
  QWidget* outputPairsRow() const { return pairsRow_; }
  QComboBox* paPicker() const { return paPicker_; }
  QComboBox* boothPicker() const { return boothPicker_; }
  QPushButton* swapButton() const { return swap_; }
  QLabel* routingNote() const { return routingNote_; }
  QLabel* outputCountNote() const { return countNote_; }
  QWidget* delaysRow() const { return delaysRow_; }
  NumberField* paDelayField() const { return paDelay_; }
  NumberField* videoAdjustmentField() const { return videoAdjustment_; }
  QPushButton* prepareButton() const { return prepare_; }
  SheetBusyIndicator* preparing() const { return preparing_; }
  QPushButton* playTestButton() const { return playTest_; }
  QPushButton* returnButton() const { return return_; }
  QLabel* routingStatus() const { return routingStatus_; }

 private:
  QWidget* buildTitleRow();
  QWidget* buildRoutingRow();
  QWidget* buildPairsRow();
  QWidget* buildDelaysRow();
  QWidget* buildTestRow();
  QPushButton* stepButton(const QString& text, const QString& accessible, QWidget* parent,
                          void (TimelineSyncPanel::*step)(double), double by);
  QComboBox* pairPicker(const QString& title, QWidget* row,
                        void (TimelineSyncPanel::*choose)(int64_t));
  void attachReactions();
  void refreshRouting(const Routing& now, bool canChange);
  void refreshDelays(const Routing& now, bool pending);
  void refreshTest(bool canChange, bool pending);

  TimelineWorkspace& workspace_;
  QLabel* profileName_ = nullptr;
  QLabel* savedState_ = nullptr;
  QPushButton* useDefault_ = nullptr;
  QPushButton* makeDefault_ = nullptr;
  QWidget* routingPicker_ = nullptr;
  QAbstractButton* external_ = nullptr;
  QAbstractButton* split_ = nullptr;
  TimelineVideoMenu* videoMenu_ = nullptr;
  QWidget* pairsRow_ = nullptr;
  QComboBox* paPicker_ = nullptr;
  QComboBox* boothPicker_ = nullptr;
  QPushButton* swap_ = nullptr;
  int64_t listedPairs_ = 0;
  QLabel* routingNote_ = nullptr;
  QLabel* countNote_ = nullptr;
  QWidget* delaysRow_ = nullptr;
  NumberField* paDelay_ = nullptr;
  NumberField* videoAdjustment_ = nullptr;
  QWidget* prepareGroup_ = nullptr;
  QPushButton* prepare_ = nullptr;
  SheetBusyIndicator* preparing_ = nullptr;
  QWidget* testGroup_ = nullptr;
  QPushButton* playTest_ = nullptr;
  QPushButton* return_ = nullptr;
  QLabel* routingStatus_ = nullptr;
};

}  // namespace zel
