#pragma once

// Finding what a sheet shows: visible buttons and labels by their text, and
// grabs saved for review under build/artefacts.

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QString>
#include <QWidget>

namespace zel::test {

template <typename Button = QAbstractButton>
Button* visibleButton(QWidget& root, const QString& text) {
  for (Button* found : root.findChildren<Button*>()) {
    if (found->text() == text && found->isVisibleTo(&root)) return found;
  }
  return nullptr;
}

inline QLabel* visibleLabel(QWidget& root, const QString& text) {
  for (QLabel* label : root.findChildren<QLabel*>()) {
    if (label->isVisibleTo(&root) && label->text() == text) return label;
  }
  return nullptr;
}

inline bool showsText(QWidget& root, const QString& text) {
  return visibleLabel(root, text) != nullptr;
}

inline bool showsTextStartingWith(QWidget& root, const QString& start) {
  for (QLabel* label : root.findChildren<QLabel*>()) {
    if (label->isVisibleTo(&root) && label->text().startsWith(start)) return true;
  }
  return false;
}

// After the pending layout and item passes, as the screen would show it.
inline void saveSheetArtefact(QWidget& widget, const QString& name) {
  QCoreApplication::processEvents();
  QDir().mkpath(ZEL_ARTEFACTS_DIR);
  widget.grab().save(QStringLiteral(ZEL_ARTEFACTS_DIR "/") + name);
}

}  // namespace zel::test
