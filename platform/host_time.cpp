#include "platform/host_time.h"

#include "platform/host_api.h"

#if defined(_WIN32)
// A Windows host has no offline output.
namespace {
constexpr uint64_t (*NUV_offline_time_us)(void) = nullptr;
constexpr uint32_t (*NUV_offline_rate)(void) = nullptr;
constexpr uint32_t (*NUV_offline_channels)(void) = nullptr;
}  // namespace
#else
// The Linux host stand-in's offline output; other hosts lack it and the weak
// references stay null.
extern "C" {
__attribute__((weak)) uint64_t NUV_offline_time_us(void);
__attribute__((weak)) uint32_t NUV_offline_rate(void);
__attribute__((weak)) uint32_t NUV_offline_channels(void);
}
#endif

uint32_t host_offline_rate() { return NUV_offline_rate != nullptr ? NUV_offline_rate() : 0; }

uint32_t host_offline_channels() {
  return NUV_offline_channels != nullptr ? NUV_offline_channels() : 0;
}

bool host_clock_is_virtual() { return NUV_offline_time_us != nullptr && host_offline_rate() != 0; }

uint64_t host_time_us(bool is_virtual) {
  if (is_virtual && NUV_offline_time_us != nullptr) return NUV_offline_time_us();
  return uint64_t{timeGetTime()} * 1000;
}
