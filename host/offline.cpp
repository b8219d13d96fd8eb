// Offline rendering: the loopback device's audio is rendered in short steps and the
// virtual clock moved to the end of each, so the timers (stream service, position
// updater) see the cursor where the rendered audio has taken it.
#include "host/offline.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "host/host_internal.h"
#include "host/offline_internal.h"
#include "host/timers.h"

namespace {
// A timer callback sees the cursor at most one step ahead of its due time.
constexpr uint32_t kStepMs = 5;
constexpr uint64_t kSecondUs = 1000000;

struct Offline {
  std::mutex render;        // held through a render: one at a time
  std::mutex m;             // guards the fields
  bool on = false;
  uint32_t rate = 0;
  uint32_t channels = 0;
  uint64_t start_us = 0;    // virtual time at open
  uint64_t frames = 0;      // rendered since open
  IDirectSound* ds = nullptr;  // the open output's object, one reference held
  std::string failure;
};
Offline& state() {
  static Offline* s = new Offline;
  return *s;
}
}  // namespace

dsal::DeviceConfig host::output_device_config() {
  Offline& s = state();
  const std::lock_guard<std::mutex> hold(s.m);
  dsal::DeviceConfig c;
  c.loopback = s.on;
  c.rate = s.rate;
  c.channels = s.channels;
  return c;
}

void host::output_opened(IDirectSound* ds) {
  Offline& s = state();
  const std::lock_guard<std::mutex> hold(s.m);
  if (s.ds != nullptr) s.ds->Release();
  s.ds = ds;
  ds->AddRef();
}

void host::output_closed(IDirectSound* ds) {
  Offline& s = state();
  const std::lock_guard<std::mutex> hold(s.m);
  if (s.ds == ds) {
    s.ds->Release();
    s.ds = nullptr;
  }
}

void host::output_failed(const std::string& reason) {
  Offline& s = state();
  const std::lock_guard<std::mutex> hold(s.m);
  s.failure = reason;
}

int32_t KEV_CALL NUV_offline_open(uint32_t rate, uint32_t channels) {
  Offline& s = state();
  {
    const std::lock_guard<std::mutex> hold(s.m);
    s.on = true;
    s.rate = rate;
    s.channels = channels;
    s.frames = 0;
    // A whole second, so millisecond times round alike in every render.
    s.start_us = (host::timers_now_us() / kSecondUs + 1) * kSecondUs;
    host::timers_use_virtual_clock(s.start_us);
  }
  NUV_digital_handle_reacquire(nullptr);
  std::unique_lock<std::mutex> hold(s.m);
  if (s.ds != nullptr && dsal::render_channels(s.ds) == channels) return 1;
  host::set_error_text("offline output could not be opened: " + s.failure);
  s.on = false;
  s.rate = s.channels = 0;
  hold.unlock();
  host::timers_use_real_clock();
  return 0;
}

uint32_t KEV_CALL NUV_offline_render(float* out, uint32_t frames) {
  Offline& s = state();
  // Busy means another render runs, maybe the one waiting for this very callback.
  std::unique_lock<std::mutex> rendering(s.render, std::try_to_lock);
  if (!rendering.owns_lock() || out == nullptr) return 0;
  IDirectSound* ds = nullptr;
  uint32_t rate = 0, channels = 0;
  uint64_t start_us = 0;
  {
    const std::lock_guard<std::mutex> hold(s.m);
    if (!s.on || s.ds == nullptr || s.rate == 0) return 0;
    ds = s.ds;
    ds->AddRef();
    rate = s.rate;
    channels = s.channels;
    start_us = s.start_us;
  }
  // The state lock is free while timers run: their callbacks may ask the time.
  const uint32_t step = std::max<uint32_t>(1, rate * kStepMs / 1000);
  uint32_t done = 0;
  while (done < frames) {
    const uint32_t n = std::min(step, frames - done);
    if (!dsal::render(ds, out + static_cast<size_t>(done) * channels, n)) break;
    done += n;
    uint64_t total = 0;
    {
      const std::lock_guard<std::mutex> hold(s.m);
      s.frames += n;
      total = s.frames;
    }
    host::timers_advance_to(start_us + total * kSecondUs / rate);
  }
  ds->Release();
  return done;
}

uint32_t KEV_CALL NUV_offline_channels() {
  Offline& s = state();
  const std::lock_guard<std::mutex> hold(s.m);
  return s.on && s.ds != nullptr ? s.channels : 0;
}

uint32_t KEV_CALL NUV_offline_rate() {
  Offline& s = state();
  const std::lock_guard<std::mutex> hold(s.m);
  return s.on && s.ds != nullptr ? s.rate : 0;
}

uint64_t KEV_CALL NUV_offline_time_us() {
  Offline& s = state();
  const std::lock_guard<std::mutex> hold(s.m);
  return s.rate != 0 ? s.frames * kSecondUs / s.rate : 0;
}

void KEV_CALL NUV_offline_close() {
  Offline& s = state();
  {
    const std::lock_guard<std::mutex> hold(s.m);
    if (!s.on) return;
    s.on = false;
    s.rate = s.channels = 0;
  }
  host::timers_use_real_clock();
  NUV_digital_handle_reacquire(nullptr);
}

int32_t KEV_CALL NUV_output_hrtf() {
  IDirectSound* ds = nullptr;
  IDirectSoundBuffer* primary = nullptr;
  NUV_get_DirectSound_info(nullptr, &ds, &primary);
  return ds != nullptr && dsal::hrtf_enabled(ds) ? 1 : 0;
}

uint32_t KEV_CALL NUV_output_failure(char* buffer, uint32_t size) {
  Offline& s = state();
  const std::lock_guard<std::mutex> hold(s.m);
  if (buffer != nullptr && size > 0) {
    const size_t n = std::min<size_t>(s.failure.size(), size - 1);
    std::memcpy(buffer, s.failure.data(), n);
    buffer[n] = '\0';
  }
  return static_cast<uint32_t>(s.failure.size());
}
