// ZEL: the DJ application.
#include <QApplication>

#include "ZEL/App.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  return zel::App::run(application);
}
