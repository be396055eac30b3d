// Prints the Link sheet's local addresses, one a line, for tests that run it
// inside a network namespace of their own.

#include <cstdio>

#include "ZEL/panels/MacLinkView.h"

int main() {
  for (const QString& address : zel::MacLinkView::localAddresses()) {
    std::printf("%s\n", address.toUtf8().constData());
  }
  return 0;
}
