#pragma once

// The Repair Media sheet: lists the sources of the open set that need a new
// location, shows the proposed relinks and applies them. It keeps no state of
// its own: everything shown is the timeline store's published repair state
// and every control calls one store operation. The timeline editor opens it
// window-modal while the store's `mediaRepairVisible` is set; it hides itself
// when the store closes the sheet. Rows are built as they scroll into view.
// Main thread.

#include <QDialog>
#include <memory>

#include "ZEL/timeline/TimelineStore.h"

class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace zel {

class SheetBusyIndicator;
class SheetRowList;
struct MediaRepairRowMetrics;

class MediaRepairView : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kWidth = 740;
  static constexpr int kHeight = 520;

  explicit MediaRepairView(TimelineStore& store, QWidget* parent = nullptr);
  ~MediaRepairView() override;

  // "Apply 1 Replacement", "Apply 3 Replacements".
  static QString applyTitle(int count);
  // "Audio · 1 clip", "Video · 3 clips".
  static QString kindLine(SetDocumentModel::Kind kind, int clipCount);
  // "Ready · 12.50 seconds" in every locale.
  static QString readyText(double seconds);
  // The title, or the file name of the path when the title is empty.
  static QString displayName(const SetDocumentModel::Media& media);

 public slots:
  // Escape and Close: the store closes the sheet, which hides it.
  void reject() override;

 private:
  void buildTop(QVBoxLayout& column);
  void buildFoot(QVBoxLayout& column);
  QWidget* buildEmptyState();
  void refresh();
  void showRows();

  TimelineStore& store_;
  QPushButton* search_ = nullptr;
  QPushButton* recheck_ = nullptr;
  SheetBusyIndicator* busy_ = nullptr;
  QLabel* readyCount_ = nullptr;
  QStackedWidget* middle_ = nullptr;
  SheetRowList* list_ = nullptr;
  std::unique_ptr<MediaRepairRowMetrics> metrics_;
  QLabel* emptyIcon_ = nullptr;
  QLabel* emptyText_ = nullptr;
  QLabel* message_ = nullptr;
  QPushButton* close_ = nullptr;
  QPushButton* apply_ = nullptr;
};

}  // namespace zel
