// ZEL: the DJ application.
#include <QApplication>

#include "ZEL/ZELMacApp.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  return zel::ZELMacApp::run(application);
}
