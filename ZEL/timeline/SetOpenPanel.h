#pragma once

// The Open panel for sets: a file panel that takes a portable bundle folder
// (a folder holding "Set.rodudiv") as the chosen item where a plain file panel
// would step into it. Main thread.

#include <QFileDialog>

namespace zel {

class SetOpenPanel : public QFileDialog {
  Q_OBJECT

 public:
  using QFileDialog::QFileDialog;

  // True for a folder that holds a "Set.rodudiv".
  static bool isBundleFolder(const QString& path);

 public slots:
  void accept() override;
};

}  // namespace zel
