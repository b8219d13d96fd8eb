// Volume, obstruction, occlusion, the sound cone and the distances of a voice:
// stored in the record and passed to its DirectSound buffers when it has them.
#include <cmath>
#include <cstdint>
#include <limits>

#include "platform/bracket.h"
#include "space/space_types.h"
#include "voice/voice.h"

namespace {
// The thresholds are single-precision values, as the volume they are compared with.
constexpr float kSilentBelow = 0.0001f;
constexpr float kFullAbove = 127.0f - 0.0001f;

int32_t clamp_volume(int32_t v) { return v < 0 ? 0 : (v > 127 ? 127 : v); }

// Whole degrees, ties to even, taken modulo 2^32 as a DWORD takes them (DirectSound
// refuses what is out of its range); an angle beyond any integer, or not a number,
// is sent as 0 rather than converted with undefined results.
DWORD whole_degrees(float angle) {
  const double r = std::nearbyint(static_cast<double>(angle));
  if (!(r >= static_cast<double>(std::numeric_limits<int64_t>::min()) &&
        r <= static_cast<double>(std::numeric_limits<int64_t>::max())))
    return 0;
  return static_cast<DWORD>(static_cast<int64_t>(r));
}

// Deferred 3D settings take effect with the listener's commit, when there is a listener.
void commit_deferred() {
  if (IDirectSound3DListener* l = g_listener.object) l->CommitDeferredSettings();
}
}  // namespace

double volume_to_attenuation(float v) {
  if (v <= kSilentBelow) return -10000.0;
  if (!(v < kFullAbove)) return 0.0;  // also a volume that is not a number
  return -2000.0 * std::log10(127.0 / static_cast<double>(v));
}

LONG attenuation_to_long(double a) {
  const double r = std::nearbyint(static_cast<double>(static_cast<float>(a)));
  if (std::isnan(r)) return 0;
  if (r <= static_cast<double>(std::numeric_limits<LONG>::min()))
    return std::numeric_limits<LONG>::min();
  if (r >= static_cast<double>(std::numeric_limits<LONG>::max()))
    return std::numeric_limits<LONG>::max();
  return static_cast<LONG>(r);
}

void apply_volume(Sample3D& v) {
  v.volume = clamp_volume(v.volume);
  if (v.buffer == nullptr) return;
  const double keep = (1.0 - static_cast<double>(v.occlusion.load())) *
                      (1.0 - static_cast<double>(v.obstruction.load()));
  const auto effective = static_cast<float>(keep * static_cast<double>(v.volume.load()));
  const LONG a = attenuation_to_long(volume_to_attenuation(effective));
  const DsBracket b = ds_enter();
  if (IDirectSoundBuffer* buffer = v.buffer) buffer->SetVolume(a);
  ds_leave(b);
}

void apply_cone(Sample3D& v) {
  v.cone_outer_volume = clamp_volume(v.cone_outer_volume);
  if (v.buffer == nullptr || v.buffer3d == nullptr) return;
  const LONG a =
      attenuation_to_long(volume_to_attenuation(static_cast<float>(v.cone_outer_volume.load())));
  const DWORD inner = whole_degrees(v.cone_inner);
  const DWORD outer = whole_degrees(v.cone_outer);
  const DsBracket b = ds_enter();
  if (IDirectSound3DBuffer* b3 = v.buffer3d) {
    b3->SetConeAngles(inner, outer, DS3D_DEFERRED);
    b3->SetConeOutsideVolume(a, DS3D_DEFERRED);
    commit_deferred();
  }
  ds_leave(b);
}

void KEV_CALL KEV_set_3D_sample_volume(Sample3D* s, int32_t volume) {
  Sample3D* v = live_voice(s);
  if (v == nullptr) return;
  v->volume = volume;
  apply_volume(*v);
}

int32_t KEV_CALL KEV_3D_sample_volume(Sample3D* s) {
  Sample3D* v = live_voice(s);
  return v == nullptr ? 0 : v->volume.load();
}

void KEV_CALL KEV_set_3D_sample_obstruction(Sample3D* s, float f) {
  Sample3D* v = live_voice(s);
  if (v == nullptr) return;
  v->obstruction = f;
  if (v->buffer3d != nullptr) apply_volume(*v);
}

float KEV_CALL KEV_3D_sample_obstruction(Sample3D* s) {
  Sample3D* v = live_voice(s);
  return v == nullptr ? 0.0f : v->obstruction.load();
}

void KEV_CALL KEV_set_3D_sample_occlusion(Sample3D* s, float f) {
  Sample3D* v = live_voice(s);
  if (v == nullptr) return;
  v->occlusion = f;
  if (v->buffer3d != nullptr) apply_volume(*v);
}

float KEV_CALL KEV_3D_sample_occlusion(Sample3D* s) {
  Sample3D* v = live_voice(s);
  return v == nullptr ? 0.0f : v->occlusion.load();
}

void KEV_CALL KEV_set_3D_sample_cone(Sample3D* s, float inner, float outer, int32_t outside) {
  Sample3D* v = live_voice(s);
  if (v == nullptr) return;
  v->cone_inner = inner;
  v->cone_outer = outer;
  v->cone_outer_volume = outside;
  if (v->buffer3d != nullptr) apply_cone(*v);
}

void KEV_CALL KEV_3D_sample_cone(Sample3D* s, float* inner, float* outer, int32_t* outside) {
  Sample3D* v = live_voice(s);
  if (v == nullptr) return;
  if (inner != nullptr) *inner = v->cone_inner;
  if (outer != nullptr) *outer = v->cone_outer;
  if (outside != nullptr) *outside = v->cone_outer_volume;
}

void KEV_CALL KEV_set_3D_sample_distances(Sample3D* s, float maximum, float minimum) {
  Sample3D* v = live_voice(s);
  if (v == nullptr) return;
  // Stored and sent as given; the two are not compared.
  v->max_distance = maximum;
  v->min_distance = minimum;
  if (v->buffer3d == nullptr) return;
  const DsBracket b = ds_enter();
  if (IDirectSound3DBuffer* b3 = v->buffer3d) {
    b3->SetMaxDistance(maximum, DS3D_DEFERRED);
    b3->SetMinDistance(minimum, DS3D_DEFERRED);
    commit_deferred();
  }
  ds_leave(b);
}

void KEV_CALL KEV_3D_sample_distances(Sample3D* s, float* maximum, float* minimum) {
  Sample3D* v = live_voice(s);
  if (v == nullptr) return;
  if (maximum != nullptr) *maximum = v->max_distance;
  if (minimum != nullptr) *minimum = v->min_distance;
}
