// The host's timer service: one timer thread runs every callback. It runs on the
// real monotonic clock, or on a virtual clock that only moves when the host says so
// (offline rendering: render up to the next due time, then advance the timers to it).
#pragma once

#include <cstdint>

namespace host {

// Current time of the timer service in microseconds: real time since the host was
// loaded, or the virtual time. timeGetTime() on Linux answers this / 1000.
uint64_t timers_now_us();

// Switches to the virtual clock, which then reads `start_us` and moves only by
// timers_advance_to. Running timers are rescheduled one period after `start_us`.
void timers_use_virtual_clock(uint64_t start_us = 0);

// Back to the real clock (running timers are rescheduled one period from now).
void timers_use_real_clock();

bool timers_virtual();

// When the earliest running timer is next due, in the service's microseconds; the
// largest value when none is.
uint64_t timers_next_due_us();

// Virtual clock only: runs, in time order and on the calling thread, every callback
// due up to `virtual_us` (the clock reads each callback's due time while it runs),
// then the clock reads `virtual_us`. For the callbacks this thread stands in for the
// timer thread: they run one at a time, and stop or release from within one does not
// wait for itself. Concurrent advances take turns. A time before the current one, a
// call on the real clock, or a call from a timer callback does nothing and returns
// false.
bool timers_advance_to(uint64_t virtual_us);

// Counts for the host's checks: handles registered and not released, of those the
// running ones, and timers released by the host when their provider was freed.
struct TimerChecks {
  uint32_t registered, running, released_at_unload;
};
TimerChecks timer_checks();

}  // namespace host
