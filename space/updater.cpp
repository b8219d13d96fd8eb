// Moves objects by their velocities: on request, and every 100 ms through the
// position updater on the host timer thread for objects with auto-update on.
#include <cmath>

#include "platform/callbacks_in_flight.h"
#include "space/space.h"
#include "voice/voice.h"

namespace {
// Slower than this a component does not count as moving; a NaN never does.
constexpr double kMinSpeed = static_cast<double>(0.0001f);
bool still(float c) { return !(std::fabs(static_cast<double>(c)) >= kMinSpeed); }

float moved(float p, float v, float ms) {
  return static_cast<float>(static_cast<double>(p) +
                            static_cast<double>(v) * static_cast<double>(ms));
}

// The updater's step, whatever time has really passed between its calls.
constexpr float kUpdaterStepMs = 100.0f;
}  // namespace

void update_position(ObjectKind* object, float ms) {
  // Pool records are told by their address, never by reading their kind word.
  const Placed o = resolve_object(object);
  if (o.voice == nullptr && !o.listener) return;
  float vx = 0, vy = 0, vz = 0;
  KEV_3D_velocity(object, &vx, &vy, &vz);
  if (still(vx) && still(vy) && still(vz)) return;
  float px = 0, py = 0, pz = 0;
  KEV_3D_position(object, &px, &py, &pz);
  KEV_set_3D_position(object, moved(px, vx, ms), moved(py, vy, ms), moved(pz, vz, ms));
}

void KEV_CALL position_updater(uintptr_t) {
  const CallbackInFlight running;
  if (!running.admitted()) return;
  const int n = voices_in_use();
  for (int i = 0; i < n; ++i) {
    Sample3D& v = g_pool[i];
    if (v.auto_update == 0) continue;
    // A voice whose gate is held may be having its buffers replaced by a binding;
    // it is passed by this time rather than sent to a 3D buffer being released.
    if (!gate_try(v)) continue;
    const uint32_t status = v.status;
    if (status == SAMPLE_PLAYING || status == SAMPLE_STOPPED)
      update_position(&v.kind, kUpdaterStepMs);
    gate_leave(v);
  }
  if (g_listener.auto_update != 0) update_position(&g_listener.token, kUpdaterStepMs);
}

void KEV_CALL KEV_3D_update_position(ObjectKind* object, float ms) { update_position(object, ms); }

void KEV_CALL KEV_3D_auto_update_position(ObjectKind* object, int32_t enable) {
  const Placed o = resolve_object(object);
  if (o.voice != nullptr) {
    o.voice->auto_update = enable;
  } else if (o.listener) {
    g_listener.auto_update = enable;
  }
}
