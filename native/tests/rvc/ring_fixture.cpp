#include "ring_fixture.hpp"

#include <sys/mman.h>

#include "moravel_vocal_ipc/shared_memory.hpp"

namespace moravel::rvctest {

std::shared_ptr<void> create_vocal_ring(std::uint32_t sample_rate, std::string& error) {
  auto name = shared_mapping_path(vocal_ring_name);
  auto ring = AudioRing::create(RingKind::vocal);
  if (!ring || !name) {
    error = ring ? name.error() : ring.error();
    return nullptr;
  }
  ring->set_format(sample_rate);
  // The player never removes a mapping's name; the test does, once its ring is gone.
  return std::shared_ptr<void>(new AudioRing(std::move(*ring)), [path = *name](void* p) {
    delete static_cast<AudioRing*>(p);
    ::shm_unlink(path.c_str());
  });
}

bool vocal_ring_connected(const std::shared_ptr<void>& ring) {
  return static_cast<const AudioRing*>(ring.get())->status().connected;
}

}  // namespace moravel::rvctest
