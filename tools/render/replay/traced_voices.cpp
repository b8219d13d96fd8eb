// The record's voices of a replayed session, from the calls that made them.
#include "tools/render/replay/traced_voices.h"

#include <algorithm>
#include <cmath>

#include "tools/render/engine/schedule.h"

namespace render {
namespace {
using trace::Entry;
constexpr double kKeyTolerance = 0.01;  // a centimetre, less than the sheet shows

float f(const trace::Record& r, int k) { return trace::word_float(r.args[k]); }

// How far the middle of three keys lies from where the line from the first to the
// third puts it at its time.
double off_line(double ta, const Vec& a, double tb, const Vec& b, double tc, const Vec& c) {
  const double u = tc > ta ? (tb - ta) / (tc - ta) : 1;
  return std::hypot(b.x - (a.x + (c.x - a.x) * u), b.y - (a.y + (c.y - a.y) * u),
                    b.z - (a.z + (c.z - a.z) * u));
}
}  // namespace

void add_key(Path& p, double t_s, const Vec& at) {
  auto& k = p.keys;
  if (!k.empty() && t_s <= k.back().first) {
    k.back().second = at;  // times rise: a key at the same time replaces the last
    return;
  }
  if (k.size() >= 2 && off_line(k[k.size() - 2].first, k[k.size() - 2].second, k.back().first,
                                k.back().second, t_s, at) < kKeyTolerance)
    k.pop_back();
  k.emplace_back(t_s, at);
}

void add_key(Track& t, double t_s, double value) {
  auto& k = t.keys;
  if (!k.empty() && t_s <= k.back().first) {
    k.back().second = value;
    return;
  }
  if (k.size() >= 2) {
    const auto& a = k[k.size() - 2];
    const auto& b = k.back();
    const double u = t_s > a.first ? (b.first - a.first) / (t_s - a.first) : 1;
    if (std::fabs(b.second - (a.second + (value - a.second) * u)) < 1e-6) k.pop_back();
  }
  k.emplace_back(t_s, value);
}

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
  v.playback_rate = p->playback_rate == p->rate ? 0 : p->playback_rate;
  v.min_distance = p->min_distance;
  v.max_distance = p->max_distance;
  v.path.kind = Path::points;
  v.path.start_s = t_s;
  v.path.at = p->at;
  add_key(v.path, 0, p->at);
  v.volume.value = p->volume;
  add_key(v.volume, 0, p->volume);
  const size_t i = record_.add_voice(std::move(v));
  const double bytes = p->bits / 8, rate = p->rate;
  const uint32_t from = rewind ? 0 : p->offset;
  const double playback = p->playback_rate > 0 ? p->playback_rate : rate;
  record_.started(i, t_s,
                  t_s + playing_time_s(p->length / bytes / rate, p->loop_start / bytes / rate,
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
          add_key(v.volume, t - v.path.start_s, p->volume);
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
        add_key(record_.told.listener.path, t, at);
        record_.told.listener.path.kind = Path::points;
        if (record_.told.listener.path.keys.size() == 1) record_.told.listener.path.at = at;
      } else if (Pool* p = pool(a[0])) {
        p->at = at;
        if (p->open != kNoVoice) {
          Voice& v = record_.told.voices[p->open];
          add_key(v.path, t - v.path.start_s, at);
        }
      }
      return;
    }
    case Entry::set_orientation:
      if (a[0] == trace::kListenerHandle && !listener_faces_) {
        listener_faces_ = true;
        record_.told.listener.front = {f(r, 1), f(r, 2), f(r, 3)};
        record_.told.listener.up = {f(r, 4), f(r, 5), f(r, 6)};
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
