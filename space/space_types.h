// The listener's state: its token, placement, auto-update flag and 3D listener object.
#pragma once

#include <cstdint>

#include "platform/dsound_api.h"
#include "platform/shared_field.h"
#include "voice/voice_types.h"

struct ListenerState {
  ObjectKind token;  // always kKindListener; its address is the listener's handle
  Vec3Field place;
  Vec3Field velocity;  // units per millisecond
  Vec3Field face;
  Vec3Field up;
  Shared<int32_t> auto_update;
  Shared<IDirectSound3DListener*> object;
};
extern ListenerState g_listener;
