// The host's digital output, one implementation per platform (DirectSound and wave
// out on Windows; the renderer on Linux). The host opens it under the current
// preferences and closes it on NUV_digital_handle_release.
#pragma once

#include <memory>

#include "platform/dsound_api.h"

namespace host {

// What the preferences ask of the output when it is opened.
struct OutputRequest {
  bool wave_out;      // preference 38 (NUV_USE_WAVEOUT) nonzero
  bool direct_sound;  // preference 37 nonzero
};

enum class OutputKind { none = 0, direct_sound = 1, wave_out = 2 };

class Output {
 public:
  virtual ~Output() = default;
  // The objects handed out by NUV_get_DirectSound_info; both null unless the output
  // runs on DirectSound. They stay the output's: nobody else releases them.
  virtual IDirectSound* direct_sound() const = 0;
  virtual IDirectSoundBuffer* primary() const = 0;
  virtual OutputKind kind() const = 0;
};

// Opens the platform's output. Never returns null: an output that could not be
// opened reports OutputKind::none and hands out no objects.
std::unique_ptr<Output> open_output(const OutputRequest& request);

}  // namespace host
