#pragma once

// Waits for the timeline library browser's reads.

#include <QCoreApplication>

#include "ZEL/timeline/MacTimelineLibraryBrowser.h"

namespace zel {

class MacTimelineLibraryBrowserTestAccess {
 public:
  // Every queued read has run and its result reached the browser.
  static void finishReads(MacTimelineLibraryBrowser& browser) {
    browser.reads_.drain();
    QCoreApplication::processEvents();
  }
  static const std::string& queueLabel(MacTimelineLibraryBrowser& browser) {
    return browser.reads_.label();
  }
};

}  // namespace zel
