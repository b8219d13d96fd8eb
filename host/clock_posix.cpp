// Without winmm the host supplies the provider's millisecond clock: the timer
// service's clock, virtual when rendering offline.
#include "host/timers.h"
#include "platform/host_api.h"

uint32_t KEV_CALL timeGetTime() { return static_cast<uint32_t>(host::timers_now_us() / 1000); }
