// Checked stand-ins for the DirectSound objects the host hands out (Windows): calls
// on an interface after its last Release are counted, not passed on.
#pragma once

#include <dsound.h>

#include <cstdint>

namespace host {

// Each takes over the caller's reference to `real` and returns the stand-in.
IDirectSound* checked_direct_sound(IDirectSound* real);
IDirectSoundBuffer* checked_buffer(IDirectSoundBuffer* real);
// The real object behind a stand-in (or `ds` itself when it is none).
IDirectSound* real_direct_sound(IDirectSound* ds);

struct DirectSoundChecks {
  uint32_t released_calls;  // calls on an interface after its last Release
  uint32_t alive;           // stand-ins with references left
};
DirectSoundChecks direct_sound_checks();

}  // namespace host
