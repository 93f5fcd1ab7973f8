// Counts the calling thread's allocations while counting is on: the test program's malloc, calloc
// and realloc are replaced (malloc_counter.cpp), so allocations made by C code and by operator new
// alike are seen. Render-path tests turn counting on around a pull and expect no allocation.
#pragma once

#include <cstdint>

namespace moravel::test {
extern thread_local bool counting_mallocs;
extern thread_local std::uint64_t mallocs;
}  // namespace moravel::test
