// IDirectSound3DBuffer on the renderer. An immediate change takes effect at once
// (and replaces a deferred change of the same parameter); a deferred one waits in
// the deferred set for the listener's CommitDeferredSettings.
#include "dsound/openal/engine.h"

namespace dsal {

// Checks a buffer's 3D parameters, stores them and hands them to the renderer. Each setter rejects
// bad values first, then gives change() one parameter bit and a small assignment; change() takes
// the AL lock and runs that on the deferred set alone or on both sets. send_3d() reads only the
// current set, and commit_deferred() calls it too after copying the dirty fields over, so
// immediate and deferred changes reach the source by the same route.
template <class F>
HRESULT SecondaryBuffer::change(uint32_t bit, DWORD apply, F set) {
  if (apply != DS3D_IMMEDIATE && apply != DS3D_DEFERRED) return DSERR_INVALIDPARAM;
  const AlLock hold(*engine_);
  if (apply == DS3D_DEFERRED) {
    set(params_.deferred);
    // Bits add up: from a clean set, a deferred position and velocity leave 1 | 2 = 3, and the
    // commit copies just those two fields.
    params_.dirty |= bit;
    return DS_OK;
  }
  set(params_.current);
  set(params_.deferred);
  params_.dirty &= ~bit;
  send_3d(bit);
  return DS_OK;
}

void SecondaryBuffer::send_3d(uint32_t mask) {
  if (engine_->pan) {
    // Panning works out position, gain and pitch together, so the mask plays no part here.
    place_by_pan();
    return;
  }
  const Params3D& p = params_.current;
  ALfloat v[3];
  const ALuint source = lead_source();  // OpenAL's own panner: a single mix
  if ((mask & kPosition) != 0) {
    to_al(p.position, v);
    alSourcefv(source, AL_POSITION, v);
  }
  if ((mask & kVelocity) != 0) {
    to_al(p.velocity, v);
    alSourcefv(source, AL_VELOCITY, v);
  }
  if ((mask & kConeOrientation) != 0) {
    to_al(p.cone_orientation, v);
    alSourcefv(source, AL_DIRECTION, v);
  }
  if ((mask & kConeAngles) != 0) {
    alSourcef(source, AL_CONE_INNER_ANGLE, static_cast<ALfloat>(p.inside_angle));
    alSourcef(source, AL_CONE_OUTER_ANGLE, static_cast<ALfloat>(p.outside_angle));
  }
  // Hundredths of a decibel become a linear factor: -600 gives 10^(-600/2000), about 0.5.
  if ((mask & kConeOutsideVolume) != 0)
    alSourcef(source, AL_CONE_OUTER_GAIN, db100_to_gain(p.outside_volume));
  if ((mask & kMinDistance) != 0) alSourcef(source, AL_REFERENCE_DISTANCE, p.min_distance);
  if ((mask & kMaxDistance) != 0) alSourcef(source, AL_MAX_DISTANCE, p.max_distance);
  // The mute beyond the maximum distance depends on both values, so a change of either must
  // refresh the gain.
  if ((mask & (kPosition | kMaxDistance)) != 0) update_gain();
}

HRESULT SecondaryBuffer::SetConeAngles(DWORD inside, DWORD outside, DWORD apply) {
  if (inside > 360 || outside > 360 || inside > outside) return DSERR_INVALIDPARAM;
  // An immediate change runs this twice, once per set, so it must do nothing but assign.
  return change(kConeAngles, apply, [&](Params3D& p) {
    p.inside_angle = inside;
    p.outside_angle = outside;
  });
}

HRESULT SecondaryBuffer::SetConeOrientation(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) {
  if (!finite3(x, y, z)) return DSERR_INVALIDPARAM;
  return change(kConeOrientation, apply, [&](Params3D& p) { p.cone_orientation = {x, y, z}; });
}

HRESULT SecondaryBuffer::SetConeOutsideVolume(LONG volume, DWORD apply) {
  if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) return DSERR_INVALIDPARAM;
  return change(kConeOutsideVolume, apply, [&](Params3D& p) { p.outside_volume = volume; });
}

HRESULT SecondaryBuffer::SetMaxDistance(D3DVALUE distance, DWORD apply) {
  // NaN compares false with everything and would pass the `<= 0` test alone.
  if (!std::isfinite(distance) || distance <= 0.0f) return DSERR_INVALIDPARAM;
  return change(kMaxDistance, apply, [&](Params3D& p) { p.max_distance = distance; });
}

HRESULT SecondaryBuffer::SetMinDistance(D3DVALUE distance, DWORD apply) {
  if (!std::isfinite(distance) || distance <= 0.0f) return DSERR_INVALIDPARAM;
  return change(kMinDistance, apply, [&](Params3D& p) { p.min_distance = distance; });
}

HRESULT SecondaryBuffer::SetPosition(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) {
  if (!finite3(x, y, z)) return DSERR_INVALIDPARAM;
  return change(kPosition, apply, [&](Params3D& p) { p.position = {x, y, z}; });
}

HRESULT SecondaryBuffer::SetVelocity(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) {
  if (!finite3(x, y, z)) return DSERR_INVALIDPARAM;
  return change(kVelocity, apply, [&](Params3D& p) { p.velocity = {x, y, z}; });
}

}  // namespace dsal
