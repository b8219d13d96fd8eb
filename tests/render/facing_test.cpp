// Which way the listener faces: between key frames as a rotation (unit vectors at right
// angles, the shorter way round, at an even rate), turning on its own, and towards what
// it looks at, before, while and after that plays.
#include "tools/render/engine/facing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace render {
namespace {
constexpr double kPi = 3.14159265358979323846;

double dot(const Vec& a, const Vec& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

void expect_orthonormal(const Orientation& o) {
  EXPECT_NEAR(dot(o.front, o.front), 1, 1e-12);
  EXPECT_NEAR(dot(o.up, o.up), 1, 1e-12);
  EXPECT_NEAR(dot(o.front, o.up), 0, 1e-12);
}

Scene keyed(std::vector<std::pair<double, Vec>> fronts, std::vector<std::pair<double, Vec>> ups) {
  Scene s;
  s.listener.facing.kind = Facing::keys;
  s.listener.facing.fronts = std::move(fronts);
  s.listener.facing.ups = std::move(ups);
  return s;
}

struct TurnCase {
  const char* name;
  Vec from, to;              // fronts 2 s apart, up +y
  double heading_at_middle;  // degrees right of ahead
};

// A quarter turn either way goes the short way; a half turn, which has none, goes to the
// right; the heading moves at an even rate.
TEST(Facing, KeyFramesTurnTheShorterWayAtAnEvenRate) {
  const TurnCase cases[] = {
      {"ahead to the right", {0, 0, 1}, {1, 0, 0}, 45},
      {"ahead to the left", {0, 0, 1}, {-1, 0, 0}, -45},
      {"left to right across the back", {-1, 0, 0}, {1, 0, -0.2}, -135 - 0.5 * 78.69},
      {"a half turn", {0, 0, 1}, {0, 0, -1}, 90},
      {"a front not at right angles to up", {0, 3, 3}, {5, 5, 0}, 45},
  };
  for (const TurnCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Scene s = keyed({{1, c.from}, {3, c.to}}, {});
    const bool level = c.from.y == 0 && c.to.y == 0;
    const double start = heading_deg(listener_facing(s, 0).front);
    EXPECT_NEAR(heading_deg(listener_facing(s, 2).front), c.heading_at_middle, 0.01);
    for (double t = 0; t <= 4; t += 0.125) {
      const Orientation o = listener_facing(s, t);
      expect_orthonormal(o);
      if (level) {
        EXPECT_NEAR(o.up.y, 1, 1e-12) << t;
      }
      // Held before the first key frame and after the last, turning evenly between.
      const double u = std::clamp(t - 1, 0.0, 2.0) / 2;
      double off = heading_deg(o.front) - start - 2 * (c.heading_at_middle - start) * u;
      off -= 360 * std::round(off / 360);
      EXPECT_NEAR(off, 0, 0.01) << t;
    }
    const Orientation end = listener_facing(s, 9);
    const double n = std::sqrt(dot(c.to, c.to));
    EXPECT_NEAR(end.front.x, c.to.x / n, 1e-12);
    EXPECT_NEAR(end.front.y, c.to.y / n, 1e-12);
    EXPECT_NEAR(end.front.z, c.to.z / n, 1e-12);
  }
}

// Front and up key frames at the same times are one orientation each, turned as a
// whole: a roll of the head and a turn at once keeps them at right angles all the way.
TEST(Facing, FrontAndUpTurnTogether) {
  const Scene s = keyed({{0, {0, 0, 1}}, {2, {1, 0, 0}}}, {{0, {0, 1, 0}}, {2, {0, 0, -1}}});
  for (double t = 0; t <= 2; t += 0.1) expect_orthonormal(listener_facing(s, t));
  const Orientation end = listener_facing(s, 2);
  EXPECT_NEAR(end.front.x, 1, 1e-12);
  EXPECT_NEAR(end.up.z, -1, 1e-12);
}

TEST(Facing, ATurnGoesRoundUpOncePerPeriod) {
  Scene s;
  s.listener.facing.kind = Facing::turn;
  s.listener.facing.period_s = 8;
  s.listener.up = {0, 2, 0};
  const double expected[] = {0, 45, 90, 135, 180, -135, -90, -45, 0};
  for (int k = 0; k <= 8; ++k) {
    const Orientation o = listener_facing(s, k);
    expect_orthonormal(o);
    double off = heading_deg(o.front) - expected[k];
    off -= 360 * std::round(off / 360);
    EXPECT_NEAR(off, 0, 1e-9) << k << " s";
  }
}

// Looking at a voice, the listener faces where it will start before it plays, follows
// it while it plays, and faces where its sound ended after that; at a moment with no
// direction (walking through the point it looks at) it keeps the last it had.
TEST(Facing, LookingAtAVoiceOrAPoint) {
  Scene s;
  s.duration_s = 20;
  Voice car;
  car.loops = 0;
  car.path.kind = Path::line;
  car.path.at = {-5, 0, 5};
  car.path.to = {5, 0, 5};
  car.path.period_s = 10;
  car.path.start_s = 2;
  car.stop_s = 5;  // sounds from 2 to 7 s, at x = 0 when it stops
  s.voices.push_back(car);
  s.listener.facing.kind = Facing::look_at_voice;
  s.listener.facing.voice = 0;
  const struct {
    double t, heading;
  } voice_cases[] = {{0, -45}, {2, -45}, {4.5, std::atan2(-2.5, 5) * 180 / kPi}, {7, 0}, {19, 0}};
  for (const auto& c : voice_cases) {
    const Orientation o = listener_facing(s, c.t);
    expect_orthonormal(o);
    EXPECT_NEAR(heading_deg(o.front), c.heading, 1e-9) << c.t << " s";
  }

  s.listener.facing.kind = Facing::look_at_point;
  s.listener.facing.point = {0, 0, 5};
  s.listener.path.kind = Path::line;
  s.listener.path.at = {-1, 0, 0};
  s.listener.path.to = {-1, 0, 10};
  s.listener.path.period_s = 10;  // walks past the point at 5 s
  EXPECT_NEAR(heading_deg(listener_facing(s, 0).front), std::atan2(1, 5) * 180 / kPi, 1e-9);
  EXPECT_NEAR(heading_deg(listener_facing(s, 5).front), 90, 1e-9);
  EXPECT_NEAR(heading_deg(listener_facing(s, 10).front), 180 - std::atan2(1, 5) * 180 / kPi, 1e-9);
  s.listener.path.at = {0, 0, 0};
  s.listener.path.to = {0, 0, 10};  // through it
  const Orientation before = listener_facing(s, 4.995), on = listener_facing(s, 5);
  expect_orthonormal(on);
  EXPECT_EQ(on.front.z, before.front.z);
  EXPECT_GT(on.front.z, 0.99);
}

}  // namespace
}  // namespace render
