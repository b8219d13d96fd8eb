// A scene through the provider: what each voice is told when, and when it has played.
#include "tools/render/engine/scene_player.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tools/render/engine/facing.h"
#include "tools/render/engine/schedule.h"

namespace render {
namespace {
// Statuses are looked at every 100 ms of the scene while a voice plays.
constexpr double kStatusPollS = 0.1;
constexpr uint32_t kSampleDone = 2;
constexpr double kPi = 3.14159265358979323846;

using Api = tol32::Api3D;
using Handle = tol32::Sample;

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
void place(const Api& api, tol32::Object* object, const Path& path, double t) {
  const Vec p = position_at(path, t);
  const Vec vel = velocity_at(path, t);
  api.set_position(object, float(p.x), float(p.y), float(p.z));
  api.set_velocity_vector(object, float(vel.x / 1000), float(vel.y / 1000), float(vel.z / 1000));
}

void face(const Api& api, tol32::Object* listener, const Orientation& o) {
  api.set_orientation(listener, float(o.front.x), float(o.front.y), float(o.front.z), float(o.up.x),
                      float(o.up.y), float(o.up.z));
}

// Sends what `what` names (Automated bits) of voice v for scene time t.
void send(const Api& api, const Voice& v, Handle h, uint8_t what, double t) {
  const double since = t - v.path.start_s;
  if ((what & kVolume) != 0)
    api.set_volume(h, static_cast<int32_t>(std::lround(track_at(v.volume, since))));
  if ((what & kObstruction) != 0) api.set_obstruction(h, float(track_at(v.obstruction, since)));
  if ((what & kOcclusion) != 0) api.set_occlusion(h, float(track_at(v.occlusion, since)));
  if ((what & kRate) != 0)
    api.set_playback_rate(h, static_cast<uint32_t>(std::lround(track_at(v.playback_rate, since))));
  if ((what & kConeShape) != 0)
    api.set_cone(h, float(track_at(v.cone_inner, since)), float(track_at(v.cone_outer, since)),
                 static_cast<int32_t>(std::lround(track_at(v.cone_outside_volume, since))));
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

// Seconds of `v`'s data in `bytes` of it, as the provider counts them.
double seconds_of(const Voice& v, int32_t bytes) { return double(bytes) / (v.bits / 8) / v.rate; }
}  // namespace

bool ScenePlayer::begin(Session& s, std::string* error) {
  if (scene_.voices.empty()) {
    *error = "the scene has no voices";
    return false;
  }
  if (!check_concurrency(scene_, error)) return false;
  const Api& api = s.api();
  rate_ = s.rate();
  total_ = s.frames();
  poll_step_ = frame_at(kStatusPollS, rate_);
  voices_.assign(scene_.voices.size(), {});
  callbacks_.assign(scene_.voices.size(), 0);
  api.startup();
  if (s.activate(1) != 0) {
    *error = s.activation_failure();
    api.shutdown();
    return false;
  }
  s.set_speaker_type(provider_speaker_type(s.record().speakers));
  listener_ = api.open_listener();
  const Listener& ear = scene_.listener;
  if (ear.facing.moves())
    face(api, listener_, listener_facing(scene_, 0));
  else
    api.set_orientation(listener_, float(ear.front.x), float(ear.front.y), float(ear.front.z),
                        float(ear.up.x), float(ear.up.y), float(ear.up.z));
  for (size_t i = 0; i < scene_.voices.size(); ++i)
    if (const uint64_t f = frame_at(scene_.voices[i].path.start_s, rate_); f < total_)
      queue_.push({f, Event::start, uint32_t(i)});
  ear_moves_ = listener_automation(scene_, rate_);
  automate_listener(s, 0);
  return true;
}

bool ScenePlayer::run(Session& s, uint64_t frame, std::string* error) {
  while (queue_.next_frame() <= frame) {
    const Event e = queue_.top();
    queue_.pop();
    if (!handle(s, e, error)) return false;
  }
  return true;
}

bool ScenePlayer::handle(Session& s, const Event& e, std::string* error) {
  const size_t i = e.voice;
  switch (e.kind) {
    case Event::listener: automate_listener(s, e.frame); return true;
    case Event::poll:
      poll(s, e.frame);
      polling_ = !playing_.empty();
      if (polling_) queue_.push({next_poll(e.frame), Event::poll, 0});
      return true;
    case Event::stop: finish_voice(s, i, e.frame); return true;
    case Event::automate:
      if (voices_[i].state == Playing::playing) automate_voice(s, i, e.frame);
      return true;
    case Event::start: break;
  }
  const Voice& v = scene_.voices[i];
  free_a_voice(s, e.frame);
  if (!start_voice(s, i, e.frame, error)) return false;
  held_.push_back(i);
  playing_.push_back(i);
  voices_[i].automation = automation_of(v, rate_);
  automate_voice(s, i, e.frame);
  if (v.stop_s >= 0)
    queue_.push(
        {std::max(e.frame, frame_at(v.path.start_s + v.stop_s, rate_)), Event::stop, uint32_t(i)});
  if (!polling_) queue_.push({next_poll(e.frame), Event::poll, 0});
  polling_ = true;
  return true;
}

// Binds, sets up and starts a scene voice on a fresh provider voice.
bool ScenePlayer::start_voice(Session& s, size_t i, uint64_t frame, std::string* error) {
  const Api& api = s.api();
  const Voice& v = scene_.voices[i];
  Playing& p = voices_[i];
  const double t = time_at(frame, rate_);
  Handle h = api.allocate();
  if (h == nullptr) {
    char when[32];
    std::snprintf(when, sizeof when, "%.2f s", t);
    *error = "voice \"" + v.name + "\" at " + when + ": no free voice (16 are playing)";
    return false;
  }
  p.h = h;
  const SampleInfo info{kFormatLinearPcm, v.data->data(), static_cast<uint32_t>(v.bytes()),
                        v.rate,           v.bits,         v.channels};
  if (api.set_data(h, &info) != 1) {
    *error = "voice \"" + v.name + "\": " + tol32::last_error();
    return false;
  }
  api.set_distances(h, float(v.max_distance), float(v.min_distance));
  send(api, v, h, kVolume | kObstruction | kOcclusion, t);
  api.set_loop_count(h, v.loops);
  const bool looped_block = v.loop_start_s > 0 || v.loop_end_s >= 0;
  const int32_t loop_start = looped_block ? bytes_at(v, v.loop_start_s) : 0;
  const int32_t loop_end = looped_block && v.loop_end_s >= 0 ? bytes_at(v, v.loop_end_s) : -1;
  if (looped_block) api.set_loop_block(h, loop_start, loop_end);
  if (v.playback_rate.value > 0) send(api, v, h, kRate, t);
  if (v.cone) send(api, v, h, kConeShape, t);
  if (v.end_callback) api.set_eos(static_cast<uintptr_t>(i), h, s.end_callback());
  send(api, v, h, kPlace | (v.cone ? kCone : 0), t);
  int32_t offset = 0;
  if (v.offset_s > 0) {
    // Start rewinds to the beginning; resume plays from the offset.
    offset = bytes_at(v, v.offset_s);
    api.set_offset(h, static_cast<uint32_t>(offset));
    api.resume(h);
  } else {
    api.start(h);
  }
  p.state = Playing::playing;
  // Where its data ends, from what the provider was told.
  const double length_s = seconds_of(v, static_cast<int32_t>(v.bytes()));
  s.record().started(i, t,
                     t + time_to_play_s(v.playback_rate, v.rate,
                                        playing_time_s(length_s, seconds_of(v, loop_start),
                                                       loop_end < 0 ? -1 : seconds_of(v, loop_end),
                                                       seconds_of(v, offset), v.loops, 1, 1)));
  return true;
}

void ScenePlayer::finish_voice(Session& s, size_t i, uint64_t frame) {
  Playing& p = voices_[i];
  if (p.state != Playing::playing) return;
  s.api().stop(p.h);
  p.state = Playing::finished;
  p.finished_frame = frame;
  p.automation = {};
  drop(playing_, i);
  s.record().stopped(i, time_at(frame, rate_));
}

// Makes a provider voice free when all are held: the one finished longest ago goes.
// Voices past their own end count as finished then, in case the provider reports one
// late.
void ScenePlayer::free_a_voice(Session& s, uint64_t frame) {
  if (held_.size() < size_t(kMaxConcurrentVoices)) return;
  const double t = time_at(frame, rate_);
  for (const size_t k : std::vector<size_t>(playing_))
    if (t >= voice_end_s(scene_.voices[k], scene_.duration_s)) finish_voice(s, k, frame);
  size_t oldest = SIZE_MAX;
  for (const size_t k : held_) {
    const Playing& q = voices_[k];
    if (q.state == Playing::finished &&
        (oldest == SIZE_MAX || q.finished_frame < voices_[oldest].finished_frame))
      oldest = k;
  }
  if (oldest != SIZE_MAX) {
    s.api().release(voices_[oldest].h);
    voices_[oldest].h = nullptr;
    drop(held_, oldest);
  }
}

// Sends what moves at `frame` and queues the next update, if anything moves later.
void ScenePlayer::automate_listener(Session& s, uint64_t frame) {
  const uint64_t next = next_update(ear_moves_, frame);
  const uint8_t due = due_at(ear_moves_, frame);
  const double t = step_time(frame, next, rate_);
  if (frame == 0 || (due & kPlace) != 0) place(s.api(), listener_, scene_.listener.path, t);
  if ((due & kFacing) != 0) face(s.api(), listener_, listener_facing(scene_, t));
  if (next < total_) queue_.push({next, Event::listener, 0});
}

void ScenePlayer::automate_voice(Session& s, size_t i, uint64_t frame) {
  const Playing& p = voices_[i];
  const uint64_t next = next_update(p.automation, frame);
  if (const uint8_t what = due_at(p.automation, frame); what != 0)
    send(s.api(), scene_.voices[i], p.h, what, step_time(frame, next, rate_));
  if (next < total_) queue_.push({next, Event::automate, uint32_t(i)});
}

// The callbacks that came since last time, for the record and for the polls.
void ScenePlayer::take_callbacks(Session& s) {
  for (const auto& [t, client] : s.take_callbacks()) {
    const size_t i = client < callbacks_.size() ? size_t(client) : kNoVoice;
    if (i != kNoVoice) ++callbacks_[i];
    s.record().callbacks.push_back(
        {t, i, i != kNoVoice ? scene_.voices[i].name : "client " + std::to_string(client)});
  }
}

// A voice's status is looked at while it plays: the provider says when its data has
// played, and the end-of-sample callback follows.
void ScenePlayer::poll(Session& s, uint64_t frame) {
  take_callbacks(s);
  for (const size_t i : std::vector<size_t>(playing_)) {
    Playing& p = voices_[i];
    if (s.api().status(p.h) != kSampleDone) continue;
    // Wait for the callback, or one poll.
    if (!scene_.voices[i].end_callback || p.done_seen || callbacks_[i] > 0)
      finish_voice(s, i, frame);
    p.done_seen = true;
  }
}

void ScenePlayer::halt(Session& s, uint64_t) {
  for (const size_t i : playing_) s.api().stop(voices_[i].h);
}

void ScenePlayer::end(Session& s) {
  const Api& api = s.api();
  for (const size_t i : held_) {
    api.stop(voices_[i].h);
    api.release(voices_[i].h);
  }
  take_callbacks(s);
  api.close_listener(listener_);
  api.activate(0);
  api.shutdown();
}

}  // namespace render
