// Millisecond time and yielding, as the provider uses them.
#pragma once

#include <cstdint>

// timeGetTime(): winmm on Windows, the host's clock elsewhere.
uint32_t now_ms();

// Gives up the rest of the time slice (Sleep(0) on Windows).
void yield_now();

// Sleeps for about `ms` milliseconds (off the stream path: the recorder's writer).
void sleep_ms(uint32_t ms);
