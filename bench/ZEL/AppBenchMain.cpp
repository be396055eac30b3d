// The application benchmarks' one QApplication, on the offscreen platform. It
// lives on main's stack so it is destroyed before the process's static
// objects: destroyed from a static destructor, after Qt's own statics that
// were made while benchmarks ran, it crashed a long run at exit.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <cstdlib>

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
