// The record's voices of a replayed session, from the calls that made them.
#include "tools/render/replay/traced_voices.h"

#include <algorithm>
#include <cmath>

#include "tools/render/engine/schedule.h"

namespace render {
namespace {
using trace::Entry;
constexpr double kPlaceTolerance = 0.01;  // a centimetre, less than the sheet shows
constexpr double kVolumeTolerance = 1e-6;
constexpr double kFacingTolerance = 0.005;  // of a unit vector: a third of a degree

float f(const trace::Record& r, int k) { return trace::word_float(r.args[k]); }
}  // namespace

size_t TracedVoices::voice_on(uint32_t n) const {
  return n >= 1 && n <= 16 ? pools_[n - 1].last : kNoVoice;
}

void TracedVoices::start(uint32_t n, bool rewind, double t_s) {
  Pool* p = pool(n);
  if (p == nullptr || !p->bound) return;
  if (!rewind && p->open != kNoVoice && record_.played[p->open].to_s > t_s) return;  // playing
  stop(n, t_s);
  int& sound = sounds_[p->hash];
  if (sound == 0) sound = static_cast<int>(sounds_.size());
  Voice v;
  v.name = "voice " + std::to_string(n - 1) + ", sound " + std::to_string(sound);
  v.rate = p->rate;
  v.bits = p->bits;
  v.loops = p->loops;
  v.playback_rate.value = p->playback_rate == p->rate ? 0 : p->playback_rate;
  v.min_distance = p->min_distance;
  v.max_distance = p->max_distance;
  v.path.kind = Path::points;
  v.path.start_s = t_s;
  v.path.at = p->at;
  p->places = {};
  p->places.add(v.path.keys, 0, p->at, kPlaceTolerance);
  v.volume.value = p->volume;
  p->volumes = {};
  p->volumes.add(v.volume.keys, 0, p->volume, kVolumeTolerance);
  const size_t i = record_.add_voice(std::move(v));
  const double bytes = p->bits / 8, rate = p->rate;
  const uint32_t from = rewind ? 0 : p->offset;
  const double playback = p->playback_rate > 0 ? p->playback_rate : rate;
  // Data of no rate never ends by itself: it plays until it is stopped.
  record_.started(i, t_s,
                  rate <= 0
                      ? HUGE_VAL
                      : t_s + playing_time_s(p->length / bytes / rate, p->loop_start / bytes / rate,
                                             p->loop_end < 0 ? -1 : p->loop_end / bytes / rate,
                                             from / bytes / rate, p->loops, rate, playback));
  p->open = p->last = i;
}

void TracedVoices::stop(uint32_t n, double t_s) {
  Pool* p = pool(n);
  if (p == nullptr || p->open == kNoVoice) return;
  record_.stopped(p->open, t_s);
  p->open = kNoVoice;
}

void TracedVoices::finish() {
  auto settle = [](Path& p) {
    if (p.kind != Path::points || p.keys.size() > 1) return;
    if (!p.keys.empty()) p.at = p.keys.front().second;
    p.kind = Path::fixed;
    p.keys.clear();
  };
  for (Voice& v : record_.told.voices) settle(v.path);
  settle(record_.told.listener.path);
  // A listener that turned, as it was turned: front and up key frames at the same times.
  Listener& l = record_.told.listener;
  const bool turned = std::any_of(poses_.begin(), poses_.end(), [&](const auto& p) {
    return p.second.front.x != l.front.x || p.second.front.y != l.front.y ||
           p.second.front.z != l.front.z || p.second.up.x != l.up.x || p.second.up.y != l.up.y ||
           p.second.up.z != l.up.z;
  });
  if (!turned) return;
  l.facing.kind = Facing::keys;
  for (const auto& [t, pose] : poses_) {
    l.facing.fronts.emplace_back(t, pose.front);
    l.facing.ups.emplace_back(t, pose.up);
  }
}

void TracedVoices::stop_all(double t_s) {
  for (uint32_t n = 1; n <= 16; ++n) stop(n, t_s);
}

void TracedVoices::call(const trace::Record& r, double t) {
  const uint32_t* a = r.args;
  const auto entry = static_cast<Entry>(r.entry);
  const bool succeeded = !r.has_result || static_cast<int32_t>(r.result) == 0;
  switch (entry) {
    case Entry::allocate:
      if (Pool* p = pool(r.result)) {
        stop(r.result, t);
        const size_t last = p->last;
        *p = Pool{};
        p->last = last;
      }
      return;
    case Entry::release:
      stop(a[0], t);
      if (Pool* p = pool(a[0])) p->bound = false;
      return;
    case Entry::set_data:
      if (Pool* p = pool(a[0])) {
        stop(a[0], t);
        p->bound = a[1] != 0 && r.has_result && r.result == 1;
        p->hash = a[7] | uint64_t{a[8]} << 32;
        p->length = a[3];
        p->rate = a[4];
        p->bits = std::max(8, static_cast<int>(a[5]));
        p->playback_rate = p->rate;
        p->offset = 0;
        p->loops = 1;
        p->loop_start = 0;
        p->loop_end = -1;
        p->volume = 127;
        p->min_distance = 1;
        p->max_distance = 200;
      }
      return;
    case Entry::start: start(a[0], true, t); return;
    case Entry::resume: start(a[0], false, t); return;
    case Entry::stop:
    case Entry::end: stop(a[0], t); return;
    case Entry::set_volume:
      if (Pool* p = pool(a[0])) {
        p->volume = std::clamp(static_cast<int32_t>(a[1]), 0, 127);
        if (p->open != kNoVoice) {
          Voice& v = record_.told.voices[p->open];
          p->volumes.add(v.volume.keys, t - v.path.start_s, p->volume, kVolumeTolerance);
        }
      }
      return;
    case Entry::set_playback_rate:
      if (Pool* p = pool(a[0])) p->playback_rate = a[1] == 0 ? p->rate : a[1];
      return;
    case Entry::set_offset:
      if (Pool* p = pool(a[0])) p->offset = std::min(a[1], p->length);
      return;
    case Entry::set_loop_count:
      if (Pool* p = pool(a[0])) p->loops = static_cast<int32_t>(a[1]);
      return;
    case Entry::set_loop_block:
      if (Pool* p = pool(a[0])) {
        p->loop_start = std::max(0, static_cast<int32_t>(a[1]));
        p->loop_end = static_cast<int32_t>(a[2]);
      }
      return;
    case Entry::set_distances:
      if (Pool* p = pool(a[0])) {
        p->max_distance = f(r, 1);
        p->min_distance = f(r, 2);
        if (p->open != kNoVoice) {
          record_.told.voices[p->open].max_distance = p->max_distance;
          record_.told.voices[p->open].min_distance = p->min_distance;
        }
      }
      return;
    case Entry::set_position: {
      const Vec at{f(r, 1), f(r, 2), f(r, 3)};
      if (a[0] == trace::kListenerHandle) {
        ear_.add(record_.told.listener.path.keys, t, at, kPlaceTolerance);
        record_.told.listener.path.kind = Path::points;
        if (record_.told.listener.path.keys.size() == 1) record_.told.listener.path.at = at;
      } else if (Pool* p = pool(a[0])) {
        p->at = at;
        if (p->open != kNoVoice) {
          Voice& v = record_.told.voices[p->open];
          p->places.add(v.path.keys, t - v.path.start_s, at, kPlaceTolerance);
        }
      }
      return;
    }
    case Entry::set_orientation:
      if (a[0] == trace::kListenerHandle) {
        const Pose pose{{f(r, 1), f(r, 2), f(r, 3)}, {f(r, 4), f(r, 5), f(r, 6)}};
        if (poses_.empty()) {
          record_.told.listener.front = pose.front;
          record_.told.listener.up = pose.up;
        }
        facing_.add(poses_, t, pose, kFacingTolerance);
      }
      return;
    case Entry::activate:
      if (succeeded && a[0] == 0) stop_all(t);
      return;
    case Entry::shutdown: stop_all(t); return;
    default: return;
  }
}

}  // namespace render
