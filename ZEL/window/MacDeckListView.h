#pragma once

// The mix area's list of the visible decks: each deck's title and its state
// as the frame's snapshot has it, redrawn only when one of them changed.

#include <QWidget>
#include <vector>

#include "ZEL/engine/MacDeck.h"
#include "ZEL/engine/MacEngine.h"

namespace zel {

class MacDeckListView : public QWidget, public MacFrameObserver {
  Q_OBJECT

 public:
  explicit MacDeckListView(MacEngine& engine, QWidget* parent = nullptr);
  ~MacDeckListView() override;

  void frameDidAdvance() override;
  // The lines shown: "Deck 1 · EMPTY", one per visible deck.
  QStringList lines() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::vector<MacDeck::State> currentStates() const;

  MacEngine& engine_;
  std::vector<MacDeck::State> shown_;
};

}  // namespace zel
