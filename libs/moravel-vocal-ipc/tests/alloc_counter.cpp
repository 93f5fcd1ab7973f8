/*
 * Routes global new and delete through malloc and free, bumping a shared atomic counter while the
 * flag is set.
 */
#include "alloc_counter.hpp"

#include <cstdlib>
#include <new>

namespace moravel::testing {
std::atomic<bool> counting_allocations{false};
std::atomic<std::uint64_t> allocations{0};
}  // namespace moravel::testing

void* operator new(std::size_t size) {
  using namespace moravel::testing;
  if (counting_allocations.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would end in bad_alloc, so size 0 requests 1 byte.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
