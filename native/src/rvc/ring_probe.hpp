// The runtime log view's live reading of the rack rings. Kept apart from the records: the
// shared-memory library has a ring enumeration of its own.
#pragma once

#include <string>

namespace moravel {

// The probe block: a title, one line per ring (vocal, then accompaniment) with its header's
// flags, format, generation and mirrored underruns (or why it cannot be opened), and a note.
// Rings are opened without ownership and never claimed.
std::string ring_probe_block();

}  // namespace moravel
