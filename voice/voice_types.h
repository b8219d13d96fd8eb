// The voice record, the pool of sixteen and the DirectSound device objects the
// voices are made from.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/abi.h"
#include "platform/dsound_api.h"
#include "platform/shared_field.h"

// The word at the start of every 3D object; an object handle is its address.
using ObjectKind = uint32_t;
inline constexpr ObjectKind kKindVoice = 0;
inline constexpr ObjectKind kKindListener = 1;

inline constexpr uint32_t SAMPLE_FREE = 1;
inline constexpr uint32_t SAMPLE_DONE = 2;
inline constexpr uint32_t SAMPLE_PLAYING = 4;
inline constexpr uint32_t SAMPLE_STOPPED = 8;
inline constexpr uint32_t SAMPLE_EOS_SENT = 0x100;

inline constexpr int kMaxVoices = 16;
inline constexpr uint32_t kStreamBufferBytes = 32768;
inline constexpr uint32_t kHalfBytes = kStreamBufferBytes / 2;
inline constexpr uint32_t kNoCursor = 0xFFFFFFFFu;
inline constexpr uint32_t kEndOfData = 0xFFFFFFFFu;

using EosCallback = void(KEV_CALL*)(uintptr_t client);

struct Vec3Field {
  Shared<float> x, y, z;
};

struct Sample3D {
  ObjectKind kind;
  Shared<int32_t> index;
  Shared<uint32_t> status;
  Shared<const uint8_t*> data;
  Shared<uint32_t> length;
  Shared<uint32_t> position;
  Shared<int32_t> loop_count;
  Shared<uint32_t> loop_start;
  Shared<uint32_t> loop_end;
  Shared<int32_t> volume;
  Shared<uint32_t> playback_rate;
  Shared<int32_t> bytes_per_sample;
  Shared<int32_t> drain_count;
  Vec3Field place;  // position in space
  Vec3Field face;
  Vec3Field up;
  Vec3Field velocity;  // units per millisecond
  Shared<int32_t> auto_update;
  Shared<float> max_distance;
  Shared<float> min_distance;
  Shared<IDirectSoundBuffer*> buffer;
  Shared<IDirectSound3DBuffer*> buffer3d;
  Shared<uint32_t> last_play_cursor;
  Shared<uint32_t> end_time;
  Shared<float> obstruction;
  Shared<float> occlusion;
  Shared<float> cone_inner;
  Shared<float> cone_outer;
  Shared<int32_t> cone_outer_volume;
  std::atomic<int32_t> gate;
  Shared<EosCallback> eos_callback;
  Shared<uintptr_t> eos_client;
  // A start or resume found the voice unable to play: it is done, and the next
  // service tick makes its end-of-sample call. Cleared by whatever moves the voice on.
  Shared<int32_t> eos_pending;
};

// The pool and the number of its records in use: 0 until an activation has found
// the host's DirectSound object, then 16 for good.
extern Sample3D g_pool[kMaxVoices];
extern Shared<int32_t> g_voice_count;

// The host's DirectSound objects, taken at every activation, never released here.
// They are used only while `in_use` is 1, from activation to the start of
// deactivation: once inactive, the host may close its output and free them.
struct Device {
  Shared<IDirectSound*> direct_sound;
  Shared<IDirectSoundBuffer*> primary;
  Shared<int32_t> in_use;
};
extern Device g_device;
