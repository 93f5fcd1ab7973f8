// Read-ahead: an audio source pulled on a worker thread of its own into a lock-free ring.
//
// Decoding reads files, and a render thread must not make system calls or wait: a decoder played
// on a stream is wrapped here, and the render thread only copies samples out of the ring.
//
// Time is kept whatever the worker does. When the worker falls behind (a slow disk, a starved
// CPU), the reader gets silence for the samples that are not there yet and moves on as if it had
// played them; the worker drops those samples when it decodes them, so the source stays at the
// time its reader has reached and never lags behind the other tracks. The source ends only after
// every sample up to the end was handed out or dropped.
//
// The worker sleeps while the ring is full and wakes when about a quarter of it has been played,
// a few times a second instead of polling.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/audio/source.hpp"

namespace moravel::audio {

struct PrefetchOptions {
  Duration capacity = std::chrono::milliseconds(2000);  // ring size in time at the source's format
  Duration prime = std::chrono::milliseconds(250);      // decoded before the call returns
  // Called on the worker thread (never on the reader's) after it dropped samples that its reader
  // had already passed as silence: the samples dropped this time, and all the samples the reader
  // got as silence so far.
  std::function<void(std::uint64_t dropped_samples, std::uint64_t silenced_samples)> on_dropped;
};

// Channel count, rate and total duration are the inner source's at the time of the call; seeking
// is not supported (reopen instead). The size hint's lower bound is what can be read without an
// underrun; it has an upper bound once the inner source has ended.
AudioSource prefetch_source(AudioSource inner, PrefetchOptions options = {});

// Samples replaced by silence because the worker had not decoded them in time; 0 for a source
// that is not a prefetching one.
std::uint64_t prefetch_underruns(AudioSource& source);

// The times the worker woke to decode; 0 for a source that is not a prefetching one.
std::uint64_t prefetch_wakeups(AudioSource& source);

}  // namespace moravel::audio
