// DirectSound on the OpenAL Soft renderer, for builds without DirectSound: the host's
// Linux outputs open a device here and hand its objects to the provider.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dsound_api.h"

namespace dsal {

struct DeviceConfig {
  bool loopback = false;  // offline: rendered on request, not by a sound card
  uint32_t rate = 44100;  // loopback only
  uint32_t channels = 2;  // loopback only: 1, 2, 4, 6 or 8
  // Loopback only: pulled by a real-time device at its rate and in its layout, so the
  // layout is the device's and a speaker configuration does not change it.
  bool device = false;
};

// Opens a renderer device and returns its IDirectSound (one reference), or null with
// the reason in `error`.
IDirectSound* open_direct_sound(const DeviceConfig& config, std::string* error);

// Loopback devices only: renders `frames` frames of interleaved float samples, as
// many channels as render_channels() says. False (nothing written) otherwise.
bool render(IDirectSound* ds, float* out, uint32_t frames);

// Loopback devices pulled by a real-time device: `frames` of what has been rendered
// are still on their way to the ear (the output's latency), as of now; the delay runs
// down with the clock until the next call. Play cursors are then the frame being heard,
// as a sound card's are, and write cursors where the mix has reached.
void set_heard_delay(IDirectSound* ds, uint32_t frames);

// What a device made by open_direct_sound renders: channels, rate, and whether the
// renderer's HRTF is on. 0 / false for any other object.
uint32_t render_channels(IDirectSound* ds);
// Silences a sound-card device for good (its objects stay usable); loopback devices
// render only when asked and are left as they are.
void suspend(IDirectSound* ds);
uint32_t render_rate(IDirectSound* ds);
bool hrtf_enabled(IDirectSound* ds);
// The renderer's own version text, and the HRTF data set it runs ("" when HRTF is off),
// so that a client need not open a renderer of its own to learn them.
std::string renderer_version(IDirectSound* ds);
std::string hrtf_name(IDirectSound* ds);
// The HRTF data set the device runs when headphones are next asked of it, by a name of
// hrtf_sets(); empty: the renderer's default. A name the device lacks leaves the default.
void choose_hrtf(IDirectSound* ds, const std::string& name);
// Why headphones were asked of the device and it runs no HRTF ("" otherwise).
std::string hrtf_failure(IDirectSound* ds);
// The HRTF data sets the renderer finds (its own, and those in its data paths) that run
// at `rate` Hz, by the names choose_hrtf takes: the one it runs when none is
// named first, then the others in the order it finds them.
std::vector<std::string> hrtf_sets(uint32_t rate);

}  // namespace dsal
