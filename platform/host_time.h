// The host's time in microseconds, for the session trace.
#pragma once

#include <cstdint>

// While the host renders offline, its virtual clock (exact to the frame); otherwise
// the millisecond clock the provider uses, in microseconds.
// `is_virtual` is what host_clock_is_virtual() said when recording began.
uint64_t host_time_us(bool is_virtual);
bool host_clock_is_virtual();
// The offline output's rate and channels, 0 when the host does not render offline.
uint32_t host_offline_rate();
uint32_t host_offline_channels();
