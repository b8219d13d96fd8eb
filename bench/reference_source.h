// The reference render's device and sources, set up as the renderer behind the
// host sets up its device and a provider's 3D voice buffers: when the renderer
// changes how it places sources, this is the one place to follow it.
#pragma once

#define AL_ALEXT_PROTOTYPES
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace reference {

// The loopback's format (float, the given rate, stereo or OpenAL Soft's own quad or
// 5.1), HRTF as asked, no output limiter.
inline std::vector<ALCint> device_attributes(ALCint rate, bool hrtf, int channels = 2) {
  return {ALC_FORMAT_CHANNELS_SOFT,
          channels == 4   ? ALC_QUAD_SOFT
          : channels == 6 ? ALC_5POINT1_SOFT
                          : ALC_STEREO_SOFT,
          ALC_FORMAT_TYPE_SOFT,
          ALC_FLOAT_SOFT,
          ALC_FREQUENCY,
          rate,
          ALC_HRTF_SOFT,
          hrtf ? ALC_TRUE : ALC_FALSE,
          ALC_OUTPUT_LIMITER_SOFT,
          ALC_FALSE,
          0};
}

// The context's laws: DirectSound's default distance law, the speed of sound, and
// Doppler, which panned voices (`pan`) have worked out per source instead.
inline void configure_context(bool pan) {
  alDistanceModel(AL_INVERSE_DISTANCE_CLAMPED);
  alDopplerFactor(pan ? 0.0f : 1.0f);
  alSpeedOfSound(343.3f);
}

// One voice as the provider leaves it after binding and placing: full volume,
// distances 1 and 200, an omnidirectional cone facing +z, at rest at `x, y, z`
// (DirectSound's left-handed coordinates; the listener at the origin facing +z), its
// looping ring `buffer` playing. Without HRTF on a stereo device (`pan`) the renderer
// places voices by stereo pan: head-relative on the plane across the listener, with
// the distance law in the gain.
inline void configure_source(ALuint source, ALuint buffer, float x, float y, float z, bool pan) {
  alSourcei(source, AL_BUFFER, static_cast<ALint>(buffer));
  alSourcei(source, AL_LOOPING, AL_TRUE);
  if (pan) {
    constexpr double kPi = 3.14159265358979323846;
    const double d = std::sqrt(double(x) * x + double(y) * y + double(z) * z);
    const double s = d > 0 ? std::asin(std::clamp(x / d, -1.0, 1.0)) * 2 / kPi : 0;
    const double a = std::sqrt((1 + s) / 2), b = std::sqrt((1 - s) / 2);
    const double r = (a - b) / (a + b);
    const double gain = 1.0 / std::clamp(d, 1.0, 200.0) * (a + b);
    alSourcei(source, AL_SOURCE_RELATIVE, AL_TRUE);
    alSourcef(source, AL_ROLLOFF_FACTOR, 0);
    alSource3f(source, AL_VELOCITY, 0, 0, 0);
    alSource3f(source, AL_DIRECTION, 0, 0, 0);
    alSourcef(source, AL_CONE_INNER_ANGLE, 360);
    alSourcef(source, AL_CONE_OUTER_ANGLE, 360);
    alSourcef(source, AL_MAX_GAIN, 4.0f);
    alSource3f(source, AL_POSITION, static_cast<ALfloat>(r),
               static_cast<ALfloat>(std::sqrt(std::max(0.0, 1 - r * r))), 0);
    alSourcef(source, AL_GAIN, static_cast<ALfloat>(gain));
    alSourcef(source, AL_PITCH, 1.0f);
    return;
  }
  const ALfloat position[3] = {x, y, -z};
  const ALfloat velocity[3] = {0, 0, 0};
  const ALfloat direction[3] = {0, 0, -1};
  alSourcefv(source, AL_POSITION, position);
  alSourcefv(source, AL_VELOCITY, velocity);
  alSourcefv(source, AL_DIRECTION, direction);
  alSourcef(source, AL_CONE_INNER_ANGLE, 360.0f);
  alSourcef(source, AL_CONE_OUTER_ANGLE, 360.0f);
  alSourcef(source, AL_CONE_OUTER_GAIN, 1.0f);
  alSourcef(source, AL_REFERENCE_DISTANCE, 1.0f);
  alSourcef(source, AL_MAX_DISTANCE, 200.0f);
  alSourcef(source, AL_PITCH, 1.0f);
  alSourcef(source, AL_GAIN, 1.0f);
}

// A voice streamed as the provider streams it, from a looping ring refilled half by
// half: refills the half the source's cursor has left since it was last looked at.
// `V` has the source, its ring, the cursor last seen and a fill(half) of the next data.
template <class V>
void refill_behind_cursor(V& v, ALsizei half_bytes) {
  ALint cursor = 0;
  alGetSourcei(v.source, AL_BYTE_OFFSET, &cursor);
  if (cursor < v.last_cursor)
    v.fill(v.ring + half_bytes);
  else if (cursor > half_bytes && v.last_cursor <= half_bytes)
    v.fill(v.ring);
  v.last_cursor = cursor;
}

// Deletes the voices' sources and buffers, then the context and the device.
template <class V>
void close_all(std::vector<V>& voices, ALCdevice* device, ALCcontext* context) {
  for (V& v : voices) {
    alDeleteSources(1, &v.source);
    alDeleteBuffers(1, &v.buffer);
  }
  alcMakeContextCurrent(nullptr);
  alcDestroyContext(context);
  alcCloseDevice(device);
}

}  // namespace reference
