#pragma once

// Looking into a shown sheet: its visible buttons and texts, and a picture of
// it kept under the build's artefacts.

#include <QDir>
#include <QLabel>
#include <QPushButton>

namespace zel::test {

inline void saveArtefact(QWidget& widget, const QString& name) {
  QDir().mkpath(ZEL_ARTEFACTS_DIR);
  widget.grab().save(QStringLiteral(ZEL_ARTEFACTS_DIR "/") + name);
}

inline QPushButton* button(QWidget& root, const QString& title) {
  for (QPushButton* found : root.findChildren<QPushButton*>()) {
    if (found->text() == title && found->isVisible()) return found;
  }
  return nullptr;
}

inline bool showsText(QWidget& root, const QString& text) {
  for (QLabel* label : root.findChildren<QLabel*>()) {
    if (label->isVisible() && label->text() == text) return true;
  }
  return false;
}

}  // namespace zel::test
