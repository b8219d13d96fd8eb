// Host and DirectSound doubles that log nothing and allocate nothing, for measuring
// the provider's own cost and for counting its allocations. The host's preferences
// and its lock are the host stand-in's own; the rest is a fixed table: the DirectSound
// objects, up to kQuietBuffers secondary buffers with real 32768-byte memory behind
// Lock and a play cursor the caller sets, the timers (fired by the caller) and the
// millisecond clock.
#pragma once

#include <cstdint>

#include "platform/dsound_api.h"
#include "platform/host_api.h"

namespace quiet {

inline constexpr int kQuietBuffers = 32;

// Hands the double's DirectSound objects to the host; every buffer is freed.
void install();

// The play cursor every live secondary buffer reports from now on.
void set_cursor(DWORD play);
// Live secondary buffers, and the bytes of one (null past the end).
int buffer_count();
const uint8_t* buffer_bytes(int index);

// Runs, on the calling thread, the callback of every started timer with this many
// calls per second; returns how many ran.
int fire(uint32_t calls_per_second);

void set_clock(uint32_t ms);
void advance_clock(uint32_t ms);

}  // namespace quiet
