// A device of the sound server through libpulse's asynchronous API (PulseAudio, or
// PipeWire's PulseAudio server): the server's devices listed, one chosen by name or
// number, its layout taken from its channel map, and a playback stream whose write
// callback, on the main loop's own thread, renders what the server asks for. The
// latency asked is always set (the library's default buffer is 2 s); the latency in
// force and every underrun are the server's own reports.
//
// Waits on the server are bounded (kServerWaitUs) and happen only while opening;
// while it plays nothing waits on the server but the main loop's thread.
#include <dlfcn.h>
#include <errno.h>
#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "host/device_output.h"
#include "host/offline_internal.h"

namespace host {
namespace {
constexpr pa_usec_t kServerWaitUs = 2000000;
constexpr uint32_t kMinLatencyMs = 10, kMaxLatencyMs = 2000;
constexpr uint32_t kMinRate = 8000, kMaxRate = 192000, kFallbackRate = 48000;

// libpulse is loaded when a device is first opened, not with the host: an offline
// render never maps it, nor the libraries it needs (D-Bus, X11, systemd among them).
// clang-format off
#define KEV_PULSE_FUNCTIONS(X) \
  X(channel_map_has_position) X(channel_map_init) X(channel_map_snprint) X(context_connect) \
  X(context_disconnect) X(context_errno) X(context_get_server_info) \
  X(context_get_sink_info_list) X(context_get_state) X(context_new) X(context_rttime_new) \
  X(context_set_state_callback) X(context_unref) X(frame_size) X(operation_cancel) \
  X(operation_get_state) X(operation_unref) X(rtclock_now) X(stream_begin_write) \
  X(stream_connect_playback) X(stream_disconnect) X(stream_get_latency) X(stream_get_state) \
  X(stream_new) X(stream_set_latency_update_callback) X(stream_set_state_callback) \
  X(stream_set_underflow_callback) X(stream_set_write_callback) X(stream_unref) \
  X(stream_write) X(strerror) X(threaded_mainloop_free) X(threaded_mainloop_get_api) \
  X(threaded_mainloop_lock) X(threaded_mainloop_new) X(threaded_mainloop_signal) \
  X(threaded_mainloop_start) X(threaded_mainloop_stop) X(threaded_mainloop_unlock) \
  X(threaded_mainloop_wait) X(usec_to_bytes)
// clang-format on

struct Library {
#define KEV_PULSE_DECLARE(f) decltype(&::pa_##f) f = nullptr;  // NOLINT(bugprone-macro-parentheses)
  KEV_PULSE_FUNCTIONS(KEV_PULSE_DECLARE)
#undef KEV_PULSE_DECLARE
};
const Library* pa = nullptr;  // set once, by load_library, and never unloaded

// Loads libpulse (once); false with `error` when it is not there.
bool load_library(std::string* error) {
  static std::once_flag once;
  static std::string why;
  std::call_once(once, [] {
    void* h = dlopen("libpulse.so.0", RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) {
      why = std::string("the sound library is not installed (") + dlerror() +
            "): install libpulse0, or set KEV3D_DEVICE=null to play to nothing";
      return;
    }
    static Library lib;
    bool whole = true;
#define KEV_PULSE_LOAD(f)                                        \
  lib.f = reinterpret_cast<decltype(lib.f)>(dlsym(h, "pa_" #f)); \
  whole &= lib.f != nullptr;
    KEV_PULSE_FUNCTIONS(KEV_PULSE_LOAD)
#undef KEV_PULSE_LOAD
    if (whole)
      pa = &lib;
    else
      why =
          "the sound library libpulse.so.0 lacks functions the host needs: install libpulse0 16 or "
          "later";
  });
  if (pa == nullptr && error != nullptr) *error = why;
  return pa != nullptr;
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// A connection to the server on a threaded main loop of its own.
class Server {
 public:
  Server() = default;
  ~Server() { close(); }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Connects, waiting at most kServerWaitUs; false with `error`.
  bool connect(std::string* error) {
    if (!load_library(error)) return false;
    loop_ = pa->threaded_mainloop_new();
    if (loop_ == nullptr) return fail(error, "the sound library could not start its thread");
    ctx_ = pa->context_new(pa->threaded_mainloop_get_api(loop_), program_invocation_short_name);
    if (ctx_ == nullptr) return fail(error, "the sound library could not make a context");
    pa->context_set_state_callback(ctx_, &Server::signal_context, loop_);
    // No server spawned behind the application's back: one runs, or there is none.
    if (pa->context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
      return fail(error, no_server(pa->strerror(pa->context_errno(ctx_))));
    if (pa->threaded_mainloop_start(loop_) < 0)
      return fail(error, "the sound library could not start its thread");
    started_ = true;
    Locked hold(*this);
    const bool answered = wait([this] {
      const pa_context_state_t st = pa->context_get_state(ctx_);
      return st == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(st);
    });
    if (pa->context_get_state(ctx_) == PA_CONTEXT_READY) return true;
    return fail(error, answered ? no_server(pa->strerror(pa->context_errno(ctx_)))
                                : "the sound server did not answer within 2 s");
  }

  // Stops the loop's thread (never from that thread) and frees the connection.
  void close() {
    if (loop_ == nullptr) return;
    if (started_) pa->threaded_mainloop_lock(loop_);
    if (ctx_ != nullptr) {
      pa->context_set_state_callback(ctx_, nullptr, nullptr);
      pa->context_disconnect(ctx_);
      pa->context_unref(ctx_);
      ctx_ = nullptr;
    }
    if (started_) {
      pa->threaded_mainloop_unlock(loop_);
      pa->threaded_mainloop_stop(loop_);
    }
    pa->threaded_mainloop_free(loop_);
    loop_ = nullptr;
  }

  class Locked {
   public:
    explicit Locked(Server& s) : loop_(s.loop_) { pa->threaded_mainloop_lock(loop_); }
    ~Locked() { pa->threaded_mainloop_unlock(loop_); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

   private:
    pa_threaded_mainloop* loop_;
  };

  // With the loop locked: waits until `done()` or the open's deadline; true if done.
  template <class Done>
  bool wait(Done done) {
    if (deadline_ == 0) deadline_ = pa->rtclock_now() + kServerWaitUs;
    timed_out_ = pa->rtclock_now() >= deadline_;
    pa_time_event* timer = pa->context_rttime_new(ctx_, deadline_, &Server::on_deadline, this);
    while (!done() && !timed_out_ && timer != nullptr) pa->threaded_mainloop_wait(loop_);
    if (timer != nullptr) pa->threaded_mainloop_get_api(loop_)->time_free(timer);
    return done();
  }
  // With the loop locked: waits for `op` to end (and drops it); true if it ended.
  bool wait(pa_operation* op) {
    if (op == nullptr) return false;
    const bool ended = wait([op] { return pa->operation_get_state(op) != PA_OPERATION_RUNNING; });
    if (!ended) pa->operation_cancel(op);
    pa->operation_unref(op);
    return ended;
  }

  pa_context* context() const { return ctx_; }
  pa_threaded_mainloop* loop() const { return loop_; }
  static void signal_context(pa_context*, void* loop) {
    pa->threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
  }

 private:
  static void on_deadline(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
    auto* s = static_cast<Server*>(self);
    s->timed_out_ = true;
    pa->threaded_mainloop_signal(s->loop_, 0);
  }
  static std::string no_server(const char* why) {
    return std::string("no sound server to play on (") + why +
           "): start PulseAudio or PipeWire's PulseAudio server, or set KEV3D_DEVICE=null to "
           "play to nothing";
  }
  bool fail(std::string* error, const std::string& why) {
    if (error != nullptr) *error = why;
    return false;
  }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* ctx_ = nullptr;
  bool started_ = false;
  pa_usec_t deadline_ = 0;
  bool timed_out_ = false;  // loop locked
};

struct Sink {
  DeviceInfo info;
  pa_channel_map map;
};

// The server's devices, in the server's order; false with `error`.
bool read_sinks(Server& server, std::vector<Sink>* sinks, std::string* error) {
  struct Reply {
    std::vector<Sink>* sinks;
    std::string default_name;
    pa_threaded_mainloop* loop;
  } reply{sinks, {}, server.loop()};
  const Server::Locked hold(server);
  pa_operation* info = pa->context_get_server_info(
      server.context(),
      [](pa_context*, const pa_server_info* i, void* r) {
        auto* reply = static_cast<Reply*>(r);
        if (i != nullptr && i->default_sink_name != nullptr)
          reply->default_name = i->default_sink_name;
        pa->threaded_mainloop_signal(reply->loop, 0);
      },
      &reply);
  pa_operation* list = pa->context_get_sink_info_list(
      server.context(),
      [](pa_context*, const pa_sink_info* i, int eol, void* r) {
        auto* reply = static_cast<Reply*>(r);
        if (eol == 0 && i != nullptr) {
          Sink s;
          s.info.name = i->name != nullptr ? i->name : "";
          s.info.description = i->description != nullptr ? i->description : "";
          char text[PA_CHANNEL_MAP_SNPRINT_MAX];
          s.info.map = pa->channel_map_snprint(text, sizeof text, &i->channel_map);
          s.info.channels = i->sample_spec.channels;
          s.info.rate = i->sample_spec.rate;
          s.map = i->channel_map;
          reply->sinks->push_back(std::move(s));
        }
        pa->threaded_mainloop_signal(reply->loop, 0);
      },
      &reply);
  const bool done = server.wait(info) && server.wait(list);
  if (!done) {
    *error = "the sound server did not list its devices within 2 s";
    return false;
  }
  for (Sink& s : *sinks) s.info.is_default = s.info.name == reply.default_name;
  return true;
}

std::string devices_text(const std::vector<Sink>& sinks) {
  if (sinks.empty()) return "the sound server has no output device";
  std::string t = "the devices are:";
  for (size_t i = 0; i < sinks.size(); ++i) {
    const DeviceInfo& d = sinks[i].info;
    t += (i == 0 ? " " : "; ") + std::to_string(i + 1) + " " + quoted(d.name) + " (" +
         d.description + ", " + std::to_string(d.channels) + " channels, " +
         std::to_string(d.rate) + " Hz" + (d.is_default ? ", the default)" : ")");
  }
  return t;
}

// The device a request names: by name, else by number; the default for "".
const Sink* find_sink(const std::vector<Sink>& sinks, const std::string& name) {
  for (const Sink& s : sinks)
    if (name.empty() ? s.info.is_default : s.info.name == name) return &s;
  if (name.empty()) return sinks.empty() ? nullptr : &sinks.front();
  if (name.find_first_not_of("0123456789") != std::string::npos || name.size() > 6) return nullptr;
  const size_t n = std::strtoul(name.c_str(), nullptr, 10);
  return n >= 1 && n <= sinks.size() ? &sinks[n - 1] : nullptr;
}

// The rendered channels' positions on a device. The renderer's channel orders are
// WAVE's: FL FR; FL FR BL BR; FL FR C LFE SL SR; FL FR C LFE BL BR SL SR. A pair the
// device has under another name (the surrounds as rear or side) takes that name.
struct Layout {
  pa_channel_map map;
  bool on_device;  // every channel has its own position on the device
};

bool layout_for(const pa_channel_map& sink, uint32_t channels, Layout* out) {
  auto has = [&](pa_channel_position_t p) { return pa->channel_map_has_position(&sink, p) != 0; };
  using P = pa_channel_position_t;
  // The pair of `first` if the device has it, else `second`.
  auto pair = [&](P l1, P r1, P l2, P r2, P* l, P* r) {
    const bool one = has(l1) && has(r1);
    *l = one ? l1 : l2;
    *r = one ? r1 : r2;
    return one || (has(l2) && has(r2));
  };
  P p[kMaxDeviceChannels] = {PA_CHANNEL_POSITION_FRONT_LEFT, PA_CHANNEL_POSITION_FRONT_RIGHT};
  bool whole = has(p[0]) && has(p[1]);
  switch (channels) {
    case 1:
      p[0] = PA_CHANNEL_POSITION_MONO;
      whole = has(p[0]);
      break;
    case 2: break;
    case 4:
      whole &= pair(PA_CHANNEL_POSITION_REAR_LEFT, PA_CHANNEL_POSITION_REAR_RIGHT,
                    PA_CHANNEL_POSITION_SIDE_LEFT, PA_CHANNEL_POSITION_SIDE_RIGHT, &p[2], &p[3]);
      break;
    case 6:
      p[2] = PA_CHANNEL_POSITION_FRONT_CENTER;
      p[3] = PA_CHANNEL_POSITION_LFE;
      whole &= has(p[2]) &&
               pair(PA_CHANNEL_POSITION_SIDE_LEFT, PA_CHANNEL_POSITION_SIDE_RIGHT,
                    PA_CHANNEL_POSITION_REAR_LEFT, PA_CHANNEL_POSITION_REAR_RIGHT, &p[4], &p[5]);
      break;
    case 8:
      p[2] = PA_CHANNEL_POSITION_FRONT_CENTER;
      p[3] = PA_CHANNEL_POSITION_LFE;
      p[4] = PA_CHANNEL_POSITION_REAR_LEFT;
      p[5] = PA_CHANNEL_POSITION_REAR_RIGHT;
      p[6] = PA_CHANNEL_POSITION_SIDE_LEFT;
      p[7] = PA_CHANNEL_POSITION_SIDE_RIGHT;
      for (int i = 2; i < 8; ++i) whole &= i == 3 || has(p[i]);
      break;
    default: return false;
  }
  pa->channel_map_init(&out->map);
  out->map.channels = static_cast<uint8_t>(channels);
  for (uint32_t i = 0; i < channels; ++i) out->map.map[i] = p[i];
  out->on_device = whole;
  return true;
}

// The device's own layout: the largest the renderer renders whose channels the
// device has (the LFE may be missing: 3D voices never reach it); else stereo, mixed
// down by the server.
Layout device_layout(const pa_channel_map& sink) {
  Layout l;
  for (const uint32_t channels : {8u, 6u, 4u})
    if (sink.channels >= channels && layout_for(sink, channels, &l) && l.on_device) return l;
  if (sink.channels == 1 && layout_for(sink, 1, &l) && l.on_device) return l;
  layout_for(sink, 2, &l);
  return l;
}

class PulseDevice final : public Device {
 public:
  ~PulseDevice() override {
    if (server_.loop() != nullptr) {
      const Server::Locked hold(server_);
      closing_ = true;
      if (stream_ != nullptr) {
        pa->stream_set_state_callback(stream_, nullptr, nullptr);
        pa->stream_set_write_callback(stream_, nullptr, nullptr);
        pa->stream_set_underflow_callback(stream_, nullptr, nullptr);
        pa->stream_set_latency_update_callback(stream_, nullptr, nullptr);
        pa->stream_disconnect(stream_);
        pa->stream_unref(stream_);
        stream_ = nullptr;
      }
    }
    server_.close();  // the loop's thread has ended: no callback runs from here on
    fallback_.reset();
  }

  bool open(const DeviceRequest& request, std::string* error) {
    if (!server_.connect(error)) return false;
    std::vector<Sink> sinks;
    if (!read_sinks(server_, &sinks, error)) return false;
    const Sink* sink = find_sink(sinks, request.name);
    if (sink == nullptr) {
      *error = (request.name.empty() ? std::string("no default audio device")
                                     : "no audio device " + quoted(request.name)) +
               " on the sound server; " + devices_text(sinks) +
               ". Set KEV3D_DEVICE to one of these names or numbers";
      return false;
    }
    Layout layout;
    if (request.channels == 0) {
      layout = device_layout(sink->map);
    } else if (!layout_for(sink->map, request.channels, &layout)) {
      *error = "the renderer cannot render " + std::to_string(request.channels) +
               " channels (1, 2, 4, 6 or 8)";
      return false;
    }
    const uint32_t latency = request.latency_ms != 0 ? request.latency_ms : kDefaultLatencyMs;
    if (latency < kMinLatencyMs || latency > kMaxLatencyMs) {
      *error = "an output latency of " + std::to_string(latency) + " ms cannot be asked (" +
               std::to_string(kMinLatencyMs) + " to " + std::to_string(kMaxLatencyMs) + " ms)";
      return false;
    }
    latency_ms_ = latency;
    map_ = layout.map;
    remix_ = !layout.on_device;
    const uint32_t rate = sink->info.rate >= kMinRate && sink->info.rate <= kMaxRate
                              ? sink->info.rate
                              : kFallbackRate;
    spec_ = pa_sample_spec{PA_SAMPLE_FLOAT32NE, rate, map_.channels};
    format_.name = sink->info.name;
    format_.description = sink->info.description;
    char text[PA_CHANNEL_MAP_SNPRINT_MAX];
    format_.map = pa->channel_map_snprint(text, sizeof text, &map_);
    format_.rate = rate;
    format_.channels = map_.channels;
    return true;
  }

  const DeviceFormat& format() const override { return format_; }

  bool start(DeviceRender* render, std::string* error) override {
    render_ = render;
    const Server::Locked hold(server_);
    stream_ = pa->stream_new(server_.context(), "kev3d", &spec_, &map_);
    if (stream_ == nullptr) {
      *error = refused(pa->strerror(pa->context_errno(server_.context())));
      return false;
    }
    pa->stream_set_state_callback(stream_, &PulseDevice::on_state, this);
    pa->stream_set_write_callback(stream_, &PulseDevice::on_write, this);
    pa->stream_set_underflow_callback(stream_, &PulseDevice::on_underflow, this);
    pa->stream_set_latency_update_callback(stream_, &PulseDevice::on_latency, this);
    pa->context_set_state_callback(server_.context(), &PulseDevice::on_context, this);
    // The whole latency is asked for (the server sizes its own buffer to it), and
    // the server asks for a quarter of it at a time.
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(pa->usec_to_bytes(pa_usec_t{latency_ms_} * 1000, &spec_));
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq =
        static_cast<uint32_t>(pa->usec_to_bytes(pa_usec_t{latency_ms_} * 1000 / 4, &spec_));
    attr.fragsize = static_cast<uint32_t>(-1);
    auto flags = static_cast<pa_stream_flags_t>(
        PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE |
        PA_STREAM_DONT_MOVE | (remix_ ? 0 : PA_STREAM_NO_REMIX_CHANNELS));
    if (pa->stream_connect_playback(stream_, format_.name.c_str(), &attr, flags, nullptr, nullptr) <
        0) {
      *error = refused(pa->strerror(pa->context_errno(server_.context())));
      return false;
    }
    const bool answered = server_.wait([this] {
      const pa_stream_state_t st = pa->stream_get_state(stream_);
      return st == PA_STREAM_READY || !PA_STREAM_IS_GOOD(st);
    });
    if (pa->stream_get_state(stream_) == PA_STREAM_READY) {
      ready_ = true;
      return true;
    }
    *error = answered ? refused(pa->strerror(pa->context_errno(server_.context())))
                      : "the sound server did not start playing on " + quoted(format_.name) +
                            " within 2 s";
    return false;
  }

 private:
  std::string refused(const char* why) const {
    return "the sound server refused to play " + std::to_string(spec_.channels) + " channels at " +
           std::to_string(spec_.rate) + " Hz on " + quoted(format_.name) + " (" + why +
           "): choose another device with KEV3D_DEVICE";
  }

  // On the loop's thread, the loop locked: the server asks for `bytes` more. It may
  // grant less room than asked at a time, so the render goes on until it has them.
  static void on_write(pa_stream* s, size_t bytes, void* self) {
    auto* d = static_cast<PulseDevice*>(self);
    const size_t frame = pa->frame_size(&d->spec_);
    while (bytes >= frame) {
      void* data = nullptr;
      size_t room = bytes;
      if (pa->stream_begin_write(s, &data, &room) < 0 || data == nullptr || room < frame) break;
      room -= room % frame;
      d->render_->render(static_cast<float*>(data), static_cast<uint32_t>(room / frame));
      if (pa->stream_write(s, data, room, nullptr, 0, PA_SEEK_RELATIVE) < 0) break;
      bytes -= room;
    }
    d->note_latency(s);
  }
  static void on_underflow(pa_stream*, void* self) {
    static_cast<PulseDevice*>(self)->render_->state().underruns.fetch_add(1);
  }
  static void on_latency(pa_stream* s, void* self) {
    static_cast<PulseDevice*>(self)->note_latency(s);
  }
  void note_latency(pa_stream* s) {
    pa_usec_t usec = 0;
    int negative = 0;
    if (pa->stream_get_latency(s, &usec, &negative) == 0) {
      render_->state().latency_us.store(negative != 0 ? 0 : static_cast<uint32_t>(usec));
      render_->unheard(negative != 0 ? 0 : usec);
    }
  }
  static void on_state(pa_stream* s, void* self) {
    auto* d = static_cast<PulseDevice*>(self);
    pa->threaded_mainloop_signal(d->server_.loop(), 0);
    if (d->ready_ && !PA_STREAM_IS_GOOD(pa->stream_get_state(s)))
      d->lost(pa->strerror(pa->context_errno(d->server_.context())));
  }
  static void on_context(pa_context* c, void* self) {
    auto* d = static_cast<PulseDevice*>(self);
    pa->threaded_mainloop_signal(d->server_.loop(), 0);
    if (d->ready_ && !PA_CONTEXT_IS_GOOD(pa->context_get_state(c)))
      d->lost(pa->strerror(pa->context_errno(c)));
  }
  // The device or the server went away: said once, and the render runs on to
  // nothing on the clock, so what plays reaches its end and its callbacks.
  void lost(const char* why) {
    if (closing_ || fallback_ != nullptr) return;
    DeviceState& st = render_->state();
    st.playing.store(false);
    st.latency_us.store(0);
    const std::string text = "the audio device " + quoted(format_.name) +
                             " went away while playing (" + why +
                             "): playing on to nothing; choose another device with KEV3D_DEVICE "
                             "and open the output again";
    output_failed(text);
    std::fprintf(stderr, "tol32: %s\n", text.c_str());
    DeviceRequest same;
    same.channels = format_.channels;
    fallback_ = open_null_device(same, format_.rate, format_.description);
    std::string ignored;
    fallback_->start(render_, &ignored);
  }

  Server server_;
  pa_stream* stream_ = nullptr;
  pa_sample_spec spec_{};
  pa_channel_map map_{};
  bool remix_ = false;
  uint32_t latency_ms_ = kDefaultLatencyMs;
  DeviceFormat format_;
  DeviceRender* render_ = nullptr;
  bool ready_ = false;    // loop locked
  bool closing_ = false;  // loop locked
  std::unique_ptr<Device> fallback_;
};
}  // namespace

bool list_pulse_devices(std::vector<DeviceInfo>* out, std::string* error) {
  Server server;
  std::vector<Sink> sinks;
  if (!server.connect(error) || !read_sinks(server, &sinks, error)) return false;
  out->clear();
  for (Sink& s : sinks) out->push_back(std::move(s.info));
  return true;
}

std::unique_ptr<Device> open_pulse_device(const DeviceRequest& request, std::string* error) {
  auto d = std::make_unique<PulseDevice>();
  if (!d->open(request, error)) return nullptr;
  return d;
}

}  // namespace host
