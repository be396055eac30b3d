#pragma once

// Waits for the timeline library browser's reads.

#include <QCoreApplication>

#include "ZEL/timeline/TimelineLibraryBrowser.h"

namespace zel {

class TimelineLibraryBrowserTestAccess {
 public:
  // Every queued read has run and its result reached the browser.
  static void finishReads(TimelineLibraryBrowser& browser) {
    browser.reads_.drain();
    QCoreApplication::processEvents();
  }
  static const std::string& queueLabel(TimelineLibraryBrowser& browser) {
    return browser.reads_.label();
  }
};

}  // namespace zel
