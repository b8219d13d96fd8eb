// One render of a scene: the host (offline or in real time), the provider loaded by
// path, a provider voice per scene voice while it plays (released and reused), the
// listener moved along its path, and the WAV written.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include "host/client.h"
#include "host/offline.h"
#include "host/provider_api.h"
#include "tools/render/scene.h"

namespace render {
namespace {
constexpr double kBlockS = 0.01;   // the scene moves every 10 ms of audio
constexpr int kUpdateBlocks = 10;  // volumes and statuses every 100 ms
constexpr uint32_t kSampleDone = 2;
// What the real-time device still holds when the scene ends: it is played out before
// the device closes.
constexpr double kPlayOutS = 0.25;
constexpr double kPi = 3.14159265358979323846;

using Handle = tol32::Sample;
using Object = tol32::Object;
using Api = tol32::Api3D;

// End-of-sample callbacks arrive on the host's timer thread.
struct CallbackLog {
  std::mutex m;
  std::vector<std::pair<double, int>> seen;  // time (s), voice index
  std::vector<int> count;                    // per voice
  bool offline = false;
  std::chrono::steady_clock::time_point t0;
};
CallbackLog g_callbacks;

void KEV_CALL on_end(uintptr_t client) {
  const std::lock_guard<std::mutex> hold(g_callbacks.m);
  const double t =
      g_callbacks.offline
          ? NUV_offline_time_us() / 1e6
          : std::chrono::duration<double>(std::chrono::steady_clock::now() - g_callbacks.t0)
                .count();
  const auto i = static_cast<int>(client);
  g_callbacks.seen.emplace_back(t, i);
  if (i >= 0 && size_t(i) < g_callbacks.count.size()) ++g_callbacks.count[i];
}
int callbacks_of(size_t i) {
  const std::lock_guard<std::mutex> hold(g_callbacks.m);
  return g_callbacks.count[i];
}

uint32_t channels_for(Speakers s) {
  switch (s) {
    case Speakers::quad: return 4;
    case Speakers::surround: return 6;
    default: return 2;
  }
}
int32_t provider_speaker_type(Speakers s) {
  switch (s) {
    case Speakers::headphones: return 1;
    case Speakers::surround: return 2;
    case Speakers::quad: return 3;
    default: return 0;
  }
}

std::string output_failure() {
  char text[512];
  return NUV_output_failure(text, sizeof text) > 0 ? std::string(text) : std::string();
}

// A finished voice keeps its provider voice, stopped, until one is needed: the
// provider's estimate of when a voice's data has played is never rewound, so a voice
// bound again soon after a stop would report its end late by what was still queued.
struct Playing {
  enum State { waiting, playing, finished } state = waiting;
  Handle h = nullptr;  // held while playing, and when finished until it is needed
  bool done_seen = false;
  double finished_s = 0;
};

Vec cone_front(const Voice& v, double since) {
  if (v.cone_spin_s <= 0) return v.cone_dir;
  const double a = 2 * kPi * since / v.cone_spin_s;
  const Vec d = v.cone_dir;
  return {d.x * std::cos(a) + d.z * std::sin(a), d.y, -d.x * std::sin(a) + d.z * std::cos(a)};
}

// Sends an object's place and velocity (per millisecond) for time t.
void place(const Api& api, Object* object, const Path& path, double t) {
  const Vec p = position_at(path, t);
  const Vec vel = velocity_at(path, t);
  api.set_position(object, float(p.x), float(p.y), float(p.z));
  api.set_velocity_vector(object, float(vel.x / 1000), float(vel.y / 1000), float(vel.z / 1000));
}

void place_voice(const Api& api, const Voice& v, Handle h, double t) {
  auto* object = tol32::as_object(h);
  place(api, object, v.path, t);
  if (v.cone) {
    const Vec d = cone_front(v, t - v.path.start_s);
    api.set_orientation(object, float(d.x), float(d.y), float(d.z), 0, 1, 0);
  }
}

void apply_tracks(const Api& api, const Voice& v, Handle h, double since, bool all) {
  if (all || v.volume.varies())
    api.set_volume(h, static_cast<int32_t>(std::lround(track_at(v.volume, since))));
  if (all || v.obstruction.varies()) api.set_obstruction(h, float(track_at(v.obstruction, since)));
  if (all || v.occlusion.varies()) api.set_occlusion(h, float(track_at(v.occlusion, since)));
}

int32_t bytes_at(const Voice& v, double s) {
  const int bps = v.bits / 8;
  const double frames = std::floor(s * v.rate);
  return static_cast<int32_t>(std::min(frames * bps, double(v.bytes())));
}

// Binds, sets up and starts a scene voice on a fresh provider voice.
bool start_voice(const Api& api, const Voice& v, size_t index, double t, Playing* p,
                 std::string* error) {
  Handle h = api.allocate();
  if (h == nullptr) {
    char when[32];
    std::snprintf(when, sizeof when, "%.2f s", t);
    *error = "voice \"" + v.name + "\" at " + when + ": no free voice (16 are playing)";
    return false;
  }
  p->h = h;
  const SampleInfo info{kFormatLinearPcm, v.data->data(), static_cast<uint32_t>(v.bytes()),
                        v.rate,           v.bits,        v.channels};
  if (api.set_data(h, &info) != 1) {
    *error = "voice \"" + v.name + "\": " + tol32::last_error();
    return false;
  }
  api.set_distances(h, float(v.max_distance), float(v.min_distance));
  apply_tracks(api, v, h, 0, true);
  api.set_loop_count(h, v.loops);
  if (v.loop_start_s > 0 || v.loop_end_s >= 0)
    api.set_loop_block(h, bytes_at(v, v.loop_start_s),
                       v.loop_end_s < 0 ? -1 : bytes_at(v, v.loop_end_s));
  if (v.playback_rate > 0) api.set_playback_rate(h, v.playback_rate);
  if (v.cone) api.set_cone(h, float(v.cone_inner), float(v.cone_outer), v.cone_outside_volume);
  if (v.end_callback) api.set_eos(static_cast<uintptr_t>(index), h, on_end);
  place_voice(api, v, h, t);
  if (v.offset_s > 0) {
    // Start rewinds to the beginning; resume plays from the offset.
    api.set_offset(h, static_cast<uint32_t>(bytes_at(v, v.offset_s)));
    api.resume(h);
  } else {
    api.start(h);
  }
  p->state = Playing::playing;
  return true;
}

void finish_voice(const Api& api, Playing* p, double t) {
  api.stop(p->h);
  p->state = Playing::finished;
  p->finished_s = t;
}

// Makes a provider voice free when all are held: the one finished longest ago goes.
// Voices past their own end count as finished then, in case the provider reports
// one late.
void free_a_voice(const Api& api, const Scene& scene, std::vector<Playing>& playing, double t) {
  const auto held = std::count_if(playing.begin(), playing.end(),
                                  [](const Playing& q) { return q.h != nullptr; });
  if (held < kMaxConcurrentVoices) return;
  Playing* oldest = nullptr;
  for (size_t k = 0; k < playing.size(); ++k) {
    Playing& q = playing[k];
    if (q.state == Playing::playing && t >= voice_end_s(scene.voices[k], scene.duration_s))
      finish_voice(api, &q, t);
    if (q.state == Playing::finished && q.h != nullptr &&
        (oldest == nullptr || q.finished_s < oldest->finished_s))
      oldest = &q;
  }
  if (oldest != nullptr) {
    api.release(oldest->h);
    oldest->h = nullptr;
  }
}
}  // namespace

const char* speakers_name(Speakers s) {
  switch (s) {
    case Speakers::headphones: return "headphones";
    case Speakers::quad: return "quad";
    case Speakers::surround: return "surround (5.1)";
    default: return "stereo";
  }
}

RenderEnd render_scene(const Scene& scene, const Options& o, Levels* levels, double* rendered_s,
                       std::string* error) {
  *rendered_s = 0;
  if (scene.voices.empty()) {
    *error = "the scene has no voices";
    return RenderEnd::failed;
  }
  if (!check_concurrency(scene, error)) return RenderEnd::failed;
  const uint32_t channels = channels_for(o.speakers);
  if (!o.realtime && NUV_offline_open(o.rate, channels) != 1) {
    *error = tol32::last_error();
    return RenderEnd::failed;
  }
  {
    const std::lock_guard<std::mutex> hold(g_callbacks.m);
    g_callbacks.offline = !o.realtime;
    g_callbacks.seen.clear();
    g_callbacks.count.assign(scene.voices.size(), 0);
  }

  const std::string& path = o.provider;
  tol32::Provider provider(path);
  if (!provider) {
    *error = "cannot load the provider " + path + ": " + provider.error();
    return RenderEnd::failed;
  }
  const Api api(provider);
  if (!api.complete()) {
    *error = "the provider " + path + " lacks entries the render tool needs: " + api.missing();
    return RenderEnd::failed;
  }
  api.startup();
  {
    // Activation sets stereo speakers; the renderer's note that the device keeps its
    // layout is stale once the scene's own speakers are set, which checks again.
    HeldNotes held;
    const int32_t activated = api.activate(1);
    for (const std::string& line : held.release())
      if (line.find("renderer: speaker configuration") != 0)
        std::fprintf(stderr, "%s\n", line.c_str());
    if (activated != 0) {
      const std::string why = output_failure();
      if (o.realtime && !why.empty())
        *error = "no audio device to play on (" + why +
                 "). Start a sound server (PulseAudio or PipeWire), choose another driver "
                 "with ALSOFT_DRIVERS=alsa or pulse (null plays to nothing), or render to a "
                 "file without --realtime";
      else
        *error = "the provider did not activate: " + tol32::last_error() +
                 (why.empty() ? "" : " (" + why + ")");
      api.shutdown();
      return RenderEnd::failed;
    }
  }
  api.set_speaker_type(provider_speaker_type(o.speakers));
  levels->hrtf = NUV_output_hrtf() == 1;

  Object* listener = api.open_listener();
  const Listener& ear = scene.listener;
  api.set_orientation(listener, float(ear.front.x), float(ear.front.y), float(ear.front.z),
                      float(ear.up.x), float(ear.up.y), float(ear.up.z));
  place(api, listener, ear.path, 0);

  WavOut* wav = nullptr;
  if (!o.realtime) {
    wav = wav_open(o.output, o.rate, channels, o.format, error);
    if (wav == nullptr) {
      api.activate(0);
      api.shutdown();
      return RenderEnd::failed;
    }
  }
  Loudness* loudness = o.loudness ? loudness_begin(channels, o.rate) : nullptr;

  std::vector<Playing> playing(scene.voices.size());
  levels_begin(*levels, channels, o.rate);
  const auto frames_per_block = static_cast<uint32_t>(std::lround(o.rate * kBlockS));
  const auto blocks = static_cast<uint64_t>(std::ceil(scene.duration_s / kBlockS - 1e-9));
  std::vector<float> block(static_cast<size_t>(frames_per_block) * channels);
  {
    const std::lock_guard<std::mutex> hold(g_callbacks.m);
    g_callbacks.t0 = std::chrono::steady_clock::now();
  }
  const auto t0 = std::chrono::steady_clock::now();
  RenderEnd end = RenderEnd::done;
  uint64_t b = 0;
  for (; b < blocks; ++b) {
    if (interrupt_signal() != 0) {
      end = RenderEnd::interrupted;
      break;
    }
    const double t = b * kBlockS;
    const bool update = b % kUpdateBlocks == 0;
    if (ear.path.kind != Path::fixed) place(api, listener, ear.path, t);
    for (size_t i = 0; i < scene.voices.size() && end == RenderEnd::done; ++i) {
      const Voice& v = scene.voices[i];
      Playing& p = playing[i];
      const double since = t - v.path.start_s;
      if (p.state == Playing::waiting) {
        if (since < 0) continue;
        free_a_voice(api, scene, playing, t);
        if (!start_voice(api, v, i, t, &p, error)) end = RenderEnd::failed;
        continue;
      }
      if (p.state != Playing::playing) continue;
      if (v.stop_s >= 0 && since >= v.stop_s) {
        finish_voice(api, &p, t);
        continue;
      }
      if (v.path.kind != Path::fixed || v.cone_spin_s > 0) place_voice(api, v, p.h, t);
      if (!update) continue;
      apply_tracks(api, v, p.h, since, false);
      if (api.status(p.h) == kSampleDone) {
        // The end-of-sample callback follows the status: wait for it, or one update.
        if (!v.end_callback || p.done_seen || callbacks_of(i) > 0) finish_voice(api, &p, t);
        p.done_seen = true;
      }
    }
    if (end != RenderEnd::done) break;
    if (o.realtime) {
      std::this_thread::sleep_until(t0 + std::chrono::duration<double>((b + 1) * kBlockS));
      if (!o.quiet) progress((b + 1) * kBlockS, scene.duration_s, true);
      continue;
    }
    if (NUV_offline_render(block.data(), frames_per_block) != frames_per_block) {
      *error = "the offline output stopped rendering";
      end = RenderEnd::failed;
      break;
    }
    levels_add(*levels, block.data(), frames_per_block);
    loudness_add(loudness, block.data(), frames_per_block);
    if (!wav_write(wav, block.data(), frames_per_block, error)) {
      end = RenderEnd::failed;
      break;
    }
    if (!o.quiet && b % 10 == 0) progress(t, scene.duration_s, false);
  }
  *rendered_s = std::min(scene.duration_s, b * kBlockS);
  for (Playing& p : playing)
    if (p.state == Playing::playing) api.stop(p.h);
  if (o.realtime && end != RenderEnd::failed)
    std::this_thread::sleep_for(std::chrono::duration<double>(kPlayOutS));
  if (!o.quiet) {
    if (end == RenderEnd::done) progress(scene.duration_s, scene.duration_s, o.realtime);
    progress_done();
  }
  levels_end(*levels);
  loudness_end(loudness, *levels);
  std::string close_error;
  if (!wav_close(wav, &close_error) && end != RenderEnd::failed) {
    *error = close_error;
    end = RenderEnd::failed;
  }
  for (Playing& p : playing)
    if (p.h != nullptr) {
      api.stop(p.h);
      api.release(p.h);
    }
  {
    const std::lock_guard<std::mutex> hold(g_callbacks.m);
    for (const auto& [t, i] : g_callbacks.seen)
      levels->callbacks.emplace_back(t, scene.voices[i].name);
  }
  api.close_listener(listener);
  api.activate(0);
  api.shutdown();
  // The offline output stays open: the process ends with the render.
  return end;
}

}  // namespace render
