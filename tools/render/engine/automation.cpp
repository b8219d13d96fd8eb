// Which quantities of a voice or the listener move when: the spans between key frames
// whose values differ, the travel of a line, an orbit or a spinning cone for ever.
#include "tools/render/engine/automation.h"

#include <algorithm>
#include <cmath>

#include "tools/render/engine/scene_clock.h"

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

Automation automation_of(const Listener& l, uint32_t rate) {
  Automation a;
  add_path(a, l.path, rate);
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
