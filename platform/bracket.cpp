#include "platform/bracket.h"

#include "platform/host_api.h"

DsBracket ds_enter() {
  const bool lock = NUV_get_preference(kPrefUseHostLock) != 0;
  if (lock) NUV_lock();
  return DsBracket{lock};
}

void ds_leave(DsBracket bracket) {
  // The preference is asked again at the end of every bracket, as the host expects;
  // the unlock follows what ds_enter did, so a preference changed inside a bracket
  // can never leave the host lock unbalanced.
  NUV_get_preference(kPrefUseHostLock);
  if (bracket.locked) NUV_unlock();
}
