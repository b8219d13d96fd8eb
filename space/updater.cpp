// Moves objects by their velocities (filled in by the updater work).
#include "space/space.h"

void update_position(ObjectKind*, float) {}
void KEV_CALL position_updater(uintptr_t) {}
void KEV_CALL KEV_3D_update_position(ObjectKind*, float) {}
void KEV_CALL KEV_3D_auto_update_position(ObjectKind*, int32_t) {}
