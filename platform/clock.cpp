/*
 * Gives the provider its millisecond clock and thread yield on every platform.
 */
#include "platform/clock.h"

#include "platform/host_api.h"

#if !defined(_WIN32)
#include <sched.h>
#endif

uint32_t now_ms() { return timeGetTime(); }

void yield_now() {
#if defined(_WIN32)
  Sleep(0);
#else
  sched_yield();
#endif
}
