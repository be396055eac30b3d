#pragma once

#include <cstddef>

namespace zel::test {

// Counts heap allocations made by the current thread (or, for work spread
// over threads such as the render pool's, by every thread) while an instance
// lives. Global operator new is replaced in AllocationCounter.cpp; malloc is
// not, so a library that calls malloc directly is not seen here.
class AllocationCounter {
 public:
  enum class Scope { ThisThread, AllThreads };
  explicit AllocationCounter(Scope scope = Scope::ThisThread);
  ~AllocationCounter();
  AllocationCounter(const AllocationCounter&) = delete;
  AllocationCounter& operator=(const AllocationCounter&) = delete;

  std::size_t count() const;

 private:
  Scope scope_;
  std::size_t start_;
  bool previous_;
};

}  // namespace zel::test
