#pragma once

// A segmented control: one checkable button per segment, exactly one chosen.
// Its title names it for accessibility only. Main thread.

#include <QAbstractButton>
#include <QButtonGroup>
#include <QStringList>
#include <QWidget>

namespace zel {

class SegmentedPicker : public QWidget {
  Q_OBJECT
 public:
  SegmentedPicker(const QString& title, const QStringList& segments, QWidget* parent = nullptr);

  // Shows `index` as chosen without reporting it.
  void setCurrent(int index);
  int current() const { return group_.checkedId(); }
  QAbstractButton* segment(int index) const { return group_.button(index); }
  int count() const { return int(group_.buttons().size()); }

 signals:
  void chosen(int index);

 private:
  QButtonGroup group_;
};

}  // namespace zel
