// Provider shell: library entry, the two tables, attributes, start-up and shut-down,
// activation and the speaker type.
#pragma once

#include <cstdint>

#include "platform/host_api.h"

inline constexpr int32_t KEV_OK = 0;
inline constexpr int32_t KEV_ALREADY = 2;
inline constexpr int32_t KEV_FAILED = 4;
inline constexpr int32_t KEV_NOT_READY = 8;

inline constexpr int kAudioTableRows = 43;
inline constexpr int kSampleTableRows = 11;
inline constexpr const char* kAudioInterfaceName = "TOL 3D audio services";
inline constexpr const char* kSampleInterfaceName = "TOL 3D sample services";
inline constexpr const char* kProviderName = "ZidedoRudad3A Doverudu Vuzazivoz";

struct ProviderState {
  uint32_t handle;
  int32_t start_count;
  char error_text[16];
  int32_t active;
  int32_t deactivating;  // 1 while a deactivation runs (it lets go of the host mutex)
  uint32_t updater_timer;
  uint32_t service_timer;
  int32_t speaker_type;
};
extern ProviderState g_provider;

// Fill the tables afresh (done at every attach).
void build_audio_table(InterfaceEntry (&table)[kAudioTableRows]);
void build_sample_table(InterfaceEntry (&table)[kSampleTableRows]);

extern "C" BOOL KEV_CALL DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);

uintptr_t KEV_CALL PROVIDER_query_attribute(int32_t number);
int32_t KEV_CALL KEV_startup();
const char* KEV_CALL KEV_error();
int32_t KEV_CALL KEV_shutdown();
int32_t KEV_CALL KEV_set_provider_preference(uint32_t preference, int32_t value);
int32_t KEV_CALL KEV_3D_sample_query_attribute(void* sample, int32_t number);
int32_t KEV_CALL KEV_3D_set_sample_preference(void* sample, uint32_t preference, int32_t value);

int32_t KEV_CALL KEV_activate(int32_t enable);
// Before the library is unloaded: deactivates it if it is active (timers stopped and
// released, voices freed, listener released) and waits until no timer callback of it
// runs any more. Takes the host mutex itself.
void shut_down_for_unload();
DWORD map_speaker_type(int32_t type);
void KEV_CALL KEV_set_3D_speaker_type(int32_t type);
int32_t KEV_CALL KEV_3D_speaker_type();
