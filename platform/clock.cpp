#include "platform/clock.h"

#include "platform/host_api.h"

#if !defined(_WIN32)
#include <sched.h>
#include <time.h>
#endif

uint32_t now_ms() { return timeGetTime(); }

void yield_now() {
#if defined(_WIN32)
  Sleep(0);
#else
  sched_yield();
#endif
}

void sleep_ms(uint32_t ms) {
#if defined(_WIN32)
  Sleep(ms);
#else
  timespec t{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0) {
  }
#endif
}
