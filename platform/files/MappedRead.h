#pragma once

// Reading a file mapping that can fail under us: when the file is cut short
// by another program or its drive goes away, touching the lost pages raises
// SIGBUS, which would end the whole application. A guarded read turns that
// into a failed read instead. Any thread; guards may nest.

#include <csetjmp>
#include <cstddef>

namespace zel::platform {

// One guarded range on this thread. Lives on the stack of the guarded call.
struct MappedReadGuard {
  MappedReadGuard(const void* begin, size_t size);
  ~MappedReadGuard();
  MappedReadGuard(const MappedReadGuard&) = delete;
  MappedReadGuard& operator=(const MappedReadGuard&) = delete;

  const char* begin;
  size_t size;
  MappedReadGuard* outer;
  sigjmp_buf resume;
};

// Runs `read`, which touches the mapping [begin, begin + size). False when a
// page of it could not be read; `read` is then left where it faulted, so
// nothing it owns may need destroying (it should only fill memory the caller
// owns).
template <typename Read>
bool readMapped(const void* begin, size_t size, Read&& read) {
  MappedReadGuard guard(begin, size);
  if (sigsetjmp(guard.resume, 0) != 0) return false;
  read();
  return true;
}

}  // namespace zel::platform
