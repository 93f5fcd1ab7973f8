// The editor's artwork, carried inside the library: the PNG made at build time
// (make_artwork.py) is assembled into read-only data. MORAVEL_EDITOR_ARTWORK is its path.
#include "editor_view.hpp"

#ifndef MORAVEL_EDITOR_ARTWORK
#error "MORAVEL_EDITOR_ARTWORK must name the artwork PNG"
#endif

extern "C" {
extern const unsigned char moravel_editor_artwork_begin[];
extern const unsigned char moravel_editor_artwork_end[];
}

asm(".pushsection .rodata\n"
    ".balign 16\n"
    ".hidden moravel_editor_artwork_begin\n"
    ".hidden moravel_editor_artwork_end\n"
    "moravel_editor_artwork_begin:\n"
    ".incbin \"" MORAVEL_EDITOR_ARTWORK "\"\n"
    "moravel_editor_artwork_end:\n"
    ".popsection\n");

namespace moravel::plugin {

std::span<const std::byte> editor_artwork_png() {
  return {reinterpret_cast<const std::byte*>(moravel_editor_artwork_begin),
          static_cast<std::size_t>(moravel_editor_artwork_end - moravel_editor_artwork_begin)};
}

}  // namespace moravel::plugin
