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

namespace {
constexpr uint64_t kMomentBits = 40, kMomentMask = (uint64_t{1} << kMomentBits) - 1;
constexpr uint64_t kMostUnheard = (uint64_t{1} << (64 - kMomentBits)) - 1;

uint64_t moment_us() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count()) &
         kMomentMask;
}
}  // namespace

void DeviceRender::unheard(uint64_t latency_us) {
  DeviceState& s = *state_;
  const uint64_t frames = std::min(latency_us * s.format.rate / 1000000, kMostUnheard);
  s.unheard.store(frames << kMomentBits | moment_us(), std::memory_order_relaxed);
  dsal::set_heard_delay(ds_, static_cast<uint32_t>(frames));
}

void device_position(const DeviceState& s, uint64_t* rendered, uint64_t* heard) {
  // Read in this order, the count of frames rendered is never older than the mark.
  const uint64_t mark = s.unheard.load(std::memory_order_acquire);
  const uint64_t frames = s.frames.load(std::memory_order_acquire);
  const uint64_t gone = ((moment_us() - (mark & kMomentMask)) & kMomentMask) * s.format.rate /
                        1000000;
  const uint64_t unheard = mark >> kMomentBits;
  const uint64_t left = gone >= unheard ? 0 : unheard - gone;
  if (rendered != nullptr) *rendered = frames;
  if (heard != nullptr) *heard = frames > left ? frames - left : 0;
}

void DeviceRender::render(float* out, uint32_t frames) {
  DeviceState& s = *state_;
  const uint32_t channels = s.format.channels;
  if (stall_at_ != 0 && s.frames.load(std::memory_order_relaxed) + frames >= stall_at_) {
    stall_at_ = 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(stall_ms_));
  }
  const std::lock_guard<std::mutex> hold(s.clock_m);
  const NuvDeviceClock clock = s.clock;
  float peak[kMaxDeviceChannels] = {};
  for (uint32_t done = 0; done < frames;) {
    uint32_t n = frames - done;
    if (clock.due != nullptr) {
      const uint32_t most = clock.due(clock.context, s.frames.load(std::memory_order_relaxed));
      if (most != 0) n = std::min(n, most);
    }
    float* at = out + size_t(done) * channels;
    if (!dsal::render(ds_, at, n)) std::memset(at, 0, size_t(n) * channels * 4);
    for (uint32_t f = 0; f < n; ++f)
      for (uint32_t c = 0; c < channels; ++c)
        peak[c] = std::max(peak[c], std::fabs(at[size_t(f) * channels + c]));
    if (clock.rendered != nullptr) clock.rendered(clock.context, at, n);
    s.frames.fetch_add(n, std::memory_order_release);
    done += n;
  }
  for (uint32_t c = 0; c < channels && c < kMaxDeviceChannels; ++c) {
    uint32_t bits = 0;
    std::memcpy(&bits, &peak[c], sizeof bits);
    uint32_t seen = s.peak_bits[c].load(std::memory_order_relaxed);
    while (bits > seen && !s.peak_bits[c].compare_exchange_weak(seen, bits)) {
    }
  }
}

}  // namespace host
