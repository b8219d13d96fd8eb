// What the host's real-time outputs share inside the host: the device asked for, the
// render a device pulls its audio from, and what a playing device shows.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/device.h"
#include "platform/dsound_api.h"

namespace host {

inline constexpr uint32_t kMaxDeviceChannels = 8;
inline constexpr uint32_t kDefaultLatencyMs = 40;

// The device the real-time output opens on.
struct DeviceRequest {
  std::string name;         // "" the server's default, "null" none
  uint32_t latency_ms = 0;  // 0 the default
  uint32_t channels = 0;    // 0 the device's layout
};

// The request in force: NUV_device_open's, else the KEV3D_DEVICE setting (devices.cpp).
DeviceRequest device_request();

// A device's format, fixed once it is chosen.
struct DeviceFormat {
  std::string name, description;
  std::string map;  // the rendered channels' positions, comma-separated
  uint32_t rate = 0;
  uint32_t channels = 0;
};

// What a device shows while it plays; the device's thread writes, anyone reads.
struct DeviceState {
  explicit DeviceState(DeviceFormat f) : format(std::move(f)) {}
  const DeviceFormat format;
  std::atomic<uint32_t> latency_us{0};
  std::atomic<uint64_t> underruns{0};
  std::atomic<uint64_t> frames{0};
  std::atomic<bool> playing{true};
  std::atomic<uint32_t> peak_bits[kMaxDeviceChannels] = {};  // a float's bits: >= 0 orders alike
  // The frames rendered and not yet heard as of a moment, in one word: the count in the
  // top 24 bits, the moment in the low 40 (microseconds of the steady clock).
  std::atomic<uint64_t> unheard{0};
  // The application's clock, if any; the device's thread holds the mutex while it
  // renders, so that a clock taken away is never called again.
  std::mutex clock_m;
  NuvDeviceClock clock{};
};

// Frames rendered and heard by now (device_render.cpp).
void device_position(const DeviceState& s, uint64_t* rendered, uint64_t* heard);

// The render a device pulls from (device_render.cpp): the renderer's frames, the
// peaks and the count, on the device's own thread. Never blocks on the device.
class DeviceRender {
 public:
  DeviceRender(IDirectSound* ds, std::shared_ptr<DeviceState> state);
  ~DeviceRender();
  DeviceRender(const DeviceRender&) = delete;
  DeviceRender& operator=(const DeviceRender&) = delete;
  // Renders `frames` interleaved float frames of the state's channel count, in pieces
  // at the frames the application's clock asks for.
  void render(float* out, uint32_t frames);
  // After a write, or as the device says: `latency_us` of what was rendered is still to
  // be heard.
  void unheard(uint64_t latency_us);
  DeviceState& state() { return *state_; }

 private:
  IDirectSound* ds_;
  std::shared_ptr<DeviceState> state_;
  uint64_t stall_at_ = 0;  // test builds: frames after which the render stalls once
  uint32_t stall_ms_ = 0;
};

// A device that plays a render. Destroying it stops it: no render call runs once
// the destructor returns.
class Device {
 public:
  virtual ~Device() = default;
  virtual const DeviceFormat& format() const = 0;
  // Starts pulling from `render` (which outlives the device); false with `error`.
  virtual bool start(DeviceRender* render, std::string* error) = 0;
};

// One output device of the sound server, as listed.
struct DeviceInfo {
  std::string name, description, map;
  uint32_t channels = 0, rate = 0;
  bool is_default = false;
};
// The sound server's output devices, in the order of their numbers (output_pulse.cpp);
// false with `error` when there is no server.
bool list_pulse_devices(std::vector<DeviceInfo>* out, std::string* error);

// A device of the sound server (output_pulse.cpp): resolves the request (server,
// device, layout); null with `error` when that fails.
std::unique_ptr<Device> open_pulse_device(const DeviceRequest& request, std::string* error);
// No device: renders on the system clock, in periods, to nothing (output_null.cpp).
std::unique_ptr<Device> open_null_device(const DeviceRequest& request, uint32_t rate,
                                         const std::string& description);

// The open device's state, for NUV_device_status (devices.cpp); null when none.
void publish_device_state(std::shared_ptr<DeviceState> state);

}  // namespace host
