// Prints the Link sheet's local addresses, one a line, for tests that run it
// inside a network namespace of their own.

#include <cstdio>

#include "ZEL/panels/LinkView.h"

int main() {
  for (const QString& address : zel::LinkView::localAddresses()) {
    std::printf("%s\n", address.toUtf8().constData());
  }
  return 0;
}
