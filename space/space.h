// 3D space: placement of the listener and the voices, and moves by velocity.
#pragma once

#include <cstdint>

#include "space/space_types.h"

// What an object handle stands for: a pool voice, the listener, or nothing at all.
struct Placed {
  Sample3D* voice;    // set for a pool record
  bool listener;      // set for any handle whose word holds kKindListener
};
Placed resolve_object(const ObjectKind* object);

void update_position(ObjectKind* object, float ms);
void KEV_CALL position_updater(uintptr_t user);

ObjectKind* KEV_CALL KEV_3D_open_listener();
void KEV_CALL KEV_3D_close_listener(ObjectKind* object);
ObjectKind* KEV_CALL KEV_3D_open_object();
void KEV_CALL KEV_set_3D_position(ObjectKind* object, float x, float y, float z);
void KEV_CALL KEV_set_3D_velocity(ObjectKind* object, float dx, float dy, float dz,
                                  float magnitude);
void KEV_CALL KEV_set_3D_velocity_vector(ObjectKind* object, float vx, float vy, float vz);
void KEV_CALL KEV_set_3D_orientation(ObjectKind* object, float fx, float fy, float fz,
                                     float ux, float uy, float uz);
void KEV_CALL KEV_3D_position(ObjectKind* object, float* x, float* y, float* z);
void KEV_CALL KEV_3D_velocity(ObjectKind* object, float* vx, float* vy, float* vz);
void KEV_CALL KEV_3D_orientation(ObjectKind* object, float* fx, float* fy, float* fz,
                                 float* ux, float* uy, float* uz);
void KEV_CALL KEV_3D_update_position(ObjectKind* object, float ms);
void KEV_CALL KEV_3D_auto_update_position(ObjectKind* object, int32_t enable);
