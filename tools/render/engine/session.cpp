// One render of a scene: the host (offline or in real time), the provider loaded by
// path, a provider voice per scene voice while it plays (released and reused), the
// listener moved along its path, and the WAV written. The loop runs from event to
// event on the scene clock and renders the frames between them in one go.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include "host/client.h"
#include "host/offline.h"
#include "host/provider_api.h"
#include "tools/render/cli/interrupt.h"
#include "tools/render/cli/progress.h"
#include "tools/render/engine/automation.h"
#include "tools/render/engine/renderer_notes.h"
#include "tools/render/engine/scene_clock.h"
#include "tools/render/engine/schedule.h"
#include "tools/render/engine/session.h"

namespace render {
namespace {
// Statuses are looked at every 100 ms of the scene while a voice plays; real time
// wakes at least that often, so that a signal and the progress line are seen.
constexpr double kStatusPollS = 0.1;
constexpr double kRealTimeWakeS = 0.1;
// Offline, the frames between events are rendered in blocks on a 10 ms grid: the
// renderer's HRTF output depends on where its calls split, and this grid keeps a
// render of fixed voices byte for byte that of the benchmark's reference programs.
constexpr double kBlockS = 0.01;
// Rendered blocks gather in a batch of this many before they go to the levels and the
// file together: per call, the analysis and the writer cost about as much as a 10 ms
// block's samples do.
constexpr uint64_t kBlocksPerBatch = 10;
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

int32_t provider_speaker_type(Speakers s) {
  switch (s) {
    case Speakers::headphones: return 1;
    case Speakers::surround: return 2;
    case Speakers::quad: return 3;
    default: return 0;
  }
}

// One of the host's texts about its output.
std::string output_text(uint32_t (*get)(char*, uint32_t)) {
  char text[512];
  return get(text, sizeof text) > 0 ? std::string(text) : std::string();
}

std::string output_failure() { return output_text(NUV_output_failure); }

// A finished voice keeps its provider voice, stopped, until one is needed: the
// provider's estimate of when a voice's data has played is never rewound, so a voice
// bound again soon after a stop would report its end late by what was still queued.
struct Playing {
  enum State { waiting, playing, finished } state = waiting;
  Handle h = nullptr;  // held while playing, and when finished until it is needed
  bool done_seen = false;
  uint64_t finished_frame = 0;
  Automation automation;  // while playing
};

// The voices the loop touches: those holding a provider voice, and of them those that
// play. Neither holds more than 16, so the loop's cost follows them, not the scene.
struct Roster {
  std::vector<Playing> voices;  // per scene voice
  std::vector<size_t> held, playing;
};

void drop(std::vector<size_t>& list, size_t i) {
  const auto at = std::find(list.begin(), list.end(), i);
  if (at == list.end()) return;
  *at = list.back();
  list.pop_back();
}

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

// Sends what `what` names (Automated bits) of voice v for scene time t.
void send(const Api& api, const Voice& v, Handle h, uint8_t what, double t) {
  const double since = t - v.path.start_s;
  if ((what & kVolume) != 0)
    api.set_volume(h, static_cast<int32_t>(std::lround(track_at(v.volume, since))));
  if ((what & kObstruction) != 0) api.set_obstruction(h, float(track_at(v.obstruction, since)));
  if ((what & kOcclusion) != 0) api.set_occlusion(h, float(track_at(v.occlusion, since)));
  auto* object = tol32::as_object(h);
  if ((what & kPlace) != 0) place(api, object, v.path, t);
  if ((what & kCone) != 0) {
    const Vec d = cone_front(v, since);
    api.set_orientation(object, float(d.x), float(d.y), float(d.z), 0, 1, 0);
  }
}

// The time whose values to send at `frame` for the frames up to the next update: the
// middle of that step, so that the held value strays least from the moving one. With
// no update to follow, the value has stopped moving and `frame` itself will do.
double step_time(uint64_t frame, uint64_t next, uint32_t rate) {
  return next == kNoFrame ? time_at(frame, rate) : (double(frame) + double(next)) / 2 / rate;
}

int32_t bytes_at(const Voice& v, double s) {
  const int bps = v.bits / 8;
  const double frames = std::floor(s * v.rate);
  return static_cast<int32_t>(std::min(frames * bps, double(v.bytes())));
}

// Binds, sets up and starts a scene voice on a fresh provider voice at time t.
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
                        v.rate,           v.bits,         v.channels};
  if (api.set_data(h, &info) != 1) {
    *error = "voice \"" + v.name + "\": " + tol32::last_error();
    return false;
  }
  api.set_distances(h, float(v.max_distance), float(v.min_distance));
  send(api, v, h, kVolume | kObstruction | kOcclusion, t);
  api.set_loop_count(h, v.loops);
  if (v.loop_start_s > 0 || v.loop_end_s >= 0)
    api.set_loop_block(h, bytes_at(v, v.loop_start_s),
                       v.loop_end_s < 0 ? -1 : bytes_at(v, v.loop_end_s));
  if (v.playback_rate > 0) api.set_playback_rate(h, v.playback_rate);
  if (v.cone) api.set_cone(h, float(v.cone_inner), float(v.cone_outer), v.cone_outside_volume);
  if (v.end_callback) api.set_eos(static_cast<uintptr_t>(index), h, on_end);
  send(api, v, h, kPlace | (v.cone ? kCone : 0), t);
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

void finish_voice(const Api& api, Roster& r, size_t i, uint64_t frame) {
  Playing& p = r.voices[i];
  if (p.state != Playing::playing) return;
  api.stop(p.h);
  p.state = Playing::finished;
  p.finished_frame = frame;
  p.automation = {};
  drop(r.playing, i);
}

// Makes a provider voice free when all are held: the one finished longest ago goes.
// Voices past their own end count as finished then, in case the provider reports
// one late.
void free_a_voice(const Api& api, const Scene& scene, Roster& r, uint64_t frame, uint32_t rate) {
  if (r.held.size() < size_t(kMaxConcurrentVoices)) return;
  const double t = time_at(frame, rate);
  for (const size_t k : std::vector<size_t>(r.playing))
    if (t >= voice_end_s(scene.voices[k], scene.duration_s)) finish_voice(api, r, k, frame);
  size_t oldest = SIZE_MAX;
  for (const size_t k : r.held) {
    const Playing& q = r.voices[k];
    if (q.state == Playing::finished &&
        (oldest == SIZE_MAX || q.finished_frame < r.voices[oldest].finished_frame))
      oldest = k;
  }
  if (oldest != SIZE_MAX) {
    api.release(r.voices[oldest].h);
    r.voices[oldest].h = nullptr;
    drop(r.held, oldest);
  }
}
}  // namespace

