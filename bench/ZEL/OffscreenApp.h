#pragma once

// The one QApplication of the application benchmarks, on the offscreen
// platform, made on first use and kept for the whole run.

#include <QApplication>
#include <QIcon>
#include <cstdlib>
#include <memory>

namespace zel::bench {

inline void ensureApplication() {
  static std::unique_ptr<QApplication> app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "zel_app_bench";
    static char* argv[] = {name, nullptr};
    auto made = std::make_unique<QApplication>(argc, argv);
    // The theme icon cache is made here, so it is destroyed after the
    // application whose clean-up clears it.
    QIcon::fromTheme(QStringLiteral("media-playback-start"));
    return made;
  }();
}

}  // namespace zel::bench
