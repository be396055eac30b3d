#pragma once

// The one QApplication of the application benchmarks is made by their main
// (AppBenchMain.cpp) for the whole run; a benchmark that needs it says so here.

#include <QApplication>
#include <cstdlib>

namespace zel::bench {

inline void ensureApplication() {
  if (!qApp) std::abort();
}

}  // namespace zel::bench