uint64_t render_frames(double duration_s, uint32_t rate) { return frame_at(duration_s, rate); }

SoundFile sound_file_of(const Options& o, uint32_t channels) {
  SoundFile f;
  f.path = o.output;
  f.type = o.type;
  f.format = o.format;
  f.rate = o.rate;
  f.channels = channels;
  f.frames = o.frames;
  f.no_clobber = o.no_clobber;
  return f;
}

RenderEnd render_scene(const Scene& scene, const Options& o, Levels* levels, double* rendered_s,
                       std::string* error) {
  *rendered_s = 0;
  if (scene.voices.empty()) {
    *error = "the scene has no voices";
    return RenderEnd::failed;
  }
  if (!check_concurrency(scene, error)) return RenderEnd::failed;
  const uint32_t channels = speaker_channels(o.speakers);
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
  levels->renderer = output_text(NUV_output_renderer);
  levels->hrtf_set = output_text(NUV_output_hrtf_name);
  levels->provider_version = provider.attribute("Version");

  Object* listener = api.open_listener();
  const Listener& ear = scene.listener;
  api.set_orientation(listener, float(ear.front.x), float(ear.front.y), float(ear.front.z),
                      float(ear.up.x), float(ear.up.y), float(ear.up.z));

  WavOut* wav = nullptr;
  if (!o.realtime) {
    wav = wav_open(sound_file_of(o, channels), error);
    if (wav == nullptr) {
      api.activate(0);
      api.shutdown();
      return RenderEnd::failed;
    }
  }
  Loudness* loudness = o.loudness ? loudness_begin(channels, o.rate) : nullptr;

  const uint32_t rate = o.rate;
  const uint64_t total = frame_at(scene.duration_s, rate);
  const uint64_t poll_step = frame_at(kStatusPollS, rate);
  const uint64_t block_frames = frame_at(kBlockS, rate);
  const uint64_t wake_frames = frame_at(kRealTimeWakeS, rate);
  Roster roster;
  roster.voices.resize(scene.voices.size());
  EventQueue queue;
  for (size_t i = 0; i < scene.voices.size(); ++i)
    if (const uint64_t f = frame_at(scene.voices[i].path.start_s, rate); f < total)
      queue.push({f, Event::start, uint32_t(i)});
  bool polling = false;  // a poll is pending
  // Polls fall on a grid of their own from the scene's start, which real time's
  // wake-ups share.
  auto next_poll = [&](uint64_t frame) { return (frame / poll_step + 1) * poll_step; };

  const Automation ear_moves = automation_of(ear, rate);
  // Sends what moves at `frame` and queues the next update, if anything moves later.
  auto automate_listener = [&](uint64_t frame) {
    const uint64_t next = next_update(ear_moves, frame);
    if (frame == 0 || (due_at(ear_moves, frame) & kPlace) != 0)
      place(api, listener, ear.path, step_time(frame, next, rate));
    if (next < total) queue.push({next, Event::listener, 0});
  };
  auto automate_voice = [&](size_t i, uint64_t frame) {
    const Playing& p = roster.voices[i];
    const uint64_t next = next_update(p.automation, frame);
    if (const uint8_t what = due_at(p.automation, frame); what != 0)
      send(api, scene.voices[i], p.h, what, step_time(frame, next, rate));
    if (next < total) queue.push({next, Event::automate, uint32_t(i)});
  };
  // A voice's status is looked at while it plays: the provider says when its data
  // has played, and the end-of-sample callback follows.
  auto poll = [&](uint64_t frame) {
    for (const size_t i : std::vector<size_t>(roster.playing)) {
      Playing& p = roster.voices[i];
      if (api.status(p.h) != kSampleDone) continue;
      // Wait for the callback, or one poll.
      if (!scene.voices[i].end_callback || p.done_seen || callbacks_of(i) > 0)
        finish_voice(api, roster, i, frame);
      p.done_seen = true;
    }
  };
  auto handle = [&](const Event& e) {
    const size_t i = e.voice;
    switch (e.kind) {
      case Event::listener: automate_listener(e.frame); return true;
      case Event::poll:
        poll(e.frame);
        polling = !roster.playing.empty();
        if (polling) queue.push({next_poll(e.frame), Event::poll, 0});
        return true;
      case Event::stop: finish_voice(api, roster, i, e.frame); return true;
      case Event::automate:
        if (roster.voices[i].state == Playing::playing) automate_voice(i, e.frame);
        return true;
      case Event::start: break;
    }
    const Voice& v = scene.voices[i];
    Playing& p = roster.voices[i];
    free_a_voice(api, scene, roster, e.frame, rate);
    if (!start_voice(api, v, i, time_at(e.frame, rate), &p, error)) return false;
    roster.held.push_back(i);
    roster.playing.push_back(i);
    p.automation = automation_of(v, rate);
    automate_voice(i, e.frame);
    if (v.stop_s >= 0)
      queue.push(
          {std::max(e.frame, frame_at(v.path.start_s + v.stop_s, rate)), Event::stop, uint32_t(i)});
    if (!polling) queue.push({next_poll(e.frame), Event::poll, 0});
    polling = true;
    return true;
  };

  levels_begin(*levels, channels, rate);
  const uint64_t batch_frames = block_frames * kBlocksPerBatch;
  std::vector<float> batch(o.realtime ? 0 : static_cast<size_t>(batch_frames) * channels);
  uint64_t held = 0;  // frames rendered into the batch and not yet taken from it
  auto take_batch = [&](std::string* why) {
    const auto n = static_cast<uint32_t>(held);
    held = 0;
    if (n == 0) return true;
    levels_add(*levels, batch.data(), n);
    loudness_add(loudness, batch.data(), n);
    return wav_write(wav, batch.data(), n, why);
  };
  {
    const std::lock_guard<std::mutex> hold(g_callbacks.m);
    g_callbacks.t0 = std::chrono::steady_clock::now();
  }
  const auto t0 = std::chrono::steady_clock::now();
  RenderEnd end = RenderEnd::done;
  automate_listener(0);
  uint64_t at = 0;  // frames rendered (played)
  while (at < total && end == RenderEnd::done) {
    while (queue.next_frame() <= at && end == RenderEnd::done) {
      const Event e = queue.top();
      queue.pop();
      if (!handle(e)) end = RenderEnd::failed;
    }
    if (end != RenderEnd::done) break;
    // Up to the next event, at most to the next line of the grid.
    const uint64_t grid = o.realtime ? wake_frames : block_frames;
    const uint64_t until = std::min({queue.next_frame(), total, (at / grid + 1) * grid});
    if (interrupt_signal() != 0) {
      end = RenderEnd::interrupted;
      break;
    }
    const auto n = static_cast<uint32_t>(until - at);  // at most a block
    if (o.realtime) {
      std::this_thread::sleep_until(t0 + std::chrono::duration<double>(time_at(until, rate)));
      at = until;
      if (!o.quiet) progress(time_at(at, rate), scene.duration_s, true);
      continue;
    }
    if (held + n > batch_frames && !take_batch(error)) {
      end = RenderEnd::failed;
      break;
    }
    if (NUV_offline_render(batch.data() + size_t(held) * channels, n) != n) {
      *error = "the offline output stopped rendering";
      end = RenderEnd::failed;
      break;
    }
    held += n;
    // The progress line moves every 100 ms of audio.
    if (!o.quiet && at / wake_frames != until / wake_frames)
      progress(time_at(at, rate), scene.duration_s, false);
    at = until;
  }
  // What was rendered is written, whatever ended the render.
  if (std::string why; !take_batch(&why) && end != RenderEnd::failed) {
    *error = why;
    end = RenderEnd::failed;
  }
  *rendered_s = time_at(at, rate);
  for (const size_t i : roster.playing) api.stop(roster.voices[i].h);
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
  for (const size_t i : roster.held) {
    api.stop(roster.voices[i].h);
    api.release(roster.voices[i].h);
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
