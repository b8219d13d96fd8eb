// The real-time output's audio devices, for applications of the host on Linux. The
// output plays what the renderer renders on a device of the sound server (PulseAudio,
// or PipeWire's PulseAudio server), at the device's rate and in its layout: a 5.1
// device gets 5.1. Which device: the one NUV_device_open names, else the one the
// environment variable KEV3D_DEVICE names (a name or a number from NUV_devices),
// else the server's default. The name "null" plays to nothing, on the system clock.
//
// Open the device before activating a provider: the provider takes the output's
// objects at activation and keeps them.
#pragma once

#include <cstdint>

#include "platform/host_api.h"

extern "C" {
// One output device of the sound server. Texts are terminated, cut to fit.
struct NuvDevice {
  char name[256];         // what KEV3D_DEVICE and NUV_device_open take
  char description[256];  // for people
  char channel_map[256];  // its channels' positions, e.g. "front-left,front-right"
  uint32_t channels;
  uint32_t rate;       // its default rate, Hz
  int32_t is_default;  // 1 for the server's default device
};

// Lists the sound server's output devices into `out` (room for `max`; null with 0
// to count them), in the order of their numbers, the first being number 1. Returns
// how many there are, or -1 with the reason in the last error text (no sound server).
// Waits for the server, at most 2 s.
TOL32_API int32_t KEV_CALL NUV_devices(NuvDevice* out, uint32_t max);

// Opens the real-time output now, on device `name` (a name or number from NUV_devices;
// null or "" for the KEV3D_DEVICE setting, else the default; "null" for none), with
// `latency_ms` of output latency asked (0: the default, 40 ms; else 10 to 2000) and
// `channels` channels rendered (0: the device's layout; else 1, 2, 4, 6 or 8). The
// latency in force is what the sound server grants (NUV_device_status). Returns 1, or
// 0 with the reason in the last error text (an unknown name lists the devices). The
// choice holds for every later opening of the output, until the next call. Waits for
// the server, at most 2 s: do not call it with the host mutex held.
TOL32_API int32_t KEV_CALL NUV_device_open(const char* name, uint32_t latency_ms,
                                           uint32_t channels);

// The real-time device as it plays now.
struct NuvDeviceStatus {
  char name[256];  // "null" when playing to nothing
  char description[256];
  char channel_map[256];  // the positions of the rendered channels on the device
  uint32_t rate;          // Hz, the render's and the device's
  uint32_t channels;      // rendered
  uint32_t latency_us;    // output latency as the sound server reports it
  uint32_t playing;       // 1 while the device plays, 0 once it failed (see
                          // NUV_output_failure): the render then runs on to nothing
  uint64_t underruns;     // every one the sound server reported since the open
  uint64_t frames;        // rendered since the open
  float peak[8];          // per channel, the highest magnitude since the last call
};

// Fills `out` and returns 1 while a real-time device output is open; 0 otherwise
// (offline, closed, or with a null `out`). Never waits on the device.
TOL32_API int32_t KEV_CALL NUV_device_status(NuvDeviceStatus* out);

// Where the open device is: `rendered` frames since the open, and of them `heard` by
// now (the rest is still on its way to the ear: the output's latency). Either pointer
// may be null. Returns 1, or 0 when no real-time device output is open. Never waits
// on the device.
TOL32_API int32_t KEV_CALL NUV_device_position(uint64_t* rendered, uint64_t* heard);

// For an application that works to the device's frames (the render tool plays a
// scene so): its calls made on the device's own thread between the pieces of the
// render, each at its exact frame, as an offline render makes them.
struct NuvDeviceClock {
  void* context;
  // Before each piece: `frame` frames have been rendered since the open. Does what is
  // due at that frame and returns how many frames the piece may have at most (0: as
  // many as the device asks for). It must not wait on anything that waits for the
  // device (opening, closing or releasing the output, NUV_device_set_clock).
  uint32_t(KEV_CALL* due)(void* context, uint64_t frame);
  // After it: the piece's `count` frames, interleaved floats, as the device plays them.
  // May be null.
  void(KEV_CALL* rendered)(void* context, const float* frames, uint32_t count);
};

// Gives the open device `clock` (copied), or takes its clock away (null). Returns 1,
// or 0 when no real-time device output is open. Waits for a call of the clock's in
// progress, so that none runs once it returns: never call it from the clock, nor with
// the host mutex held. The clock is the open device's: one opened again has none.
TOL32_API int32_t KEV_CALL NUV_device_set_clock(const NuvDeviceClock* clock);
}
