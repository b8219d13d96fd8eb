// Placement of the listener and the voices: the values are kept here and sent to
// DirectSound3D at once, so what is reported never depends on DirectSound.
//
// These entries also run on the timer thread (the position updater), so they take
// no gate and no host mutex; every DirectSound pointer is read again inside the
// bracket, where the host lock keeps a release on another thread from slipping in.
#include "platform/bracket.h"
#include "space/space.h"
#include "voice/voice.h"

ListenerState g_listener{kKindListener, {}, {}, {}, {}, {}, {}};

Placed resolve_object(const ObjectKind* object) {
  if (object == nullptr) return {nullptr, false};
  if (Sample3D* v = voice_from_handle(object)) return {v, false};
  // A word inside the pool that does not start a record is no object at all.
  const auto p = reinterpret_cast<uintptr_t>(object);
  const auto first = reinterpret_cast<uintptr_t>(&g_pool[0]);
  const auto end = reinterpret_cast<uintptr_t>(&g_pool[kMaxVoices]);
  if (p >= first && p < end) return {nullptr, false};
  // Any other handle is the address of a kind word: 1 names the one listener;
  // a 0 that is not one of the pool's records is nothing.
  return {nullptr, *object == kKindListener};
}

namespace {
void store(Vec3Field& f, float x, float y, float z) {
  f.x = x;
  f.y = y;
  f.z = z;
}

void report(const Vec3Field& f, float* x, float* y, float* z) {
  if (x != nullptr) *x = f.x;
  if (y != nullptr) *y = f.y;
  if (z != nullptr) *z = f.z;
}

// The stored field of whichever object the handle names, or null.
Vec3Field* field_of(const Placed& o, Vec3Field Sample3D::*voice_field,
                    Vec3Field ListenerState::*listener_field) {
  if (o.voice != nullptr) return &(o.voice->*voice_field);
  if (o.listener) return &(g_listener.*listener_field);
  return nullptr;
}

// DirectSound receives velocities per second; the product is rounded once to float.
float per_second(float per_ms) { return static_cast<float>(1000.0 * static_cast<double>(per_ms)); }
}  // namespace

ObjectKind* KEV_CALL KEV_3D_open_listener() { return &g_listener.token; }
void KEV_CALL KEV_3D_close_listener(ObjectKind*) {}
ObjectKind* KEV_CALL KEV_3D_open_object() { return nullptr; }

void KEV_CALL KEV_set_3D_position(ObjectKind* object, float x, float y, float z) {
  const Placed o = resolve_object(object);
  if (Sample3D* v = o.voice) {
    store(v->place, x, y, z);
    if (v->buffer3d == nullptr) return;
    const DsBracket b = ds_enter();
    if (IDirectSound3DBuffer* b3 = v->buffer3d) b3->SetPosition(x, y, z, DS3D_IMMEDIATE);
    ds_leave(b);
  } else if (o.listener) {
    store(g_listener.place, x, y, z);
    if (g_listener.object == nullptr) return;
    const DsBracket b = ds_enter();
    if (IDirectSound3DListener* l = g_listener.object) l->SetPosition(x, y, z, DS3D_IMMEDIATE);
    ds_leave(b);
  }
}

void KEV_CALL KEV_set_3D_velocity_vector(ObjectKind* object, float vx, float vy, float vz) {
  const Placed o = resolve_object(object);
  Vec3Field* f = field_of(o, &Sample3D::velocity, &ListenerState::velocity);
  if (f == nullptr) return;
  store(*f, vx, vy, vz);
  const float sx = per_second(vx);
  const float sy = per_second(vy);
  const float sz = per_second(vz);
  const DsBracket b = ds_enter();
  if (o.voice != nullptr) {
    if (IDirectSound3DBuffer* b3 = o.voice->buffer3d) b3->SetVelocity(sx, sy, sz, DS3D_IMMEDIATE);
  } else if (IDirectSound3DListener* l = g_listener.object) {
    l->SetVelocity(sx, sy, sz, DS3D_IMMEDIATE);
  }
  ds_leave(b);
}

void KEV_CALL KEV_set_3D_velocity(ObjectKind* object, float dx, float dy, float dz,
                                  float magnitude) {
  // The direction is used as given, not normalised.
  const double m = magnitude;
  KEV_set_3D_velocity_vector(object, static_cast<float>(dx * m), static_cast<float>(dy * m),
                             static_cast<float>(dz * m));
}

void KEV_CALL KEV_set_3D_orientation(ObjectKind* object, float fx, float fy, float fz, float ux,
                                     float uy, float uz) {
  const Placed o = resolve_object(object);
  if (Sample3D* v = o.voice) {
    store(v->face, fx, fy, fz);
    store(v->up, ux, uy, uz);
    // A voice's front is the axis of its cone; its up vector is only kept.
    if (v->buffer3d == nullptr) return;
    const DsBracket b = ds_enter();
    if (IDirectSound3DBuffer* b3 = v->buffer3d) b3->SetConeOrientation(fx, fy, fz, DS3D_IMMEDIATE);
    ds_leave(b);
  } else if (o.listener) {
    store(g_listener.face, fx, fy, fz);
    store(g_listener.up, ux, uy, uz);
    if (g_listener.object == nullptr) return;
    const DsBracket b = ds_enter();
    if (IDirectSound3DListener* l = g_listener.object)
      l->SetOrientation(fx, fy, fz, ux, uy, uz, DS3D_IMMEDIATE);
    ds_leave(b);
  }
}

void KEV_CALL KEV_3D_position(ObjectKind* object, float* x, float* y, float* z) {
  if (Vec3Field* f = field_of(resolve_object(object), &Sample3D::place, &ListenerState::place))
    report(*f, x, y, z);
}

void KEV_CALL KEV_3D_velocity(ObjectKind* object, float* vx, float* vy, float* vz) {
  if (Vec3Field* f =
          field_of(resolve_object(object), &Sample3D::velocity, &ListenerState::velocity))
    report(*f, vx, vy, vz);
}

void KEV_CALL KEV_3D_orientation(ObjectKind* object, float* fx, float* fy, float* fz, float* ux,
                                 float* uy, float* uz) {
  const Placed o = resolve_object(object);
  Vec3Field* face = field_of(o, &Sample3D::face, &ListenerState::face);
  Vec3Field* up = field_of(o, &Sample3D::up, &ListenerState::up);
  if (face == nullptr || up == nullptr) return;
  report(*face, fx, fy, fz);
  report(*up, ux, uy, uz);
}
