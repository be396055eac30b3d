/*
 * Builds a gapless row of tool buttons whose group ids are their segment indices, so a click
 * passes through the group straight out as chosen(index). Nothing is checked until setCurrent or a
 * click.
 */
#include "ZEL/window/SegmentedPicker.h"

#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QToolButton>

namespace zel {

SegmentedPicker::SegmentedPicker(const QString& title, const QStringList& segments, QWidget* parent)
    : QWidget(parent) {
  setAccessibleName(title);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  for (int index = 0; index < segments.size(); ++index) {
    auto* segment = new QToolButton(this);
    segment->setText(segments[index]);
    segment->setCheckable(true);
    segment->setAutoRaise(false);
    segment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    group_.addButton(segment, index);
    row->addWidget(segment);
  }
  // Exclusive checking also stops a click from unchecking the current segment.
  group_.setExclusive(true);
  connect(&group_, &QButtonGroup::idClicked, this, &SegmentedPicker::chosen);
}

void SegmentedPicker::setCurrent(int index) {
  const QSignalBlocker quiet(&group_);
  // An index without a segment leaves the choice unchanged.
  if (QAbstractButton* segment = group_.button(index)) segment->setChecked(true);
}

}  // namespace zel
