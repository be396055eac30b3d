#pragma once

// Marks a real-time entry point: nothing it runs may allocate, lock or block.
// The RealtimeSanitizer build (clang, -fsanitize=realtime, scripts/rtsan)
// stops on any such call made while one runs; other compilers see nothing.
#if defined(__clang__) && defined(__has_cpp_attribute)
#if __has_cpp_attribute(clang::nonblocking)
#define ZEL_NONBLOCKING [[clang::nonblocking]]
#endif
#endif
#ifndef ZEL_NONBLOCKING
#define ZEL_NONBLOCKING
#endif
