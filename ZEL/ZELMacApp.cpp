#include "ZEL/ZELMacApp.h"

namespace zel {

int ZELMacApp::run(QApplication& application) { return application.exec(); }

}  // namespace zel
