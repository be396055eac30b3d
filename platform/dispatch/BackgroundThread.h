#pragma once

// Marks the calling thread as background work: the scheduler then serves
// every normal-priority thread (loads, the interface) before it, so long jobs
// such as stem separation take only time nobody else wants.

namespace zel::platform {

// The calling thread, any time. Raises its nice value by kBackgroundNice (on
// Linux each thread has its own) and names it `name` (at most 15 bytes shown).
// False when the system refused the priority; the thread then runs as before.
constexpr int kBackgroundNice = 10;
bool makeCurrentThreadBackground(const char* name);

// The nice value of the calling thread.
int currentThreadNice();

}  // namespace zel::platform
