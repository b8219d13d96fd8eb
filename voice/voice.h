// Voice engine: the sample entries and the operations the rest of the provider uses.
#pragma once

#include <cstdint>

#include "platform/host_api.h"
#include "voice/voice_types.h"

// --- pool (pool.cpp) --------------------------------------------------------
// The record a sample handle names, or null when it is not one of the sixteen.
Sample3D* voice_from_handle(const void* handle);
// The record a sample handle names when it is in use; null for a free voice too.
Sample3D* live_voice(const void* handle);
// The number of pool records in use (the voice count, kept within the pool).
int voices_in_use();
// Zeroes every record and gives it its index, SAMPLE_FREE and an open gate.
void reset_pool();
void init_voice(Sample3D& v);
// Under the gate: a voice in use becomes done with its stream reset; false (and
// nothing done) when the voice was found free.
bool stop_voice(Sample3D& v);
// Under the gate: the stream is reset and the voice becomes free. `in_use` does
// nothing to a voice found free; `always` (deactivation) acts whatever the status
// and releases the buffers too.
enum class FreeWhen { in_use, always };
void free_voice(Sample3D& v, FreeWhen when);
// Under the gate, when the voice stops reading its data (a new binding, a release):
// the application may free the data now unless another voice reads it, so a
// recording's copy of it not yet taken is given up.
void data_unbound(Sample3D& v);
void reset_stream(Sample3D& v);
void release_buffers(Sample3D& v);
uint8_t silence_value(const Sample3D& v);
// A byte offset or loop end moved onto the data's sample grid, rounded as the loop
// start is (an odd one of 16-bit data moves up a byte). The end-of-data value, and
// any value while no data has fixed the sample size, are kept as they are.
uint32_t on_sample_grid(const Sample3D& v, uint32_t bytes);
// Where the data's last whole sample ends: a trailing part-sample is never played.
uint32_t data_end(const Sample3D& v);

// DirectSound's range of buffer rates (DSBFREQUENCY_MIN to DSBFREQUENCY_MAX): a
// buffer of another rate is refused, as is SetFrequency to one.
inline constexpr uint32_t kLowestBufferRate = 100;
inline constexpr uint32_t kHighestBufferRate = 200000;
inline bool buffer_rate_in_range(uint32_t rate) {
  return rate >= kLowestBufferRate && rate <= kHighestBufferRate;
}

// --- gate (gate.cpp) --------------------------------------------------------
void gate_enter(Sample3D& v);  // releases the host mutex while it waits
void gate_leave(Sample3D& v);
bool gate_try(Sample3D& v);  // never waits

// --- refill (refill.cpp) ----------------------------------------------------
int32_t refill_half(Sample3D& v, uint32_t half, uint32_t size);

// --- playback (playback.cpp) ------------------------------------------------
// Plays the buffer in a loop; false when the voice has no buffer or Play failed.
bool start_playback(Sample3D& v);

// --- stream service (stream_service.cpp) ------------------------------------
void KEV_CALL stream_service(uintptr_t user);

// --- loudness (loudness.cpp) ------------------------------------------------
double volume_to_attenuation(float v);
// Rounds an attenuation to single precision, then to the nearest integer (ties to even).
LONG attenuation_to_long(double a);
void apply_volume(Sample3D& v);
void apply_cone(Sample3D& v);

// --- entries ----------------------------------------------------------------
Sample3D* KEV_CALL KEV_allocate_3D_sample_handle();
void KEV_CALL KEV_release_3D_sample_handle(Sample3D* s);
int32_t KEV_CALL KEV_active_3D_sample_count();

int32_t KEV_CALL KEV_set_3D_sample_data(Sample3D* s, const SampleInfo* info);

void KEV_CALL KEV_set_3D_sample_playback_rate(Sample3D* s, uint32_t rate);
uint32_t KEV_CALL KEV_3D_sample_playback_rate(Sample3D* s);
void KEV_CALL KEV_set_3D_sample_offset(Sample3D* s, uint32_t offset);
uint32_t KEV_CALL KEV_3D_sample_offset(Sample3D* s);
uint32_t KEV_CALL KEV_3D_sample_length(Sample3D* s);
void KEV_CALL KEV_set_3D_sample_loop_count(Sample3D* s, int32_t count);
int32_t KEV_CALL KEV_3D_sample_loop_count(Sample3D* s);
void KEV_CALL KEV_set_3D_sample_loop_block(Sample3D* s, int32_t start, int32_t end);

void KEV_CALL KEV_start_3D_sample(Sample3D* s);
void KEV_CALL KEV_stop_3D_sample(Sample3D* s);
void KEV_CALL KEV_resume_3D_sample(Sample3D* s);
void KEV_CALL KEV_end_3D_sample(Sample3D* s);
uint32_t KEV_CALL KEV_3D_sample_status(Sample3D* s);
EosCallback KEV_CALL KEV_set_3D_EOS(uintptr_t client, Sample3D* s, EosCallback callback);

void KEV_CALL KEV_set_3D_sample_volume(Sample3D* s, int32_t volume);
int32_t KEV_CALL KEV_3D_sample_volume(Sample3D* s);
void KEV_CALL KEV_set_3D_sample_obstruction(Sample3D* s, float f);
float KEV_CALL KEV_3D_sample_obstruction(Sample3D* s);
void KEV_CALL KEV_set_3D_sample_occlusion(Sample3D* s, float f);
float KEV_CALL KEV_3D_sample_occlusion(Sample3D* s);
void KEV_CALL KEV_set_3D_sample_cone(Sample3D* s, float inner, float outer, int32_t outside);
void KEV_CALL KEV_3D_sample_cone(Sample3D* s, float* inner, float* outer, int32_t* outside);
void KEV_CALL KEV_set_3D_sample_distances(Sample3D* s, float maximum, float minimum);
void KEV_CALL KEV_3D_sample_distances(Sample3D* s, float* maximum, float* minimum);
