// The two interface tables the provider publishes to the host's broker. Each entry is
// published through its recording wrapper (provider/traced_entry.h).
#include "provider/provider.h"
#include "provider/traced_entry.h"
#include "space/space.h"
#include "voice/voice.h"

namespace {
// Accepts a function of any signature and keeps only its address, so the compiler cannot check
// that a name is paired with the right function. The host has to call it with the exact type and
// KEV_CALL convention.
template <class F>
InterfaceEntry fn(const char* name, F* f) {
  return InterfaceEntry{kEntryFunction, name, reinterpret_cast<uintptr_t>(f), 0};
}
// A negative number wraps when widened to uintptr_t: -100 becomes 0xFFFFFF9C in a 32-bit build.
// Narrowed back to int32_t it is -100 again, the value PROVIDER_query_attribute switches on.
InterfaceEntry attr(const char* name, int32_t number, uint32_t subtype) {
  return InterfaceEntry{kEntryAttribute, name, static_cast<uintptr_t>(number), subtype};
}
}  // namespace

void build_audio_table(InterfaceEntry (&t)[kAudioTableRows]) {
  int i = 0;
  t[i++] = attr("Name", -100, 7);
  t[i++] = attr("Version", -101, 3);
  t[i++] = attr("Maximum supported samples", 0, 2);
  t[i++] = fn("PROVIDER_query_attribute", KEV_TRACED(PROVIDER_query_attribute, query_attribute));
  t[i++] = fn("KEV_startup", KEV_TRACED(KEV_startup, startup));
  t[i++] = fn("KEV_error", KEV_TRACED(KEV_error, error));
  t[i++] = fn("KEV_shutdown", KEV_TRACED(KEV_shutdown, shutdown));
  t[i++] = fn("KEV_set_provider_preference",
              KEV_TRACED(KEV_set_provider_preference, set_provider_preference));
  t[i++] = fn("KEV_activate", traced_activate);
  t[i++] = fn("KEV_allocate_3D_sample_handle", KEV_TRACED(KEV_allocate_3D_sample_handle, allocate));
  t[i++] = fn("KEV_release_3D_sample_handle", KEV_TRACED(KEV_release_3D_sample_handle, release));
  t[i++] = fn("KEV_start_3D_sample", KEV_TRACED(KEV_start_3D_sample, start));
  t[i++] = fn("KEV_stop_3D_sample", KEV_TRACED(KEV_stop_3D_sample, stop));
  t[i++] = fn("KEV_resume_3D_sample", KEV_TRACED(KEV_resume_3D_sample, resume));
  t[i++] = fn("KEV_end_3D_sample", KEV_TRACED(KEV_end_3D_sample, end));
  t[i++] = fn("KEV_set_3D_sample_data", traced_set_data);
  t[i++] = fn("KEV_set_3D_sample_volume", KEV_TRACED(KEV_set_3D_sample_volume, set_volume));
  t[i++] = fn("KEV_set_3D_sample_playback_rate",
              KEV_TRACED(KEV_set_3D_sample_playback_rate, set_playback_rate));
  t[i++] = fn("KEV_set_3D_sample_offset", KEV_TRACED(KEV_set_3D_sample_offset, set_offset));
  t[i++] =
      fn("KEV_set_3D_sample_loop_count", KEV_TRACED(KEV_set_3D_sample_loop_count, set_loop_count));
  t[i++] =
      fn("KEV_set_3D_sample_loop_block", KEV_TRACED(KEV_set_3D_sample_loop_block, set_loop_block));
  t[i++] = fn("KEV_3D_sample_status", KEV_TRACED(KEV_3D_sample_status, status));
  t[i++] = fn("KEV_3D_sample_volume", KEV_TRACED(KEV_3D_sample_volume, volume));
  t[i++] =
      fn("KEV_3D_sample_playback_rate", KEV_TRACED(KEV_3D_sample_playback_rate, playback_rate));
  t[i++] = fn("KEV_3D_sample_offset", KEV_TRACED(KEV_3D_sample_offset, offset));
  t[i++] = fn("KEV_3D_sample_length", KEV_TRACED(KEV_3D_sample_length, length));
  t[i++] = fn("KEV_3D_sample_loop_count", KEV_TRACED(KEV_3D_sample_loop_count, loop_count));
  t[i++] =
      fn("KEV_set_3D_sample_distances", KEV_TRACED(KEV_set_3D_sample_distances, set_distances));
  t[i++] = fn("KEV_3D_sample_distances", KEV_TRACED(KEV_3D_sample_distances, distances));
  t[i++] = fn("KEV_active_3D_sample_count", KEV_TRACED(KEV_active_3D_sample_count, active_count));
  t[i++] = fn("KEV_3D_open_listener", KEV_TRACED(KEV_3D_open_listener, open_listener));
  // Closing the listener and closing an object are one function, which does nothing;
  // a host may compare the two rows. It is recorded as closing the listener.
  t[i++] = fn("KEV_3D_close_listener", KEV_TRACED(KEV_3D_close_listener, close_listener));
  t[i++] = fn("KEV_3D_open_object", KEV_TRACED(KEV_3D_open_object, open_object));
  t[i++] = fn("KEV_3D_close_object", KEV_TRACED(KEV_3D_close_listener, close_listener));
  t[i++] = fn("KEV_set_3D_position", KEV_TRACED(KEV_set_3D_position, set_position));
  t[i++] = fn("KEV_set_3D_velocity", KEV_TRACED(KEV_set_3D_velocity, set_velocity));
  t[i++] =
      fn("KEV_set_3D_velocity_vector", KEV_TRACED(KEV_set_3D_velocity_vector, set_velocity_vector));
  t[i++] = fn("KEV_set_3D_orientation", KEV_TRACED(KEV_set_3D_orientation, set_orientation));
  t[i++] = fn("KEV_3D_position", KEV_TRACED(KEV_3D_position, position));
  t[i++] = fn("KEV_3D_velocity", KEV_TRACED(KEV_3D_velocity, velocity));
  t[i++] = fn("KEV_3D_orientation", KEV_TRACED(KEV_3D_orientation, orientation));
  t[i++] = fn("KEV_3D_update_position", KEV_TRACED(KEV_3D_update_position, update_position));
  t[i++] = fn("KEV_3D_auto_update_position",
              KEV_TRACED(KEV_3D_auto_update_position, auto_update_position));
}

