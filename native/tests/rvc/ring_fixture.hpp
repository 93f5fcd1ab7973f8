// A vocal ring created as the player creates it, for the runtime log view's probe. Kept in a file
// of its own: the shared-memory library's ring enumeration and the records' cannot meet in one
// translation unit.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace moravel::rvctest {

// The ring lives as long as the returned handle; null when it cannot be made (error set).
std::shared_ptr<void> create_vocal_ring(std::uint32_t sample_rate, std::string& error);
// Whether a consumer has claimed the vocal ring.
bool vocal_ring_connected(const std::shared_ptr<void>& ring);

}  // namespace moravel::rvctest
