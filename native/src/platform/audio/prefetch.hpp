// Read-ahead: an audio source pulled on a worker thread of its own into a lock-free ring.
//
// Decoding reads files, and a render thread must not make system calls or wait: a decoder played
// on a stream is wrapped here, and the render thread only copies samples out of the ring. When the
// worker falls behind, the reader gets silence for the missing samples (counted as underruns)
// rather than waiting; the source ends only after every decoded sample was handed out.
#pragma once

#include <cstdint>

#include "platform/audio/source.hpp"

namespace moravel::audio {

struct PrefetchOptions {
  Duration capacity = std::chrono::milliseconds(1000);  // ring size in time at the source's format
  Duration prime = std::chrono::milliseconds(250);      // decoded before the call returns
};

// Channel count, rate and total duration are the inner source's at the time of the call; seeking
// is not supported (reopen instead). The size hint's lower bound is what can be read without an
// underrun; it has an upper bound once the inner source has ended.
AudioSource prefetch_source(AudioSource inner, PrefetchOptions options = {});

// Samples replaced by silence because the worker had not decoded them in time; 0 for a source
// that is not a prefetching one.
std::uint64_t prefetch_underruns(AudioSource& source);

}  // namespace moravel::audio
