// The provider's entries as a host calls them: the functions of the two tables it
// publishes, found by name, so that whatever the tables add to an entry (recording
// among it) runs in the stress too.
#pragma once

#include <string>

#include "platform/host_api.h"
#include "provider/provider.h"
#include "space/space.h"
#include "voice/voice.h"

namespace stress {

// Every entry of both tables but KEV_3D_close_object, which is the same function as
// KEV_3D_close_listener.
#define STRESS_PUBLISHED_ENTRIES(X)  \
  X(PROVIDER_query_attribute)        \
  X(KEV_startup)                     \
  X(KEV_error)                       \
  X(KEV_shutdown)                    \
  X(KEV_set_provider_preference)     \
  X(KEV_activate)                    \
  X(KEV_allocate_3D_sample_handle)   \
  X(KEV_release_3D_sample_handle)    \
  X(KEV_start_3D_sample)             \
  X(KEV_stop_3D_sample)              \
  X(KEV_resume_3D_sample)            \
  X(KEV_end_3D_sample)               \
  X(KEV_set_3D_sample_data)          \
  X(KEV_set_3D_sample_volume)        \
  X(KEV_set_3D_sample_playback_rate) \
  X(KEV_set_3D_sample_offset)        \
  X(KEV_set_3D_sample_loop_count)    \
  X(KEV_set_3D_sample_loop_block)    \
  X(KEV_3D_sample_status)            \
  X(KEV_3D_sample_volume)            \
  X(KEV_3D_sample_playback_rate)     \
  X(KEV_3D_sample_offset)            \
  X(KEV_3D_sample_length)            \
  X(KEV_3D_sample_loop_count)        \
  X(KEV_set_3D_sample_distances)     \
  X(KEV_3D_sample_distances)         \
  X(KEV_active_3D_sample_count)      \
  X(KEV_3D_open_listener)            \
  X(KEV_3D_close_listener)           \
  X(KEV_3D_open_object)              \
  X(KEV_set_3D_position)             \
  X(KEV_set_3D_velocity)             \
  X(KEV_set_3D_velocity_vector)      \
  X(KEV_set_3D_orientation)          \
  X(KEV_3D_position)                 \
  X(KEV_3D_velocity)                 \
  X(KEV_3D_orientation)              \
  X(KEV_3D_update_position)          \
  X(KEV_3D_auto_update_position)     \
  X(KEV_set_3D_EOS)                  \
  X(KEV_3D_sample_query_attribute)   \
  X(KEV_3D_set_sample_preference)    \
  X(KEV_set_3D_speaker_type)         \
  X(KEV_3D_speaker_type)             \
  X(KEV_set_3D_sample_obstruction)   \
  X(KEV_3D_sample_obstruction)       \
  X(KEV_set_3D_sample_occlusion)     \
  X(KEV_3D_sample_occlusion)         \
  X(KEV_set_3D_sample_cone)          \
  X(KEV_3D_sample_cone)

struct Published {
#define STRESS_MEMBER(name) decltype(&::name) name = nullptr;
  STRESS_PUBLISHED_ENTRIES(STRESS_MEMBER)
#undef STRESS_MEMBER
};

// The published entries; an empty string, or which entry is missing.
std::string find_published(Published* out);

}  // namespace stress
