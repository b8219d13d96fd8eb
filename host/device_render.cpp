// The render a real-time device pulls its audio from: the renderer's frames on the
// device's own thread, each channel's peak and the frames counted as they go.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "dsound/openal/openal_dsound.h"
#include "host/device_output.h"

namespace host {

DeviceRender::DeviceRender(IDirectSound* ds, std::shared_ptr<DeviceState> state)
    : ds_(ds), state_(std::move(state)) {
  ds_->AddRef();
#if defined(KEV3D_TEST_HOOKS)
  // Test builds only: KEV3D_TEST_STALL_RENDER=MS@S stalls the render MS milliseconds
  // once, S seconds of audio after the open, as a render that fell behind would.
  if (const char* stall = std::getenv("KEV3D_TEST_STALL_RENDER")) {
    char* end = nullptr;
    const unsigned long ms = std::strtoul(stall, &end, 10);
    if (end != stall && *end == '@' && ms > 0 && ms <= 10000) {
      const double s = std::strtod(end + 1, nullptr);
      if (s >= 0 && s < 3600) {
        stall_ms_ = static_cast<uint32_t>(ms);
        stall_at_ = static_cast<uint64_t>(s * state_->format.rate) + 1;
      }
    }
  }
#endif
}

DeviceRender::~DeviceRender() { ds_->Release(); }

void DeviceRender::render(float* out, uint32_t frames) {
  DeviceState& s = *state_;
  const uint32_t channels = s.format.channels;
  if (stall_at_ != 0 && s.frames.load(std::memory_order_relaxed) + frames >= stall_at_) {
    stall_at_ = 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(stall_ms_));
  }
  if (!dsal::render(ds_, out, frames)) std::memset(out, 0, size_t(frames) * channels * 4);
  float peak[kMaxDeviceChannels] = {};
  for (uint32_t f = 0; f < frames; ++f)
    for (uint32_t c = 0; c < channels; ++c)
      peak[c] = std::max(peak[c], std::fabs(out[size_t(f) * channels + c]));
  for (uint32_t c = 0; c < channels && c < kMaxDeviceChannels; ++c) {
    uint32_t bits = 0;
    std::memcpy(&bits, &peak[c], sizeof bits);
    uint32_t seen = s.peak_bits[c].load(std::memory_order_relaxed);
    while (bits > seen && !s.peak_bits[c].compare_exchange_weak(seen, bits)) {
    }
  }
  s.frames.fetch_add(frames, std::memory_order_relaxed);
}

}  // namespace host
