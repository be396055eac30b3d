#pragma once

// Counts malloc calls made by the current thread while an instance lives,
// through the sanitizer allocator's hooks, so allocations inside libraries
// that bypass operator new are seen too. Without a sanitizer it counts
// nothing and available() is false.

#include <cstddef>

// GCC names its sanitizers with macros, clang with __has_feature.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZEL_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(ZEL_TEST_SANITIZED)
#define ZEL_TEST_MALLOC_HOOKS 1
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*,
                                                                            size_t),
                                                         void (*freeHook)(const volatile void*));
#endif

namespace zel::test {

class MallocCounter {
 public:
  MallocCounter() {
#ifdef ZEL_TEST_MALLOC_HOOKS
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0;
    (void)installed;
#endif
    start_ = calls();
    counting() = true;
  }
  ~MallocCounter() {
    counting() = false;
  }
  MallocCounter(const MallocCounter&) = delete;
  MallocCounter& operator=(const MallocCounter&) = delete;

  static bool available() {
#ifdef ZEL_TEST_MALLOC_HOOKS
    return true;
#else
    return false;
#endif
  }
  std::size_t count() const {
    return calls() - start_;
  }

 private:
  static bool& counting() {
    static thread_local bool on = false;
    return on;
  }
  static std::size_t& calls() {
    static thread_local std::size_t n = 0;
    return n;
  }
  static void onMalloc(const volatile void*, size_t) {
    if (counting()) ++calls();
  }
  static void onFree(const volatile void*) {}

  std::size_t start_ = 0;
};

}  // namespace zel::test
