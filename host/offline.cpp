// Offline rendering: the loopback device renders up to the first frame at or after
// the next timer's due time in one call, then the virtual clock moves there and the
// due timers run on this thread, so the timers (stream service, position updater)
// see the cursor where the rendered audio has taken it. The clock is kept in frames:
// no render is split by rounding, and every render of a scene is the same.
#include "host/offline.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <mutex>

#include "host/host_internal.h"
#include "host/offline_internal.h"
#include "host/timers.h"

namespace {
constexpr uint64_t kSecondUs = 1000000;
constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();

struct Offline {
  std::mutex m;            // guards the fields
  bool rendering = false;  // one render at a time
  bool on = false;
  uint32_t rate = 0;
  uint32_t channels = 0;
  uint64_t start_us = 0;  // virtual time at open
  uint64_t frames = 0;    // rendered since open
  // frames in microseconds, written with it: the time the provider's recorder stamps
  // its records with, read on the timer thread without the lock.
  std::atomic<uint64_t> time_us{0};
  IDirectSound* ds = nullptr;  // the open output's object, one reference held
  std::string failure;
  std::string hrtf;  // the data set chosen for the outputs opened from now on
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
  std::string hrtf;
  {
    const std::lock_guard<std::mutex> hold(s.m);
    if (s.ds != nullptr) s.ds->Release();
    s.ds = ds;
    ds->AddRef();
    hrtf = s.hrtf;
  }
  // The renderer's own lock is never taken under this one.
  dsal::choose_hrtf(ds, hrtf);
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
    s.time_us.store(0, std::memory_order_release);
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
  s.time_us.store(0, std::memory_order_release);
  hold.unlock();
  host::timers_use_real_clock();
  return 0;
}

uint32_t KEV_CALL NUV_offline_render(float* out, uint32_t frames) {
  Offline& s = state();
  if (out == nullptr) return 0;
  IDirectSound* ds = nullptr;
  uint32_t rate = 0, channels = 0;
  uint64_t start_us = 0, first = 0;
  {
    // Busy means another render runs, maybe the one running this very callback.
    const std::lock_guard<std::mutex> hold(s.m);
    if (s.rendering || !s.on || s.ds == nullptr || s.rate == 0) return 0;
    s.rendering = true;
    ds = s.ds;
    ds->AddRef();
    rate = s.rate;
    channels = s.channels;
    start_us = s.start_us;
    first = s.frames;
  }
  // Frame n of the render is at start_us + n s / rate, rounded down: a timer due at t
  // runs at the first frame whose time is t or later.
  auto time_of = [&](uint64_t frame) { return start_us + frame * kSecondUs / rate; };
  auto frame_at = [&](uint64_t us) {
    return us <= start_us ? 0 : ((us - start_us) * rate + kSecondUs - 1) / kSecondUs;
  };
  const uint64_t last = first + frames;
  uint64_t at = first;
  // The state lock is free while timers run: their callbacks may ask the time.
  while (at < last) {
    uint64_t until = last;
    uint64_t due = host::timers_next_due_us();
    if (due != kNever && frame_at(due) <= at) {
      // Started since the last advance and due already: it runs before more audio.
      host::timers_advance_to(time_of(at));
      due = host::timers_next_due_us();
    }
    if (due != kNever) {
      const uint64_t due_frame = frame_at(due);
      if (due_frame > at && due_frame < until) until = due_frame;
    }
    const auto n = static_cast<uint32_t>(until - at);
    if (!dsal::render(ds, out + static_cast<size_t>(at - first) * channels, n)) break;
    at = until;
    {
      const std::lock_guard<std::mutex> hold(s.m);
      s.frames = at;
      s.time_us.store(at * kSecondUs / rate, std::memory_order_release);
    }
    host::timers_advance_to(time_of(at));
  }
  ds->Release();
  const std::lock_guard<std::mutex> hold(s.m);
  s.rendering = false;
  return static_cast<uint32_t>(at - first);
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

uint64_t KEV_CALL NUV_offline_time_us() { return state().time_us.load(std::memory_order_acquire); }

void KEV_CALL NUV_offline_close() {
  Offline& s = state();
  {
    const std::lock_guard<std::mutex> hold(s.m);
    if (!s.on) return;
    s.on = false;
    s.rate = s.channels = 0;
    s.time_us.store(0, std::memory_order_release);
  }
  host::timers_use_real_clock();
  // The real-time output opens when it is next used: an application that ends after
  // rendering offline never opens, nor has to close, the sound card.
  host::output_close_until_used();
}

namespace {
IDirectSound* output_device() {
  IDirectSound* ds = nullptr;
  IDirectSoundBuffer* primary = nullptr;
  NUV_get_DirectSound_info(nullptr, &ds, &primary);
  return ds;
}

uint32_t copy_text(const std::string& text, char* buffer, uint32_t size) {
  if (buffer != nullptr && size > 0) {
    const size_t n = std::min<size_t>(text.size(), size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
  }
  return static_cast<uint32_t>(text.size());
}
}  // namespace

int32_t KEV_CALL NUV_output_hrtf() {
  IDirectSound* ds = output_device();
  return ds != nullptr && dsal::hrtf_enabled(ds) ? 1 : 0;
}

uint32_t KEV_CALL NUV_output_renderer(char* buffer, uint32_t size) {
  IDirectSound* ds = output_device();
  return copy_text(ds != nullptr ? dsal::renderer_version(ds) : "", buffer, size);
}

uint32_t KEV_CALL NUV_output_hrtf_name(char* buffer, uint32_t size) {
  IDirectSound* ds = output_device();
  return copy_text(ds != nullptr ? dsal::hrtf_name(ds) : "", buffer, size);
}

uint32_t KEV_CALL NUV_output_failure(char* buffer, uint32_t size) {
  Offline& s = state();
  const std::lock_guard<std::mutex> hold(s.m);
  return copy_text(s.failure, buffer, size);
}

void KEV_CALL NUV_output_choose_hrtf(const char* name) {
  Offline& s = state();
  IDirectSound* open = nullptr;
  std::string hrtf;
  {
    const std::lock_guard<std::mutex> hold(s.m);
    s.hrtf = name != nullptr ? name : "";
    hrtf = s.hrtf;
    open = s.ds;
    if (open != nullptr) open->AddRef();
  }
  // An output already open (a device opened before its session) runs it from its next
  // headphones reset, as one opened later does; the renderer's lock is never taken under
  // this one.
  if (open != nullptr) {
    dsal::choose_hrtf(open, hrtf);
    open->Release();
  }
}

uint32_t KEV_CALL NUV_output_hrtf_sets(uint32_t rate, char* buffer, uint32_t size) {
  std::string lines;
  for (const std::string& name : dsal::hrtf_sets(rate)) lines += name + "\n";
  return copy_text(lines, buffer, size);
}

uint32_t KEV_CALL NUV_output_hrtf_failure(char* buffer, uint32_t size) {
  IDirectSound* ds = output_device();
  return copy_text(ds != nullptr ? dsal::hrtf_failure(ds) : "", buffer, size);
}
