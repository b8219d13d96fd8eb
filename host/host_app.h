// The host functions an application uses besides those a provider imports:
// loading a provider, finding its entries, the last error and the output's state.
#pragma once

#include <cstdint>

#include "platform/host_api.h"

extern "C" {
// Loads the provider library at `path`; its attach registers its interfaces. Returns
// the provider handle, or 0 (with the error text set) when it cannot be loaded.
TOL32_API uint32_t KEV_CALL QOT_load_provider(const char* path);

// Unloads a provider loaded by QOT_load_provider; its detach withdraws its interfaces.
TOL32_API void KEV_CALL QOT_free_provider(uint32_t provider);

// Finds entry `entry` of interface `interface_name` of `provider`. Returns 1 and
// fills the outputs that are not null, or 0 when there is no such entry.
TOL32_API int32_t KEV_CALL QOT_find_interface_entry(uint32_t provider, const char* interface_name,
                                                    const char* entry, uintptr_t* token,
                                                    uint32_t* kind, uint32_t* subtype);

// Copies the last error text (terminated, cut to fit) and returns its full length.
TOL32_API uint32_t KEV_CALL NUV_last_error(char* buffer, uint32_t size);

// What the digital output runs on now: 0 closed or failed, 1 DirectSound, 2 wave out.
TOL32_API int32_t KEV_CALL NUV_digital_output_kind(void);

#if defined(_WIN32)
// What the host checks on the provider, for tests (Windows build).
struct HostChecks {
  uint32_t released_object_calls;      // calls on a DirectSound interface after its last Release
  uint32_t direct_sound_alive;         // DirectSound interfaces handed out and not released
  uint32_t timers_registered;          // timer handles not released
  uint32_t timers_running;             // of those, started and not stopped
  uint32_t timers_released_at_unload;  // released by the host as their provider was freed
};
TOL32_API void KEV_CALL QOT_host_checks(HostChecks* out);
#endif
}
