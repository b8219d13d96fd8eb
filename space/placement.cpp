// Placement of the listener and the voices (filled in by the placement work).
#include "space/space.h"
#include "voice/voice.h"

ListenerState g_listener{kKindListener, {}, {}, {}, {}, {}, {}};

Placed resolve_object(const ObjectKind* object) {
  if (object == nullptr) return {nullptr, false};
  if (Sample3D* v = voice_from_handle(object)) return {v, false};
  return {nullptr, *object == kKindListener};
}

ObjectKind* KEV_CALL KEV_3D_open_listener() { return &g_listener.token; }
void KEV_CALL KEV_3D_close_listener(ObjectKind*) {}
ObjectKind* KEV_CALL KEV_3D_open_object() { return nullptr; }
void KEV_CALL KEV_set_3D_position(ObjectKind*, float, float, float) {}
void KEV_CALL KEV_set_3D_velocity(ObjectKind*, float, float, float, float) {}
void KEV_CALL KEV_set_3D_velocity_vector(ObjectKind*, float, float, float) {}
void KEV_CALL KEV_set_3D_orientation(ObjectKind*, float, float, float, float, float, float) {}
void KEV_CALL KEV_3D_position(ObjectKind*, float*, float*, float*) {}
void KEV_CALL KEV_3D_velocity(ObjectKind*, float*, float*, float*) {}
void KEV_CALL KEV_3D_orientation(ObjectKind*, float*, float*, float*, float*, float*, float*) {}
