// The listener's orientation over time. Key frames are whole orientations (front and
// up made perpendicular, up giving way to front) and the listener turns from one to
// the next as a rigid rotation at an even rate, the shorter way round; a half turn,
// where neither way is shorter, goes to the right about the first key frame's up.
#include "tools/render/engine/facing.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "tools/render/engine/schedule.h"

namespace render {
namespace {
constexpr double kPi = 3.14159265358979323846;
// A moment without a direction is given the direction of the last moment with one,
// looked for this far back at most.
constexpr double kLookBackStepS = 0.005;
constexpr int kLookBackSteps = 2000;

double dot(const Vec& a, const Vec& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// Componentwise, so that up x front is the listener's right: +x for +y up and +z ahead.
Vec cross(const Vec& a, const Vec& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
Vec scaled(const Vec& a, double k) { return {a.x * k, a.y * k, a.z * k}; }
Vec plus(const Vec& a, const Vec& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec minus(const Vec& a, const Vec& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double length(const Vec& a) { return std::sqrt(dot(a, a)); }

// Front made a unit vector and up the unit vector at right angles to it in the plane
// of the two; empty when either is zero or they lie along one line.
std::optional<Orientation> orthonormal(const Vec& front, const Vec& up) {
  const double lf = length(front), lu = length(up);
  if (!(lf > 1e-9) || !(lu > 0)) return std::nullopt;
  const Vec f = scaled(front, 1 / lf);
  const Vec u = minus(up, scaled(f, dot(up, f)));
  const double l = length(u);
  if (!(l > 1e-6 * lu)) return std::nullopt;
  return Orientation{f, scaled(u, 1 / l)};
}

// A front for an up with none given: the axis least along it, made perpendicular.
Orientation any_facing(const Vec& up) {
  const Vec u = scaled(up, 1 / length(up));
  const Vec axis = std::fabs(u.z) < 0.9 ? Vec{0, 0, 1} : Vec{1, 0, 0};
  const std::optional<Orientation> o = orthonormal(axis, u);
  return {o->front, u};
}

struct Quat {
  double w = 1, x = 0, y = 0, z = 0;
};
Quat times(const Quat& a, const Quat& b) {
  return {
      a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z, a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
      a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x, a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w};
}
Quat inverse(const Quat& q) { return {q.w, -q.x, -q.y, -q.z}; }
Quat negated(const Quat& q) { return {-q.w, -q.x, -q.y, -q.z}; }
double dot(const Quat& a, const Quat& b) { return a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z; }

Vec rotated(const Quat& q, const Vec& v) {
  const Vec axis{q.x, q.y, q.z};
  const Vec t = scaled(cross(axis, v), 2);
  return plus(plus(v, scaled(t, q.w)), cross(axis, t));
}

// The rotation taking +x, +y and +z to the listener's right, up and front.
Quat rotation_of(const Orientation& o) {
  const Vec r = cross(o.up, o.front), &u = o.up, &f = o.front;
  // Columns r, u, f: m[row][column].
  const double m00 = r.x, m10 = r.y, m20 = r.z, m01 = u.x, m11 = u.y, m21 = u.z, m02 = f.x,
               m12 = f.y, m22 = f.z;
  const double trace = m00 + m11 + m22;
  Quat q;
  if (trace > 0) {
    const double s = std::sqrt(trace + 1) * 2;
    q = {s / 4, (m21 - m12) / s, (m02 - m20) / s, (m10 - m01) / s};
  } else if (m00 > m11 && m00 > m22) {
    const double s = std::sqrt(1 + m00 - m11 - m22) * 2;
    q = {(m21 - m12) / s, s / 4, (m01 + m10) / s, (m02 + m20) / s};
  } else if (m11 > m22) {
    const double s = std::sqrt(1 + m11 - m00 - m22) * 2;
    q = {(m02 - m20) / s, (m01 + m10) / s, s / 4, (m12 + m21) / s};
  } else {
    const double s = std::sqrt(1 + m22 - m00 - m11) * 2;
    q = {(m10 - m01) / s, (m02 + m20) / s, (m12 + m21) / s, s / 4};
  }
  const double n = std::sqrt(dot(q, q));
  return {q.w / n, q.x / n, q.y / n, q.z / n};
}

Orientation orientation_of(const Quat& q) {
  return {rotated(q, Vec{0, 0, 1}), rotated(q, Vec{0, 1, 0})};
}

// From a to b, a part u of the way, the shorter way round; `up` chooses a half turn's.
Quat between(const Quat& a, Quat b, double u, const Vec& up) {
  double d = dot(a, b);
  if (d < 0) {
    b = negated(b);
    d = -d;
  }
  if (d < 1e-9) {
    const Quat step = times(b, inverse(a));
    if (dot(Vec{step.x, step.y, step.z}, up) < 0) b = negated(b);
  }
  double ka = 1 - u, kb = u;
  if (d < 0.9995) {
    const double angle = std::acos(std::min(1.0, d));
    ka = std::sin((1 - u) * angle) / std::sin(angle);
    kb = std::sin(u * angle) / std::sin(angle);
  }
  const Quat q{ka * a.w + kb * b.w, ka * a.x + kb * b.x, ka * a.y + kb * b.y, ka * a.z + kb * b.z};
  const double n = std::sqrt(dot(q, q));
  return {q.w / n, q.x / n, q.y / n, q.z / n};
}

Orientation fixed_facing(const Listener& l) {
  const std::optional<Orientation> o = orthonormal(l.front, l.up);
  return o ? *o : any_facing(l.up);
}

Orientation key_facing(const Listener& l, double t) {
  const Facing& f = l.facing;
  const size_t n = std::max(f.fronts.size(), f.ups.size());
  const auto time = [&](size_t k) { return f.fronts.empty() ? f.ups[k].first : f.fronts[k].first; };
  const auto key = [&](size_t k) {
    Listener at = l;
    if (!f.fronts.empty()) at.front = f.fronts[k].second;
    if (!f.ups.empty()) at.up = f.ups[k].second;
    return fixed_facing(at);
  };
  if (n == 0) return fixed_facing(l);
  if (n == 1 || t <= time(0)) return key(0);
  if (t >= time(n - 1)) return key(n - 1);
  size_t k = 0;
  while (k + 2 < n && time(k + 1) <= t) ++k;
  const double u = (t - time(k)) / (time(k + 1) - time(k));
  const Orientation from = key(k);
  return orientation_of(between(rotation_of(from), rotation_of(key(k + 1)), u, from.up));
}

// Towards what it looks at, at `t`; empty when there is no direction to face.
std::optional<Orientation> looking(const Scene& s, double t) {
  const Listener& l = s.listener;
  Vec target = l.facing.point;
  if (l.facing.kind == Facing::look_at_voice) {
    const Voice& v = s.voices[l.facing.voice];
    const double start = v.path.start_s;
    target = position_at(
        v.path, std::clamp(t, start, std::max(start, voice_heard_until_s(v, s.duration_s))));
  }
  return orthonormal(minus(target, position_at(l.path, t)), l.up);
}

Orientation turning(const Listener& l, double t) {
  const Orientation o = fixed_facing(l);
  const double a = 2 * kPi * t / l.facing.period_s;
  return {plus(scaled(o.front, std::cos(a)), scaled(cross(o.up, o.front), std::sin(a))), o.up};
}
}  // namespace

Orientation listener_facing(const Scene& scene, double t) {
  const Listener& l = scene.listener;
  switch (l.facing.kind) {
    case Facing::fixed: return fixed_facing(l);
    case Facing::keys: return key_facing(l, t);
    case Facing::turn: return turning(l, t);
    case Facing::look_at_voice:
    case Facing::look_at_point:
      if (l.facing.kind == Facing::look_at_voice && l.facing.voice >= scene.voices.size())
        return fixed_facing(l);
      for (int k = 0; k <= kLookBackSteps; ++k) {
        const double at = t - k * kLookBackStepS;
        if (at < 0 && k > 0) break;
        if (const std::optional<Orientation> o = looking(scene, std::max(at, 0.0))) return *o;
      }
      return any_facing(l.up);
  }
  return fixed_facing(l);
}

Vec in_listener_axes(const Orientation& o, const Vec& local) {
  return plus(plus(scaled(cross(o.up, o.front), local.x), scaled(o.up, local.y)),
              scaled(o.front, local.z));
}

double heading_deg(const Vec& front) { return std::atan2(front.x, front.z) * 180 / kPi; }

}  // namespace render
