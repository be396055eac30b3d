#pragma once

#include <QApplication>

namespace zel {

// The application: owns the one engine model, its main window and menus.
class ZELMacApp {
 public:
  static int run(QApplication& application);
};

}  // namespace zel
