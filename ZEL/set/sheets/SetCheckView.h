#pragma once

// The Check Set sheet: starts a quick check or a deep scan, shows the
// check's progress and lists the issues found, each leading to its clip or to
// Repair Media. It keeps no state of its own: everything shown is the
// timeline store's published check state and every control calls one store
// operation. The timeline workspace opens it window-modal while the store's
// `setCheckVisible` is set; it hides itself when the store closes the check.
// Main thread.

#include <QDialog>

#include "ZEL/timeline/TimelineStore.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace zel {

class SheetBusyIndicator;
class SheetRowList;

class SetCheckView : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kWidth = 740;
  static constexpr int kHeight = 520;

  SetCheckView(TimelineStore& store, int deckCount, QWidget* parent = nullptr);

  // "Entire set, from the beginning · 1 deck".
  static QString subtitle(int deckCount);
  // "1:15" for 75.9 s; "—" for a negative, infinite or undefined time.
  static QString trackTime(double seconds);
  // "Deep scan · 1 problem · 0 notices · 1 source fully decoded".
  static QString summary(const SetCheck::Result& result);
  // The progress bar's value: finished files plus the fraction of the current one.
  static double filesDone(const SetCheck::Progress& progress);

 public slots:
  // Escape and the close button: the store closes the check, which hides the sheet.
  void reject() override;

 private:
  void buildTop(QVBoxLayout& column);
  QWidget* buildProgress();
  QWidget* buildEmptyState();
  void buildFoot(QVBoxLayout& column);
  void refresh();
  void refreshProgress();
  void showIssues();

  TimelineStore& store_;
  const int deckCount_;
  QPushButton* quick_ = nullptr;
  QPushButton* deep_ = nullptr;
  SheetBusyIndicator* busy_ = nullptr;
  QLabel* summary_ = nullptr;
  QStackedWidget* middle_ = nullptr;
  QLabel* headline_ = nullptr;
  QLabel* sourceTitle_ = nullptr;
  QProgressBar* bar_ = nullptr;
  QLabel* files_ = nullptr;
  QLabel* trackProgress_ = nullptr;
  SheetRowList* issues_ = nullptr;
  QLabel* emptyIcon_ = nullptr;
  QLabel* emptyText_ = nullptr;
  QLabel* footnote_ = nullptr;
  QLabel* message_ = nullptr;
  QPushButton* close_ = nullptr;
};

}  // namespace zel
