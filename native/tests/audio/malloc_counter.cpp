/*
 * Defines malloc, calloc and realloc for the whole test program, each bumping a per-thread count
 * and forwarding to glibc's own entry points. Calling malloc there would recurse; free needs no
 * counterpart, since the blocks remain glibc's.
 */
#include "malloc_counter.hpp"

#include <cstddef>

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
}

namespace moravel::test {
thread_local bool counting_mallocs = false;
thread_local std::uint64_t mallocs = 0;
}  // namespace moravel::test

extern "C" void* malloc(std::size_t n) {
  if (moravel::test::counting_mallocs) ++moravel::test::mallocs;
  return __libc_malloc(n);
}
extern "C" void* calloc(std::size_t n, std::size_t size) {
  if (moravel::test::counting_mallocs) ++moravel::test::mallocs;
  return __libc_calloc(n, size);
}
extern "C" void* realloc(void* p, std::size_t n) {
  if (moravel::test::counting_mallocs) ++moravel::test::mallocs;
  return __libc_realloc(p, n);
}
