/*
 * Replaces the global operator new and delete for the whole program, so that AllocationCounter can
 * report how many allocations took place. Each form of new passes through count(), which raises a
 * per-thread total, a shared total or both, depending on which counters are alive. Totals are not
 * reset; a counter remembers its starting value and reports the difference.
 */
#include "support/AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
thread_local bool counting = false;
thread_local std::size_t allocations = 0;
// A number rather than a flag, so overlapping AllThreads counters do not switch each other off.
std::atomic<int> countingEverywhere{0};
std::atomic<std::size_t> allocationsEverywhere{0};

void count() {
  if (counting) ++allocations;
  if (countingEverywhere.load(std::memory_order_relaxed) > 0)
    allocationsEverywhere.fetch_add(1, std::memory_order_relaxed);
}

void* allocate(std::size_t size) {
  count();
  // malloc(0) may return null, which would look like a failure here, while operator new must
  // return a real pointer.
  if (size == 0) size = 1;
  if (void* p = std::malloc(size)) return p;
  throw std::bad_alloc();
}

void* allocateAligned(std::size_t size, std::align_val_t alignment) {
  count();
  const auto align = static_cast<std::size_t>(alignment);
  // Rounds up to a multiple of the alignment, as aligned_alloc expects: 100 bytes at 64 become
  // 128.
  size = (size + align - 1) / align * align;
  if (void* p = std::aligned_alloc(align, size == 0 ? align : size)) return p;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t a) { return allocateAligned(size, a); }
void* operator new[](std::size_t size, std::align_val_t a) { return allocateAligned(size, a); }
// The nothrow forms too (std::stable_sort's buffer), so no block is freed by a
// different allocator than the one that made it.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    // The exception has to end here, since leaving a noexcept function would terminate the
    // program.
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
// Memory from aligned_alloc is also released with free, so the aligned forms need nothing special.
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace zel::test {

AllocationCounter::AllocationCounter(Scope scope) : scope_(scope), previous_(counting) {
  if (scope_ == Scope::AllThreads) {
    countingEverywhere.fetch_add(1);
    start_ = allocationsEverywhere.load();
  } else {
    start_ = allocations;
    counting = true;
  }
}

AllocationCounter::~AllocationCounter() {
  if (scope_ == Scope::AllThreads) {
    countingEverywhere.fetch_sub(1);
  } else {
    // Restores the earlier state, so an enclosing counter on this thread goes on counting.
    counting = previous_;
  }
}

std::size_t AllocationCounter::count() const {
  // For ThisThread both numbers belong to the calling thread, so ask on the thread that made the
  // counter.
  return scope_ == Scope::AllThreads ? allocationsEverywhere.load() - start_ : allocations - start_;
}

}  // namespace zel::test
