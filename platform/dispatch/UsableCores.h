#pragma once

namespace zel::platform {

// How many cores the calling thread may run on: its affinity mask (taskset,
// cgroup cpusets, containers), else the machine's count; at least 1. Any thread.
int usableCores();

}  // namespace zel::platform
