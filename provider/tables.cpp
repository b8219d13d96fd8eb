// The two interface tables the provider publishes to the host's broker.
#include "provider/provider.h"
#include "space/space.h"
#include "voice/voice.h"

namespace {
template <class F>
InterfaceEntry fn(const char* name, F* f) {
  return InterfaceEntry{kEntryFunction, name, reinterpret_cast<uintptr_t>(f), 0};
}
InterfaceEntry attr(const char* name, int32_t number, uint32_t subtype) {
  return InterfaceEntry{kEntryAttribute, name, static_cast<uintptr_t>(number), subtype};
}
}  // namespace

void build_audio_table(InterfaceEntry (&t)[kAudioTableRows]) {
  int i = 0;
  t[i++] = attr("Name", -100, 7);
  t[i++] = attr("Version", -101, 3);
  t[i++] = attr("Maximum supported samples", 0, 2);
  t[i++] = fn("PROVIDER_query_attribute", PROVIDER_query_attribute);
  t[i++] = fn("KEV_startup", KEV_startup);
  t[i++] = fn("KEV_error", KEV_error);
  t[i++] = fn("KEV_shutdown", KEV_shutdown);
  t[i++] = fn("KEV_set_provider_preference", KEV_set_provider_preference);
  t[i++] = fn("KEV_activate", KEV_activate);
  t[i++] = fn("KEV_allocate_3D_sample_handle", KEV_allocate_3D_sample_handle);
  t[i++] = fn("KEV_release_3D_sample_handle", KEV_release_3D_sample_handle);
  t[i++] = fn("KEV_start_3D_sample", KEV_start_3D_sample);
  t[i++] = fn("KEV_stop_3D_sample", KEV_stop_3D_sample);
  t[i++] = fn("KEV_resume_3D_sample", KEV_resume_3D_sample);
  t[i++] = fn("KEV_end_3D_sample", KEV_end_3D_sample);
  t[i++] = fn("KEV_set_3D_sample_data", KEV_set_3D_sample_data);
  t[i++] = fn("KEV_set_3D_sample_volume", KEV_set_3D_sample_volume);
  t[i++] = fn("KEV_set_3D_sample_playback_rate", KEV_set_3D_sample_playback_rate);
  t[i++] = fn("KEV_set_3D_sample_offset", KEV_set_3D_sample_offset);
  t[i++] = fn("KEV_set_3D_sample_loop_count", KEV_set_3D_sample_loop_count);
  t[i++] = fn("KEV_set_3D_sample_loop_block", KEV_set_3D_sample_loop_block);
  t[i++] = fn("KEV_3D_sample_status", KEV_3D_sample_status);
  t[i++] = fn("KEV_3D_sample_volume", KEV_3D_sample_volume);
  t[i++] = fn("KEV_3D_sample_playback_rate", KEV_3D_sample_playback_rate);
  t[i++] = fn("KEV_3D_sample_offset", KEV_3D_sample_offset);
  t[i++] = fn("KEV_3D_sample_length", KEV_3D_sample_length);
  t[i++] = fn("KEV_3D_sample_loop_count", KEV_3D_sample_loop_count);
  t[i++] = fn("KEV_set_3D_sample_distances", KEV_set_3D_sample_distances);
  t[i++] = fn("KEV_3D_sample_distances", KEV_3D_sample_distances);
  t[i++] = fn("KEV_active_3D_sample_count", KEV_active_3D_sample_count);
  t[i++] = fn("KEV_3D_open_listener", KEV_3D_open_listener);
  t[i++] = fn("KEV_3D_close_listener", KEV_3D_close_listener);
  t[i++] = fn("KEV_3D_open_object", KEV_3D_open_object);
  // Closing an object does what closing the listener does: nothing.
  t[i++] = fn("KEV_3D_close_object", KEV_3D_close_listener);
  t[i++] = fn("KEV_set_3D_position", KEV_set_3D_position);
  t[i++] = fn("KEV_set_3D_velocity", KEV_set_3D_velocity);
  t[i++] = fn("KEV_set_3D_velocity_vector", KEV_set_3D_velocity_vector);
  t[i++] = fn("KEV_set_3D_orientation", KEV_set_3D_orientation);
  t[i++] = fn("KEV_3D_position", KEV_3D_position);
  t[i++] = fn("KEV_3D_velocity", KEV_3D_velocity);
  t[i++] = fn("KEV_3D_orientation", KEV_3D_orientation);
  t[i++] = fn("KEV_3D_update_position", KEV_3D_update_position);
  t[i++] = fn("KEV_3D_auto_update_position", KEV_3D_auto_update_position);
}

void build_sample_table(InterfaceEntry (&t)[kSampleTableRows]) {
  int i = 0;
  t[i++] = fn("KEV_set_3D_EOS", KEV_set_3D_EOS);
  t[i++] = fn("KEV_3D_sample_query_attribute", KEV_3D_sample_query_attribute);
  t[i++] = fn("KEV_3D_set_sample_preference", KEV_3D_set_sample_preference);
  t[i++] = fn("KEV_set_3D_speaker_type", KEV_set_3D_speaker_type);
  t[i++] = fn("KEV_3D_speaker_type", KEV_3D_speaker_type);
  t[i++] = fn("KEV_set_3D_sample_obstruction", KEV_set_3D_sample_obstruction);
  t[i++] = fn("KEV_3D_sample_obstruction", KEV_3D_sample_obstruction);
  t[i++] = fn("KEV_set_3D_sample_occlusion", KEV_set_3D_sample_occlusion);
  t[i++] = fn("KEV_3D_sample_occlusion", KEV_3D_sample_occlusion);
  t[i++] = fn("KEV_set_3D_sample_cone", KEV_set_3D_sample_cone);
  t[i++] = fn("KEV_3D_sample_cone", KEV_3D_sample_cone);
}
