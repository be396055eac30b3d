#pragma once

#include <cstddef>

namespace zel::test {

// Counts heap allocations made by the current thread while an instance lives.
// Global operator new is replaced in AllocationCounter.cpp; malloc is not, so a
// library that calls malloc directly is not seen here.
class AllocationCounter {
 public:
  AllocationCounter();
  ~AllocationCounter();
  AllocationCounter(const AllocationCounter&) = delete;
  AllocationCounter& operator=(const AllocationCounter&) = delete;

  std::size_t count() const;

 private:
  std::size_t start_;
  bool previous_;
};

}  // namespace zel::test
