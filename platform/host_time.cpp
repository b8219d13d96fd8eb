#include "platform/host_time.h"

#include "platform/host_api.h"

#if !defined(_WIN32)
// The Linux host stand-in's offline clock; other hosts lack it and the weak
// references stay null.
extern "C" {
__attribute__((weak)) uint64_t NUV_offline_time_us(void);
__attribute__((weak)) uint32_t NUV_offline_rate(void);
__attribute__((weak)) uint32_t NUV_offline_channels(void);
}
#endif

bool host_clock_is_virtual() {
#if defined(_WIN32)
  return false;
#else
  return NUV_offline_rate != nullptr && NUV_offline_time_us != nullptr && NUV_offline_rate() != 0;
#endif
}

uint64_t host_time_us(bool is_virtual) {
#if !defined(_WIN32)
  if (is_virtual && NUV_offline_time_us != nullptr) return NUV_offline_time_us();
#else
  (void)is_virtual;
#endif
  return uint64_t{timeGetTime()} * 1000;
}

uint32_t host_offline_rate() {
#if defined(_WIN32)
  return 0;
#else
  return NUV_offline_rate != nullptr ? NUV_offline_rate() : 0;
#endif
}

uint32_t host_offline_channels() {
#if defined(_WIN32)
  return 0;
#else
  return NUV_offline_channels != nullptr ? NUV_offline_channels() : 0;
#endif
}

bool threads_joinable_at_unload() {
#if defined(_WIN32)
  return false;
#else
  return true;
#endif
}
