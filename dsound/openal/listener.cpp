// IDirectSound3DListener on the renderer (the primary buffer with 3D control).
// CommitDeferredSettings applies whatever is dirty, the listener's and every
// buffer's, in one renderer update.
#include "dsound/openal/engine.h"

namespace dsal {
namespace {
template <class F>
HRESULT change(Engine& e, uint32_t bit, DWORD apply, F set) {
  if (apply != DS3D_IMMEDIATE && apply != DS3D_DEFERRED) return DSERR_INVALIDPARAM;
  const AlLock hold(e);
  if (apply == DS3D_DEFERRED) {
    set(e.listener.deferred);
    e.listener.dirty |= bit;
    return DS_OK;
  }
  set(e.listener.current);
  set(e.listener.deferred);
  e.listener.dirty &= ~bit;
  send_listener(e, bit);
  return DS_OK;
}

bool zero(float x, float y, float z) { return x == 0.0f && y == 0.0f && z == 0.0f; }
}  // namespace

HRESULT PrimaryBuffer::CommitDeferredSettings() {
  const AlLock hold(*engine_);
  commit_deferred(*engine_);
  return DS_OK;
}

HRESULT PrimaryBuffer::SetOrientation(D3DVALUE fx, D3DVALUE fy, D3DVALUE fz, D3DVALUE tx,
                                      D3DVALUE ty, D3DVALUE tz, DWORD apply) {
  // Neither vector may vanish: there would be no facing to render from.
  if (!finite3(fx, fy, fz) || !finite3(tx, ty, tz) || zero(fx, fy, fz) || zero(tx, ty, tz))
    return DSERR_INVALIDPARAM;
  return change(*engine_, kListenerOrientation, apply, [&](ListenerParams& p) {
    p.front = {fx, fy, fz};
    p.top = {tx, ty, tz};
  });
}

HRESULT PrimaryBuffer::SetPosition(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) {
  if (!finite3(x, y, z)) return DSERR_INVALIDPARAM;
  return change(*engine_, kListenerPosition, apply,
                [&](ListenerParams& p) { p.position = {x, y, z}; });
}

HRESULT PrimaryBuffer::SetVelocity(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) {
  if (!finite3(x, y, z)) return DSERR_INVALIDPARAM;
  return change(*engine_, kListenerVelocity, apply,
                [&](ListenerParams& p) { p.velocity = {x, y, z}; });
}

}  // namespace dsal
