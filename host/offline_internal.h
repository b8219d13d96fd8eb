// What the renderer output and offline rendering share inside the host.
#pragma once

#include <string>

#include "dsound/openal/openal_dsound.h"

namespace host {

// The device the next output opens: the loopback while offline, else the sound card.
dsal::DeviceConfig output_device_config();

// The output's DirectSound object while it is open (offline renders through it).
void output_opened(IDirectSound* ds);
void output_closed(IDirectSound* ds);
void output_failed(const std::string& reason);

}  // namespace host