// The second interface, registered after the audio table under its own name. Its 11 rows must
// match kSampleTableRows, under the same unchecked index.
void build_sample_table(InterfaceEntry (&t)[kSampleTableRows]) {
  int i = 0;
  // Has its own wrapper because the client value is pointer-sized and is recorded as two 32-bit
  // halves.
  t[i++] = fn("KEV_set_3D_EOS", traced_set_eos);
  // This entry and the next ignore their arguments, answering 0 and -1, so they accept any handle.
  t[i++] = fn("KEV_3D_sample_query_attribute",
              KEV_TRACED(KEV_3D_sample_query_attribute, sample_query_attribute));
  t[i++] = fn("KEV_3D_set_sample_preference",
              KEV_TRACED(KEV_3D_set_sample_preference, set_sample_preference));
  // A type set while inactive is only stored, and the next successful activation replaces it with
  // 0, so a caller has to set it after activating.
  t[i++] = fn("KEV_set_3D_speaker_type", KEV_TRACED(KEV_set_3D_speaker_type, set_speaker_type));
  // Returns the number last stored, not what the device reports: an unknown type such as 9 reads
  // back as 9 although stereo was applied.
  t[i++] = fn("KEV_3D_speaker_type", KEV_TRACED(KEV_3D_speaker_type, speaker_type));
  t[i++] = fn("KEV_set_3D_sample_obstruction",
              KEV_TRACED(KEV_set_3D_sample_obstruction, set_obstruction));
  t[i++] = fn("KEV_3D_sample_obstruction", KEV_TRACED(KEV_3D_sample_obstruction, obstruction));
  t[i++] =
      fn("KEV_set_3D_sample_occlusion", KEV_TRACED(KEV_set_3D_sample_occlusion, set_occlusion));
  t[i++] = fn("KEV_3D_sample_occlusion", KEV_TRACED(KEV_3D_sample_occlusion, occlusion));
  t[i++] = fn("KEV_set_3D_sample_cone", KEV_TRACED(KEV_set_3D_sample_cone, set_cone));
  t[i++] = fn("KEV_3D_sample_cone", KEV_TRACED(KEV_3D_sample_cone, cone));
}
