// The host lock bracket around DirectSound calls, and the bounded lost-buffer retry.
#pragma once

#include "platform/dsound_api.h"

// When host preference 18 is nonzero every DirectSound call runs inside
// NUV_lock/NUV_unlock. A bracket never nests and no gate is waited for inside one.
struct DsBracket {
  bool locked;
};
DsBracket ds_enter();
void ds_leave(DsBracket bracket);

// A run of lost-buffer results longer than this counts as a failure of the call,
// so a device that never comes back cannot hold a thread for ever.
inline constexpr int kMaxLostBufferRetries = 8;

// ds_enter, call, ds_leave; on DSERR_BUFFERLOST: ds_enter, Restore, ds_leave, and
// again, at most kMaxLostBufferRetries times. Returns the last result of the call
// (still DSERR_BUFFERLOST when the bound was reached).
template <class Call>
HRESULT ds_call_with_retry(IDirectSoundBuffer* buffer, Call&& call) {
  for (int restores = 0;; ++restores) {
    DsBracket b = ds_enter();
    const HRESULT hr = call();
    ds_leave(b);
    if (hr != DSERR_BUFFERLOST || restores == kMaxLostBufferRetries) return hr;
    b = ds_enter();
    buffer->Restore();
    ds_leave(b);
  }
}
