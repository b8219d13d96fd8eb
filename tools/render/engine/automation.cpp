// Which quantities of a voice or the listener move when: the spans between key frames
// whose values differ, the travel of a line, an orbit or a spinning cone for ever.
#include "tools/render/engine/automation.h"

#include <algorithm>
#include <cmath>

#include "tools/render/engine/scene_clock.h"
#include "tools/render/engine/schedule.h"

namespace render {
namespace {
bool same(const Vec& a, const Vec& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

// The first frame at or after t: a span ends where its end value (and the velocity
// after it) holds, even when its key frames lie less than a frame apart.
uint64_t frame_after(double t_s, uint32_t rate) {
  return t_s > 0 ? static_cast<uint64_t>(std::ceil(t_s * rate - 1e-6)) : 0;
}

// `from` and `to` are seconds since `start_s`.
void add(Automation& a, double start_s, double from, double to, uint8_t what, uint32_t rate) {
  a.spans.push_back({frame_at(start_s + from, rate), frame_after(start_s + to, rate), what});
}
void add_for_ever(Automation& a, double start_s, uint8_t what, uint32_t rate) {
  a.spans.push_back({frame_at(start_s, rate), kNoFrame, what});
}

void add_track(Automation& a, const Track& t, double start_s, uint8_t what, uint32_t rate) {
  for (size_t i = 0; i + 1 < t.keys.size(); ++i)
    if (t.keys[i].second != t.keys[i + 1].second)
      add(a, start_s, t.keys[i].first, t.keys[i + 1].first, what, rate);
}

void add_path(Automation& a, const Path& p, uint32_t rate) {
  switch (p.kind) {
    case Path::fixed: break;
    case Path::orbit: add_for_ever(a, p.start_s, kPlace, rate); break;
    case Path::line:
      if (!same(p.at, p.to)) add(a, p.start_s, 0, p.period_s, kPlace, rate);
      break;
    case Path::points:
      for (size_t i = 0; i + 1 < p.keys.size(); ++i)
        if (!same(p.keys[i].second, p.keys[i + 1].second))
          add(a, p.start_s, p.keys[i].first, p.keys[i + 1].first, kPlace, rate);
      break;
  }
}

Automation finish(Automation a, uint32_t rate) {
  std::sort(a.spans.begin(), a.spans.end(),
            [](const Span& x, const Span& y) { return x.from < y.from; });
  a.step = std::max<uint64_t>(1, static_cast<uint64_t>(kAutomationStepS * rate));
  return a;
}
}  // namespace

Automation automation_of(const Voice& v, uint32_t rate) {
  Automation a;
  const double start = v.path.start_s;
  add_track(a, v.volume, start, kVolume, rate);
  add_track(a, v.obstruction, start, kObstruction, rate);
  add_track(a, v.occlusion, start, kOcclusion, rate);
  add_track(a, v.playback_rate, start, kRate, rate);
  add_path(a, v.path, rate);
  if (v.cone) {
    if (v.cone_spin_s > 0) add_for_ever(a, start, kCone, rate);
    for (const Track* t : {&v.cone_inner, &v.cone_outer, &v.cone_outside_volume})
      add_track(a, *t, start, kConeShape, rate);
  }
  return finish(std::move(a), rate);
}

Automation listener_automation(const Scene& scene, uint32_t rate) {
  const Listener& l = scene.listener;
  Automation a;
  add_path(a, l.path, rate);
  const Facing& f = l.facing;
  switch (f.kind) {
    case Facing::fixed: break;
    case Facing::turn: add_for_ever(a, 0, kFacing, rate); break;
    case Facing::keys: {
      const auto& keys = f.fronts.empty() ? f.ups : f.fronts;
      for (size_t i = 0; i + 1 < keys.size(); ++i) {
        const bool same_front =
            f.fronts.empty() || same(f.fronts[i].second, f.fronts[i + 1].second);
        const bool same_up = f.ups.empty() || same(f.ups[i].second, f.ups[i + 1].second);
        if (!same_front || !same_up) add(a, 0, keys[i].first, keys[i + 1].first, kFacing, rate);
      }
      break;
    }
    case Facing::look_at_point:
    case Facing::look_at_voice: {
      // What it faces moves while the listener moves, and while the voice it looks at
      // moves as it plays.
      Automation moves;
      add_path(moves, l.path, rate);
      if (f.kind == Facing::look_at_voice && f.voice < scene.voices.size()) {
        const Voice& v = scene.voices[f.voice];
        Automation voice;
        add_path(voice, v.path, rate);
        const uint64_t end = frame_after(voice_heard_until_s(v, scene.duration_s), rate);
        for (Span s : voice.spans)
          if (s.from < end) moves.spans.push_back({s.from, std::min(s.to, end), kPlace});
      }
      for (const Span& s : moves.spans) a.spans.push_back({s.from, s.to, kFacing});
      break;
    }
  }
  return finish(std::move(a), rate);
}

uint64_t next_update(const Automation& a, uint64_t frame) {
  uint64_t next = kNoFrame;
  for (const Span& s : a.spans) {
    if (s.from > frame) {
      next = std::min(next, s.from);
      break;  // spans are in order of `from`: no later one starts sooner
    }
    if (frame < s.to) next = std::min({next, s.to, frame + a.step});
  }
  return next;
}

uint8_t due_at(const Automation& a, uint64_t frame) {
  uint8_t what = 0;
  for (const Span& s : a.spans) {
    if (s.from > frame) break;
    if (frame <= s.to) what |= s.what;
  }
  return what;
}

}  // namespace render
