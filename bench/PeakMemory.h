#pragma once

// Peak resident memory of one piece of work, from the kernel's high-water
// mark: reset when the probe is made, read when asked. Counts every page the
// process touches meanwhile, mapped file pages included. Memory the allocator
// kept from earlier work is handed back first, so that a repeat counts what it
// takes anew, as the first run does.

#include <malloc.h>

#include <fstream>
#include <string>

namespace zel::bench {

class PeakMemory {
 public:
  PeakMemory() {
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";  // high-water mark := current
    startKiB_ = statusKiB("VmRSS:");
  }

  // MiB above what was resident when the probe was made.
  double mibAboveStart() const { return (statusKiB("VmHWM:") - startKiB_) / 1024.0; }

 private:
  static double statusKiB(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind(field, 0) == 0) return std::stod(line.substr(field.size()));
    }
    return 0.0;
  }

  double startKiB_ = 0.0;
};

}  // namespace zel::bench
