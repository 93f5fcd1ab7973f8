// Counts the test program's allocations (operator new is replaced) while counting is on.
#pragma once

#include <atomic>
#include <cstdint>

namespace moravel::testing {
extern std::atomic<bool> counting_allocations;
extern std::atomic<std::uint64_t> allocations;
}  // namespace moravel::testing
