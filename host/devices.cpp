// The real-time output's devices for applications: the list, the device chosen (by
// NUV_device_open, else by the KEV3D_DEVICE setting) and the status of the one that
// plays.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "host/device.h"
#include "host/device_output.h"
#include "host/host_app.h"
#include "host/host_internal.h"
#include "host/offline.h"
#include "host/offline_internal.h"

namespace {
struct Choice {
  std::mutex m;  // guards the fields; held only to copy them
  bool made = false;
  host::DeviceRequest request;
  std::shared_ptr<host::DeviceState> playing;  // the open device's state
};
Choice& choice() {
  static Choice* c = new Choice;
  return *c;
}
std::mutex& open_mutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}

template <size_t N>
void copy_text(char (&to)[N], const std::string& from) {
  const size_t n = std::min(from.size(), N - 1);
  std::memcpy(to, from.data(), n);
  to[n] = '\0';
}

// OpenAL Soft's way of asking for no sound card, which applications and their
// tests use: an output of ALSOFT_DRIVERS=null plays to nothing.
bool drivers_ask_for_null() {
  const char* d = std::getenv("ALSOFT_DRIVERS");
  return d != nullptr && (std::strcmp(d, "null") == 0 || std::strncmp(d, "null,", 5) == 0);
}

bool channels_rendered(uint32_t channels) {
  return channels == 0 || channels == 1 || channels == 2 || channels == 4 || channels == 6 ||
         channels == 8;
}
}  // namespace

host::DeviceRequest host::device_request() {
  Choice& c = choice();
  DeviceRequest r;
  {
    const std::lock_guard<std::mutex> hold(c.m);
    if (c.made) r = c.request;
  }
  if (r.name.empty()) {
    if (const char* named = std::getenv("KEV3D_DEVICE"); named != nullptr && *named != '\0')
      r.name = named;
    else if (drivers_ask_for_null())
      r.name = "null";
  }
  return r;
}

void host::publish_device_state(std::shared_ptr<DeviceState> state) {
  Choice& c = choice();
  const std::lock_guard<std::mutex> hold(c.m);
  c.playing = std::move(state);
}

int32_t KEV_CALL NUV_devices(NuvDevice* out, uint32_t max) {
  std::vector<host::DeviceInfo> devices;
  std::string error;
  if (!host::list_pulse_devices(&devices, &error)) {
    host::set_error_text(error);
    return -1;
  }
  for (size_t i = 0; out != nullptr && i < devices.size() && i < max; ++i) {
    const host::DeviceInfo& d = devices[i];
    NuvDevice& o = out[i];
    copy_text(o.name, d.name);
    copy_text(o.description, d.description);
    copy_text(o.channel_map, d.map);
    o.channels = d.channels;
    o.rate = d.rate;
    o.is_default = d.is_default ? 1 : 0;
  }
  return static_cast<int32_t>(devices.size());
}

int32_t KEV_CALL NUV_device_open(const char* name, uint32_t latency_ms, uint32_t channels) {
  if (latency_ms != 0 && (latency_ms < 10 || latency_ms > 2000)) {
    host::set_error_text("an output latency of " + std::to_string(latency_ms) +
                         " ms cannot be asked (10 to 2000 ms, or 0 for the default)");
    return 0;
  }
  if (!channels_rendered(channels)) {
    host::set_error_text("the renderer cannot render " + std::to_string(channels) +
                         " channels (1, 2, 4, 6 or 8, or 0 for the device's layout)");
    return 0;
  }
  if (host::output_device_config().loopback) {
    host::set_error_text("the output renders offline: close it (NUV_offline_close) first");
    return 0;
  }
  const std::lock_guard<std::mutex> one_at_a_time(open_mutex());
  Choice& c = choice();
  {
    const std::lock_guard<std::mutex> hold(c.m);
    c.made = true;
    c.request.name = name != nullptr ? name : "";
    c.request.latency_ms = latency_ms;
    c.request.channels = channels;
  }
  NUV_digital_handle_reacquire(nullptr);
  {
    const std::lock_guard<std::mutex> hold(c.m);
    if (c.playing != nullptr) return 1;
  }
  char why[1024];
  if (NUV_output_failure(why, sizeof why) > 0)
    host::set_error_text(why);
  else
    host::set_error_text(
        "the host's output is not on DirectSound (preference 37 off, or 38 on wave out)");
  return 0;
}

int32_t KEV_CALL NUV_device_status(NuvDeviceStatus* out) {
  if (out == nullptr) return 0;
  std::shared_ptr<host::DeviceState> s;
  {
    Choice& c = choice();
    const std::lock_guard<std::mutex> hold(c.m);
    s = c.playing;
  }
  if (s == nullptr) return 0;
  std::memset(out, 0, sizeof *out);
  copy_text(out->name, s->format.name);
  copy_text(out->description, s->format.description);
  copy_text(out->channel_map, s->format.map);
  out->rate = s->format.rate;
  out->channels = s->format.channels;
  out->latency_us = s->latency_us.load();
  out->playing = s->playing.load() ? 1 : 0;
  out->underruns = s->underruns.load();
  out->frames = s->frames.load();
  for (uint32_t ch = 0; ch < s->format.channels && ch < host::kMaxDeviceChannels; ++ch) {
    const uint32_t bits = s->peak_bits[ch].exchange(0);
    std::memcpy(&out->peak[ch], &bits, sizeof bits);
  }
  return 1;
}

namespace {
std::shared_ptr<host::DeviceState> playing_state() {
  Choice& c = choice();
  const std::lock_guard<std::mutex> hold(c.m);
  return c.playing;
}
}  // namespace

int32_t KEV_CALL NUV_device_position(uint64_t* rendered, uint64_t* heard) {
  const std::shared_ptr<host::DeviceState> s = playing_state();
  if (s == nullptr) return 0;
  host::device_position(*s, rendered, heard);
  return 1;
}

int32_t KEV_CALL NUV_device_set_clock(const NuvDeviceClock* clock) {
  const std::shared_ptr<host::DeviceState> s = playing_state();
  if (s == nullptr) return 0;
  const std::lock_guard<std::mutex> hold(s->clock_m);
  s->clock = clock != nullptr ? *clock : NuvDeviceClock{};
  return 1;
}
