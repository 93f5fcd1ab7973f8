#include "ring_fixture.hpp"

#include "moravel_vocal_ipc/shared_memory.hpp"

namespace moravel::rvctest {

std::shared_ptr<void> create_vocal_ring(std::uint32_t sample_rate, std::string& error) {
  auto ring = AudioRing::create(RingKind::vocal);
  if (!ring) {
    error = ring.error();
    return nullptr;
  }
  ring->set_format(sample_rate);
  return std::make_shared<AudioRing>(std::move(*ring));
}

bool vocal_ring_connected(const std::shared_ptr<void>& ring) {
  return static_cast<const AudioRing*>(ring.get())->status().connected;
}

}  // namespace moravel::rvctest
