// The services the host audio library (tol32) offers its providers, imported by
// their plain names, and the two records that cross the provider boundary.
#pragma once

#include <cstdint>

#include "platform/abi.h"
#include "platform/dsound_api.h"

// Host preferences the provider reads.
inline constexpr uint32_t kPrefDefaultVolume = 2;
inline constexpr uint32_t kPrefUseHostLock = 18;
inline constexpr uint32_t kPrefUseDirectSound = 37;
inline constexpr uint32_t kPrefUseWaveOut = 38;  // NUV_USE_WAVEOUT

// One row of a published interface table.
struct InterfaceEntry {
  uint32_t kind;  // kEntryFunction or kEntryAttribute
  const char* name;
  uintptr_t token;  // function address, or attribute number
  uint32_t subtype;
};
inline constexpr uint32_t kEntryFunction = 0;
inline constexpr uint32_t kEntryAttribute = 1;

// The host's description of sample data: six consecutive 32-bit fields on Win32.
struct SampleInfo {
  int32_t format;  // 1 = linear PCM
  const void* data;
  uint32_t length;
  uint32_t rate;
  int32_t bits;
  int32_t channels;
};
inline constexpr int32_t kFormatLinearPcm = 1;

using TimerCallback = void(KEV_CALL*)(uintptr_t user);

#if defined(TOL32_BUILDING_HOST)
#define TOL32_API KEV_EXPORT
#else
#define TOL32_API KEV_IMPORT
#endif

extern "C" {
TOL32_API uint32_t KEV_CALL QOT_provider_library_handle(void);
TOL32_API int32_t KEV_CALL QOT_register_interface(uint32_t provider, const char* name,
                                                  int32_t count, const InterfaceEntry* table);
TOL32_API int32_t KEV_CALL QOT_unregister_interface(uint32_t provider, const char* name,
                                                    int32_t count, const InterfaceEntry* table);
TOL32_API int32_t KEV_CALL NUV_get_preference(uint32_t number);
TOL32_API int32_t KEV_CALL NUV_set_preference(uint32_t number, int32_t value);
TOL32_API void KEV_CALL NUV_digital_handle_release(void* driver);
TOL32_API void KEV_CALL NUV_digital_handle_reacquire(void* driver);
TOL32_API void KEV_CALL NUV_get_DirectSound_info(void* driver, IDirectSound** ds,
                                                 IDirectSoundBuffer** primary);
TOL32_API void KEV_CALL NUV_set_error(const char* text);
TOL32_API void KEV_CALL NUV_lock(void);
TOL32_API void KEV_CALL NUV_unlock(void);
TOL32_API void KEV_CALL NUV_lock_mutex(void);
TOL32_API void KEV_CALL NUV_unlock_mutex(void);
TOL32_API uint32_t KEV_CALL NUV_register_timer(TimerCallback callback);
TOL32_API void KEV_CALL NUV_set_timer_period(uint32_t timer, uint32_t microseconds);
TOL32_API void KEV_CALL NUV_set_timer_frequency(uint32_t timer, uint32_t calls_per_second);
TOL32_API void KEV_CALL NUV_start_timer(uint32_t timer);
TOL32_API void KEV_CALL NUV_stop_timer(uint32_t timer);
TOL32_API void KEV_CALL NUV_release_timer_handle(uint32_t timer);

#if !defined(_WIN32)
// Without winmm the host supplies the millisecond clock (virtual when it renders offline).
TOL32_API uint32_t KEV_CALL timeGetTime(void);
#endif
}
